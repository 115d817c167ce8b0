// Start-up clock and the exit report.
#include "cli/StartUp.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "platform/Platform.h"

namespace vokra {

namespace {
int64_t processStart = 0;
}  // namespace

int64_t startMillis() { return processStart; }

// Must run before the other two functions are used; until then the start is 0 and no real clock
// reading.
void startUp() { processStart = monotonicMillis(); }

int printExitReport(int64_t peakMemory, std::FILE* stream) {
  double seconds = double(monotonicMillis() - processStart) / 1000.0;
  std::fprintf(stream, "Time %1.2f sec, memory %" PRId64 " bytes\n\n", seconds, peakMemory);
  // Flushing makes a failed write of buffered text show here.
  return std::fflush(stream) != 0 ? errno : 0;
}

}  // namespace vokra
