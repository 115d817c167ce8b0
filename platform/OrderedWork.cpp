// The worker threads of ordered work: a shared cursor of released items, a
// done flag per place in the window (item i in place i modulo the window), and
// one condition variable.
#include "platform/OrderedWork.h"

#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vokra {

// Counts usable processors and runs ordered items on a pool of threads. The calling thread
// prepares item by item and raises `released`; workers claim the numbers below it through `taken`,
// run them unlocked and set `done`, and the caller waits for each number in turn before finishing
// it. The mutex guards the handover, and the one condition variable signals each change.
int availableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? int(n) : 1;
}

void runOrderedWork(const OrderedWork& work, const std::function<void()>& cancel) {
  std::mutex mutex;
  std::condition_variable changed;
  size_t released = 0;  // items 0..released-1 may be taken
  size_t taken = 0;
  bool stopping = false;
  const size_t window = work.window < 1 ? 1 : work.window;
  size_t count = work.count;
  // At most `window` items lie between preparation and finish, so their places
  // differ.
  std::vector<char> done(window, 0);

  auto worker = [&](int id) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || taken < released; });
      if (taken >= released) return;  // stopping, and nothing left released
      size_t item = taken++;
      lock.unlock();
      work.work(item, id);
      lock.lock();
      done[item % window] = 1;
      changed.notify_all();
    }
  };

  const int threads = work.threads < 1 ? 1 : work.threads;
  std::vector<std::thread> pool;
  std::exception_ptr failure;
  try {
    for (int i = 0; i < threads; ++i) pool.emplace_back(worker, i);
    const auto tickEvery = std::chrono::milliseconds(work.tickMillis);
    auto lastTick = std::chrono::steady_clock::now();
    for (size_t next = 0; next < count; ++next) {
      while (released < count && released < next + window &&
             (released == next || work.mayPrepare())) {
        if (count == OrderedWork::kOpenCount && !work.another()) {
          count = released;
          break;
        }
        work.prepare(released);
        std::lock_guard<std::mutex> lock(mutex);
        done[released % window] = 0;
        ++released;
        changed.notify_all();
      }
      if (next >= count) break;
      for (;;) {
        bool ready;
        {
          std::unique_lock<std::mutex> lock(mutex);
          ready = changed.wait_for(lock, tickEvery, [&] { return done[next % window] != 0; });
        }
        // Ticks keep their pace however quickly the items finish.
        const auto now = std::chrono::steady_clock::now();
        if (now - lastTick >= tickEvery) {
          lastTick = now;
          work.tick();
        }
        if (ready) break;
      }
      work.finish(next);
    }
  } catch (...) {
    failure = std::current_exception();
    cancel();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    // Released items nobody took yet are dropped.
    released = taken;
    changed.notify_all();
  }
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vokra
