// vokra's C++ interface: inline wrappers over the C interface (vokra.h), which
// stays the library's one binary interface, so that nothing of the C++
// standard library crosses it.  Every call returns a Result; none throws but
// std::bad_alloc (and what a function of the caller's throws, which is passed
// on), none prints, and none ends the process.  Calls share no state, so they
// may run at once on different threads (one Params, Writer or Reader each).
// Compiles as C++11; the std::string_view and std::span forms need C++17 and
// C++20.
#ifndef VOKRA_VOKRA_HPP
#define VOKRA_VOKRA_HPP

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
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

// What a call reports besides its progress: vokra_event of vokra.h, copied.
struct Event {
  enum class Kind : int { EntryDone = VOKRA_EVENT_ENTRY_DONE, Notice = VOKRA_EVENT_NOTICE };
  // The outcome of an entry or item (vokra_entry_status).
  enum class Status : int {
    Compressed = VOKRA_ENTRY_COMPRESSED,
    Added = VOKRA_ENTRY_ADDED,
    Extracted = VOKRA_ENTRY_EXTRACTED,
    NotExtracted = VOKRA_ENTRY_NOT_EXTRACTED,
    Identical = VOKRA_ENTRY_IDENTICAL,
    Differs = VOKRA_ENTRY_DIFFERS,
    DiffersInMetadata = VOKRA_ENTRY_DIFFERS_IN_METADATA,
    DiffersAt = VOKRA_ENTRY_DIFFERS_AT,
    Longer = VOKRA_ENTRY_LONGER,
    NotSameFile = VOKRA_ENTRY_NOT_SAME_FILE,
    Written = VOKRA_ENTRY_WRITTEN,
    Tested = VOKRA_ENTRY_TESTED,
    Skipped = VOKRA_ENTRY_SKIPPED,
    Damaged = VOKRA_ENTRY_DAMAGED,
    Truncated = VOKRA_ENTRY_TRUNCATED,
  };
  // Which notice (vokra_notice).
  enum class Notice : int {
    SystemError = VOKRA_NOTICE_SYSTEM_ERROR,
    NotRegularFile = VOKRA_NOTICE_NOT_REGULAR_FILE,
    NotRegularLeftOut = VOKRA_NOTICE_NOT_REGULAR_LEFT_OUT,
    NotRegularSkipped = VOKRA_NOTICE_NOT_REGULAR_SKIPPED,
    NotRegularNotExtracted = VOKRA_NOTICE_NOT_REGULAR_NOT_EXTRACTED,
    FileChanged = VOKRA_NOTICE_FILE_CHANGED,
    UnstorableName = VOKRA_NOTICE_UNSTORABLE_NAME,
    NameTooLong = VOKRA_NOTICE_NAME_TOO_LONG,
    LinkTargetTooLong = VOKRA_NOTICE_LINK_TARGET_TOO_LONG,
    SocketIgnored = VOKRA_NOTICE_SOCKET_IGNORED,
    AttributesNotStored = VOKRA_NOTICE_ATTRIBUTES_NOT_STORED,
    NoChecksums = VOKRA_NOTICE_NO_CHECKSUMS,
    StreamDamaged = VOKRA_NOTICE_STREAM_DAMAGED,
    ChecksumMismatch = VOKRA_NOTICE_CHECKSUM_MISMATCH,
    SegmentDamaged = VOKRA_NOTICE_SEGMENT_DAMAGED,
    ThreadsFitted = VOKRA_NOTICE_THREADS_FITTED,
    UnsafeName = VOKRA_NOTICE_UNSAFE_NAME,
    LeadingSlashRemoved = VOKRA_NOTICE_LEADING_SLASH_REMOVED,
    ThroughSymbolicLink = VOKRA_NOTICE_THROUGH_SYMBOLIC_LINK,
    LinkTargetClimbs = VOKRA_NOTICE_LINK_TARGET_CLIMBS,
    UnknownSpecial = VOKRA_NOTICE_UNKNOWN_SPECIAL,
    NotRestored = VOKRA_NOTICE_NOT_RESTORED,
    NotInArchive = VOKRA_NOTICE_NOT_IN_ARCHIVE,
    DotDotLeftOut = VOKRA_NOTICE_DOT_DOT_LEFT_OUT,
    LeadingPartsRemoved = VOKRA_NOTICE_LEADING_PARTS_REMOVED,
    NameLineTooLong = VOKRA_NOTICE_NAME_LINE_TOO_LONG,
  };

  Kind kind = Kind::EntryDone;
  Status status = Status::Compressed;  // EntryDone: the outcome
  Notice notice = Notice::SystemError; // Notice: which one
  std::string name;   // the entry's, item's or file's name (empty when none)
  int64_t size = 0;   // EntryDone: the entry's bytes (0 for an item)
  int64_t figure = 0; // EntryDone: coded bytes (Compressed), the first differing
                      // byte's offset (DiffersAt); else 0
  int error = 0;      // Notice: the system's error number, 0 when none
  std::string text;   // Notice: its words, lines ending in a line break; else empty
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
  // partial output is left).  What either of the two throws stops the call
  // likewise and is then thrown from it.
  std::function<bool()> cancelled;
  // Each entry's outcome and each notice, as they happen, on the calling
  // thread.  What it throws stops the call at its next check of progress and
  // is then thrown from it; the call may have done its work by then (an
  // archive written, a file extracted), as the last events come after it.
  std::function<void(const Event& event)> events;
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
  // The result of a call made with get(); what the progress, cancellation or
  // events function threw during that call is thrown instead.
  Result last(vokra_result code) const {
    if (thrown_) {
      std::exception_ptr thrown = thrown_;
      thrown_ = std::exception_ptr();
      std::rethrow_exception(thrown);
    }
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
    if (o.progress || o.cancelled || o.events) {
      options_ = &o;
      // Also with events alone: what they throw stops the call here.
      set(vokra_params_set_progress(params_, &Params::progress, this));
    }
    if (o.events) set(vokra_params_set_events(params_, &Params::event, this));
  }
  // No exception crosses the C call: the first one cancels it and is kept
  // for last() to throw.
  static int progress(void* user, const char* entry, uint64_t done, uint64_t total) {
    const Params& params = *static_cast<Params*>(user);
    if (params.thrown_) return 1;
    try {
      const Options& o = *params.options_;
      if (o.progress) o.progress(entry, done, total);
      return o.cancelled && o.cancelled() ? 1 : 0;
    } catch (...) {
      params.thrown_ = std::current_exception();
      return 1;
    }
  }

  // Likewise: the first exception is kept, and no event is told after it.
  static void event(void* user, const vokra_event* e) {
    const Params& params = *static_cast<Params*>(user);
    if (params.thrown_) return;
    try {
      Event told;
      told.kind = Event::Kind(e->kind);
      if (told.kind == Event::Kind::Notice)
        told.notice = Event::Notice(e->code);
      else
        told.status = Event::Status(e->code);
      told.name = e->name;
      told.size = e->size;
      told.figure = e->figure;
      told.error = e->error;
      told.text = e->text;
      params.options_->events(told);
    } catch (...) {
      params.thrown_ = std::current_exception();
    }
  }

  vokra_params* params_;
  const Options* options_ = nullptr;
  Result status_;
  mutable std::exception_ptr thrown_;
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

// ---- A streaming writer (vokra_writer_* in vokra.h) ----------------------

// Takes the archive's bytes in order; false (or an exception, which the call
// that wrote then throws) fails that call with Io.
typedef std::function<bool(const void* data, size_t size)> WriteFunction;

// Writes a classic archive of entries given one after the other: add names
// an entry and its size, exactly that many bytes follow through write in
// chunks of any size, then the next entry, and finish ends the archive,
// handing all of it to the write function.  A writer freed unfinished writes
// nothing.  Movable, not copyable; a moved-from writer answers Param.
class Writer {
 public:
  explicit Writer(WriteFunction write, const Options& options = Options())
      : state_(new State(write, options)) {
    if (!state_->status.ok()) return;
    state_->status = state_->params.last(
        vokra_writer_create(&state_->writer, state_->params.get(), &Writer::take, state_.get()));
  }
  ~Writer() {
    if (state_) vokra_writer_free(state_->writer);
  }
  Writer(Writer&& other) noexcept : state_(std::move(other.state_)) {}
  Writer& operator=(Writer&& other) noexcept {
    if (this != &other) {
      if (state_) vokra_writer_free(state_->writer);
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Ok when the writer was made; otherwise why not (and every call gives it).
  Result status() const { return state_ ? state_->status : moved(); }

  // Opens the next entry, stored as name, of size bytes.
  Result add(const char* name, uint64_t size) {
    if (!usable()) return status();
    return state_->params.last(vokra_writer_add(state_->writer, name, size));
  }
  Result add(const std::string& name, uint64_t size) { return add(name.c_str(), size); }
#if __cplusplus >= 201703L
  Result add(std::string_view name, uint64_t size) { return add(std::string(name), size); }
#endif

  // The open entry's next size bytes; the call that completes it codes it.
  Result write(const void* data, size_t size) {
    if (!usable()) return status();
    return passOn(state_->params.last(vokra_writer_write(state_->writer, data, size)));
  }
#if __cplusplus >= 202002L
  Result write(std::span<const uint8_t> bytes) { return write(bytes.data(), bytes.size()); }
#endif

  // Codes the end of the archive and hands all of it to the write function.
  Result finish() {
    if (!usable()) return status();
    return passOn(state_->params.last(vokra_writer_finish(state_->writer)));
  }

 private:
  // Where the C writer's pointers point: it stays in place when the Writer moves.
  struct State {
    State(const WriteFunction& w, const Options& o) : write(w), options(o), params(options) {
      status = params.status();
    }
    WriteFunction write;
    Options options;  // before params, which refers to it
    Params params;
    vokra_writer* writer = nullptr;
    Result status;
    std::exception_ptr thrown;
  };

  static Result moved() {
    Result r;
    r.code = ResultCode::Param;
    r.message = "the writer was moved from";
    return r;
  }
  bool usable() const { return state_ && state_->writer; }
  static int take(void* user, const void* data, size_t size) {
    State& state = *static_cast<State*>(user);
    try {
      return state.write && state.write(data, size) ? 0 : 1;
    } catch (...) {
      state.thrown = std::current_exception();
      return 1;
    }
  }
  Result passOn(const Result& r) {
    if (state_->thrown) {
      std::exception_ptr thrown = state_->thrown;
      state_->thrown = std::exception_ptr();
      std::rethrow_exception(thrown);
    }
    return r;
  }

  std::unique_ptr<State> state_;
};

// ---- An entry reader (vokra_reader_* in vokra.h) -------------------------

enum class EntryKind : int {
  File = VOKRA_ENTRY_FILE,
  Directory = VOKRA_ENTRY_DIRECTORY,
  Symlink = VOKRA_ENTRY_SYMLINK,
  Hardlink = VOKRA_ENTRY_HARDLINK,
  Special = VOKRA_ENTRY_SPECIAL,
};

// An entry or item as vokra_entry tells it, copied.  The name comes from the
// archive: a caller that makes a path of it checks it first.
struct Entry {
  std::string name;
  uint64_t size = 0;     // bytes of an entry; 0 for an item
  uint32_t mode = 0;     // st_mode's permission and type bits; 0 when not stored
  int64_t mtimeNs = 0;   // nanoseconds since 1970; 0 when not stored
  EntryKind kind = EntryKind::File;
  std::string target;    // a link's target; empty otherwise
};

// Walks the entries of a classic archive in their order, then its items:
// next gives the next one, read the current entry's bytes (checked against
// its checksum before any is given), skip passes over them.  See
// vokra_reader_* for what is decoded when, and which failures end the walk.
// Movable, not copyable; a reader not open, or moved from, answers Param.
class Reader {
 public:
  Reader() {}
  ~Reader() { close(); }
  Reader(Reader&& other) noexcept
      : state_(std::move(other.state_)), walk_(std::move(other.walk_)) {}
  Reader& operator=(Reader&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
      walk_ = std::move(other.walk_);
    }
    return *this;
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Opens the archive data[0..size) (not copied: it must stay valid and
  // unchanged while the reader is open), closing what was open.
  Result openMemory(const void* data, size_t size, const Options& options = Options()) {
    return open(options, [&](State& s) {
      return vokra_reader_open_memory(&s.reader, data, size, s.params.get());
    });
  }
#if __cplusplus >= 202002L
  Result openMemory(std::span<const uint8_t> archive, const Options& options = Options()) {
    return openMemory(archive.data(), archive.size(), options);
  }
#endif
  // Opens the archive on the descriptor fd, which the reader duplicates: fd
  // may be closed afterwards, and its offset is not moved.
  Result openFd(int fd, const Options& options = Options()) {
    return open(options,
                [&](State& s) { return vokra_reader_open_fd(&s.reader, fd, s.params.get()); });
  }

  // The next entry or item into entry; End after the last one.
  Result next(Entry& entry) {
    if (!ready()) return notOpen();
    vokra_entry e = vokra_entry();
    e.struct_size = sizeof e;
    Result r = state_->params.last(vokra_reader_next(state_->reader, &e));
    if (r.code == ResultCode::End) r.message.clear();
    if (!r.ok()) return r;
    entry.name = e.name ? e.name : "";
    entry.size = e.size;
    entry.mode = e.mode;
    entry.mtimeNs = e.mtime_ns;
    entry.kind = EntryKind(e.kind);
    entry.target = e.target ? e.target : "";
    return r;
  }

  // Up to capacity bytes of the current entry into buffer, their count into
  // got: Ok while bytes come, End with got 0 once all were given.
  Result read(void* buffer, size_t capacity, size_t& got) {
    got = 0;
    if (!ready()) return notOpen();
    Result r = state_->params.last(vokra_reader_read(state_->reader, buffer, capacity, &got));
    if (r.code == ResultCode::End) r.message.clear();
    return r;
  }
#if __cplusplus >= 202002L
  Result read(std::span<uint8_t> buffer, size_t& got) {
    return read(buffer.data(), buffer.size(), got);
  }
#endif

  // Passes over the rest of the current entry, unchecked.
  Result skip() {
    if (!ready()) return notOpen();
    return state_->params.last(vokra_reader_skip(state_->reader));
  }

  bool isOpen() const { return ready(); }
  void close() {
    if (state_) vokra_reader_free(state_->reader);
    state_.reset();
  }

  // The entries as a range:  for (const vokra::Entry& e : reader.entries()) ...
  // The walk ends at End or at the first failure of next, which status()
  // then tells (Ok when it reached the end).
  class Iterator {
   public:
    Iterator() {}
    explicit Iterator(Reader* reader) : reader_(reader) { advance(); }
    const Entry& operator*() const { return entry_; }
    const Entry* operator->() const { return &entry_; }
    Iterator& operator++() {
      advance();
      return *this;
    }
    bool operator==(const Iterator& other) const { return reader_ == other.reader_; }
    bool operator!=(const Iterator& other) const { return reader_ != other.reader_; }

   private:
    void advance() {
      Result r = reader_->next(entry_);
      if (r.ok()) return;
      reader_->walk_ = r.code == ResultCode::End ? Result() : r;
      reader_ = nullptr;
    }
    Reader* reader_ = nullptr;
    Entry entry_;
  };
  struct Entries {
    Reader* reader;
    Iterator begin() const { return Iterator(reader); }
    Iterator end() const { return Iterator(); }
  };
  Entries entries() {
    Entries range = {this};
    return range;
  }
  // How the last walk over entries() ended.
  const Result& status() const { return walk_; }

 private:
  // Where the C reader's pointers point: it stays in place when the Reader moves.
  struct State {
    explicit State(const Options& o) : options(o), params(options) {}
    Options options;  // before params, which refers to it
    Params params;
    vokra_reader* reader = nullptr;
  };

  template <typename OpenFunction>
  Result open(const Options& options, OpenFunction openWith) {
    close();
    walk_ = Result();
    std::unique_ptr<State> state(new State(options));
    if (!state->params.status().ok()) return state->params.status();
    Result r = state->params.last(openWith(*state));
    if (r.ok()) state_ = std::move(state);
    return r;
  }
  bool ready() const { return state_ && state_->reader; }
  static Result notOpen() {
    Result r;
    r.code = ResultCode::Param;
    r.message = "the reader is not open";
    return r;
  }

  std::unique_ptr<State> state_;
  Result walk_;
};

#if __cplusplus >= 201703L
inline Result compressBuffer(std::string_view text, std::vector<uint8_t>& archive,
                             const Options& options = Options()) {
  return compressBuffer(text.data(), text.size(), archive, options);
}
#endif

}  // namespace vokra

#endif
