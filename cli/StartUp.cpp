// Start-up order and the exit report.
#include "cli/StartUp.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/Platform.h"
#include "primitives/Primitives.h"

namespace vokra {

namespace {
int64_t processStart = 0;

void onFailedNew() { outOfMemory(); }
}  // namespace

int64_t startMillis() { return processStart; }

void printExitReport() {
  double seconds = double(monotonicMillis() - processStart) / 1000.0;
  std::printf("Time %1.2f sec, memory %" PRId64 " bytes\n\n", seconds, peakAllocatedBytes);
  std::fflush(stdout);
}

void startUp() {
  allocatedBytes = 0;
  peakAllocatedBytes = 0;
  processStart = monotonicMillis();
  std::atexit(printExitReport);
  std::set_new_handler(onFailedNew);
  initPrimitives();
}

}  // namespace vokra
