// Context and counts of the line-break choices.
#include "transforms/text/EolModel.h"

namespace vokra {

// Turns the surroundings of a space or line break into the index of one pair of counts; both start
// at 1, so neither choice ever has an empty share.
void EolModel::reset() {
  for (int32_t i = 0; i < kContexts; ++i) spaceCount[i] = breakCount[i] = 1;
}

bool EolModel::applies(int prev, int next) {
  if (next < 'a' || next > 'z') return false;
  return (prev >= 'a' && prev <= 'z') || prev == ',' || prev == '.' || prev == '\'';
}

// After 'e', before 't', at distance 42: 5*2 + 2 + 80*8 + 85 = 737.
int32_t EolModel::index(int prev, int next, int32_t distance) {
  int32_t prevClass = prev == ',' ? 13 : (prev == '.' || prev == '\'') ? 14 : (prev - 'a') / 2;
  int32_t nextClass = ((next < 127 ? next : 127) - 32) / 32;
  int32_t distanceClass = (distance < 80 ? distance : 80) / 5;
  return 5 * prevClass + nextClass + 80 * distanceClass + 85;
}

}  // namespace vokra
