/* Example of the file calls of the C interface: extracts an archive (classic
 * or parallel) into a directory, after telling what the archive holds.
 *   extract ARCHIVE DIRECTORY [NAME...]
 * Exits 0 when every selected entry was extracted, 1 with the library's
 * message otherwise. */
#include <vokra/vokra.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static int progress(void* user, const char* entry, uint64_t done, uint64_t total) {
  (void)user;
  if (done == total) printf("extracted %lu bytes, the last entry %s\n", (unsigned long)total, entry);
  return 0;
}

int main(int argc, char** argv) {
  vokra_archive_info info = {sizeof(vokra_archive_info)};
  vokra_params* params;
  vokra_result r;
  int fd;
  if (argc < 3) {
    fprintf(stderr, "usage: extract ARCHIVE DIRECTORY [NAME...]\n");
    return 2;
  }
  params = vokra_params_create();
  if (!params) return 1;
  fd = open(argv[1], O_RDONLY);
  r = vokra_archive_info_fd(fd, &info, params);
  if (fd >= 0) close(fd);
  if (r == VOKRA_OK) {
    printf("%s: a %s archive at level %d, %lu entries of %lu bytes\n", argv[1],
           info.parallel ? "parallel" : "classic", info.level, (unsigned long)info.entries,
           (unsigned long)info.total_size);
    vokra_params_set_progress(params, progress, NULL);
    r = vokra_extract_archive(argv[1], argv[2], (const char* const*)argv + 3,
                              (size_t)(argc - 3), params);
  }
  if (r != VOKRA_OK) {
    fprintf(stderr, "extract: %s: %s\n", vokra_result_name(r), vokra_last_message(params));
    vokra_params_free(params);
    return 1;
  }
  printf("dictionaries: %s\n", *vokra_dictionary_used(params) ? vokra_dictionary_used(params)
                                                               : "none found");
  vokra_params_free(params);
  return 0;
}
