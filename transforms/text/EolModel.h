// The adaptive model of the line-break side channel: for a space or line break
// between a lower-case word and a lower-case word, counts of how often each of
// the two was chosen, by the byte before, the byte after and the distance from
// the last line feed.
#pragma once

#include <cstdint>

namespace vokra {

class EolModel {
 public:
  static constexpr int32_t kContexts = 2520;

  void reset();

  // A choice is coded only between a lower-case letter (or , . ') and a
  // lower-case letter.
  static bool applies(int prev, int next);
  // Context index 0..1437 of a choice.
  static int32_t index(int prev, int next, int32_t distance);

  uint32_t spaceCount[kContexts];
  uint32_t breakCount[kContexts];
};

}  // namespace vokra
