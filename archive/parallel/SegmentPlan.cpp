// The segment plan of a parallel archive.
#include "archive/parallel/SegmentPlan.h"

#include <algorithm>

namespace vokra {

// Each size goes through one SegmentPlanner, whose open segment and byte count carry over from
// file to file.
std::vector<std::vector<ContainerPart>> planSegments(const std::vector<uint64_t>& sizes,
                                                     uint64_t segmentSize) {
  SegmentPlanner planner(segmentSize);
  for (uint64_t size : sizes) planner.add(size);
  return planner.take();
}

void SegmentPlanner::addPart(ContainerPart part) {
  if (!open_) {
    segments_.emplace_back();
    open_ = true;
    used_ = 0;
  }
  segments_.back().push_back(part);
  used_ += part.length;
}

void SegmentPlanner::add(uint64_t size) {
  const uint32_t e = files_++;
  // A file breaks the segment it does not fit into.
  if (open_ && used_ > 0 && used_ + size > segmentSize_) open_ = false;
  if (size == 0) addPart({e, 0, 0});
  for (uint64_t offset = 0; offset < size;) {
    if (open_ && used_ >= segmentSize_) open_ = false;
    // With a segment size of 10, sizes 4, 8 and 25 give segments of 4, 8, 10, 10 and 5 bytes. The
    // check above keeps used_ below a nonzero segment size, so take is at least 1.
    const uint64_t take = std::min(segmentSize_ - (open_ ? used_ : 0), size - offset);
    addPart({e, offset, uint32_t(take)});
    offset += take;
  }
}

}  // namespace vokra
