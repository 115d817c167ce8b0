// The memory figures and the summary line of a run.
#include "archive/run/ArchiveRun.h"

#include <cinttypes>

#include "archive/stream/Session.h"
#include "platform/Platform.h"
#include "primitives/CodingState.h"
#include "primitives/Primitives.h"

namespace vokra {

int64_t memoryForLevel(int level) { return sessionMemoryForLevel(level); }

void failMemoryLimit(const char* archiveName, int level, int64_t needed, int64_t limit) {
  // The shift by 20 turns bytes into MB of 1048576 and rounds down, so a need just over the limit
  // can print the same figure as the limit: 105000000 bytes shows as 100 MB.
  fail(Status::MemoryLimit,
       "%s: level %d needs about %" PRId64 " MB of memory, more than the limit of %" PRId64 " MB\n",
       archiveName, level, needed >> 20, limit >> 20);
}

RunSummary runSummary(bool created, int64_t archiveSize, int64_t total, int64_t startMillis) {
  RunSummary summary;
  summary.kind = created ? SummaryKind::Created : SummaryKind::Read;
  summary.archiveSize = archiveSize;
  summary.total = total;
  // startMillis must come from the same monotonic clock; a wall-clock time would make the
  // difference meaningless.
  summary.elapsedMillis = monotonicMillis() - startMillis;
  return summary;
}

void reportSummary(Reporter& reporter, bool created, int64_t archiveSize, int64_t total,
                   int64_t startMillis) {
  reporter.summary(runSummary(created, archiveSize, total, startMillis));
}

// The second term adds 320 bytes to the probability tables.
int64_t baseRunMemory() { return kProbabilityTableBytes + (64 * 4 + 64); }

}  // namespace vokra
