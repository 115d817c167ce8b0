// Bit-history lookup, update and input generation of the hashed context map.
#include "predictor/HashedContextMap.h"

namespace vokra {

HashedContextMap::HashedContextMap(uint32_t sizeBytes, int32_t contexts)
    : contexts_(contexts),
      table_(int32_t((sizeBytes >> 6) << 6)),
      bucketMask_((sizeBytes >> 6) - 1),
      currentHistory_(contexts),
      slotStart_(contexts),
      contextValues_(contexts),
      runRecord_(contexts) {
  stateMaps_.reserve(size_t(contexts));
  for (int32_t i = 0; i < contexts; ++i) {
    stateMaps_.emplace_back();
    currentHistory_[i] = 15;
    slotStart_[i] = 15;
    runRecord_[i] = 18;
    contextValues_[i] = 0;
  }
}

uint32_t HashedContextMap::lookupSlot(uint32_t bucket, uint32_t check) {
  uint8_t* b = table_.data() + size_t(bucket) * 64;
  auto checkOf = [b](int j) { return uint32_t(b[2 * j] | (b[2 * j + 1] << 8)); };
  uint32_t r = b[14];
  uint32_t m = r & 15;
  if (m < 7 && checkOf(int(m)) == check) return bucket * 64 + 15 + 7 * m;
  uint32_t second = r >> 4;
  int candidate = 0;
  int lowest = 65535;
  for (int j = 0; j < 7; ++j) {
    if (checkOf(j) == check) {
      b[14] = uint8_t((r << 4 | uint32_t(j)) & 255);
      return bucket * 64 + 15 + 7 * uint32_t(j);
    }
    if (uint32_t(j) != m && uint32_t(j) != second && b[15 + 7 * j] < lowest) {
      lowest = b[15 + 7 * j];
      candidate = j;
    }
  }
  b[14] = uint8_t(0xF0 | candidate);
  b[2 * candidate] = uint8_t(check);
  b[2 * candidate + 1] = uint8_t(check >> 8);
  uint8_t* slot = b + 15 + 7 * candidate;
  for (int k = 0; k < 7; ++k) slot[k] = 0;
  return bucket * 64 + 15 + 7 * uint32_t(candidate);
}

int32_t HashedContextMap::mix(NeuralMixer& mixer) {
  const int32_t y = codingState.bit;
  int32_t p = 2 * partialByte_ + y;
  if (p >= 256) {
    lastByte_ = p - 256;
    partialByte_ = 1;
  } else {
    partialByte_ = p;
  }
  uint8_t* t = table_.data();
  int32_t known = 0;
  for (int32_t i = 0; i < contexts_; ++i) {
    // 1. Update the history used for the previous bit (damped at high states).
    uint8_t& hist = t[currentHistory_[i]];
    int32_t s = StateTable::next(hist, y);
    if (s >= 204) {
      uint32_t r = laggedRandom->next();
      if ((r << ((452 - s) >> 3)) != 0) s -= 4;
    }
    hist = uint8_t(s);

    // 2. The history byte for this bit.
    if (slotPhase_ == 0) {
      uint32_t h = contextValues_[i];
      uint32_t bucket = (uint32_t(partialByte_) + h) & bucketMask_;
      slotStart_[i] = currentHistory_[i] = lookupSlot(bucket, h >> 16);
    } else if (slotPhase_ == 1) {
      currentHistory_[i] = slotStart_[i] + 1 + uint32_t(partialByte_ & 1);
    } else {
      currentHistory_[i] = slotStart_[i] + 3 + uint32_t(partialByte_ & 3);
    }

    // 4. At the first bit after setContext, close the previous byte's run record
    // and attach the record of the slot just found.
    if (bitsSinceSet_ == 0) {
      uint8_t* rr = t + runRecord_[i];
      if (rr[0] == 0 || rr[1] != lastByte_) {
        rr[0] = 1;
        rr[1] = uint8_t(lastByte_);
      } else if (rr[0] < 255) {
        ++rr[0];
      }
      runRecord_[i] = slotStart_[i] + 3;
    }

    // 5. Run input.
    int32_t runInput = 0;
    if (bitsSinceSet_ < 8) {
      const uint8_t* rr = t + runRecord_[i];
      int32_t k = bitsSinceSet_;
      int32_t b = rr[1];
      if (((b + 256) >> (8 - k)) == partialByte_)
        runInput = (((b >> (7 - k)) & 1) ? 8 : -8) * scaledLog(rr[0] + 1);
    }
    mixer.add(runInput);

    // 6. History inputs.
    int32_t st8 = t[currentHistory_[i]];
    int32_t pr = stateMaps_[size_t(i)].predict(st8);
    int32_t st = logit(pr >> 4) >> 2;
    int32_t hi = pr >> 8;
    int32_t lo = 255 - hi;
    int32_t z = StateTable::zeroCount(st8) == 0;
    int32_t o = StateTable::oneCount(st8) == 0;
    mixer.add(st);
    mixer.add(hi - lo);
    mixer.add((z - o) * st);
    mixer.add((z ? hi : 0) - (o ? lo : 0));
    mixer.add((o ? hi : 0) - (z ? lo : 0));
    if (st8 != 0) ++known;
  }
  ++bitsSinceSet_;
  if (slotPhase_ + 1 == 3 || bitsSinceSet_ == 2)
    slotPhase_ = 0;
  else
    ++slotPhase_;
  return known;
}

}  // namespace vokra
