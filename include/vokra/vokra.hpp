// vokra's C++ interface: inline wrappers over the C interface (vokra.h), which
// stays the library's one binary interface, so that nothing of the C++
// standard library crosses it.  Every call returns a Result; none throws but
// std::bad_alloc, none prints, and none ends the process.  Calls share no
// state, so they may run at once on different threads (one Params each).
// Compiles as C++11; the std::string_view and std::span forms need C++17 and
// C++20.
#ifndef VOKRA_VOKRA_HPP
#define VOKRA_VOKRA_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>
#if __cplusplus >= 201703L
#include <string_view>
#endif
#if __cplusplus >= 202002L
#include <span>
#endif

#include "vokra/vokra.h"

namespace vokra {

inline const char* libraryVersion() { return vokra_library_version(); }
inline const char* formatVersion() { return vokra_format_version(); }

enum class ResultCode : int {
  Ok = VOKRA_OK,
  End = VOKRA_END,
  Param = VOKRA_ERROR_PARAM,
  NotArchive = VOKRA_ERROR_NOT_ARCHIVE,
  Corrupt = VOKRA_ERROR_CORRUPT,
  Truncated = VOKRA_ERROR_TRUNCATED,
  Io = VOKRA_ERROR_IO,
  MemoryLimit = VOKRA_ERROR_MEMORY_LIMIT,
  Dictionary = VOKRA_ERROR_DICTIONARY,
  DstTooSmall = VOKRA_ERROR_DST_TOO_SMALL,
  Cancelled = VOKRA_ERROR_CANCELLED,
  TooLarge = VOKRA_ERROR_TOO_LARGE,
  OutOfMemory = VOKRA_ERROR_OUT_OF_MEMORY,
  Exists = VOKRA_ERROR_EXISTS,
  Differs = VOKRA_ERROR_DIFFERS,
  Unsupported = VOKRA_ERROR_UNSUPPORTED,
};

struct Result {
  ResultCode code = ResultCode::Ok;
  std::string message;  // empty when code is Ok
  bool ok() const { return code == ResultCode::Ok; }
  const char* name() const { return vokra_result_name(int(code)); }
};

// What a call is asked to do; see vokra_params in vokra.h for each setting.
struct Options {
  int level = 0;             // memory level 0 to 9 (extraction uses the stored one)
  int threads = 1;           // 1: a classic archive; else parallel (0: all processors)
  uint64_t memoryLimit = 0;  // bytes for all sessions together (0: none)
  uint64_t segmentSize = 0;  // parallel archives (0: the default)
  std::string dictionaryDirectory;  // empty: found beside the library
  // The entry handled and the bytes of the whole job done out of its total;
  // called on the calling thread, last with done == total.
  std::function<void(const std::string& entry, uint64_t done, uint64_t total)> progress;
  // Polled as often as progress; true stops the call with Cancelled (no
  // partial output is left).
  std::function<bool()> cancelled;
};

// The owner of a vokra_params, made from Options.
class Params {
 public:
  Params() : params_(vokra_params_create()) {
    if (!params_) throw std::bad_alloc();
  }
  explicit Params(const Options& options) : Params() { apply(options); }
  ~Params() { vokra_params_free(params_); }
  Params(const Params&) = delete;
  Params& operator=(const Params&) = delete;

  vokra_params* get() const { return params_; }
  // The first setting refused, or Ok.
  const Result& status() const { return status_; }
  Result last(vokra_result code) const {
    Result r;
    r.code = ResultCode(int(code));
    if (code != VOKRA_OK) r.message = vokra_last_message(params_);
    return r;
  }
  std::string dictionaryUsed() const { return vokra_dictionary_used(params_); }

 private:
  void set(vokra_result code) {
    if (code != VOKRA_OK && status_.ok()) status_ = last(code);
  }
  void apply(const Options& o) {
    set(vokra_params_set(params_, VOKRA_PARAM_LEVEL, o.level));
    set(vokra_params_set(params_, VOKRA_PARAM_THREADS, o.threads));
    set(vokra_params_set(params_, VOKRA_PARAM_MEMORY_LIMIT, int64_t(o.memoryLimit)));
    set(vokra_params_set(params_, VOKRA_PARAM_SEGMENT_SIZE, int64_t(o.segmentSize)));
    if (!o.dictionaryDirectory.empty())
      set(vokra_params_set_dictionary_dir(params_, o.dictionaryDirectory.c_str()));
    if (o.progress || o.cancelled) {
      options_ = &o;
      set(vokra_params_set_progress(params_, &Params::progress, this));
    }
  }
  static int progress(void* user, const char* entry, uint64_t done, uint64_t total) {
    const Options& o = *static_cast<Params*>(user)->options_;
    if (o.progress) o.progress(entry, done, total);
    return o.cancelled && o.cancelled() ? 1 : 0;
  }

  vokra_params* params_;
  const Options* options_ = nullptr;
  Result status_;
};

// A byte buffer as a one-entry archive in memory, and back (archive and data
// are replaced; empty after a failure).
inline Result compressBuffer(const void* data, size_t size, std::vector<uint8_t>& archive,
                             const Options& options = Options()) {
  archive.clear();
  Params params(options);
  if (!params.status().ok()) return params.status();
  archive.resize(vokra_compress_bound(size));
  size_t written = 0;
  Result r = params.last(vokra_compress(archive.empty() ? NULL : &archive[0], archive.size(),
                                        &written, data, size, params.get()));
  archive.resize(r.ok() ? written : 0);
  archive.shrink_to_fit();
  return r;
}
inline Result compressBuffer(const std::vector<uint8_t>& data, std::vector<uint8_t>& archive,
                             const Options& options = Options()) {
  return compressBuffer(data.empty() ? NULL : &data[0], data.size(), archive, options);
}

inline Result decompressBuffer(const void* archive, size_t size, std::vector<uint8_t>& data,
                               const Options& options = Options()) {
  data.clear();
  Params params(options);
  if (!params.status().ok()) return params.status();
  uint64_t needed = 0;
  Result r = params.last(vokra_decompressed_size(archive, size, &needed));
  if (!r.ok()) {
    r.message = vokra_last_message(NULL);
    return r;
  }
  data.resize(size_t(needed));
  size_t written = 0;
  r = params.last(vokra_decompress(data.empty() ? NULL : &data[0], data.size(), &written, archive,
                                   size, params.get()));
  data.resize(r.ok() ? written : 0);
  return r;
}
inline Result decompressBuffer(const std::vector<uint8_t>& archive, std::vector<uint8_t>& data,
                               const Options& options = Options()) {
  return decompressBuffer(archive.empty() ? NULL : &archive[0], archive.size(), data, options);
}

#if __cplusplus >= 202002L
// Into the caller's buffer: `written` receives the size (the size needed with
// DstTooSmall).
inline Result compress(std::span<const uint8_t> src, std::span<uint8_t> dst, size_t& written,
                       const Options& options = Options()) {
  Params params(options);
  if (!params.status().ok()) return params.status();
  return params.last(
      vokra_compress(dst.data(), dst.size(), &written, src.data(), src.size(), params.get()));
}
inline Result decompress(std::span<const uint8_t> src, std::span<uint8_t> dst, size_t& written,
                         const Options& options = Options()) {
  Params params(options);
  if (!params.status().ok()) return params.status();
  return params.last(
      vokra_decompress(dst.data(), dst.size(), &written, src.data(), src.size(), params.get()));
}
#endif

// A name for a new archive: the path opened, and the name stored (empty: the path).
struct Input {
  std::string path;
  std::string storedName;
};

inline Result createArchiveFrom(const std::string& archivePath, const std::vector<Input>& inputs,
                            const Options& options = Options()) {
  Params params(options);
  if (!params.status().ok()) return params.status();
  std::vector<vokra_input> list;
  for (size_t i = 0; i < inputs.size(); ++i) {
    vokra_input in = {inputs[i].path.c_str(),
                      inputs[i].storedName.empty() ? NULL : inputs[i].storedName.c_str()};
    list.push_back(in);
  }
  return params.last(vokra_create_archive(archivePath.c_str(), list.empty() ? NULL : &list[0],
                                          list.size(), params.get()));
}
// Files (or directories) stored under the names given.
inline Result createArchive(const std::string& archivePath, const std::vector<std::string>& files,
                            const Options& options = Options()) {
  std::vector<Input> inputs;
  for (size_t i = 0; i < files.size(); ++i) {
    Input in;
    in.path = files[i];
    inputs.push_back(in);
  }
  return createArchiveFrom(archivePath, inputs, options);
}

// Extracts the entries `selection` names (empty: all) into directory (empty:
// the current one); existing files are compared, never overwritten.
inline Result extractArchive(const std::string& archivePath, const std::string& directory,
                             const Options& options = Options(),
                             const std::vector<std::string>& selection = std::vector<std::string>()) {
  Params params(options);
  if (!params.status().ok()) return params.status();
  std::vector<const char*> names;
  for (size_t i = 0; i < selection.size(); ++i) names.push_back(selection[i].c_str());
  return params.last(vokra_extract_archive(archivePath.c_str(),
                                           directory.empty() ? NULL : directory.c_str(),
                                           names.empty() ? NULL : &names[0], names.size(),
                                           params.get()));
}

// Decodes every entry and checks that the archive is whole, writing nothing.
inline Result testArchive(const std::string& archivePath, const Options& options = Options()) {
  Params params(options);
  if (!params.status().ok()) return params.status();
  return params.last(vokra_test_archive(archivePath.c_str(), params.get()));
}

#if __cplusplus >= 201703L
inline Result compressBuffer(std::string_view text, std::vector<uint8_t>& archive,
                             const Options& options = Options()) {
  return compressBuffer(text.data(), text.size(), archive, options);
}
#endif

}  // namespace vokra

#endif
