/* vokra's C interface, for use from C and other languages: make, extract and
 * test vokra archives, and compress a byte buffer into a single-entry archive in
 * memory and back.  Every function returns a vokra_result code and, on failure,
 * writes a message (NUL-terminated, possibly cut) into the caller's buffer when
 * one is given.  Nothing prints and nothing ends the process. */
#ifndef VOKRA_VOKRA_H
#define VOKRA_VOKRA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum vokra_result {
  VOKRA_OK = 0,
  VOKRA_ERROR = 1,
  VOKRA_OUT_OF_MEMORY = 2,
  VOKRA_CANCELLED = 3
} vokra_result;

/* Progress: the current entry's name and its bytes handled so far.  Return
 * non-zero to cancel the call (VOKRA_CANCELLED, no partial output left). */
typedef int (*vokra_progress_fn)(void* user, const char* entry, uint64_t done);

typedef struct vokra_options {
  int level;                  /* 0..9; extraction uses the stored level */
  uint64_t memory_limit;      /* bytes; 0: no limit */
  vokra_progress_fn progress; /* may be NULL */
  void* user;                 /* passed to progress */
  char* message;              /* failure message buffer, may be NULL */
  size_t message_size;
} vokra_options;

/* Fills options with the defaults (level 0, no limit, no callback). */
void vokra_options_init(vokra_options* options);

const char* vokra_library_version(void);
const char* vokra_format_version(void);

vokra_result vokra_create_archive(const char* archive_path, const char* const* files,
                                  size_t file_count, const vokra_options* options);
vokra_result vokra_extract_archive(const char* archive_path, const char* directory,
                                   const vokra_options* options);
vokra_result vokra_test_archive(const char* archive_path, const vokra_options* options);

/* *out receives a buffer from malloc (free it with vokra_free). */
vokra_result vokra_compress_buffer(const uint8_t* data, size_t size, uint8_t** out,
                                   size_t* out_size, const vokra_options* options);
vokra_result vokra_decompress_buffer(const uint8_t* archive, size_t size, uint8_t** out,
                                     size_t* out_size, const vokra_options* options);
void vokra_free(void* buffer);

#ifdef __cplusplus
}
#endif

#endif
