/* vokra's runs, as the command line makes them: a new archive from names on
 * the command line or read from a descriptor (directories with everything
 * beneath them, exclusions, another working directory), an existing archive
 * extracted, compared, tested, written to a descriptor or listed (with names
 * that select entries), and filter streams between descriptors.  A run says
 * what happens through the event callback of its vokra_params (every kind of
 * vokra_event, in order, on the calling thread) and ends with a
 * vokra_run_result; it prints nothing.  A program that gives the same request
 * and prints the events as the command line does behaves as the command line.
 * The conventions of vokra/vokra.h hold. */
#ifndef VOKRA_VOKRA_RUN_H
#define VOKRA_VOKRA_RUN_H

#include "vokra/vokra.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The versions of the layouts this library reads and writes. */
#define VOKRA_TRAILER_VERSION 1       /* the classic archive's checksum trailer */
#define VOKRA_PARALLEL_VERSION 1      /* the parallel archive */
#define VOKRA_FILTER_STREAM_VERSION 1 /* the filter stream */

/* The segment sizes of a parallel archive or a filter stream. */
#define VOKRA_SEGMENT_SIZE_MIN ((uint64_t)4 << 10)
#define VOKRA_SEGMENT_SIZE_MAX ((uint64_t)1 << 30)

typedef enum vokra_run_mode {
  /* A new archive at `archive` (never replacing a file), or with archive_fd
   * written to that descriptor: of names[0..name_count), or with no names of
   * the names read from names_fd, one a line up to an empty line. */
  VOKRA_RUN_CREATE = 1,
  /* The archive at `archive`, or in the seekable file archive_fd (read from
   * its start): its entries extracted beneath the directory, or compared with
   * the files there that exist; with test_only decoded and verified only;
   * with output_fd written there one after the other.  names select entries
   * (exact stored names, or directories that hold them).  A filter stream
   * file is read as one entry (test_only or output_fd). */
  VOKRA_RUN_READ = 2,
  /* The entries and items of the archive (as for READ), without decoding;
   * a filter stream file lists as one entry named list_name. */
  VOKRA_RUN_LIST = 3,
  /* input_fd to output_fd: compressed as a filter stream, or with decompress
   * decoded (with test_only decoded and verified only). */
  VOKRA_RUN_FILTER = 4
} vokra_run_mode;

typedef struct vokra_run_request {
  int mode;            /* a vokra_run_mode */
  const char* archive; /* its path, or with a descriptor the name messages use */
  int archive_fd;      /* -1: none (see the modes) */
  const char* const* names; /* may be NULL when name_count is 0 */
  size_t name_count;
  int names_fd; /* CREATE without names: where they are read from; -1: none */
  const char* const* excludes; /* fnmatch patterns of names left out (may be NULL) */
  size_t exclude_count;
  /* Names are taken from and extracted beneath this directory, as if the
   * run started there (the process's working directory is changed for that
   * part of the run, and back); the archive is found from where the call is
   * made.  NULL or "": the current directory. */
  const char* directory;
  int level;               /* CREATE, FILTER compressing: 0 to 9 */
  int parallel;            /* CREATE: a parallel archive */
  int threads;             /* parallel archives and filter streams: 0 one a processor */
  uint64_t segment_size;   /* 0: the default */
  int64_t memory_limit;    /* a level that needs more is refused; 0: none */
  int64_t parallel_memory; /* what the threads' sessions may hold together; 0:
                              three quarters of physical memory (filter
                              streams: no limit) */
  int try_transforms;      /* keep a text transform only where a trial codes
                              it smaller (classic archives, filter streams) */
  int test_only;           /* READ, FILTER decompressing */
  int output_fd;           /* READ: the entries' bytes go here; FILTER; -1: none */
  int input_fd;            /* FILTER */
  int decompress;          /* FILTER */
  int restore_owners;      /* READ: owners restored and compared */
  const char* list_name;   /* LIST of a filter stream (may be NULL: "") */
  int64_t start_millis;    /* the run's start on the monotonic clock, in
                              milliseconds (its summary's time counts from
                              it); 0: the call's start */
} vokra_run_request;

/* A request with no names, no descriptors (-1) and the defaults. */
void vokra_run_request_init(vokra_run_request* request, int mode);

/* How a run went.  A run that completes may still have left something out,
 * skipped it or found it different: the counts say so. */
typedef struct vokra_run_result {
  int64_t peak_memory; /* the largest total the run's sessions held */
  int32_t skipped;     /* entries not extracted (an unsafe name, not a file, ...) */
  int32_t differing;   /* entries and items that differ from what exists */
  int32_t damaged;     /* entries whose checksum failed */
  int32_t unrestored;  /* entries and items whose owner or attributes failed */
  int32_t changed;     /* files that changed while they were read */
  int32_t left_out;    /* names not stored (unstorable, excluded kinds, ...) */
  int truncated;       /* an entry was cut short */
  int unmatched;       /* a selecting name matched no entry */
  int message_told;    /* the failure's message came as a notice already */
} vokra_run_result;

/* Makes the run.  On failure vokra_last_message(params) holds its message.
 * result is set either way.  params may not be NULL here. */
vokra_result vokra_run(const vokra_run_request* request, vokra_params* params,
                       vokra_run_result* result);

/* The peak memory a run reports when it ends before it has a session. */
int64_t vokra_run_base_memory(void);

/* Whether bytes at a file's start begin a filter stream (n: how many there
 * are; VOKRA_FILTER_STREAM_PROBE_BYTES are enough). */
#define VOKRA_FILTER_STREAM_PROBE_BYTES 64
int vokra_starts_as_filter_stream(const void* start, size_t n);

#ifdef __cplusplus
}
#endif

#endif
