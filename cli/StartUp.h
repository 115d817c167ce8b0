// Process start-up and the exit report.
//
// The exit report "Time ... sec, memory ... bytes" is printed when the process
// ends by any path (normal end, an error exit, the out-of-memory exit).  It is
// registered with atexit before any table is created; every table registers its
// own release later, and atexit runs handlers in reverse order, so the report
// prints after every table has been released.
#pragma once

#include <cstdint>

namespace vokra {

// In this order: memory counters to 0, start clock sampled, exit report
// registered, failing `new` routed to the out-of-memory exit, then the shared
// numeric primitives (random generator, logarithm and logit tables).
void startUp();

// Milliseconds on the monotonic clock when the process started.
int64_t startMillis();

// The exit report itself (registered by startUp).
void printExitReport();

}  // namespace vokra
