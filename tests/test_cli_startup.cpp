// The start-up of the program: the exit report prints on every way out, last,
// and a failing `new` takes the out-of-memory exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "cli/StartUp.h"
#include "primitives/Primitives.h"

namespace vokra {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(StartUpDeathTest, FailedNewPrintsOutOfMemoryAndExitsWithStatus1) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer reports oversized allocations itself";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        startUp();
        volatile size_t huge = size_t(1) << 60;
        char* p = new char[huge];
        std::printf("allocated %p\n", static_cast<void*>(p));
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "^Out of memory\n$");
}

TEST(StartUpDeathTest, StartUpCountsThePrimitiveTablesFromZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The three start-up tables: 64 * 4 + 64, 65536 + 64 and 4096 * 2 + 64 bytes.
  EXPECT_EXIT(
      {
        allocatedBytes = 12345;
        startUp();
        std::exit(allocatedBytes == 64 * 4 + 64 + 65536 + 64 + 4096 * 2 + 64 ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace vokra
