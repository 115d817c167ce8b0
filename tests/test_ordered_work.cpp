// Ordered work on threads: items are finished in order whatever order the
// workers end them in, no more than the window are out at once, and a failure
// on the calling thread cancels, waits for the workers and comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/OrderedWork.h"

using namespace vokra;

namespace {

TEST(OrderedWork, FinishesInOrderWithinTheWindow) {
  for (int threads : {1, 3, 8}) {
    std::vector<size_t> finished;
    std::atomic<int> out{0}, mostOut{0};
    OrderedWork w;
    w.count = 40;
    w.threads = threads;
    w.window = 5;
    w.prepare = [&](size_t) {
      int now = ++out;
      int seen = mostOut.load();
      while (now > seen && !mostOut.compare_exchange_weak(seen, now)) {
      }
    };
    // Later items end sooner, so they are done out of order.
    w.work = [&](size_t i, int) {
      std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 7)));
    };
    w.finish = [&](size_t i) {
      finished.push_back(i);
      --out;
    };
    runOrderedWork(w);
    ASSERT_EQ(finished.size(), 40u);
    for (size_t i = 0; i < finished.size(); ++i) EXPECT_EQ(finished[i], i);
    EXPECT_LE(mostOut.load(), 5);
  }
}

// An open count ends where `another` says, and the window's places are used
// again without an item seeing another's state.
TEST(OrderedWork, AnOpenCountEndsWhereAnotherSaysSo) {
  for (size_t items : {size_t(0), size_t(1), size_t(23)}) {
    size_t offered = 0;
    std::vector<size_t> slots(3, SIZE_MAX), finished;
    OrderedWork w;
    w.count = OrderedWork::kOpenCount;
    w.threads = 2;
    w.window = 3;
    w.another = [&] { return offered < items; };
    w.prepare = [&](size_t i) {
      EXPECT_EQ(i, offered++);
      slots[i % 3] = i;
    };
    w.work = [&](size_t i, int) {
      std::this_thread::sleep_for(std::chrono::microseconds(300 * (i % 4)));
      EXPECT_EQ(slots[i % 3], i);
    };
    w.finish = [&](size_t i) {
      EXPECT_EQ(slots[i % 3], i);
      finished.push_back(i);
    };
    runOrderedWork(w);
    ASSERT_EQ(finished.size(), items);
    for (size_t i = 0; i < items; ++i) EXPECT_EQ(finished[i], i);
  }
}

TEST(OrderedWork, AFailureCancelsAndComesBack) {
  std::atomic<bool> cancelled{false};
  std::atomic<size_t> started{0};
  OrderedWork w;
  w.count = 100;
  w.threads = 4;
  w.window = 8;
  w.work = [&](size_t, int) {
    ++started;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  w.finish = [&](size_t i) {
    if (i == 3) throw std::runtime_error("finish failed");
  };
  EXPECT_THROW(runOrderedWork(w, [&] { cancelled = true; }), std::runtime_error);
  EXPECT_TRUE(cancelled);
  // Nothing beyond the window of the failed item was started.
  EXPECT_LE(started.load(), 3u + 8u);
}

}  // namespace
