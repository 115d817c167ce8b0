// How the files of a parallel archive are cut into segments: in storage order,
// each segment holds whole files up to the segment size, a file that does not
// fit into the current segment starts the next one, and a file larger than a
// segment is cut into parts of the segment size (its last, shorter part starts
// a segment that goes on with the next files).  The plan depends only on the
// sizes and the segment size.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "archive/format/ContainerIndex.h"

namespace vokra {

// The segment size when none is asked for, and the bounds of one asked for.
constexpr uint64_t kDefaultSegmentSize = uint64_t(9) << 20;
constexpr uint64_t kSmallestSegmentSize = uint64_t(4) << 10;
constexpr uint64_t kLargestSegmentSize = uint64_t(1) << 30;

// Each segment's parts, in coding order.  An empty file is one part of length 0.
std::vector<std::vector<ContainerPart>> planSegments(const std::vector<uint64_t>& sizes,
                                                     uint64_t segmentSize);

// The same plan made one file at a time: a file added changes only the last
// segment or adds segments behind it, so every segment before the last is
// final.
class SegmentPlanner {
 public:
  explicit SegmentPlanner(uint64_t segmentSize) : segmentSize_(segmentSize) {}
  void add(uint64_t size);
  const std::vector<std::vector<ContainerPart>>& segments() const { return segments_; }
  std::vector<std::vector<ContainerPart>> take() { return std::move(segments_); }

 private:
  void addPart(ContainerPart part);
  uint64_t segmentSize_;
  std::vector<std::vector<ContainerPart>> segments_;
  uint32_t files_ = 0;
  bool open_ = false;  // the last segment takes more parts
  uint64_t used_ = 0;  // its bytes
};

}  // namespace vokra
