/* Example of the streaming writer of the C interface: writes an archive of
 * three entries (a text given in small chunks, an empty entry, and a table of
 * bytes) into a file through a write function of its own, then tests it.
 *   writer [ARCHIVE]     (default: writer.vk in the current directory)
 * The file must not exist.  Prints "roundtrip: ok" and exits 0 when the
 * archive was written and tests sound; prints what failed and exits 1
 * otherwise. */
#include <vokra/vokra.h>

#include <stdio.h>
#include <string.h>

/* The archive's bytes go to a FILE*. */
static int write_to_file(void* user, const void* data, size_t n) {
  return fwrite(data, 1, n, (FILE*)user) == n ? 0 : -1;
}

static vokra_result add_entry(vokra_writer* writer, const char* name, const unsigned char* bytes,
                              size_t size, size_t chunk) {
  size_t at;
  vokra_result r = vokra_writer_add(writer, name, size);
  for (at = 0; r == VOKRA_OK && at < size; at += chunk)
    r = vokra_writer_write(writer, bytes + at, size - at < chunk ? size - at : chunk);
  return r;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "writer.vk";
  static const char line[] = "Entries are coded as they complete; the header comes first.\n";
  unsigned char text[6100], table[256];
  vokra_params* params = vokra_params_create();
  vokra_writer* writer = NULL;
  vokra_result r = VOKRA_ERROR_OUT_OF_MEMORY;
  FILE* out;
  size_t i;
  int closed;

  for (i = 0; i < sizeof text; ++i) text[i] = (unsigned char)line[i % (sizeof line - 1)];
  for (i = 0; i < sizeof table; ++i) table[i] = (unsigned char)(i * 7);
  out = fopen(path, "wbx");
  if (!out || !params) {
    perror(path);
    return 1;
  }
  if ((r = vokra_params_set(params, VOKRA_PARAM_LEVEL, 1)) == VOKRA_OK &&
      (r = vokra_writer_create(&writer, params, write_to_file, out)) == VOKRA_OK &&
      (r = add_entry(writer, "docs/notes.txt", text, sizeof text, 100)) == VOKRA_OK &&
      (r = add_entry(writer, "docs/empty", NULL, 0, 1)) == VOKRA_OK &&
      (r = add_entry(writer, "table.bin", table, sizeof table, sizeof table)) == VOKRA_OK)
    r = vokra_writer_finish(writer);
  vokra_writer_free(writer);
  closed = fclose(out) == 0;
  if (r == VOKRA_OK && !closed) {
    perror(path);
    r = VOKRA_ERROR_IO;
  } else if (r != VOKRA_OK) {
    fprintf(stderr, "writer: %s: %s\n", vokra_result_name(r), vokra_last_message(params));
  } else if ((r = vokra_test_archive(path, params)) != VOKRA_OK) {
    fprintf(stderr, "writer: vokra_test_archive: %s: %s\n", vokra_result_name(r),
            vokra_last_message(params));
  } else {
    printf("%s: 3 entries written and tested\n", path);
  }
  vokra_params_free(params);
  if (r != VOKRA_OK) {
    remove(path);
    return 1;
  }
  printf("roundtrip: ok\n");
  return 0;
}
