/* Example of the entry reader of the C interface: walks the entries of a
 * classic archive, telling each one's kind, size and name, and reads every
 * entry's bytes (each is checked against its checksum before they are given).
 *   entries [ARCHIVE]     (default: writer.vk, as the writer example makes it)
 * Prints "roundtrip: ok" and exits 0 when every entry read back whole; prints
 * what failed and exits 1 otherwise. */
#include <vokra/vokra.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const char* kind_name(int kind) {
  switch (kind) {
    case VOKRA_ENTRY_FILE: return "file";
    case VOKRA_ENTRY_DIRECTORY: return "directory";
    case VOKRA_ENTRY_SYMLINK: return "symlink";
    case VOKRA_ENTRY_HARDLINK: return "hard link";
    default: return "special";
  }
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "writer.vk";
  vokra_params* params = vokra_params_create();
  vokra_reader* reader = NULL;
  vokra_entry entry;
  vokra_result r;
  unsigned char buffer[4096];
  unsigned long count = 0;
  int fd = open(path, O_RDONLY);

  if (fd < 0 || !params) {
    perror(path);
    return 1;
  }
  r = vokra_reader_open_fd(&reader, fd, params);
  close(fd); /* the reader reads through a descriptor of its own */
  memset(&entry, 0, sizeof entry);
  entry.struct_size = sizeof entry;
  while (r == VOKRA_OK && (r = vokra_reader_next(reader, &entry)) == VOKRA_OK) {
    uint64_t total = 0;
    size_t got = 0;
    while ((r = vokra_reader_read(reader, buffer, sizeof buffer, &got)) == VOKRA_OK) total += got;
    if (r != VOKRA_END) break;
    r = VOKRA_OK;
    if (total != entry.size) {
      fprintf(stderr, "entries: %s gave %lu of its %lu bytes\n", entry.name,
              (unsigned long)total, (unsigned long)entry.size);
      r = VOKRA_ERROR_CORRUPT;
      break;
    }
    printf("%-9s %8lu  %s\n", kind_name(entry.kind), (unsigned long)entry.size, entry.name);
    ++count;
  }
  if (r != VOKRA_END)
    fprintf(stderr, "entries: %s: %s\n", vokra_result_name(r), vokra_last_message(params));
  vokra_reader_free(reader);
  vokra_params_free(params);
  if (r != VOKRA_END) return 1;
  printf("%s: %lu entries read\nroundtrip: ok\n", path, count);
  return 0;
}
