// Slot search and most-recently-used ordering of the byte run map.
#include "primitives/ByteRunMap.h"

#include <cstring>

namespace vokra {

// Keeps a current slot whose run is updated when its byte completes, before the next context is
// looked up. find moves the chosen slot to the front of its bucket, so the cursor points at a
// bucket start. The initial find(0) gives the first setContext a valid slot.
ByteRunMap::ByteRunMap(CodingContext& ctx, uint32_t sizeBytes)
    : ctx_(ctx), table_(int32_t(sizeBytes & ~3u)), slotMask_(sizeBytes / 4 - 1) {
  find(0);
}

void ByteRunMap::setContext(uint32_t cx) {
  uint8_t* s = table_.data() + cursor_;
  uint8_t c = ctx_.historyByte(1);
  if (s[2] == 0 || s[3] != c) {
    s[2] = 1;
    s[3] = c;
  } else if (s[2] < 255) {
    ++s[2];
  }
  find(cx);
}

void ByteRunMap::find(uint32_t cx) {
  uint32_t check = ((cx >> 16) ^ cx) & 0xFFFF;
  uint32_t first = (cx * 8u) & slotMask_;
  uint8_t* base = table_.data() + size_t(first) * 4;
  auto checkOf = [base](int i) { return uint32_t(base[4 * i] | (base[4 * i + 1] << 8)); };
  int found = -1;
  for (int i = 0; i < 8; ++i) {
    // A zero count marks a free slot; writing the check makes it match at once.
    if (base[4 * i + 2] == 0) {
      base[4 * i] = uint8_t(check);
      base[4 * i + 1] = uint8_t(check >> 8);
    }
    if (checkOf(i) == check) {
      found = i;
      break;
    }
  }
  if (found > 0) {
    uint8_t taken[4];
    std::memcpy(taken, base + 4 * found, 4);
    std::memmove(base + 4, base, size_t(4 * found));
    std::memcpy(base, taken, 4);
  } else if (found < 0) {
    // Of the two least recently used slots the shorter run is dropped, the last one on a tie.
    int victim = base[4 * 6 + 2] < base[4 * 7 + 2] ? 6 : 7;
    std::memmove(base + 4, base, size_t(4 * victim));
    base[0] = uint8_t(check);
    base[1] = uint8_t(check >> 8);
    base[2] = 0;
    base[3] = 0;
  }
  cursor_ = first * 4;
}

}  // namespace vokra
