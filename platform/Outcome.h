// How the layers below the command line report: a failure is a value (a status
// and the message the caller prints), and a Reporter receives the events of a
// run as values (see RunEvents.h: entry lines, notices, the summary, progress)
// for the caller to show as it sees fit.
//
// Raising a failure has one form, `fail(status, format, ...)`, which throws
// Failure{status, formatted message}; `fail(format, ...)` is its form for
// Status::Error and `failWithSystemError(name, errno)` its form for a failed
// system call ("name: system message\n", Status::Io or Status::Exists). A
// failure that is already a value (a worker's or a decoded segment's result) is
// passed on as it is. The status says what kind of failure it is, so that a
// caller (the library's result codes) never has to read the message for it.
//
// A check of untrusted input (archive bytes, a header's lines, an index, a
// frame) is written with one macro, so that a reader can find them all:
//   VOKRA_CHECK(condition, format, ...)          raises fail(format, ...)
//   VOKRA_CHECK(condition, status, format, ...)  raises fail(status, format, ...)
// when the condition does not hold; the message's arguments are evaluated only
// then. A parser whose caller words the message (the index's problems, for
// example) raises the problem alone, without a line end, and catches the
// failure at its boundary to hand the problem back.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/RunEvents.h"

namespace vokra {

enum class Status : int {
  Ok = 0,
  Error = 1,        // the run cannot go on; the message says why
  OutOfMemory = 2,  // "Out of memory"
  Cancelled = 3,    // the caller's cancellation was honoured
  MemoryLimit = 4,  // a level needs more memory than the limit; the message says how much
  Io = 5,           // a file or stream could not be read or written
  Exists = 6,       // a name to create exists already (EEXIST)
  NotArchive = 7,   // the bytes are no vokra archive
  Corrupt = 8,      // damaged: a checksum, the header, the trailer, the index or the coded stream
  Truncated = 9,    // the archive ends early
  Dictionary = 10,  // a text entry's dictionary cannot be found or read
  Selection = 11,   // a name selected for extraction is not in the archive
  TooLarge = 12,    // beyond what the format holds (the classic archive's 2 GiB)
  Unsupported = 13, // a valid archive of a version this one cannot read
};

// A failure on its way up to the caller: deep loops (the per-byte coding of a
// record, the text transform's decoder) throw it and the archive library turns
// it into the returned result.
struct Failure {
  Status status = Status::Error;
  std::string message;  // one or more complete lines, each ending in '\n'
};

// printf-style formatting into a string.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatTextV(const char* format, std::va_list args);

// Throws Failure{status, formatted message}.
[[noreturn]] void fail(Status status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Throws Failure{Status::Error, formatted message}.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Throws Failure{systemErrorStatus(error), "name: system message\n"}.
[[noreturn]] void failWithSystemError(const std::string& name, int error);
// The status of a failed system call's errno: Exists for EEXIST, else Io.
Status systemErrorStatus(int error);
// "name: system message\n".
std::string systemErrorText(const std::string& name, int error);

// Raises the failure that its other arguments give to fail() when the condition
// does not hold.
#define VOKRA_CHECK(condition, ...) \
  do {                              \
    if (!(condition)) [[unlikely]]  \
      ::vokra::fail(__VA_ARGS__);   \
  } while (0)

class Reporter {
 public:
  virtual ~Reporter() = default;
  // A free-form note of a model or a transform of a session (the sizes of a
  // JPEG, a dictionary that cannot be opened), part of the current entry's
  // line or whole lines.
  virtual void text(std::string_view s) { (void)s; }
  // Something the run tells and goes on from.
  virtual void notice(const Notice& notice) { (void)notice; }
  // The line of an entry or an item begins (after entryStarted).
  virtual void entryShown(const EntryHead& head) { (void)head; }
  // The transform of the current entry's record, when one was tried.
  virtual void transformTried(const TransformEvent& event) { (void)event; }
  // The current entry's or item's line ends with its outcome.
  virtual void entryDone(const EntryEvent& event) { (void)event; }
  // A line of a listing.
  virtual void listed(const ListedEntry& entry) { (void)entry; }
  // The closing line of a run.
  virtual void summary(const RunSummary& summary) { (void)summary; }
  // Within a run of bytes of one entry: `done` bytes handled, a positive multiple
  // of kProgressStep.
  virtual void progress(int64_t done) { (void)done; }
  // Data of unknown length passing through (filter mode): the bytes read and
  // written so far.
  virtual void streamProgress(uint64_t in, uint64_t out) {
    (void)in;
    (void)out;
  }
  // The names of a new archive are read next (from standard input, say).
  virtual void namesWanted() {}
  // A new entry's work begins (before its console line); size is its bytes.
  virtual void entryStarted(const std::string& name, int64_t size) {
    (void)name;
    (void)size;
  }

  static constexpr int32_t kProgressStep = 16384;

  void textf(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// A reporter that drops everything.
class SilentReporter : public Reporter {};

// While handling byte i of a run of bytes: tells the reporter at every positive
// multiple of the progress step.
inline void reportProgress(Reporter& reporter, int32_t i) {
  if (i > 0 && (i & (Reporter::kProgressStep - 1)) == 0) reporter.progress(i);
}

}  // namespace vokra
