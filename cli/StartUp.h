// Process start-up and the exit report "Time ... sec, memory ... bytes", which
// every run prints last, whichever way it ends.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vokra {

// Samples the start clock.
void startUp();

// Milliseconds on the monotonic clock when the process started.
int64_t startMillis();

// Prints the exit report with the run's peak memory on the stream; returns the
// system's error when the stream cannot take it (0 when it can).
int printExitReport(int64_t peakMemory, std::FILE* stream = stdout);

}  // namespace vokra
