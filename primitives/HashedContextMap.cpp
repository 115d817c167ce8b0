// Bit-history lookup, update and input generation of the hashed context map.
#include "primitives/HashedContextMap.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vokra {

namespace {

// The inputs are stored as little-endian words of 16-bit inputs.
static_assert(std::endian::native == std::endian::little);

}  // namespace

// The history inputs 1..5 of a context as functions of its state map's
// probability pr and of whether the state's zero and one counts are 0:
//   st = logit(pr >> 4) >> 2, hi = pr >> 8, lo = 255 - hi,
//   inputs st, hi - lo, (z - o) st, (hi if z) - (lo if o), (hi if o) - (lo if z).
// inputWord[pr >> 4] holds inputs 1 and 2 at bits 16 and 32 of the 64-bit word
// of inputs 0..3 (so the run input and input 3 are or-ed in); stInput the st
// alone; pairWord[zo][hi] inputs 4 and 5 as one 32-bit word.
struct HashedContextMap::InputTables {
  uint64_t inputWord[4096];
  int32_t stInput[4096];
  uint32_t pairWord[4][256];
  // Per state: z - o, and the start of row zo = 2z + o of pairWord.
  int32_t countSign[256];
  uint32_t pairRow[256];
  // Per bit and state: the next state in the low byte and, where the next
  // state is damped (204 and above), the damping mask in the high byte: the
  // step back is taken when the random word has a bit set under it.
  uint16_t nextDamped[2][256];
  // The run input's sign for a run byte b: runSign[p][b] is 1 or -1 (the bit
  // the byte predicts after the partial byte p, 1..255) where the byte's top
  // bits agree with p, else 0; row 0 is all 0 (no run byte agrees).  And its
  // strength by the run count: 8 scaledLog(count + 1).
  int8_t runSign[256][256];
  int16_t runStrength[256];
};

// Built on first use (thread-safe: a function-local static) and never changed.
const HashedContextMap::InputTables& HashedContextMap::inputTables() {
  static const InputTables tables = [] {
    InputTables t{};
    for (int32_t q = 0; q < 4096; ++q) {
      const int32_t st = logitTable[q] >> 2;
      const int32_t hi = q >> 4, lo = 255 - hi;
      t.stInput[q] = st;
      t.inputWord[q] = uint64_t(uint16_t(st)) << 16 | uint64_t(uint16_t(hi - lo)) << 32;
    }
    for (int32_t zo = 0; zo < 4; ++zo) {
      const int32_t z = zo >> 1, o = zo & 1;
      for (int32_t hi = 0; hi < 256; ++hi) {
        const int32_t lo = 255 - hi;
        const int32_t in4 = (z ? hi : 0) - (o ? lo : 0);
        const int32_t in5 = (o ? hi : 0) - (z ? lo : 0);
        t.pairWord[zo][hi] = uint32_t(uint16_t(in4)) | uint32_t(uint16_t(in5)) << 16;
      }
    }
    for (int32_t p = 1; p < 256; ++p) {
      // p holds `bits` coded bits behind its leading 1.
      const int32_t bits = 31 - __builtin_clz(uint32_t(p));
      for (int32_t b = 0; b < 256; ++b) {
        const bool agrees = (b >> (8 - bits)) == p - (1 << bits);
        const int32_t bit = (b >> (7 - bits)) & 1;
        t.runSign[p][b] = int8_t(agrees ? 2 * bit - 1 : 0);
      }
    }
    for (int32_t count = 0; count < 256; ++count)
      t.runStrength[count] = int16_t(8 * scaledLogTable[count + 1]);
    for (int32_t s = 0; s < 256; ++s) {
      const int32_t z = kStateTable[s].zeros == 0;
      const int32_t o = kStateTable[s].ones == 0;
      t.countSign[s] = z - o;
      t.pairRow[s] = uint32_t(256 * (2 * z + o));
      for (int32_t y = 0; y < 2; ++y) {
        const uint32_t next = y ? kStateTable[s].next1 : kStateTable[s].next0;
        // A damped state steps back when r << ((452 - next) >> 3) is not 0,
        // that is when r has a bit set among its low 32 - ((452 - next) >> 3)
        // bits (1 to 8 of them).
        const uint32_t kept = next >= 204 ? 32u - ((452u - next) >> 3) : 0u;
        t.nextDamped[y][s] = uint16_t(next | ((1u << kept) - 1u) << 8);
      }
    }
    return t;
  }();
  return tables;
}

HashedContextMap::HashedContextMap(CodingContext& ctx, uint32_t sizeBytes, int32_t contexts)
    : ctx_(ctx),
      tables_(inputTables()),
      contexts_(contexts),
      table_(int32_t((sizeBytes >> 6) << 6)),
      bucketMask_((sizeBytes >> 6) - 1),
      slots_(size_t(contexts)),
      slotBooking_(4 * (int64_t(contexts) * 4 + 64)) {
  stateMaps_.reserve(size_t(contexts));
  for (int32_t i = 0; i < contexts; ++i) {
    stateMaps_.emplace_back(ctx);
    uint16_t* entries = stateMaps_.back().entries();
    slots_[size_t(i)] = ContextSlot{15, 15, 18, 0, entries, entries};
  }
}

// The slot of `check` in the bucket: the most recent slot when its check
// matches, else the first slot whose check matches (it becomes the most recent),
// else a new slot replacing the one of lowest priority (its first history byte)
// among those neither most recent nor second, the lowest number on a tie.
__attribute__((always_inline)) inline uint32_t HashedContextMap::findSlot(uint8_t* table,
                                                                          uint32_t bucket,
                                                                          uint32_t check) {
  uint8_t* b = table + size_t(bucket) * 64;
  const uint32_t r = b[14];
  // The low nibble is a slot 0..6 or 15 (none).
  const uint32_t m = r & 15;
  const uint32_t second = r >> 4;
  // Bit 2j of `equal` is set when the check of slot j matches.
#if defined(__SSE2__)
  const __m128i checks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  const uint32_t equal =
      uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi16(checks, _mm_set1_epi16(int16_t(check))))) &
      0x1555u;
#else
  uint32_t equal = 0;
  for (uint32_t j = 0; j < 7; ++j)
    equal |= uint32_t(uint32_t(b[2 * j] | (b[2 * j + 1] << 8)) == check) << (2 * j);
#endif
  // Slot numbers 15 shift past the 14 bits of `equal`.  The most recent slot
  // matches often enough for its branch to be predicted well (measured faster
  // than without it); the rest is chosen without branches.
  const uint32_t recentHit = (equal >> (2 * m)) & 1;
  if (recentHit) return bucket * 64 + 15 + 7 * m;
  const uint32_t found = equal != 0;
  // With no bit set, ctz of the guard bit 14 gives 7, never used.
  const uint32_t first = uint32_t(__builtin_ctz(equal | 0x4000u)) >> 1;
  // The replacement minimum over priority << 3 | slot; the two recent slots
  // are out of the running.
  uint32_t lowest = ~0u;
  for (uint32_t j = 0; j < 7; ++j) {
    const uint32_t excluded = uint32_t(j == m) | uint32_t(j == second);
    const uint32_t key = (uint32_t(b[15 + 7 * j]) << 3 | j) | (0u - excluded);
    lowest = key < lowest ? key : lowest;
  }
  const uint32_t candidate = lowest & 7;
  const uint32_t j = found ? first : candidate;
  b[14] = uint8_t(found ? ((r << 4) | first) & 255 : 0xF0 | candidate);
  // A found slot keeps its check and its bytes; a new one gets the check and
  // zeros (written as two overlapping 32-bit words within the bucket).
  const uint32_t keep = 0u - found;
  b[2 * j] = uint8_t(check);
  b[2 * j + 1] = uint8_t(check >> 8);
  uint8_t* slot = b + 15 + 7 * j;
  uint32_t lo, hi;
  __builtin_memcpy(&lo, slot, 4);
  __builtin_memcpy(&hi, slot + 3, 4);
  lo &= keep;
  hi &= keep;
  __builtin_memcpy(slot, &lo, 4);
  __builtin_memcpy(slot + 3, &hi, 4);
  return bucket * 64 + 15 + 7 * j;
}

uint32_t HashedContextMap::lookupSlot(uint32_t bucket, uint32_t check) {
  return findSlot(table_.data(), bucket, check);
}

// ---- the steps of one context in mixContexts --------------------------------

// The run test at a bit: while fewer than 8 bits are coded since setContext,
// the run byte's top `bits` bits must equal those of the partial byte p behind
// its leading 1, that is ((b + 256) >> (8 - bits)) == p; afterwards nothing can
// match.  A p of other than bits + 1 bits (the map missed bits of the byte)
// matches no byte either: row 0.
__attribute__((always_inline)) inline uint32_t HashedContextMap::runRowAt(int32_t bits,
                                                                          int32_t p) {
  return bits < 8 && (p >> bits) == 1 ? uint32_t(p) : 0u;
}

// Step 1: the history byte used for the previous bit moves to its next state
// (damped at high states, where the session's random sequence decides).
__attribute__((always_inline)) inline void HashedContextMap::updateHistory(
    uint8_t* hist, const uint16_t* nextDamped, LaggedRandom::Cursor& random) {
  const uint32_t e = nextDamped[*hist];
  const uint32_t damping = e >> 8;
  const uint32_t r = random.nextIf(damping != 0);
  *hist = uint8_t(e - 4 * uint32_t((r & damping) != 0));
}

// Step 2: the offset of the history byte for this bit: a slot lookup at the
// first bit of a group (phase 0), else a step within the group's slot.
template <int Phase>
__attribute__((always_inline)) inline uint32_t HashedContextMap::historyOfBit(uint8_t* t,
                                                                              ContextSlot& c,
                                                                              int32_t p,
                                                                              uint32_t mask) {
  uint32_t at;
  if constexpr (Phase == 0) {
    uint32_t h = c.value;
    at = findSlot(t, (uint32_t(p) + h) & mask, h >> 16);
    c.start = at;
  } else if constexpr (Phase == 1) {
    at = c.start + 1 + uint32_t(p & 1);
  } else {
    at = c.start + 3 + uint32_t(p & 3);
  }
  c.current = at;
  return at;
}

// Step 3 (first bit after setContext only): closes the previous byte's run
// record with the byte just completed and attaches the record of the slot just
// found.
__attribute__((always_inline)) inline void HashedContextMap::closeRunRecord(uint8_t* t,
                                                                            ContextSlot& c,
                                                                            int32_t lastByte) {
  uint8_t* rr = t + c.run;
  const uint32_t count = rr[0];
  const bool same = count != 0 && rr[1] == lastByte;
  rr[0] = uint8_t(same ? count + uint32_t(count < 255) : 1u);
  rr[1] = uint8_t(lastByte);
  c.run = c.start + 3;
}

// Step 4: the run input: the byte of the run record predicts this bit while the
// bits coded so far agree with it (input 0, as a 16-bit pattern; 0 otherwise).
__attribute__((always_inline)) inline uint32_t HashedContextMap::runInputOf(
    const uint8_t* t, const ContextSlot& c, const int8_t* runSign, const int16_t* runStrength) {
  const uint8_t* rr = t + c.run;
  return uint32_t(uint16_t(runSign[rr[1]] * runStrength[rr[0]]));
}

// Step 5: the history inputs: trains the state map's last entry toward the bit
// (ybit = y << 16), reads the entry of this bit's state st8 and stores the six
// inputs of the context (the run input and inputs 1..5).
__attribute__((always_inline)) inline void HashedContextMap::historyInputs(
    const InputTables& tables, ContextSlot& c, uint32_t st8, int32_t ybit, uint32_t runInput,
    int16_t* in) {
  uint16_t* last = c.last;
  const int32_t old = *last;
  *last = uint16_t(old + ((ybit - old + 128) >> 8));
  uint16_t* entry = c.entries + st8;
  c.last = entry;
  const uint32_t pr = *entry;
  const uint32_t q = pr >> 4;
  const uint64_t base = tables.inputWord[q];
  // Input 3 is (z - o) st, with st taken from input 1 of the same word.
  const uint64_t signedSt = uint16_t(tables.countSign[st8] * int16_t(uint16_t(base >> 16)));
  const uint64_t word = base | signedSt << 48 | runInput;
  __builtin_memcpy(in, &word, 8);
  const uint32_t pair = (&tables.pairWord[0][0])[tables.pairRow[st8] + (pr >> 8)];
  __builtin_memcpy(in + 4, &pair, 4);
}

// One pass over the contexts for a bit of the given slot phase; First is the
// first bit after setContext.
template <int Phase, bool First>
int32_t HashedContextMap::mixContexts(int32_t y, int32_t p, int16_t* in) {
  // Everything the loop reads lives in locals: the table stores are byte stores,
  // which may alias any member, and would otherwise force reloads.
  uint8_t* const t = table_.data();
  ContextSlot* const slots = slots_.data();
  LaggedRandom::Cursor random(ctx_.random);
  const int32_t n = contexts_;
  const uint32_t mask = bucketMask_;
  const int32_t lastByte = lastByte_;
  const InputTables& tables = tables_;
  const int32_t ybit = y << 16;
  // The next-state column of the bit just coded.
  const uint16_t* const nextDamped = tables.nextDamped[y];
  const int8_t* const runSign = tables.runSign[runRowAt(bitsSinceSet_, p)];
  const int16_t* const runStrength = tables.runStrength;

  int32_t known = 0;
  for (int32_t i = 0; i < n; ++i, in += 6) {
    ContextSlot& c = slots[i];
    updateHistory(t + c.current, nextDamped, random);
    const uint32_t at = historyOfBit<Phase>(t, c, p, mask);
    if constexpr (First) closeRunRecord(t, c, lastByte);
    const uint32_t runInput = runInputOf(t, c, runSign, runStrength);
    const uint32_t st8 = t[at];
    historyInputs(tables, c, st8, ybit, runInput, in);
    known += st8 != 0;
  }
  return known;
}

int32_t HashedContextMap::mix(NeuralMixer& mixer) {
  const int32_t y = ctx_.state.bit;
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
  const ContextSlot* const slots = slots_.data();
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
        __builtin_prefetch(t + size_t((p0 + slots[i].value) & mask) * 64, 1);
        __builtin_prefetch(t + size_t((p0 + 1 + slots[i].value) & mask) * 64, 1);
      }
    }
  } else {
    ++slotPhase_;
  }
  return known;
}

}  // namespace vokra
