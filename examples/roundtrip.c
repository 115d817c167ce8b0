/* Example of the C interface: compresses a generated text in memory and
 * restores it.  Prints "roundtrip: ok" and exits 0 when the text came back
 * unchanged; prints what failed and exits 1 otherwise. */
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
    state = state * 1103515245u + 12345u;
    const char* word = words[(state >> 16) % (sizeof words / sizeof words[0])];
    size_t length = strlen(word);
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

/* The failure message without its final line break. */
static const char* trimmed(char* message) {
  size_t n = strlen(message);
  while (n > 0 && message[n - 1] == '\n') message[--n] = 0;
  return message;
}

int main(void) {
  enum { kSize = 50000 };
  char* text = malloc(kSize);
  char message[256] = "";
  vokra_options options;
  uint8_t* archive = NULL;
  uint8_t* restored = NULL;
  size_t archive_size = 0, restored_size = 0;
  size_t size;
  int ok = 0;

  if (!text) {
    fprintf(stderr, "roundtrip: out of memory\n");
    return 1;
  }
  size = make_text(text, kSize);
  printf("vokra %s, format %s\n", vokra_library_version(), vokra_format_version());
  fflush(stdout); /* before any failure message on stderr */

  vokra_options_init(&options);
  options.message = message;
  options.message_size = sizeof message;
  if (vokra_compress_buffer((const uint8_t*)text, size, &archive, &archive_size, &options) !=
      VOKRA_OK) {
    fprintf(stderr, "roundtrip: vokra_compress_buffer failed: %s\n", trimmed(message));
  } else if (vokra_decompress_buffer(archive, archive_size, &restored, &restored_size, &options) !=
             VOKRA_OK) {
    fprintf(stderr, "roundtrip: vokra_decompress_buffer failed: %s\n", trimmed(message));
  } else if (restored_size != size || memcmp(restored, text, size) != 0) {
    fprintf(stderr, "roundtrip: the restored buffer differs from the original\n");
  } else {
    printf("buffer: %zu bytes -> %zu bytes -> %zu bytes\n", size, archive_size, restored_size);
    ok = 1;
  }
  vokra_free(archive);
  vokra_free(restored);
  free(text);
  if (!ok) return 1;
  printf("roundtrip: ok\n");
  return 0;
}
