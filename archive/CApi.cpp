// The C interface of the library (include/vokra/vokra.h): its parameters and
// the record each keeps of the last call, the checks of the caller's
// arguments, and the guard that turns every failure into a result code so that
// no exception leaves a function of the interface.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "archive/run/ArchiveRun.h"
#include "archive/ArchiverRun.h"
#include "archive/EntryReader.h"
#include "archive/EntryWriter.h"
#include "archive/MemoryArchive.h"
#include "archive/EventForwarder.h"
#include "archive/PublicApi.h"
#include "archive/filter/FilterStreamLayout.h"
#include "archive/format/ContainerIndex.h"
#include "archive/format/Trailer.h"
#include "archive/parallel/SegmentPlan.h"
#include "platform/ByteSource.h"
#include "platform/Platform.h"
#include "primitives/Primitives.h"
#include "vokra/vokra.h"
#include "vokra/vokra_run.h"

// Carries C calls over to the library's C++ classes and hands back result codes. A call that
// returns a vokra_result runs inside guarded, which picks the caller's parameters or the thread's
// record, clears its message, runs the body and turns what the body throws into a code and a text
// for vokra_last_message. Bodies check arguments with require, clear the outputs, note the
// dictionary directory where one is used, and then hand over to the encoder, decoder, entry
// classes or runArchiver. That record is the state the calls share, so one set of parameters
// describes one call at a time.
struct vokra_params {
  vokra::ApiSettings settings;
  std::string message;     // of the last call: its failure, "" after a success
  // Not cleared at the start of a call as message is: after one that looks for no dictionaries,
  // such as vokra_archive_info_fd, it still holds what an earlier call left.
  std::string dictionary;  // the dictionary directory the last call used
};

// Owns the EntryWriter but only borrows params. Each later call on the handle reports through that
// pointer, so the parameters must be freed after the writer.
struct vokra_writer {
  vokra_params* params;  // where the messages go (NULL: the thread's record)
  std::unique_ptr<vokra::EntryWriter> writer;
};

// Owns the EntryReader and borrows params on the same terms as vokra_writer.
struct vokra_reader {
  vokra_params* params;  // where the messages go (NULL: the thread's record)
  std::unique_ptr<vokra::EntryReader> reader;
};

namespace {

using vokra::ApiError;
using vokra::failApi;

// The record of calls made without parameters, one per thread.
vokra_params& threadRecord() {
  // The settings in here stay at their defaults, because the setters refuse NULL params; only the
  // message and the dictionary note change. A failure is found with vokra_last_message(NULL) only
  // on the thread that made the call.
  thread_local vokra_params record;
  return record;
}

// stat follows symbolic links, so a link to a directory counts. A path that is missing or cannot
// be examined gives false, not a failure.
bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Throws when the condition fails, so the code after a require may rely on it. The message joins
// both texts, as in "vokra_compress: src is NULL".
void require(bool holds, const char* function, const char* what) {
  if (!holds) failApi(VOKRA_ERROR_PARAM, std::string(function) + ": " + what);
}

// The checks of a one-shot call's buffers, after which *written is 0.
void requireBuffers(const char* function, const void* dst, size_t capacity, size_t* written,
                    const void* src, size_t n) {
  // Checked first because it is written to next; a refusal of dst or src then leaves 0 there and
  // not an old value.
  require(written != nullptr, function, "written is NULL");
  *written = 0;
  // A NULL buffer passes if its length is 0. In vokra_decompress this asks for the size: with dst
  // NULL, capacity 0 and an entry of 500 bytes, the call fails with VOKRA_ERROR_DST_TOO_SMALL and
  // leaves 500 in *written.
  require(dst != nullptr || capacity == 0, function, "dst is NULL");
  require(src != nullptr || n == 0, function, "src is NULL");
}

// Runs a call: its failures, whatever their kind, become the result and the
// message of the record.
template <typename Call>
vokra_result guarded(vokra_params* params, Call&& call) noexcept {
  vokra_params& record = params ? *params : threadRecord();
  // Decides how vokra::OutOfMemory is reported: as VOKRA_ERROR_OUT_OF_MEMORY with a limit of 0, as
  // VOKRA_ERROR_MEMORY_LIMIT with a positive one. It is read before the body runs, so a limit
  // being set by this very call does not count yet.
  const bool limited = record.settings.memoryLimit > 0;
  ApiError error;
  try {
    // Success thus leaves an empty message, unless the body writes one itself, as vokra_run does
    // for a run that failed.
    record.message.clear();
    call(record);
    return VOKRA_OK;
  } catch (const ApiError& e) {
    error = e;
  } catch (const vokra::Failure& f) {
    error = vokra::apiErrorOf(f, limited);
  } catch (const vokra::OutOfMemory&) {
    error = ApiError{limited ? VOKRA_ERROR_MEMORY_LIMIT : VOKRA_ERROR_OUT_OF_MEMORY,
                     "Out of memory"};
  } catch (const std::bad_alloc&) {
    // Must stand before std::exception, its base class, or it would come out as VOKRA_ERROR_IO. A
    // failed malloc in Allocation lands here and is reported as out of memory even when a limit is
    // set.
    error = ApiError{VOKRA_ERROR_OUT_OF_MEMORY, "Out of memory"};
  } catch (const std::exception& e) {
    error = ApiError{VOKRA_ERROR_IO, e.what()};
  } catch (...) {
    error = ApiError{VOKRA_ERROR_IO, "unexpected failure"};
  }
  // Storing the text may itself need memory. If that fails the text is dropped, but the code still
  // reaches the caller.
  try {
    record.message = error.message;
  } catch (...) {
    record.message.clear();
  }
  return error.code;
}

// The dictionary directory of a call, noted in the record ("" when none).
std::string dictionariesFor(vokra_params& record) {
  std::string directory = vokra::dictionaryDirectoryOf(record.settings);
  // Only the note is blanked when the directory does not exist. The path is returned regardless,
  // so a missing directory is no failure at this point.
  record.dictionary = isDirectory(directory) ? directory : std::string();
  return directory;
}

// The count must be exactly 1; 0, which vokra_params_set accepts, is refused too. Both callers ask
// this first, before dst or the dictionary note is touched.
void requireClassic(const vokra_params& record, const char* function) {
  if (record.settings.threads != 1)
    failApi(VOKRA_ERROR_UNSUPPORTED,
            std::string(function) + ": buffers are classic archives; VOKRA_PARAM_THREADS must be 1");
}

// Returns the size for the caller to store in *written. A throw skips that store, which is why the
// size needed is put into *written here before failing.
size_t compressInto(void* dst, size_t capacity, size_t* written, const void* src, size_t n,
                    vokra_params& record) {
  requireClassic(record, "vokra_compress");
  const std::string dictionaries = dictionariesFor(record);
  vokra::ApiReporter reporter(record.settings, n);
  const size_t size =
      vokra::encodeOneEntry(static_cast<uint8_t*>(dst), capacity, static_cast<const uint8_t*>(src),
                            n, record.settings, dictionaries, reporter);
  // A result above capacity is the size needed. With 100 bytes given and an archive of 140,
  // *written becomes 140 and the call fails, so the caller can try again with a buffer that large.
  if (size > capacity) {
    *written = size;
    failApi(VOKRA_ERROR_DST_TOO_SMALL,
            vokra::formatText("vokra_compress: the archive of %zu bytes does not fit the %zu "
                              "bytes given",
                              size, capacity));
  }
  // A call that fails has thrown before this point and does not report itself finished.
  reporter.finished();
  return size;
}

// Unlike compressInto, this learns the size before the work: oneEntrySize takes it from the
// archive, so a dst that is too small is refused before the decoder runs.
size_t decompressInto(void* dst, size_t capacity, size_t* written, const void* src, size_t n,
                      vokra_params& record) {
  requireClassic(record, "vokra_decompress");
  const uint64_t size = vokra::oneEntrySize(static_cast<const uint8_t*>(src), n);
  if (size > capacity) {
    *written = size_t(size);
    failApi(VOKRA_ERROR_DST_TOO_SMALL,
            vokra::formatText("buffer: its entry of %llu bytes does not fit the %zu bytes given",
                              static_cast<unsigned long long>(size), capacity));
  }
  const std::string dictionaries = dictionariesFor(record);
  vokra::ApiReporter reporter(record.settings, size);
  const size_t got = vokra::decodeOneEntry(static_cast<uint8_t*>(dst), capacity,
                                           static_cast<const uint8_t*>(src), n, record.settings,
                                           dictionaries, reporter);
  reporter.finished();
  return got;
}

// A buffer from malloc, freed unless released.
struct Allocation {
  // From malloc because the pointer ends up with the caller, who gives it back through vokra_free
  // and so std::free; memory from new would not match.
  void* bytes = nullptr;
  // malloc(0) may return NULL without having failed. Asking for at least 1 byte makes NULL mean
  // lack of memory alone, and gives an empty entry a pointer like any other.
  explicit Allocation(size_t n) : bytes(std::malloc(n ? n : 1)) {
    if (!bytes) throw std::bad_alloc();
  }
  ~Allocation() { std::free(bytes); }
  // Leaves NULL behind, on which the destructor's free does nothing. Callers do this last, when
  // nothing after it can throw and lose the buffer.
  void* release() {
    void* b = bytes;
    bytes = nullptr;
    return b;
  }
};

// Leaves struct_size as requireSized restored it. decode_memory is not part of the summary but
// worked out from the level, as in vokra_memory_for_level.
void fillInfo(const vokra::ArchiveSummary& s, vokra_archive_info* info) {
  info->level = s.level;
  info->parallel = s.parallel ? 1 : 0;
  info->entries = s.entries;
  info->total_size = s.totalSize;
  info->decode_memory = uint64_t(vokra::memoryForLevel(s.level));
  info->segments = s.segments;
}

// An output structure of the caller's, whose struct_size it set: zeroed but
// for that.
template <typename Sized>
void requireSized(Sized* out, const char* function, const char* what) {
  require(out != nullptr, function, (std::string(what) + " is NULL").c_str());
  // struct_size tells how much room the caller has. A value below this library's size is refused
  // before anything is written, since the memset would run past the caller's structure.
  require(out->struct_size >= sizeof(Sized), function,
          (std::string(what) + "->struct_size is too small").c_str());
  const size_t size = out->struct_size;
  // Clears just the part this library knows. If the caller states 120 bytes and the structure here
  // has 96, the last 24 stay untouched and 120 is put back.
  std::memset(out, 0, sizeof *out);
  out->struct_size = size;
}

void requireInfo(vokra_archive_info* info, const char* function) {
  requireSized(info, function, "info");
}

// The caller's bytes as an archive to read (n may be 0; not copied).
std::unique_ptr<vokra::ByteSource> bufferSource(const void* data, size_t n) {
  return std::make_unique<vokra::MemorySource>(
      std::span<const uint8_t>(static_cast<const uint8_t*>(data), n), "buffer");
}

}  // namespace

extern "C" {

unsigned vokra_version_number(void) { return VOKRA_VERSION_NUMBER; }
const char* vokra_library_version(void) { return VOKRA_VERSION_STRING; }
const char* vokra_format_version(void) { return "classic 1"; }

const char* vokra_result_name(int code) {
  switch (code) {
// Makes the case and its text from the same word, so they cannot drift apart. A result code added
// to the interface needs a line below, or its name comes out as "unknown".
#define VOKRA_NAME(c) \
  case c:             \
    return #c;
    VOKRA_NAME(VOKRA_OK)
    VOKRA_NAME(VOKRA_END)
    VOKRA_NAME(VOKRA_ERROR_PARAM)
    VOKRA_NAME(VOKRA_ERROR_NOT_ARCHIVE)
    VOKRA_NAME(VOKRA_ERROR_CORRUPT)
    VOKRA_NAME(VOKRA_ERROR_TRUNCATED)
    VOKRA_NAME(VOKRA_ERROR_IO)
    VOKRA_NAME(VOKRA_ERROR_MEMORY_LIMIT)
    VOKRA_NAME(VOKRA_ERROR_DICTIONARY)
    VOKRA_NAME(VOKRA_ERROR_DST_TOO_SMALL)
    VOKRA_NAME(VOKRA_ERROR_CANCELLED)
    VOKRA_NAME(VOKRA_ERROR_TOO_LARGE)
    VOKRA_NAME(VOKRA_ERROR_OUT_OF_MEMORY)
    VOKRA_NAME(VOKRA_ERROR_EXISTS)
    VOKRA_NAME(VOKRA_ERROR_DIFFERS)
    VOKRA_NAME(VOKRA_ERROR_UNSUPPORTED)
#undef VOKRA_NAME
  }
  return "unknown";
}

// Lack of memory gives NULL instead of an exception; there is no record yet that could hold a
// message.
vokra_params* vokra_params_create(void) { return new (std::nothrow) vokra_params(); }
void vokra_params_free(vokra_params* params) { delete params; }

vokra_result vokra_params_set(vokra_params* params, int key, int64_t value) {
  return guarded(params, [&](vokra_params& record) {
    require(params != nullptr, "vokra_params_set", "params is NULL");
    vokra::ApiSettings& s = record.settings;
    // Throws before the assignment that follows it, so a refused value leaves the former setting
    // in place.
    auto inRange = [&](int64_t low, int64_t high, const char* what) {
      if (value < low || value > high)
        failApi(VOKRA_ERROR_PARAM, vokra::formatText("%s %lld is not in %lld to %lld", what,
                                                     static_cast<long long>(value),
                                                     static_cast<long long>(low),
                                                     static_cast<long long>(high)));
    };
    switch (key) {
      case VOKRA_PARAM_LEVEL:
        inRange(0, 9, "level");
        s.level = int(value);
        return;
      case VOKRA_PARAM_THREADS:
        inRange(0, 256, "thread count");
        s.threads = int(value);
        return;
      case VOKRA_PARAM_MEMORY_LIMIT:
        // The upper bound is the largest int64_t, so in effect only negative values are refused. 0
        // passes, and guarded treats it as no limit.
        inRange(0, INT64_MAX, "memory limit");
        s.memoryLimit = value;
        return;
      case VOKRA_PARAM_SEGMENT_SIZE:
        // 0 skips the range check and is stored as it is. Any other value has to pass, which
        // refuses negative ones before the cast to unsigned.
        if (value != 0)
          inRange(int64_t(vokra::kSmallestSegmentSize), int64_t(vokra::kLargestSegmentSize),
                  "segment size");
        s.segmentSize = uint64_t(value);
        return;
    }
    failApi(VOKRA_ERROR_PARAM, vokra::formatText("vokra_params_set: no parameter %d", int(key)));
  });
}

// The parameters are const here, so a failure goes to the thread's record and is read with
// vokra_last_message(NULL); the message inside params stays as it was.
vokra_result vokra_params_get(const vokra_params* params, int key, int64_t* value) {
  return guarded(nullptr, [&](vokra_params&) {
    require(params != nullptr && value != nullptr, "vokra_params_get", "an argument is NULL");
    const vokra::ApiSettings& s = params->settings;
    switch (key) {
      case VOKRA_PARAM_LEVEL:
        *value = s.level;
        return;
      case VOKRA_PARAM_THREADS:
        *value = s.threads;
        return;
      case VOKRA_PARAM_MEMORY_LIMIT:
        *value = s.memoryLimit;
        return;
      case VOKRA_PARAM_SEGMENT_SIZE:
        *value = int64_t(s.segmentSize);
        return;
    }
    *value = 0;
    // By now *value is 0, so a caller that ignores the result does not read an old value.
    failApi(VOKRA_ERROR_PARAM, vokra::formatText("vokra_params_get: no parameter %d", int(key)));
  });
}

vokra_result vokra_params_set_dictionary_dir(vokra_params* params, const char* directory) {
  return guarded(params, [&](vokra_params& record) {
    require(params != nullptr, "vokra_params_set_dictionary_dir", "params is NULL");
    // NULL and "" both drop an earlier choice and leave the directory to dictionaryDirectoryOf.
    // Returning here also ensures that d is not empty below, which d.back() needs.
    if (!directory || !*directory) {
      record.settings.dictionaryDirectory.clear();
      return;
    }
    std::string d(directory);
    // Tested while the caller can still react; a refused path leaves the earlier setting. The
    // directory may vanish later, so dictionariesFor looks again at each use.
    if (!isDirectory(d))
      failApi(VOKRA_ERROR_DICTIONARY, d + ": no such dictionary directory");
    // Stored with a closing slash: "/srv/dict" becomes "/srv/dict/", and "/srv/dict/" stays as it
    // is.
    if (d.back() != '/') d += '/';
    record.settings.dictionaryDirectory = d;
  });
}

vokra_result vokra_params_set_progress(vokra_params* params, vokra_progress_fn fn, void* user) {
  return guarded(params, [&](vokra_params& record) {
    require(params != nullptr, "vokra_params_set_progress", "params is NULL");
    // Both are kept for later calls, so whatever user points to must stay valid until it is
    // replaced or the parameters are no longer used.
    record.settings.progress = fn;
    record.settings.user = user;
  });
}

vokra_result vokra_params_set_events(vokra_params* params, vokra_event_fn fn, void* user) {
  return guarded(params, [&](vokra_params& record) {
    require(params != nullptr, "vokra_params_set_events", "params is NULL");
    record.settings.events = fn;
    record.settings.eventsUser = user;
  });
}

// Points into the record's own string, which the next guarded call on that record clears; copy the
// text to keep it longer. Reading it does not go through guarded and so does not clear it.
const char* vokra_last_message(const vokra_params* params) {
  return (params ? *params : threadRecord()).message.c_str();
}

const char* vokra_dictionary_used(const vokra_params* params) {
  return (params ? *params : threadRecord()).dictionary.c_str();
}

// 0 stands for more bytes than a classic archive holds, as vokra_compress_buffer reads it; a
// caller sizing dst by this has to test for it.
size_t vokra_compress_bound(size_t n) { return vokra::oneEntryBound(n); }

vokra_result vokra_compress(void* dst, size_t capacity, size_t* written, const void* src,
                            size_t n, vokra_params* params) {
  return guarded(params, [&](vokra_params& record) {
    requireBuffers("vokra_compress", dst, capacity, written, src, n);
    *written = compressInto(dst, capacity, written, src, n, record);
  });
}

vokra_result vokra_decompressed_size(const void* src, size_t n, uint64_t* size) {
  // There are no parameters to report through, so the message goes to the thread's record.
  return guarded(nullptr, [&](vokra_params&) {
    require(size != nullptr, "vokra_decompressed_size", "size is NULL");
    *size = 0;
    require(src != nullptr || n == 0, "vokra_decompressed_size", "src is NULL");
    *size = vokra::oneEntrySize(static_cast<const uint8_t*>(src), n);
  });
}

vokra_result vokra_decompress(void* dst, size_t capacity, size_t* written, const void* src,
                              size_t n, vokra_params* params) {
  return guarded(params, [&](vokra_params& record) {
    requireBuffers("vokra_decompress", dst, capacity, written, src, n);
    *written = decompressInto(dst, capacity, written, src, n, record);
  });
}

vokra_result vokra_compress_buffer(const void* data, size_t size, void** out, size_t* out_size,
                                   vokra_params* params) {
  return guarded(params, [&](vokra_params& record) {
    // The outputs are cleared right after this and before the remaining checks, so a call that
    // fails later leaves NULL and 0 and nothing to free.
    require(out != nullptr && out_size != nullptr, "vokra_compress_buffer", "out is NULL");
    *out = nullptr;
    *out_size = 0;
    require(data != nullptr || size == 0, "vokra_compress_buffer", "data is NULL");
    // Room for the worst case is taken at once, so the data is compressed a single time and the
    // rest is given back afterwards.
    const size_t bound = vokra::oneEntryBound(size);
    if (bound == 0)
      failApi(VOKRA_ERROR_TOO_LARGE,
              vokra::formatText("buffer: %zu bytes are more than a classic archive holds", size));
    Allocation archive(bound);
    // A local takes the size that compressInto may store before throwing, so *out_size stays 0 on
    // failure.
    size_t written = 0;
    written = compressInto(archive.bytes, bound, &written, data, size, record);
    // Gives back the unused part: 300 bytes written into a bound of 1000 shrink to 300. At least 1
    // byte is asked for because realloc to 0 may free the block. If realloc fails, the old block
    // is still valid and is handed out at its full length.
    void* shrunk = std::realloc(archive.bytes, written ? written : 1);
    if (shrunk) archive.bytes = shrunk;
    *out = archive.release();
    *out_size = written;
  });
}

vokra_result vokra_decompress_buffer(const void* archive, size_t size, void** out,
                                     size_t* out_size, vokra_params* params) {
  return guarded(params, [&](vokra_params& record) {
    require(out != nullptr && out_size != nullptr, "vokra_decompress_buffer", "out is NULL");
    *out = nullptr;
    *out_size = 0;
    require(archive != nullptr || size == 0, "vokra_decompress_buffer", "archive is NULL");
    // decompressInto reads the size again from the same bytes, so its capacity check passes as
    // long as the caller leaves the archive unchanged during the call.
    const uint64_t needed = vokra::oneEntrySize(static_cast<const uint8_t*>(archive), size);
    Allocation data{size_t(needed)};
    size_t written = 0;
    written = decompressInto(data.bytes, size_t(needed), &written, archive, size, record);
    *out = data.release();
    *out_size = written;
  });
}

// Counterpart of the malloc in Allocation, for buffers from vokra_compress_buffer and
// vokra_decompress_buffer; NULL is accepted.
void vokra_free(void* buffer) { std::free(buffer); }

// Has no way to report a failure, so a level outside 0 to 9 is answered with 0.
uint64_t vokra_memory_for_level(int level) {
  return level >= 0 && level <= 9 ? uint64_t(vokra::memoryForLevel(level)) : 0;
}

vokra_result vokra_archive_info_memory(const void* data, size_t n, vokra_archive_info* info,
                                       vokra_params* params) {
  return guarded(params, [&](vokra_params&) {
    requireInfo(info, "vokra_archive_info_memory");
    require(data != nullptr || n == 0, "vokra_archive_info_memory", "data is NULL");
    // The source is a temporary that lasts to the end of the statement, so it outlives both the
    // summary and the copying into info.
    fillInfo(vokra::summarizeArchive(*bufferSource(data, n), "buffer"), info);
  });
}

vokra_result vokra_archive_info_fd(int fd, vokra_archive_info* info, vokra_params* params) {
  return guarded(params, [&](vokra_params&) {
    requireInfo(info, "vokra_archive_info_fd");
    struct stat st;
    // fstat serves twice: it shows that fd is open and gives the length for the window below.
    require(fd >= 0 && fstat(fd, &st) == 0, "vokra_archive_info_fd", "fd is not open");
    const std::string name = vokra::formatText("descriptor %d", fd);
    vokra::FileWindowSource archive(fd, 0, int64_t(st.st_size), name);
    fillInfo(vokra::summarizeArchive(archive, name), info);
  });
}

vokra_result vokra_create_archive(const char* archive_path, const vokra_input* inputs,
                                  size_t input_count, vokra_params* params) {
  return guarded(params, [&](vokra_params& record) {
    require(archive_path != nullptr, "vokra_create_archive", "archive_path is NULL");
    require(inputs != nullptr && input_count > 0, "vokra_create_archive", "no inputs given");
    std::vector<vokra::ApiInput> list;
    // The whole list is checked and copied before createArchiveFile runs, so a NULL path in the
    // last input is refused before any work on the archive begins.
    for (size_t i = 0; i < input_count; ++i) {
      require(inputs[i].path != nullptr, "vokra_create_archive", "an input's path is NULL");
      list.push_back({inputs[i].path, inputs[i].stored_name ? inputs[i].stored_name : ""});
    }
    // Called only for its note in the record; createArchiveFile gets the settings, not the
    // directory returned here.
    dictionariesFor(record);
    vokra::createArchiveFile(archive_path, list, record.settings);
  });
}

vokra_result vokra_extract_archive(const char* archive_path, const char* directory,
                                   const char* const* names, size_t name_count,
                                   vokra_params* params) {
  return guarded(params, [&](vokra_params& record) {
    require(archive_path != nullptr, "vokra_extract_archive", "archive_path is NULL");
    require(names != nullptr || name_count == 0, "vokra_extract_archive", "names is NULL");
    std::vector<std::string> selection;
    for (size_t i = 0; i < name_count; ++i) {
      require(names[i] != nullptr, "vokra_extract_archive", "a name is NULL");
      selection.push_back(names[i]);
    }
    dictionariesFor(record);
    // The flag separates the two uses of readArchiveFile: false here, true in vokra_test_archive.
    vokra::readArchiveFile(archive_path, directory ? directory : "", selection, false,
                           record.settings);
  });
}

vokra_result vokra_test_archive(const char* archive_path, vokra_params* params) {
  return guarded(params, [&](vokra_params& record) {
    require(archive_path != nullptr, "vokra_test_archive", "archive_path is NULL");
    dictionariesFor(record);
    vokra::readArchiveFile(archive_path, "", {}, true, record.settings);
  });
}

vokra_result vokra_writer_create(vokra_writer** writer, vokra_params* params,
                                 vokra_write_fn write_fn, void* user) {
  return guarded(params, [&](vokra_params& record) {
    require(writer != nullptr, "vokra_writer_create", "writer is NULL");
    *writer = nullptr;
    require(write_fn != nullptr, "vokra_writer_create", "write_fn is NULL");
    const std::string dictionaries = dictionariesFor(record);
    // Held by a unique_ptr until complete. If the EntryWriter cannot be built, the handle is freed
    // and *writer stays NULL.
    auto made = std::make_unique<vokra_writer>();
    made->params = params;
    made->writer =
        std::make_unique<vokra::EntryWriter>(record.settings, dictionaries, write_fn, user);
    *writer = made.release();
  });
}

vokra_result vokra_writer_add(vokra_writer* writer, const char* name, uint64_t size) {
  // The handle is looked into before the body can check it, hence the test; a NULL writer is
  // refused through the thread's record.
  return guarded(writer ? writer->params : nullptr, [&](vokra_params&) {
    require(writer != nullptr, "vokra_writer_add", "writer is NULL");
    require(name != nullptr, "vokra_writer_add", "name is NULL");
    writer->writer->add(name, size);
  });
}

vokra_result vokra_writer_write(vokra_writer* writer, const void* data, size_t n) {
  return guarded(writer ? writer->params : nullptr, [&](vokra_params&) {
    require(writer != nullptr, "vokra_writer_write", "writer is NULL");
    require(data != nullptr || n == 0, "vokra_writer_write", "data is NULL");
    writer->writer->write(static_cast<const uint8_t*>(data), n);
  });
}

vokra_result vokra_writer_finish(vokra_writer* writer) {
  return guarded(writer ? writer->params : nullptr, [&](vokra_params&) {
    require(writer != nullptr, "vokra_writer_finish", "writer is NULL");
    writer->writer->finish();
  });
}

// Does not call finish itself; that is a separate step, whose result the caller can check.
void vokra_writer_free(vokra_writer* writer) { delete writer; }

// The archive is read from the caller's memory as the reader goes along, so data must stay valid
// and unchanged until vokra_reader_free.
vokra_result vokra_reader_open_memory(vokra_reader** reader, const void* data, size_t n,
                                      vokra_params* params) {
  return guarded(params, [&](vokra_params& record) {
    require(reader != nullptr, "vokra_reader_open_memory", "reader is NULL");
    *reader = nullptr;
    require(data != nullptr || n == 0, "vokra_reader_open_memory", "data is NULL");
    const std::string dictionaries = dictionariesFor(record);
    auto made = std::make_unique<vokra_reader>();
    made->params = params;
    made->reader = std::make_unique<vokra::EntryReader>(bufferSource(data, n), "buffer",
                                                        record.settings, dictionaries);
    *reader = made.release();
  });
}

vokra_result vokra_reader_open_fd(vokra_reader** reader, int fd, vokra_params* params) {
  return guarded(params, [&](vokra_params& record) {
    require(reader != nullptr, "vokra_reader_open_fd", "reader is NULL");
    *reader = nullptr;
    struct stat st;
    require(fd >= 0 && fstat(fd, &st) == 0, "vokra_reader_open_fd", "fd is not open");
    const std::string name = vokra::formatText("descriptor %d", fd);
    // With a duplicate the reader does not depend on fd, which the caller may close after this
    // call. The 0 is the lowest number the duplicate may get, and the flag closes it when the
    // process executes another program.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) failApi(VOKRA_ERROR_IO, vokra::systemErrorText(name, errno));
    // The reader's own descriptor, closed with its source.
    auto archive =
        std::make_unique<vokra::FileWindowSource>(own, 0, int64_t(st.st_size), name, false, true);
    const std::string dictionaries = dictionariesFor(record);
    auto made = std::make_unique<vokra_reader>();
    made->params = params;
    made->reader = std::make_unique<vokra::EntryReader>(std::move(archive), name, record.settings,
                                                        dictionaries);
    *reader = made.release();
  });
}

vokra_result vokra_reader_next(vokra_reader* reader, vokra_entry* entry) {
  // The end is no failure, so it is not thrown: the body notes it here, guarded returns VOKRA_OK
  // with an empty message, and the last line puts VOKRA_END in its place.
  vokra_result end = VOKRA_OK;
  const vokra_result r = guarded(reader ? reader->params : nullptr, [&](vokra_params&) {
    require(reader != nullptr, "vokra_reader_next", "reader is NULL");
    // struct_size survives the clearing, so the caller sets it once and can pass the same
    // structure to call after call.
    requireSized(entry, "vokra_reader_next", "entry");
    // The clearing made these pointers NULL; with empty strings the caller gets text even where
    // next fills in none.
    entry->name = "";
    entry->target = "";
    if (!reader->reader->next(*entry)) end = VOKRA_END;
  });
  return r == VOKRA_OK ? end : r;
}

vokra_result vokra_reader_read(vokra_reader* reader, void* buf, size_t capacity, size_t* got) {
  vokra_result end = VOKRA_OK;
  const vokra_result r = guarded(reader ? reader->params : nullptr, [&](vokra_params&) {
    // Checked before the reader, so that *got is 0 even when the reader is the argument refused.
    require(got != nullptr, "vokra_reader_read", "got is NULL");
    *got = 0;
    require(reader != nullptr, "vokra_reader_read", "reader is NULL");
    require(buf != nullptr || capacity == 0, "vokra_reader_read", "buf is NULL");
    if (!reader->reader->read(static_cast<uint8_t*>(buf), capacity, *got)) end = VOKRA_END;
  });
  return r == VOKRA_OK ? end : r;
}

vokra_result vokra_reader_skip(vokra_reader* reader) {
  return guarded(reader ? reader->params : nullptr, [&](vokra_params&) {
    require(reader != nullptr, "vokra_reader_skip", "reader is NULL");
    reader->reader->skip();
  });
}

// Frees the source as well. For a reader from vokra_reader_open_fd that closes the duplicate,
// while the caller's own descriptor stays open.
void vokra_reader_free(vokra_reader* reader) { delete reader; }

}  // extern "C"

// ---- Runs (vokra/vokra_run.h) ----------------------------------------------

static_assert(VOKRA_TRAILER_VERSION == vokra::Trailer::kVersion &&
              VOKRA_PARALLEL_VERSION == vokra::ContainerIndex::kVersion &&
              VOKRA_FILTER_STREAM_VERSION == vokra::kFilterStreamVersion);
// requestOf checks against the C names and vokra_params_set against the C++ ones; this keeps both
// ranges the same.
static_assert(VOKRA_SEGMENT_SIZE_MIN == vokra::kSmallestSegmentSize &&
              VOKRA_SEGMENT_SIZE_MAX == vokra::kLargestSegmentSize);
// A caller that reads this many bytes for vokra_starts_as_filter_stream has at least the length of
// the first line.
static_assert(VOKRA_FILTER_STREAM_PROBE_BYTES >= vokra::kFilterStreamFirstLineBytes);

namespace {

// The text in what serves both faults, a missing array and a NULL element. The strings are copied,
// so the result does not depend on the caller's array.
std::vector<std::string> stringsOf(const char* const* strings, size_t count, const char* what) {
  require(strings != nullptr || count == 0, "vokra_run", what);
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    require(strings[i] != nullptr, "vokra_run", what);
    out.emplace_back(strings[i]);
  }
  return out;
}

vokra::ArchiverRequest requestOf(const vokra_run_request& r, const vokra_params& record) {
  using Mode = vokra::ArchiverRequest::Mode;
  vokra::ArchiverRequest q;
  // The mode arrives as a number that may match no constant. It is settled first because the check
  // of descriptors and archive below depends on it.
  switch (r.mode) {
    case VOKRA_RUN_CREATE:
      q.mode = Mode::Create;
      break;
    case VOKRA_RUN_READ:
      q.mode = Mode::Read;
      break;
    case VOKRA_RUN_LIST:
      q.mode = Mode::List;
      break;
    case VOKRA_RUN_FILTER:
      q.mode = Mode::Filter;
      break;
    default:
      failApi(VOKRA_ERROR_PARAM, "vokra_run: mode is not a vokra_run_mode");
  }
  require(r.level >= 0 && r.level <= 9, "vokra_run", "level is not 0 to 9");
  // This bound is apart from the 256 of vokra_params_set: a run takes its count from the request,
  // not from the parameters.
  require(r.threads >= 0 && r.threads <= 1024, "vokra_run", "threads is not 0 to 1024");
  require(r.segment_size == 0 || (r.segment_size >= VOKRA_SEGMENT_SIZE_MIN &&
                                  r.segment_size <= VOKRA_SEGMENT_SIZE_MAX),
          "vokra_run", "segment_size is out of range");
  require(r.memory_limit >= 0 && r.parallel_memory >= 0, "vokra_run", "a memory limit is negative");
  // A filter stream runs between descriptors and needs no archive name, but must have an output
  // unless it is decompressed as a test. The other modes need the name even when archive_fd is
  // given.
  if (q.mode == Mode::Filter)
    require(r.input_fd >= 0 && (r.output_fd >= 0 || (r.decompress && r.test_only)), "vokra_run",
            "a filter stream needs input_fd and output_fd");
  else
    require(r.archive != nullptr, "vokra_run", "archive is NULL");
  q.archive = r.archive ? r.archive : "";
  q.archiveFd = r.archive_fd;
  q.names = stringsOf(r.names, r.name_count, "a name is NULL");
  q.namesFd = r.names_fd;
  q.excludes = stringsOf(r.excludes, r.exclude_count, "a pattern is NULL");
  q.directory = r.directory ? r.directory : "";
  q.level = r.level;
  q.parallel = r.parallel != 0;
  q.threads = r.threads;
  q.segmentSize = r.segment_size;
  q.memoryLimit = r.memory_limit;
  q.parallelMemory = r.parallel_memory;
  q.tryTransforms = r.try_transforms != 0;
  q.testOnly = r.test_only != 0;
  q.outputFd = r.output_fd;
  q.inputFd = r.input_fd;
  q.decompress = r.decompress != 0;
  q.restoreOwners = r.restore_owners != 0;
  q.listName = r.list_name ? r.list_name : "";
  // 0 or less counts as not given, and the time starts here. A positive value has to come from the
  // same clock as monotonicMillis.
  q.startMillis = r.start_millis > 0 ? r.start_millis : vokra::monotonicMillis();
  // The one setting requestOf takes from the parameters. Level, threads, segment size and memory
  // limits come from the request, whatever vokra_params_set stored.
  q.dictionaryDirectory = record.settings.dictionaryDirectory;
  return q;
}

}  // namespace

void vokra_run_request_init(vokra_run_request* request, int mode) {
  if (!request) return;
  *request = vokra_run_request{};
  request->mode = mode;
  // 0 is a valid descriptor, usually standard input, so zeroing is not enough; -1 marks each as
  // not given.
  request->archive_fd = request->names_fd = request->output_fd = request->input_fd = -1;
}

vokra_result vokra_run(const vokra_run_request* request, vokra_params* params,
                       vokra_run_result* result) {
  // Done ahead of guarded, so a refused call, even one with NULL params, leaves a zeroed result.
  if (result) *result = vokra_run_result{};
  // Holds the failure of a run that took place. runArchiver returns it in the outcome without
  // throwing, so guarded alone would answer VOKRA_OK; a failure thrown by the checks takes
  // precedence at the end.
  vokra_result code = VOKRA_OK;
  const vokra_result checked = guarded(params, [&](vokra_params& record) {
    require(params != nullptr, "vokra_run", "params is NULL");
    require(request != nullptr, "vokra_run", "request is NULL");
    require(result != nullptr, "vokra_run", "result is NULL");
    // Comes before the dictionary note, so a refused request leaves that note alone.
    const vokra::ArchiverRequest q = requestOf(*request, record);
    dictionariesFor(record);
    vokra::EventForwarder events(record.settings.events, record.settings.eventsUser);
    const vokra::ArchiverOutcome outcome = vokra::runArchiver(q, events);
    const vokra::RunResult& run = outcome.run;
    // Copied before the status is looked at, so the counts and the peak memory are there for a
    // failed run too.
    result->peak_memory = run.peakMemory;
    result->skipped = run.skipped;
    result->differing = run.differing;
    result->damaged = run.damaged;
    result->unrestored = run.unrestored;
    result->changed = int32_t(run.changed.size());
    result->left_out = outcome.leftOut;
    result->truncated = run.truncated;
    result->unmatched = run.unmatched;
    result->message_told = run.messageReported;
    if (run.status != vokra::Status::Ok) {
      // Only the code is wanted from this conversion, so the Failure carries no text; the run's
      // own message follows.
      code = vokra::apiErrorOf(vokra::Failure{run.status, ""}, false).code;
      std::string message = run.message;
      // Cuts a single closing newline, so the text reads like the other messages of the record.
      if (!message.empty() && message.back() == '\n') message.pop_back();
      // Stays in place because guarded clears the message before the body and does not touch it
      // after a body that returns.
      record.message = std::move(message);
    }
  });
  return checked != VOKRA_OK ? checked : code;
}

int64_t vokra_run_base_memory(void) { return vokra::baseRunMemory(); }

int vokra_starts_as_filter_stream(const void* start, size_t n) {
  // NULL is answered with 0 whatever n is, so no span is made from it.
  if (!start) return 0;
  return vokra::startsAsFilterStream(std::span<const uint8_t>(static_cast<const uint8_t*>(start), n));
}
