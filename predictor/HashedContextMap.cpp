// Bit-history lookup, update and input generation of the hashed context map.
#include "predictor/HashedContextMap.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  [[maybe_unused]] auto checkOf = [b](int j) { return uint32_t(b[2 * j] | (b[2 * j + 1] << 8)); };
  uint32_t r = b[14];
  uint32_t m = r & 15;
#if defined(__SSE2__)
  // Bit 2j of `equal` (and 2j + 1) is set when the check of slot j matches.
  const __m128i checks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  const uint32_t equal =
      uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi16(checks, _mm_set1_epi16(int16_t(check))))) &
      0x3FFFu;
  if (m < 7 && ((equal >> (2 * m)) & 1)) return bucket * 64 + 15 + 7 * m;
  if (equal != 0) {
    const uint32_t j = uint32_t(__builtin_ctz(equal)) >> 1;
    b[14] = uint8_t((r << 4 | j) & 255);
    return bucket * 64 + 15 + 7 * j;
  }
#else
  if (m < 7 && checkOf(int(m)) == check) return bucket * 64 + 15 + 7 * m;
#endif
  uint32_t second = r >> 4;
  int candidate = 0;
  int lowest = 65535;
  for (int j = 0; j < 7; ++j) {
#if !defined(__SSE2__)
    if (checkOf(j) == check) {
      b[14] = uint8_t((r << 4 | uint32_t(j)) & 255);
      return bucket * 64 + 15 + 7 * uint32_t(j);
    }
#endif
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

// One pass over the contexts for a bit of the given slot phase; First is the
// first bit after setContext.
template <int Phase, bool First>
int32_t HashedContextMap::mixContexts(int32_t y, int32_t p, int16_t* in) {
  // Everything the loop reads lives in locals: the table stores are byte stores,
  // which may alias any member, and would otherwise force reloads.
  uint8_t* const t = table_.data();
  uint32_t* const current = currentHistory_.data();
  uint32_t* const start = slotStart_.data();
  const uint32_t* const values = contextValues_.data();
  uint32_t* const runs = runRecord_.data();
  AdaptiveStateMap* const maps = stateMaps_.data();
  const int16_t* const logits = logitTable;
  const uint8_t* const logs = scaledLogTable;
  LaggedRandom& random = *laggedRandom;
  const int32_t n = contexts_;
  const int32_t bits = bitsSinceSet_;
  const uint32_t mask = bucketMask_;
  const int32_t lastByte = lastByte_;

  int32_t known = 0;
  for (int32_t i = 0; i < n; ++i, in += 6) {
    // 1. Update the history used for the previous bit (damped at high states).
    uint8_t* hist = t + current[i];
    int32_t s = StateTable::next(*hist, y);
    if (s >= 204) {
      uint32_t r = random.next();
      if ((r << ((452 - s) >> 3)) != 0) s -= 4;
    }
    *hist = uint8_t(s);

    // 2. The history byte for this bit.
    uint32_t at;
    if constexpr (Phase == 0) {
      uint32_t h = values[i];
      at = lookupSlot((uint32_t(p) + h) & mask, h >> 16);
      start[i] = at;
    } else if constexpr (Phase == 1) {
      at = start[i] + 1 + uint32_t(p & 1);
    } else {
      at = start[i] + 3 + uint32_t(p & 3);
    }
    current[i] = at;

    // 4. At the first bit after setContext, close the previous byte's run record
    // and attach the record of the slot just found.
    if constexpr (First) {
      uint8_t* rr = t + runs[i];
      if (rr[0] == 0 || rr[1] != lastByte) {
        rr[0] = 1;
        rr[1] = uint8_t(lastByte);
      } else if (rr[0] < 255) {
        ++rr[0];
      }
      runs[i] = start[i] + 3;
    }

    // 5. Run input: the byte of the run record predicts this bit while the bits
    // coded so far agree with it.
    int32_t runInput = 0;
    if (bits < 8) {
      const uint8_t* rr = t + runs[i];
      int32_t b = rr[1];
      if (((b + 256) >> (8 - bits)) == p) {
        int32_t v = 8 * logs[rr[0] + 1];
        runInput = ((b >> (7 - bits)) & 1) ? v : -v;
      }
    }

    // 6. History inputs.
    const int32_t st8 = t[at];
    const int32_t pr = maps[i].predict(st8, y);
    const int32_t st = logits[pr >> 4] >> 2;
    const int32_t hi = pr >> 8;
    const int32_t lo = 255 - hi;
    const StateRow& row = kStateTable[st8];
    const int32_t z = row.zeros == 0;
    const int32_t o = row.ones == 0;
    const int32_t zm = -z, om = -o;  // all ones when the count is zero
    in[0] = int16_t(runInput);
    in[1] = int16_t(st);
    in[2] = int16_t(hi - lo);
    in[3] = int16_t((z - o) * st);
    in[4] = int16_t((hi & zm) - (lo & om));
    in[5] = int16_t((hi & om) - (lo & zm));
    known += st8 != 0;
  }
  return known;
}

int32_t HashedContextMap::mix(NeuralMixer& mixer) {
  const int32_t y = codingState.bit;
  int32_t p = 2 * partialByte_ + y;
  if (p >= 256) {
    lastByte_ = p - 256;
    p = 1;
  }
  partialByte_ = p;
  int16_t* in = mixer.reserveInputs(6 * contexts_);
  int32_t known;
  if (slotPhase_ == 0)
    known = bitsSinceSet_ == 0 ? mixContexts<0, true>(y, p, in) : mixContexts<0, false>(y, p, in);
  else if (slotPhase_ == 1)
    known = mixContexts<1, false>(y, p, in);
  else
    known = mixContexts<2, false>(y, p, in);

  const uint8_t* const t = table_.data();
  const uint32_t* const values = contextValues_.data();
  const uint32_t mask = bucketMask_;
  const int32_t n = contexts_;
  ++bitsSinceSet_;
  if (slotPhase_ + 1 == 3 || bitsSinceSet_ == 2) {
    slotPhase_ = 0;
    // The next bit looks up a new slot in the bucket of partial byte 2p or
    // 2p + 1: fetch both candidates now.
    if (bitsSinceSet_ < 8) {
      const uint32_t p0 = uint32_t(2 * p);
      for (int32_t i = 0; i < n; ++i) {
        __builtin_prefetch(t + size_t((p0 + values[i]) & mask) * 64, 1);
        __builtin_prefetch(t + size_t((p0 + 1 + values[i]) & mask) * 64, 1);
      }
    }
  } else {
    ++slotPhase_;
  }
  return known;
}

}  // namespace vokra
