// The segment plan of a parallel archive.
#include "archive/parallel/SegmentPlan.h"

#include <algorithm>

namespace vokra {

std::vector<std::vector<ContainerPart>> planSegments(const std::vector<uint64_t>& sizes,
                                                     uint64_t segmentSize) {
  std::vector<std::vector<ContainerPart>> segments;
  bool open = false;  // the last segment takes more parts
  uint64_t used = 0;  // its bytes
  auto add = [&](ContainerPart part) {
    if (!open) {
      segments.emplace_back();
      open = true;
      used = 0;
    }
    segments.back().push_back(part);
    used += part.length;
  };
  for (size_t e = 0; e < sizes.size(); ++e) {
    const uint64_t size = sizes[e];
    // A file breaks the segment it does not fit into.
    if (open && used > 0 && used + size > segmentSize) open = false;
    if (size == 0) add({uint32_t(e), 0, 0});
    for (uint64_t offset = 0; offset < size;) {
      if (open && used >= segmentSize) open = false;
      const uint64_t take = std::min(segmentSize - (open ? used : 0), size - offset);
      add({uint32_t(e), offset, uint32_t(take)});
      offset += take;
    }
  }
  return segments;
}

}  // namespace vokra
