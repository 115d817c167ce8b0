// How the files of a parallel archive are cut into segments: in storage order,
// each segment holds whole files up to the segment size, a file that does not
// fit into the current segment starts the next one, and a file larger than a
// segment is cut into parts of the segment size (its last, shorter part starts
// a segment that goes on with the next files).  The plan depends only on the
// sizes and the segment size.
#pragma once

#include <cstdint>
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

}  // namespace vokra
