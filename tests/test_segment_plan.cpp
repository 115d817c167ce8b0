// The cut of a parallel archive's files into segments: whole files where they
// fit, a file that does not fit starting the next segment, large files in
// parts of the segment size, sizes beyond 4 GiB, and every byte in exactly one
// part in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/parallel/SegmentPlan.h"

using namespace vokra;

namespace {

// A plan in a short form: segments separated by '|', parts "entry:offset+length".
std::string shapeOf(const std::vector<std::vector<ContainerPart>>& plan) {
  std::string s;
  for (size_t i = 0; i < plan.size(); ++i) {
    if (i) s += " | ";
    for (size_t j = 0; j < plan[i].size(); ++j) {
      const ContainerPart& p = plan[i][j];
      if (j) s += ' ';
      s +=
          std::to_string(p.entry) + ":" + std::to_string(p.offset) + "+" + std::to_string(p.length);
    }
  }
  return s;
}

TEST(SegmentPlan, CutsAtFileBoundariesWhereItCan) {
  struct Case {
    std::vector<uint64_t> sizes;
    const char* shape;
  } cases[] = {
      {{}, ""},
      {{0}, "0:0+0"},
      {{40, 50, 10}, "0:0+40 1:0+50 2:0+10"},    // exactly full
      {{40, 50, 11}, "0:0+40 1:0+50 | 2:0+11"},  // the third does not fit
      {{0, 100, 0}, "0:0+0 1:0+100 2:0+0"},      // empty files join a segment
      {{30, 250, 20}, "0:0+30 | 1:0+100 | 1:100+100 | 1:200+50 2:0+20"},
      {{100, 100}, "0:0+100 | 1:0+100"},
      {{250, 60}, "0:0+100 | 0:100+100 | 0:200+50 | 1:0+60"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shapeOf(planSegments(c.sizes, 100)), c.shape);
  }
}

TEST(SegmentPlan, EveryByteOnceInOrderBeyondFourGigabytes) {
  const uint64_t segment = uint64_t(8) << 20;
  const std::vector<uint64_t> sizes = {5, (uint64_t(5) << 30) + 3, 0, segment, 7};
  const auto plan = planSegments(sizes, segment);
  std::vector<uint64_t> covered(sizes.size(), 0);
  uint32_t lastEntry = 0;
  for (const auto& parts : plan) {
    uint64_t used = 0;
    ASSERT_FALSE(parts.empty());
    for (const ContainerPart& p : parts) {
      ASSERT_GE(p.entry, lastEntry);
      lastEntry = p.entry;
      EXPECT_EQ(p.offset, covered[p.entry]);
      covered[p.entry] += p.length;
      used += p.length;
    }
    EXPECT_LE(used, segment);
  }
  EXPECT_EQ(covered, sizes);
  EXPECT_EQ(plan.size(), 1 + 640 + 1 + 1 + 1u);
}

}  // namespace
