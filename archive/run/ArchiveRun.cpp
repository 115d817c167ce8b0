// The memory figures and the summary line of a run.
#include "archive/run/ArchiveRun.h"

#include <cinttypes>

#include "archive/stream/Codec.h"
#include "platform/Platform.h"
#include "primitives/CodingState.h"
#include "primitives/Primitives.h"

namespace vokra {

int64_t memoryForLevel(int level) { return sessionMemoryForLevel(level); }

void failMemoryLimit(const char* archiveName, int level, int64_t needed, int64_t limit) {
  fail(Status::MemoryLimit,
       "%s: level %d needs about %" PRId64 " MB of memory, more than the limit of %" PRId64 " MB\n",
       archiveName, level, needed >> 20, limit >> 20);
}

void reportSummary(Reporter& reporter, bool created, int64_t archiveSize, int64_t total,
                   int64_t startMillis) {
  if (created)
    reporter.textf("%" PRId64 " -> %" PRId64, total, archiveSize);
  else
    reporter.textf("%" PRId64 " -> %" PRId64, archiveSize, total);
  const int64_t elapsed = monotonicMillis() - startMillis;
  if (archiveSize > 0 && total > 0 && elapsed > 0)
    reporter.textf(" (%1.4f bpc) in %1.2f sec (%1.3f KB/sec)",
                   double(archiveSize) * 8 / double(total), double(elapsed) / 1000,
                   double(total) * 0.001 * 1000 / double(elapsed));
}

int64_t baseRunMemory() { return kProbabilityTableBytes + (64 * 4 + 64); }

}  // namespace vokra
