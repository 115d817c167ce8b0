/* Example of the one-shot calls of the C interface: compresses a generated
 * text into a buffer of the caller's, learns the size it restores to, and
 * decompresses it into another.  Prints "roundtrip: ok" and exits 0 when the
 * text came back unchanged; prints what failed and exits 1 otherwise. */
#include <vokra/vokra.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* About 50 KB of text from a small vocabulary, the same on every run. */
static size_t make_text(char* text, size_t size) {
  static const char* const words[] = {
      "archive", "buffer", "context", "model", "the", "of", "and", "mixing", "stream", "entry",
      "memory",  "file",   "a",       "to",    "is",  "in", "bit", "byte",   "word",   "table"};
  uint32_t state = 12345;
  size_t n = 0, line = 0;
  for (;;) {
    const char* word;
    size_t length;
    state = state * 1103515245u + 12345u;
    word = words[(state >> 16) % (sizeof words / sizeof words[0])];
    length = strlen(word);
    if (n + length + 2 > size) break;
    memcpy(text + n, word, length);
    n += length;
    line += length;
    if (line > 70) {
      text[n++] = '.';
      text[n++] = '\n';
      line = 0;
    } else {
      text[n++] = ' ';
      ++line;
    }
  }
  return n;
}

int main(void) {
  enum { kSize = 50000 };
  char* text = malloc(kSize);
  size_t size = 0, capacity = 0, archive_size = 0, restored_size = 0;
  uint64_t stored_size = 0;
  unsigned char* archive = NULL;
  unsigned char* restored = NULL;
  vokra_params* params = vokra_params_create();
  vokra_result r = VOKRA_ERROR_OUT_OF_MEMORY;
  int ok = 0;

  printf("vokra %s (headers %s), format %s\n", vokra_library_version(), VOKRA_VERSION_STRING,
         vokra_format_version());
  if (text && params) {
    size = make_text(text, kSize);
    capacity = vokra_compress_bound(size);
    archive = malloc(capacity);
  }
  if (!archive) {
    fprintf(stderr, "roundtrip: out of memory\n");
  } else if ((r = vokra_params_set(params, VOKRA_PARAM_LEVEL, 1)) != VOKRA_OK ||
             (r = vokra_compress(archive, capacity, &archive_size, text, size, params)) !=
                 VOKRA_OK) {
    fprintf(stderr, "roundtrip: vokra_compress: %s: %s\n", vokra_result_name(r),
            vokra_last_message(params));
  } else if ((r = vokra_decompressed_size(archive, archive_size, &stored_size)) != VOKRA_OK ||
             !(restored = malloc(stored_size ? (size_t)stored_size : 1))) {
    fprintf(stderr, "roundtrip: vokra_decompressed_size: %s\n", vokra_result_name(r));
  } else if ((r = vokra_decompress(restored, (size_t)stored_size, &restored_size, archive,
                                   archive_size, params)) != VOKRA_OK) {
    fprintf(stderr, "roundtrip: vokra_decompress: %s: %s\n", vokra_result_name(r),
            vokra_last_message(params));
  } else if (restored_size != size || memcmp(restored, text, size) != 0) {
    fprintf(stderr, "roundtrip: the restored buffer differs from the original\n");
  } else {
    printf("buffer: %lu bytes -> %lu bytes -> %lu bytes (dictionaries: %s)\n",
           (unsigned long)size, (unsigned long)archive_size, (unsigned long)restored_size,
           *vokra_dictionary_used(params) ? vokra_dictionary_used(params) : "none found");
    ok = 1;
  }
  free(restored);
  free(archive);
  free(text);
  vokra_params_free(params);
  if (!ok) return 1;
  printf("roundtrip: ok\n");
  return 0;
}
