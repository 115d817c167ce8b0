// The shared pieces of the parallel archive's writer and reader.
#include "archive/parallel/SegmentWork.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/run/ArchiveRun.h"
#include "archive/format/ArchiveHeader.h"
#include "archive/format/LineReader.h"
#include "platform/ByteSink.h"
#include "platform/ByteSource.h"
#include "platform/OrderedWork.h"
#include "platform/Platform.h"

namespace vokra {

// These helpers carry a parallel run from its first line to its summary. planThreads divides the
// memory budget among sessions, and each worker then codes with its own WorkerReporter. The worker
// publishes its byte count through an atomic and queues its notices under a mutex, so the calling
// thread can read both while the worker runs. startSegment has to come before the next segment's
// entries, or their bytes are counted on top of the last one's.
std::string containerLineText() { return formatText("%s%d\r\n", kContainerLine, kContainerVersion); }

bool readContainerLine(ByteSource& archive, const char* archiveName) {
  requireSeekable(archive, archiveName);
  const char* line = readLine(archive);
  const size_t n = std::strlen(kContainerLine);
  if (!line || std::strncmp(line, kContainerLine, n) != 0) {
    if (!archive.seek(0)) failWithSystemError(archiveName, ESPIPE);
    return false;
  }
  // The whole rest of the line is compared, so version 10 is refused and not taken for 1.
  if (std::strcmp(line + n, "1") != 0)
    fail(Status::Unsupported,
         "%s: a parallel archive of version %s, which this version of vokra cannot read\n",
         archiveName, line + n);
  return true;
}

ThreadPlan planThreads(const char* archiveName, int level, int requested, size_t segments,
                       int64_t budget, Reporter& reporter, int64_t windowBytes) {
  const int64_t perLevel = memoryForLevel(level) + windowBytes;
  const bool limitGiven = budget > 0;
  if (!limitGiven) budget = physicalMemory() / 4 * 3;
  if (budget <= 0) budget = perLevel;  // physical memory unknown
  if (perLevel > budget) failMemoryLimit(archiveName, level, perLevel, budget);
  if (requested <= 0) requested = availableProcessors();
  int threads = requested;
  // A run without segments still gets one thread, which also keeps the division below from being
  // by zero.
  if (segments < size_t(threads)) threads = segments > 0 ? int(segments) : 1;
  const int64_t fit = budget / perLevel;
  if (threads > fit) {
    threads = int(fit);
    Notice fitted{NoticeCode::ThreadsFitted};
    fitted.level = level;
    fitted.perThread = perLevel;
    fitted.budget = budget;
    fitted.limitGiven = limitGiven;
    fitted.threads = threads;
    fitted.requested = requested;
    reporter.notice(fitted);
  }
  ThreadPlan plan;
  plan.threads = threads;
  // As threads is at most budget / perLevel, each session gets at least what its level needs. With
  // a level of 80, a window of 20 and a budget of 350, three threads fit and each session has 350
  // / 3 - 20 = 96.
  plan.perSession = budget / threads - windowBytes;
  return plan;
}

int64_t windowBytesFor(uint64_t segmentBytes) {
  return int64_t(kSegmentsPerThread * std::min<uint64_t>(segmentBytes, INT32_MAX));
}

void WorkerReporter::notice(const Notice& notice) {
  std::lock_guard<std::mutex> lock(mutex_);
  notices_.push_back(notice);
}

void WorkerReporter::entryStarted(const std::string&, int64_t size) {
  // The entry before counts in full from here on: after one of 100 bytes, progress of 30 in the
  // next shows as 130.
  entryBase_ += entrySize_;
  entrySize_ = size;
  done_.store(entryBase_, std::memory_order_relaxed);
}

void WorkerReporter::progress(int64_t done) {
  if (cancelled && cancelled->load(std::memory_order_relaxed))
    fail(Status::Cancelled, "cancelled\n");
  if (done > entrySize_) done = entrySize_;
  done_.store(entryBase_ + done, std::memory_order_relaxed);
}

void WorkerReporter::startSegment() {
  entryBase_ = entrySize_ = 0;
  done_.store(0, std::memory_order_relaxed);
}

std::vector<Notice> WorkerReporter::takeNotices() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Notice> notices;
  notices.swap(notices_);
  return notices;
}

void passOn(const std::vector<Notice>& notices, Reporter& reporter) {
  for (const Notice& notice : notices) reporter.notice(notice);
}

void reportParallelProgress(Reporter& reporter, uint64_t finished,
                            const std::vector<WorkerReporter>& workers, uint64_t total) {
  uint64_t done = finished;
  for (const WorkerReporter& w : workers) done += uint64_t(w.done());
  reporter.progress(int64_t(done < total ? done : total));
}

int64_t peakOfSessions(const std::vector<int64_t>& peaks) {
  int64_t peak = 0;
  int sessions = 0;
  for (int64_t p : peaks)
    if (p > 0) peak += p, ++sessions;
  // Peaks of 50, 40 and 0 with a base of 10 give 90 - 10 = 80; a worker with peak 0 is not counted
  // as a session.
  return sessions > 0 ? peak - int64_t(sessions - 1) * baseRunMemory() : baseRunMemory();
}

std::string segmentName(const char* archiveName, size_t segment) {
  return formatText("%s, segment %zu", archiveName, segment + 1);
}

void printParallelSummary(Reporter& reporter, bool created, int64_t archiveSize, int64_t total,
                          int64_t startMillis, size_t segments, int threads) {
  RunSummary summary = runSummary(created, archiveSize, total, startMillis);
  summary.parallel = true;
  summary.segments = segments;
  summary.threads = threads;
  reporter.summary(summary);
}

}  // namespace vokra
