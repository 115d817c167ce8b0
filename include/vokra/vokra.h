/* vokra's C interface, the library's one binary interface: compress a buffer
 * into a caller's buffer as a one-entry archive and back, query archives,
 * write an archive's entries one after the other through a streaming writer,
 * walk an archive's entries with a reader, and make, extract and test
 * archives on files.  Nothing prints and nothing ends
 * the process; every call returns a vokra_result, and a failed call leaves its
 * message in the vokra_params it was given (or, given none, in the calling
 * thread's own record), read with vokra_last_message.
 *
 * Conventions, for every function below unless it says otherwise:
 * - Pointers marked "may be NULL" may be; every other pointer must not be:
 *   a NULL one is VOKRA_ERROR_PARAM, never a crash.
 * - The caller owns what it passes in and keeps it valid for the call; the
 *   library keeps no pointer of the caller's after a call returns.  Strings
 *   the library returns stay valid until the next call with the same
 *   vokra_params (or, for the thread's record, the next such call on the
 *   thread).
 * - Outputs (written sizes, query results) are set to 0 when a call fails,
 *   except where it says what they hold.
 * - Thread safety: calls share no state that changes, so any number may run
 *   at once on different threads, each with its own vokra_params (or none).
 *   One vokra_params is used by one thread at a time.
 * - Limits: a classic archive holds less than 2 GiB of entries in all (the
 *   sizes of its header are 32-bit): more is VOKRA_ERROR_TOO_LARGE.  A
 *   parallel archive (VOKRA_PARAM_THREADS above 1, file calls) has no such
 *   limit.
 * - Compression is exact and deterministic: the same input, level and
 *   dictionaries give the same bytes on every machine. */
#ifndef VOKRA_VOKRA_H
#define VOKRA_VOKRA_H

#include <stddef.h>
#include <stdint.h>

#include "vokra/version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Versions ---------------------------------------------------------- */

/* VOKRA_VERSION_NUMBER of the library that runs (it may be newer than the
 * header a program was built with). */
unsigned vokra_version_number(void);
/* "MAJOR.MINOR.PATCH" of the library that runs; static storage. */
const char* vokra_library_version(void);
/* The archive format the library writes by default ("classic 1"); static. */
const char* vokra_format_version(void);

/* ---- Results ----------------------------------------------------------- */

typedef enum vokra_result {
  VOKRA_OK = 0,
  VOKRA_END = 1,                   /* nothing more to read */
  VOKRA_ERROR_PARAM = -1,          /* a NULL pointer, a bad value or a bad name */
  VOKRA_ERROR_NOT_ARCHIVE = -2,    /* the bytes are no vokra archive */
  VOKRA_ERROR_CORRUPT = -3,        /* damaged: a checksum or the coded stream fails */
  VOKRA_ERROR_TRUNCATED = -4,      /* the archive ends early */
  VOKRA_ERROR_IO = -5,             /* a file could not be read or written */
  VOKRA_ERROR_MEMORY_LIMIT = -6,   /* the level needs more than VOKRA_PARAM_MEMORY_LIMIT */
  VOKRA_ERROR_DICTIONARY = -7,     /* a text entry's dictionary cannot be found or read */
  VOKRA_ERROR_DST_TOO_SMALL = -8,  /* the output does not fit the caller's buffer */
  VOKRA_ERROR_CANCELLED = -9,      /* the progress callback asked to stop */
  VOKRA_ERROR_TOO_LARGE = -10,     /* beyond the 2 GiB of a classic archive */
  VOKRA_ERROR_OUT_OF_MEMORY = -11, /* the system refused memory */
  VOKRA_ERROR_EXISTS = -12,        /* a new archive's name exists; it is never replaced */
  VOKRA_ERROR_DIFFERS = -13,       /* extraction met an existing file that differs */
  VOKRA_ERROR_UNSUPPORTED = -14    /* a valid request this call does not serve */
} vokra_result;

/* The name of a vokra_result ("VOKRA_ERROR_CORRUPT"); "unknown" for any
 * other value (an int, so that every value is one the call may be given).
 * Static storage. */
const char* vokra_result_name(int code);

/* ---- Parameters, the context of a call --------------------------------- */

/* Opaque: the settings of calls, and what the last call that used them
 * reported (its failure message, the dictionaries it used). */
typedef struct vokra_params vokra_params;

/* A new set with the defaults: level 0, 1 thread (classic archives), no
 * memory limit, the default segment size, dictionaries found as described at
 * vokra_params_set_dictionary_dir, no progress callback.  NULL when memory
 * cannot be had.  Free it with vokra_params_free. */
vokra_params* vokra_params_create(void);
/* params may be NULL (nothing is done). */
void vokra_params_free(vokra_params* params);

typedef enum vokra_param {
  /* Memory level 0 (fast, about 18 MB a session) to 9 (about 4 GB, best
   * compression).  Decompression always uses the level stored. */
  VOKRA_PARAM_LEVEL = 1,
  /* 1: a new archive is classic (one coded stream); 2 to 256: the file calls
   * write a parallel archive on that many threads; 0: a parallel archive on
   * one thread per processor.  Decoding a parallel archive uses at most this
   * many threads (0 and 1: one per processor, as the command line does). */
  VOKRA_PARAM_THREADS = 2,
  /* Bytes all sessions of a call may hold together, both directions (0: no
   * limit for a classic archive, three quarters of physical memory for a
   * parallel one).  A level that needs more is VOKRA_ERROR_MEMORY_LIMIT; a
   * parallel run uses fewer threads to fit. */
  VOKRA_PARAM_MEMORY_LIMIT = 3,
  /* Bytes of input per segment of a parallel archive (0: the default);
   * otherwise 4096 to 1073741824, as the command line's --segment-size. */
  VOKRA_PARAM_SEGMENT_SIZE = 4
} vokra_param;

/* Sets the parameter `key` (a vokra_param; an int, so that any value may be
 * given).  A value out of range, or a key that is no vokra_param, is refused
 * with VOKRA_ERROR_PARAM and the parameter keeps its value. */
vokra_result vokra_params_set(vokra_params* params, int key, int64_t value);
/* *value receives the parameter's value. */
vokra_result vokra_params_get(const vokra_params* params, int key, int64_t* value);

/* The directory of the text transform's dictionaries (the Lexfold files).
 * Without one (directory NULL, the default) they are looked for beside the
 * library itself (Lexfold/ in its directory, then ../share/vokra/Lexfold/ from
 * it), then in the install prefix the library was built for.  A directory
 * that does not exist is refused with VOKRA_ERROR_DICTIONARY. */
vokra_result vokra_params_set_dictionary_dir(vokra_params* params, const char* directory);

/* Progress of a call: the entry being handled (its stored name; a parallel
 * archive, whose segments are coded at once, gives its own name), and the
 * bytes of the whole job done so far out of its total (uncompressed bytes).
 * Called now and then, and once more at the end with done equal to total
 * (when everything is done: that call's answer is ignored).  Return non-zero
 * to cancel: the call then ends with VOKRA_ERROR_CANCELLED and leaves no
 * partial output (no archive, no extracted file being written).
 * Always called on the thread that made the call, never at once from two
 * threads. */
typedef int (*vokra_progress_fn)(void* user, const char* entry, uint64_t done, uint64_t total);
/* fn may be NULL (no progress); user is passed to fn as it is. */
vokra_result vokra_params_set_progress(vokra_params* params, vokra_progress_fn fn, void* user);

/* ---- Events ------------------------------------------------------------ */

/* What a call reports as it goes besides its progress: the outcome of each
 * entry and item of the file calls (vokra_create_archive, vokra_extract_archive,
 * vokra_test_archive and their kin), and, from every call, the notices of a
 * run that goes on (a file left out, a name not extracted, a damaged entry
 * before the call fails). */
typedef enum vokra_event_kind {
  VOKRA_EVENT_ENTRY_DONE = 1, /* an entry or an item is done: code is a vokra_entry_status */
  VOKRA_EVENT_NOTICE = 2      /* a notice: code is a vokra_notice */
} vokra_event_kind;

typedef enum vokra_entry_status {
  VOKRA_ENTRY_COMPRESSED = 0,          /* coded into a classic archive; figure: coded bytes */
  VOKRA_ENTRY_ADDED = 1,               /* coded into a parallel archive's segments */
  VOKRA_ENTRY_EXTRACTED = 2,
  VOKRA_ENTRY_NOT_EXTRACTED = 3,       /* a notice said why */
  VOKRA_ENTRY_IDENTICAL = 4,           /* an existing file with the same bytes and metadata */
  VOKRA_ENTRY_DIFFERS = 5,             /* an existing link or special file that differs */
  VOKRA_ENTRY_DIFFERS_IN_METADATA = 6, /* the same bytes, another mode, time or owner */
  VOKRA_ENTRY_DIFFERS_AT = 7,          /* figure: the offset of the first differing byte */
  VOKRA_ENTRY_LONGER = 8,              /* the existing file is longer than the entry */
  VOKRA_ENTRY_NOT_SAME_FILE = 9,       /* an existing name that is no link to the file */
  VOKRA_ENTRY_WRITTEN = 10,            /* to the call's output */
  VOKRA_ENTRY_TESTED = 11,
  VOKRA_ENTRY_SKIPPED = 12,            /* a notice said why */
  VOKRA_ENTRY_DAMAGED = 13,
  VOKRA_ENTRY_TRUNCATED = 14
} vokra_entry_status;

typedef enum vokra_notice {
  VOKRA_NOTICE_SYSTEM_ERROR = 0,  /* name could not be used; error says why */
  VOKRA_NOTICE_NOT_REGULAR_FILE = 1,
  VOKRA_NOTICE_NOT_REGULAR_LEFT_OUT = 2,
  VOKRA_NOTICE_NOT_REGULAR_SKIPPED = 3,
  VOKRA_NOTICE_NOT_REGULAR_NOT_EXTRACTED = 4,
  VOKRA_NOTICE_FILE_CHANGED = 5,  /* the file changed as it was read */
  VOKRA_NOTICE_UNSTORABLE_NAME = 6,
  VOKRA_NOTICE_NAME_TOO_LONG = 7,
  VOKRA_NOTICE_LINK_TARGET_TOO_LONG = 8,
  VOKRA_NOTICE_SOCKET_IGNORED = 9,
  VOKRA_NOTICE_ATTRIBUTES_NOT_STORED = 10,
  VOKRA_NOTICE_NO_CHECKSUMS = 11,  /* name: the archive's */
  VOKRA_NOTICE_STREAM_DAMAGED = 12, /* name: the archive's */
  VOKRA_NOTICE_CHECKSUM_MISMATCH = 13,
  VOKRA_NOTICE_SEGMENT_DAMAGED = 14, /* name: the archive's */
  VOKRA_NOTICE_THREADS_FITTED = 15, /* fewer threads than asked fit the memory */
  VOKRA_NOTICE_UNSAFE_NAME = 16,
  VOKRA_NOTICE_LEADING_SLASH_REMOVED = 17,
  VOKRA_NOTICE_THROUGH_SYMBOLIC_LINK = 18,
  VOKRA_NOTICE_LINK_TARGET_CLIMBS = 19,
  VOKRA_NOTICE_UNKNOWN_SPECIAL = 20,
  VOKRA_NOTICE_NOT_RESTORED = 21,   /* an owner or extended attributes */
  VOKRA_NOTICE_NOT_IN_ARCHIVE = 22, /* a name given to select entries */
  VOKRA_NOTICE_DOT_DOT_LEFT_OUT = 23, /* a name given for a new archive climbs out */
  VOKRA_NOTICE_LEADING_PARTS_REMOVED = 24, /* '/' or '../' taken off stored names */
  VOKRA_NOTICE_NAME_LINE_TOO_LONG = 25 /* a line of names read is too long */
} vokra_notice;

/* The further kinds of event that vokra_run (vokra/vokra_run.h) gives; the
 * other calls give ENTRY_DONE and NOTICE only. */
enum {
  VOKRA_EVENT_ENTRY_STARTED = 3,   /* name, size: an entry's work begins */
  VOKRA_EVENT_PROGRESS = 4,        /* figure: bytes of the current entry done */
  VOKRA_EVENT_STREAM_PROGRESS = 5, /* size: bytes read, figure: bytes written */
  VOKRA_EVENT_ENTRY_SHOWN = 6,     /* an entry's or item's line begins: line */
  VOKRA_EVENT_TRANSFORM = 7,       /* how the current entry was transformed */
  VOKRA_EVENT_LISTED = 8,          /* a line of a listing */
  VOKRA_EVENT_SUMMARY = 9,         /* the closing figures of a run */
  VOKRA_EVENT_TEXT = 10,           /* text: a free-form note of a model or transform */
  VOKRA_EVENT_NAMES_WANTED = 11    /* the names of a new archive are read next */
};

/* What an entry's or an item's line is about. */
typedef enum vokra_item_kind {
  VOKRA_ITEM_FILE = 0,
  VOKRA_ITEM_SYMBOLIC_LINK = 1,
  VOKRA_ITEM_HARD_LINK = 2,
  VOKRA_ITEM_SPECIAL = 3, /* a FIFO or a device: its kind is in the mode */
  VOKRA_ITEM_DIRECTORY = 4,
  VOKRA_ITEM_OTHER = 5 /* a kind this version does not know */
} vokra_item_kind;

/* ENTRY_SHOWN: the start of an entry's or an item's line. */
typedef struct vokra_line_start {
  int kind;           /* a vokra_item_kind */
  const char* name;   /* never NULL */
  int64_t size;       /* FILE */
  const char* target; /* SYMBOLIC_LINK, HARD_LINK; else "" */
  uint32_t mode;      /* SPECIAL: the stored mode with its file type */
} vokra_line_start;

/* ENTRY_DONE: the details of some statuses. */
typedef struct vokra_entry_detail {
  int file_byte, archive_byte; /* DIFFERS_AT: the bytes there (-1: the file ended) */
  /* DIFFERS_IN_METADATA: what differs, the file's value and the archive's */
  int mode_differs;
  uint32_t file_mode, archive_mode;
  int time_differs;
  int64_t file_time, archive_time; /* nanoseconds since the epoch */
  int owner_differs;
  uint32_t file_uid, file_gid, archive_uid, archive_gid;
} vokra_entry_detail;

typedef enum vokra_transform_outcome {
  VOKRA_TRANSFORM_APPLIED = 0,    /* coded bytes of the transform's output */
  VOKRA_TRANSFORM_KEPT_PLAIN = 1, /* the trial coded it larger: transformed > plain */
  VOKRA_TRANSFORM_FAILED_AT = 2,  /* decoding back gave decoded for original at `at` */
  VOKRA_TRANSFORM_SHORT_READ = 3  /* decoding back read `read` of `coded` bytes */
} vokra_transform_outcome;

/* TRANSFORM: a record's transform, when one was tried. */
typedef struct vokra_transform {
  int outcome;   /* a vokra_transform_outcome */
  int kind;      /* 0 x86, 1 binary with text, 2 text */
  int type_byte; /* the record's type byte */
  int64_t coded, read, at;
  int original, decoded;
  int64_t transformed, plain;
} vokra_transform;

/* LISTED: one line of a listing. */
typedef struct vokra_listed {
  int kind; /* a vokra_item_kind */
  const char* name;
  const char* target; /* SYMBOLIC_LINK, HARD_LINK; else "" */
  int64_t size;       /* FILE */
  int has_metadata;   /* FILE: mode and time are stored (items always have them) */
  uint32_t mode;
  int64_t mtime; /* nanoseconds since the epoch */
  int owner_stored;
  uint32_t uid, gid;
  const char* user;  /* "" where only the id was stored */
  const char* group; /* the same */
  const char* const* attributes; /* the stored extended attributes' names */
  size_t attribute_count;
  uint32_t major, minor; /* SPECIAL: a device's numbers */
} vokra_listed;

typedef enum vokra_summary_kind {
  VOKRA_SUMMARY_CREATED = 0, /* an archive or a filter stream was written */
  VOKRA_SUMMARY_READ = 1,    /* extracted, compared or tested */
  VOKRA_SUMMARY_LISTED = 2
} vokra_summary_kind;

/* SUMMARY: the closing figures of a run. */
typedef struct vokra_summary {
  int kind; /* a vokra_summary_kind */
  int64_t archive_size;
  int64_t total; /* the entries' bytes */
  int64_t elapsed_millis;
  int parallel; /* segments and threads are told */
  uint64_t segments;
  int threads;
  uint64_t entries;      /* LISTED */
  int level;             /* LISTED */
  int64_t memory_needed; /* LISTED: bytes to extract (a parallel archive's: a thread's) */
  int checksums;         /* LISTED */
} vokra_summary;

/* One event.  Its strings are valid during the callback only. */
typedef struct vokra_event {
  int kind;         /* a vokra_event_kind, or one of the kinds of vokra_run */
  int code;         /* a vokra_entry_status or a vokra_notice, by kind */
  const char* name; /* the entry's, item's or file's name ("" when none); never NULL */
  int64_t size;     /* ENTRY_DONE: the entry's bytes (0 for an item) */
  int64_t figure;   /* ENTRY_DONE: see the status; else 0 */
  int error;        /* NOTICE: the system's error number, 0 when none */
  const char* text; /* NOTICE: its words, lines ending in a line break; TEXT: the
                       note; else ""; never NULL */
  /* The values of the kinds that have more; NULL for the others. */
  const vokra_entry_detail* detail; /* ENTRY_DONE */
  const vokra_line_start* line;     /* ENTRY_SHOWN */
  const vokra_transform* transform; /* TRANSFORM */
  const vokra_listed* listed;       /* LISTED */
  const vokra_summary* summary;     /* SUMMARY */
} vokra_event;

/* Called on the thread that made the call, in the order things happen, never
 * at once from two threads; it must not use params itself. */
typedef void (*vokra_event_fn)(void* user, const vokra_event* event);
/* fn may be NULL (no events); user is passed to fn as it is. */
vokra_result vokra_params_set_events(vokra_params* params, vokra_event_fn fn, void* user);

/* The message of the last failed call made with params (params NULL: with no
 * params on the calling thread), naming what the caller named, without a
 * trailing line break; "" when that call succeeded.  Never NULL. */
const char* vokra_last_message(const vokra_params* params);
/* The dictionary directory the last call with params (NULL: as above) used,
 * ending in '/', or "" when it found none: then a text was compressed without
 * a dictionary, as the command line does when it has none.  Never NULL. */
const char* vokra_dictionary_used(const vokra_params* params);

/* ---- One-shot calls into the caller's buffers -------------------------- */
/* A buffer becomes a classic archive of one entry named "data" (the command
 * line extracts it too), made in memory: no file is created.  params may be
 * NULL (the defaults); VOKRA_PARAM_THREADS above 1 is VOKRA_ERROR_UNSUPPORTED
 * here.  src may be NULL when n is 0. */

/* Capacity that holds the archive of n bytes at any level: the header, a
 * coded stream at most an eighth larger than its input, and the trailer.  0
 * when n is beyond the classic limit. */
size_t vokra_compress_bound(size_t n);

/* Writes the archive of src[0..n) to dst[0..capacity) and its size to
 * *written.  When it does not fit: VOKRA_ERROR_DST_TOO_SMALL, *written holds
 * the capacity it needs and dst's bytes are undefined.  n beyond the classic
 * limit: VOKRA_ERROR_TOO_LARGE.  dst may be NULL when capacity is 0. */
vokra_result vokra_compress(void* dst, size_t capacity, size_t* written, const void* src,
                            size_t n, vokra_params* params);

/* *size receives the size the one entry of the archive in src[0..n) restores
 * to, read from its header (nothing is decoded). */
vokra_result vokra_decompressed_size(const void* src, size_t n, uint64_t* size);

/* Decodes the one-entry archive src[0..n) into dst[0..capacity) and writes
 * the entry's size to *written, after checking the archive's checksums.  An
 * archive of several entries, or a parallel one, is VOKRA_ERROR_UNSUPPORTED
 * (the file calls take them).  dst may be NULL when capacity is 0.  On
 * failure dst's bytes are undefined. */
vokra_result vokra_decompress(void* dst, size_t capacity, size_t* written, const void* src,
                              size_t n, vokra_params* params);

/* The same as vokra_compress and vokra_decompress, into a buffer from malloc:
 * *out receives it (free it with vokra_free; NULL after a failure). */
vokra_result vokra_compress_buffer(const void* data, size_t size, void** out, size_t* out_size,
                                   vokra_params* params);
vokra_result vokra_decompress_buffer(const void* archive, size_t size, void** out,
                                     size_t* out_size, vokra_params* params);
/* buffer may be NULL. */
void vokra_free(void* buffer);

/* ---- Queries ----------------------------------------------------------- */

/* About how many bytes of memory one session of the level holds at most,
 * in either direction; 0 for a level outside 0 to 9. */
uint64_t vokra_memory_for_level(int level);

typedef struct vokra_archive_info {
  /* The caller sets this to sizeof(vokra_archive_info) before the call, so
   * that later versions of the library can add fields behind. */
  size_t struct_size;
  int level;              /* 0 to 9 */
  int parallel;           /* 0: a classic archive; 1: a parallel archive */
  uint64_t entries;       /* entries (files) it holds */
  uint64_t total_size;    /* their bytes together */
  uint64_t decode_memory; /* bytes one decoding session needs */
  uint64_t segments;      /* segments of a parallel archive; 1 for a classic one */
} vokra_archive_info;

/* Reads what an archive in memory says of itself (header, trailer or index);
 * nothing is decoded, so damage inside the coded stream is not found here.
 * params may be NULL. */
vokra_result vokra_archive_info_memory(const void* data, size_t n, vokra_archive_info* info,
                                       vokra_params* params);
/* The same for an archive open for reading on the descriptor fd (read from
 * its start with pread; the descriptor's offset is not moved). */
vokra_result vokra_archive_info_fd(int fd, vokra_archive_info* info, vokra_params* params);

/* ---- Archives on files ------------------------------------------------- */

/* One name given for a new archive: path is opened (relative to the current
 * directory), stored_name is stored instead when not NULL.  A directory
 * stands for everything beneath it, as on the command line (its files in
 * name order, the directories and links themselves kept in the trailer); its
 * entries are stored under stored_name/... then. */
typedef struct vokra_input {
  const char* path;
  const char* stored_name; /* may be NULL: the path is stored as it is */
} vokra_input;

/* Makes a new archive (classic, or parallel with VOKRA_PARAM_THREADS other
 * than 1).  An existing file of that name is never replaced
 * (VOKRA_ERROR_EXISTS).  A name to store (stored_name, or the path without
 * one) that is empty, has a ".." component, a leading '/' or a line break is
 * VOKRA_ERROR_PARAM, where the command line would take the '/' and ".." off;
 * so is an input that cannot be stored (missing, unreadable, not a regular
 * file or directory).  After a failure no archive is left.  params may be
 * NULL. */
vokra_result vokra_create_archive(const char* archive_path, const vokra_input* inputs,
                                  size_t input_count, vokra_params* params);

/* Extracts the entries of an archive into directory (NULL: the current one;
 * it must exist).  names[0..name_count) select entries (exact stored names,
 * or directories that hold them); name_count 0 selects all (names may then be
 * NULL).  An existing file is compared with its entry, never overwritten: one
 * that differs is VOKRA_ERROR_DIFFERS.  params may be NULL. */
vokra_result vokra_extract_archive(const char* archive_path, const char* directory,
                                   const char* const* names, size_t name_count,
                                   vokra_params* params);

/* Decodes every entry and checks the archive's checksums, writing nothing.
 * params may be NULL. */
vokra_result vokra_test_archive(const char* archive_path, vokra_params* params);

/* ---- A streaming writer ------------------------------------------------ */
/* Makes an archive of entries given one after the other, into a
 * function of the caller's: vokra_writer_add names an entry and its size,
 * exactly that many bytes follow through vokra_writer_write in chunks of any
 * size (an empty entry needs none), then the next entry, and
 * vokra_writer_finish ends the archive.  Memory (a classic archive, with
 * VOKRA_PARAM_THREADS 1): the writer holds the open
 * entry's bytes until the entry is complete (then it is coded at once, in one
 * session kept across entries), and the coded bytes until the archive is
 * finished, since the header, which lists every entry, comes first; all of
 * the archive goes to write_fn during vokra_writer_finish, in pieces of at
 * most 1 MiB.  The command line extracts the archive; its entries are stored
 * without mode or time (extracted with the default mode and the time of
 * extraction).  The entries of a classic archive together hold less than
 * 2 GiB: more is VOKRA_ERROR_TOO_LARGE.  A call out of order (bytes beyond
 * the entry's size or with no entry open, an entry added or the archive
 * finished while an entry lacks bytes) is VOKRA_ERROR_PARAM and changes
 * nothing; so is a name the command line would not extract as given (empty,
 * a leading '/', a ".." component, a line break).  After any other failure
 * the writer can only be freed.  One writer is used by one thread at a
 * time; write_fn and the progress callback are called on the thread of the
 * call (the progress total is the size of the entries added so far).
 * With VOKRA_PARAM_THREADS other than 1 the writer makes a parallel archive
 * instead, as the file calls and the command line do: its first line, then
 * its segments, cut by the segment size (VOKRA_PARAM_SEGMENT_SIZE) as the
 * entries are added, then its index at vokra_writer_finish.  Each segment
 * is coded, by a session of its own on the thread of the call, as soon as
 * its bytes have come and no later entry can join it (the next entry is
 * added, or the archive is finished), and goes to write_fn at once.  Memory:
 * the bytes of the segment being filled and of the next (an entry larger
 * than a segment, or a larger chunk, is taken one segment at a time), one
 * segment's coded bytes while it is handed out, and the index (a few dozen bytes per entry and segment).  The segments
 * are those the command line writes for the same entries, level and segment
 * size; the index stores the entries without mode or time.  Entries and the
 * archive may have any size. */
typedef struct vokra_writer vokra_writer;

/* Takes the archive's bytes in order; returns 0 when it took all n, anything
 * else to fail the call (VOKRA_ERROR_IO). */
typedef int (*vokra_write_fn)(void* user, const void* data, size_t n);

/* *writer receives a new writer (NULL after a failure).  params may be NULL
 * (the defaults); its settings are copied now.  When not NULL, it must stay
 * valid until vokra_writer_free: the failures of the writer's calls leave
 * their messages in it (otherwise in the calling thread's record).
 * VOKRA_PARAM_THREADS other than 1 makes a parallel archive.  user is
 * passed to write_fn as it is. */
vokra_result vokra_writer_create(vokra_writer** writer, vokra_params* params,
                                 vokra_write_fn write_fn, void* user);
/* Opens the next entry, stored as name (copied), of size bytes. */
vokra_result vokra_writer_add(vokra_writer* writer, const char* name, uint64_t size);
/* The open entry's next n bytes; data may be NULL when n is 0.  The call that
 * completes an entry codes it. */
vokra_result vokra_writer_write(vokra_writer* writer, const void* data, size_t n);
/* Codes the end of the archive and writes all of it through write_fn. */
vokra_result vokra_writer_finish(vokra_writer* writer);
/* writer may be NULL.  A writer freed unfinished writes nothing. */
void vokra_writer_free(vokra_writer* writer);

/* ---- An entry reader --------------------------------------------------- */
/* Walks the entries of an archive in their order, then the directories,
 * links and special files it keeps (items, with no bytes).
 * vokra_reader_next gives the next one; vokra_reader_read gives the current
 * entry's bytes.  In a classic archive the entries are one coded stream,
 * decoded in order: an entry is decoded whole into memory at its first read
 * (memory up to the entry's size, besides the session's tables), and checked
 * against its checksum before read gives any of its bytes; one that is not
 * read is decoded without being kept when the next is asked for, so that
 * reading the last entry decodes all before it.  An entry that does not match its
 * checksum is VOKRA_ERROR_CORRUPT at its first read, and the entries after it
 * can still be read; a coded stream cut short or damaged so that it cannot
 * be decoded on ends the walk: every later call gives the same failure.  An
 * archive without a checksum trailer (made by early versions) is read
 * unchecked.
 * A parallel archive is walked from its index: its entries in their order,
 * then its items, with no decoding for next or skip.  Reading an entry
 * decodes only the segments that hold its parts (an entry may span segments,
 * and a segment may hold several entries), one after the other on the
 * calling thread, and gives each part's bytes once its segment is checked
 * (its bytes against the index, its parts against their checksums); the last
 * segment decoded is kept, so that the next entries in it decode nothing
 * more.  Memory: one segment's coded bytes while it is decoded and its
 * entries' bytes until they are read (a segment's size at most, besides the
 * session's tables); a parallel archive's entries may have any size.  An
 * entry with a part in a damaged segment is VOKRA_ERROR_CORRUPT when that
 * part is reached (the parts before it may have been given), and the other
 * entries can still be read.
 * One reader is used by one thread at a time; the progress callback is
 * called on the thread of the call. */
typedef struct vokra_reader vokra_reader;

typedef enum vokra_entry_kind {
  VOKRA_ENTRY_FILE = 1,      /* an entry: a file's bytes */
  VOKRA_ENTRY_DIRECTORY = 2, /* the items, which have no bytes: */
  VOKRA_ENTRY_SYMLINK = 3,
  VOKRA_ENTRY_HARDLINK = 4, /* another name of the entry named by target */
  VOKRA_ENTRY_SPECIAL = 5   /* a FIFO or a device */
} vokra_entry_kind;

typedef struct vokra_entry {
  /* The caller sets this to sizeof(vokra_entry) before the call, so that
   * later versions of the library can add fields behind. */
  size_t struct_size;
  /* The name as stored (relative, with '/'); it comes from the archive, so a
   * caller that makes a path of it checks it first.  Valid until the next
   * call with the reader. */
  const char* name;
  uint64_t size;    /* bytes of an entry; 0 for an item */
  uint32_t mode;    /* st_mode's permission and type bits; 0 when not stored */
  int64_t mtime_ns; /* modification time, nanoseconds since 1970; 0 when not stored */
  int kind;         /* a vokra_entry_kind */
  const char* target; /* a link's target; "" otherwise; valid as name */
} vokra_entry;

/* *reader receives a reader of the archive data[0..n) (NULL after a failure).
 * data is not copied: it must stay valid and unchanged until
 * vokra_reader_free.  params may be NULL (the defaults); its settings are
 * copied now, and when not NULL it must stay valid until vokra_reader_free:
 * the failures of the reader's calls leave their messages in it (otherwise
 * in the calling thread's record).  What can be seen without decoding is
 * checked now: not an archive, a damaged header or trailer, a level beyond
 * VOKRA_PARAM_MEMORY_LIMIT. */
vokra_result vokra_reader_open_memory(vokra_reader** reader, const void* data, size_t n,
                                      vokra_params* params);
/* The same for an archive open for reading on fd: the reader reads it with
 * pread through a descriptor of its own (a duplicate, closed by
 * vokra_reader_free), so fd may be closed after the call and its offset is
 * not moved. */
vokra_result vokra_reader_open_fd(vokra_reader** reader, int fd, vokra_params* params);
/* The next entry or item into *entry (entry->struct_size set by the
 * caller); VOKRA_END after the last one (then *entry is zeroed but for its
 * struct_size). */
vokra_result vokra_reader_next(vokra_reader* reader, vokra_entry* entry);
/* Up to capacity bytes of the current entry into buf, their count into *got.
 * VOKRA_OK while bytes come (*got above 0, unless capacity is 0); VOKRA_END
 * with *got 0 once all of the entry was given (at once for an item).  Before
 * the first vokra_reader_next, or after VOKRA_END, it is VOKRA_ERROR_PARAM.
 * buf may be NULL when capacity is 0. */
vokra_result vokra_reader_read(vokra_reader* reader, void* buf, size_t capacity, size_t* got);
/* Passes over the rest of the current entry (the next vokra_reader_next does
 * the same); it is not checked. */
vokra_result vokra_reader_skip(vokra_reader* reader);
/* reader may be NULL. */
void vokra_reader_free(vokra_reader* reader);

#ifdef __cplusplus
}
#endif

#endif
