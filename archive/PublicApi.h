// What the C interface (include/vokra/vokra.h, archive/CApi.cpp) is built on:
// its failures with their result codes, the reporter that turns a run's
// events into the caller's progress and cancellation, the settings of a call,
// and the calls on archive files and the queries of archives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/format/ContainerIndex.h"
#include "platform/ByteSource.h"
#include "platform/Outcome.h"
#include "vokra/vokra.h"

namespace vokra {

// A failure of a call of the interface: its result code and its message (no
// trailing line break).
struct ApiError {
  vokra_result code = VOKRA_ERROR_PARAM;
  std::string message;
};
[[noreturn]] void failApi(vokra_result code, std::string message);

// The code of a failure the archive library raised, chosen by its status alone
// (its messages name what the caller named); `limited`: the call had a memory
// limit, which an out-of-memory failure then is.
ApiError apiErrorOf(const Failure& failure, bool limited);

// The settings of one call, as vokra_params holds them.
struct ApiSettings {
  int level = 0;
  int threads = 1;
  int64_t memoryLimit = 0;
  uint64_t segmentSize = 0;
  std::string dictionaryDirectory;  // empty: looked for (dictionaryDirectory())
  vokra_progress_fn progress = nullptr;
  void* user = nullptr;
  vokra_event_fn events = nullptr;
  void* eventsUser = nullptr;
};

// The dictionary directory a call uses (ends in '/'), and whether it exists.
std::string dictionaryDirectoryOf(const ApiSettings& settings);

// Quiet, but for the caller's progress: entries are told as they start, the
// bytes done count over the whole job of `total` bytes (with
// wholeRunProgress, the run reports them so itself: a parallel run), and a
// non-zero answer of the callback ends the run as cancelled.  Notices are
// kept.
class ApiReporter : public Reporter {
 public:
  ApiReporter(const ApiSettings& settings, uint64_t total, bool wholeRunProgress = false);
  // Kept, and given to the caller's event callback.
  void notice(const Notice& n) override;
  void entryDone(const EntryEvent& event) override;
  void entryStarted(const std::string& name, int64_t size) override;
  void progress(int64_t done) override;
  void setTotal(uint64_t total) { total_ = total; }
  // The last call of the callback, with everything done.
  void finished();
  const std::string& notices() const { return notices_; }

 private:
  void poll(uint64_t done);
  vokra_progress_fn fn_;
  void* user_;
  vokra_event_fn events_;
  void* eventsUser_;
  uint64_t total_;
  bool wholeRun_;
  uint64_t base_ = 0, current_ = 0;
  std::string entry_;
  std::string notices_;
};

// A byte count for a message: "1 byte", "65536 bytes", "297 MB".
std::string bytesText(int64_t bytes);
// Refuses a level whose session needs more than the limit (0: none), naming
// `what` (the archive or the buffer).
void checkMemoryLimit(int level, int64_t limit, const std::string& what);

// What an archive says of itself, read from its start (nothing decoded).
struct ArchiveSummary {
  bool parallel = false;
  int level = 0;
  uint64_t entries = 0;
  uint64_t totalSize = 0;
  uint64_t segments = 1;
  // Classic archives: the entries of the header, and where the coded stream
  // starts (behind the header's terminator).
  std::vector<int32_t> sizes;
  std::vector<std::string> names;  // as stored, by the sizes
  int64_t streamStart = 0;
  ContainerIndex index;  // parallel archives: the index, checked
};
// `archive` reads the archive from its start (a source as readArchive takes);
// `name` is the caller's name of it, which the source's own messages use too.
// The source's position is left undefined.
ArchiveSummary summarizeArchive(ByteSource& archive, const std::string& name);

// Refuses (VOKRA_ERROR_PARAM) a stored name a caller gives that is empty,
// absolute, has a ".." component or a byte a header line cannot hold.
void checkStorable(const std::string& name);

// The calls on files.  Each throws ApiError.
struct ApiInput {
  std::string path, storedName;  // storedName empty: the path, cleaned
};
void createArchiveFile(const std::string& archivePath, const std::vector<ApiInput>& inputs,
                       const ApiSettings& settings);
// directory empty: the current one; testOnly writes nothing.
void readArchiveFile(const std::string& archivePath, const std::string& directory,
                     const std::vector<std::string>& selection, bool testOnly,
                     const ApiSettings& settings);

}  // namespace vokra
