// What the writer and the reader of a parallel archive share: its first line,
// how many threads the memory allows, the reporter each worker thread codes a
// segment with, and the closing summary.
//
// A parallel archive starts with the line "vokra parallel archive v1" (CR LF),
// which a reader of the single-stream format refuses as not being its own;
// behind it lie the segments, each a complete single-stream archive, and then
// the index (see ContainerIndex.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Outcome.h"

namespace vokra {

class ByteSink;
class ByteSource;

constexpr const char* kContainerLine = "vokra parallel archive v";
constexpr int kContainerVersion = 1;

// The first line, with its line end.
std::string containerLineText();
// Reads the first line of an archive open at its start: true for a parallel
// archive (the file is then behind the line), false for any other first line
// (the source is back at its start).  Throws Failure for a parallel archive of
// a later version, or for a source that cannot seek (see requireSeekable).
bool readContainerLine(ByteSource& archive, const char* archiveName);

// The threads a parallel run uses and the memory each session may have.
struct ThreadPlan {
  int threads = 1;
  int64_t perSession = 0;
};
// `requested` threads (0: one per processor), no more than there are segments
// and no more than the memory `budget` holds sessions of the level (0: three
// quarters of physical memory), each with `windowBytes` besides (its share of
// the segments held in memory between their coding and their turn); fewer
// than requested is told in one notice.  Throws Failure (MemoryLimit) when not
// even one thread fits.
ThreadPlan planThreads(const char* archiveName, int level, int requested, size_t segments,
                       int64_t budget, Reporter& reporter, int64_t windowBytes = 0);

// The segments a thread has between their coding and their turn, and the
// bytes they hold when each holds up to `segmentBytes`.
constexpr size_t kSegmentsPerThread = 2;
int64_t windowBytesFor(uint64_t segmentBytes);

// The reporter of a worker thread: notices are kept for the calling thread to
// pass on in order, the other events are dropped, and progress is published for the
// calling thread's progress line.  Once cancelled, the next progress report
// ends the segment's work with Status::Cancelled.
class WorkerReporter : public Reporter {
 public:
  void notice(const Notice& notice) override;
  void progress(int64_t done) override;
  void entryStarted(const std::string& name, int64_t size) override;
  // A new segment starts: progress counts from 0 again.
  void startSegment();
  // The notices since the last call.
  std::vector<Notice> takeNotices();
  int64_t done() const { return done_.load(std::memory_order_relaxed); }
  // The run's cancellation flag, which progress reports look at.
  const std::atomic<bool>* cancelled = nullptr;

 private:
  std::mutex mutex_;
  std::vector<Notice> notices_;
  int64_t entryBase_ = 0, entrySize_ = 0;
  std::atomic<int64_t> done_{0};
};

// The notices a worker kept, told on the calling thread in their order.
void passOn(const std::vector<Notice>& notices, Reporter& reporter);

// The progress line of the whole run: the bytes of the finished segments and
// those the workers are at, out of `total`.
void reportParallelProgress(Reporter& reporter, uint64_t finished,
                            const std::vector<WorkerReporter>& workers, uint64_t total);

// The peak memory of a parallel run from each worker's largest session: the
// shared tables, which every session counts, are there once.
int64_t peakOfSessions(const std::vector<int64_t>& peaks);

// "NAME, segment N" for messages about one segment (counted from 1).
std::string segmentName(const char* archiveName, size_t segment);

// The closing line of a parallel run.
void printParallelSummary(Reporter& reporter, bool created, int64_t archiveSize, int64_t total,
                          int64_t startMillis, size_t segments, int threads);

}  // namespace vokra
