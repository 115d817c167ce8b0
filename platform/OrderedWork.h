// Work items done on several threads and taken back in order: item i is
// prepared on the calling thread, done on any worker thread, and then finished
// on the calling thread, always in the order 0, 1, 2, ...  At most `window`
// items are between preparation and finish at a time, which bounds what the
// items hold.  While it waits, the calling thread ticks every `tickMillis` (a
// progress line, say), also when every item finishes sooner than that.  The
// count may be left open: the items then end where `another` says so (data of
// unknown length read in pieces, say).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vokra {

struct OrderedWork {
  static constexpr size_t kOpenCount = SIZE_MAX;
  // The number of items, or kOpenCount: then another() is asked before each
  // item is prepared, and false ends the items there.
  size_t count = 0;
  std::function<bool()> another = [] { return false; };
  int threads = 1;
  size_t window = 2;
  int64_t tickMillis = 250;
  std::function<void(size_t)> prepare = [](size_t) {};
  // Runs on a worker thread; it must not throw (it keeps its own failure).
  std::function<void(size_t, int worker)> work;
  std::function<void(size_t)> finish = [](size_t) {};
  std::function<void()> tick = [] {};
  // Asked before an item beyond the next one to finish is prepared: false holds
  // it back until more are finished (what the items hold open, say).
  std::function<bool()> mayPrepare = [] { return true; };
};

// Runs the items.  When prepare, finish or tick throws, no further item is
// started, the workers' items in progress are completed (cancel() is called
// first, so that they can end early), and the exception is passed on.
void runOrderedWork(
    const OrderedWork& work, const std::function<void()>& cancel = [] {});

// The processors this process may run on (at least 1).
int availableProcessors();

}  // namespace vokra
