// Specialised model: baseline JPEG scans, decoded bit by bit in step with the coder; returns
// non-zero while a scan is modelled.
#include "models/JpegPredictor.h"

#include <cstring>

namespace vokra {

namespace {

// Natural (row-major) position of each zigzag index of an 8x8 block.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr uint32_t kSlot = JpegPredictor::HistoryTable::kSlotBytes;
constexpr uint32_t kBucket = JpegPredictor::HistoryTable::kBucketSlots;

}  // namespace

JpegPredictor::JpegPredictor(CodingContext& ctx)
    : ctx_(ctx), account_(&MemoryAccount::current()), parser_(ctx) {}

// Members are declared in creation order, so they are released in reverse.
JpegPredictor::~JpegPredictor() = default;

// When the parser declines the bit, no mixer input is added and the result is the one fixed at the
// byte's start, so a scan already modelled there that breaks off mid-byte still yields 1 until the
// next byte.
int32_t JpegPredictor::predict(NeuralMixer& mixer) {
  if (!parser_.update()) return parser_.resultAtByteStart();
  predictCoefficient(mixer);
  return 1;
}

// Runs at the first modelled bit, so data without a JPEG scan never pays for these tables. The
// binding books them to the account captured at construction, since another may be current by now.
void JpegPredictor::createModel() {
  MemoryAccount::Binding booking(*account_);
  table_ = std::make_unique<HistoryTable>(ctx_.state.modelMemory);
  maps_.reserve(kContexts);
  for (int i = 0; i < kContexts; ++i) maps_.emplace_back(ctx_);
  mixer_ = std::make_unique<NeuralMixer>(ctx_, 32, 800, 4, 0);
  refiner1_ = std::make_unique<ProbabilityRefiner>(1024);
  refiner2_ = std::make_unique<ProbabilityRefiner>(65536);
}

// Learning comes first because it works through the pointers and mixer inputs left by the previous
// call, which the rest of this call replaces.
void JpegPredictor::predictCoefficient(NeuralMixer& mainMixer) {
  if (!mixer_) createModel();
  const JpegParser& d = parser_;
  const int32_t y = ctx_.state.bit;
  uint8_t* states = table_->bytes();

  // Every context learns the bit just coded in the state it predicted from.
  if (pointersSet_)
    for (int i = 0; i < kContexts; ++i)
      states[pointers_[i]] = StateTable::next(states[pointers_[i]], y);
  mixer_->train();

  const int32_t p = d.position();
  const int32_t comp = d.block(p >> 6).component;
  const int32_t zz = p & 63;
  // Ranges over 0..255: component 2 at zigzag index 5 gives 133.
  const int32_t coef = 64 * comp + zz;
  const uint32_t c = d.codeBits();
  const int32_t n = d.codeLength();
  const uint32_t hc = (uint32_t(1) << n) | c;  // code bits behind a leading 1

  // Recompute the contexts at the start of every coefficient and after every
  // third bit within it; in between, walk down the slot's tree of states.
  if (++phase_ > 2 || n == 0) phase_ = 0;
  if (phase_ == 0) computeContexts(hc, comp, zz, coef);

  mixer_->add(128);
  for (int i = 0; i < kContexts; ++i) {
    // A slot's states form a three-level tree: node 0, then 1 or 4, then 2, 3, 5 or 6. Code bits 1
    // then 0 step from node 0 by 4 to node 4, then by 1 to node 5.
    if (phase_ == 0)
      pointers_[i] = table_->find(contexts_[i]);
    else if (phase_ == 1)
      pointers_[i] += 1 + 3 * (c & 1);
    else
      pointers_[i] += 1 + (c & 1);
    const int32_t pr = maps_[i].predict(states[pointers_[i]]);
    mixer_->add(logit(pr >> 4));
  }
  pointersSet_ = true;

  mixer_->select(0, 1);
  mixer_->select(coef, 64);  // reaches 255: overlaps the next selector's sets
  mixer_->select(p, 640);
  const int32_t pr = mixer_->mix();
  refiner1_->train(y);
  const int32_t p1 = refiner1_->refine(pr, int32_t(hc & 0x3FF));
  refiner2_->train(y);
  // The index peaks at 255 * 256 + 255 = 65535, just inside the refiner's 65536.
  const int32_t p2 = refiner2_->refine(p1, int32_t((hc & 0xFF) | uint32_t(coef << 8)));
  mainMixer.add(logit(p2));
}

void JpegPredictor::computeContexts(uint32_t hc, int32_t comp, int32_t zz, int32_t coef) {
  const JpegParser& d = parser_;
  const int32_t p = d.position();
  const uint32_t m = uint32_t(d.coefficientsPerMcu());
  // Marks the MCU's first block: position 20 gives 129, while position 70 gives 4, so q >> 4 is 8
  // in the first block and 0 to 2 elsewhere.
  const uint32_t q = uint32_t(p < 64 ? (p >> 4) | 128 : p >> 4);
  const uint32_t s1 = uint32_t(d.lastSymbol(0)), s2 = uint32_t(d.lastSymbol(1)),
                 s3 = uint32_t(d.lastSymbol(2));
  // The parser shifts these sums when a DC coefficient completes, so while a DC code is being read
  // z0 still describes the block before.
  const int32_t z0 = d.blockSizeSum(0), z3 = d.blockSizeSum(3);
  const uint32_t h0 = d.lastCoefficientHash();
  const uint32_t ucoef = uint32_t(coef), ucomp = uint32_t(comp), up = uint32_t(p);
  const uint32_t natural = kZigzag[zz];
  uint32_t* v = contexts_;
  v[0] = contextHash(1, hc, up >> 2, uint32_t(zz < 3 ? zz : 3));
  // The parser writes one record per coefficient, zeros included, so going back m records reaches
  // the same coefficient of the previous MCU; a whole row of MCUs back reaches the one above.
  v[1] = contextHash(2, hc, q >> 4, d.recordBack(m));
  v[2] = contextHash(3, hc, q >> 4, d.recordBack(uint32_t(d.mcusPerRow()) * m));
  v[3] = contextHash(4, hc, uint32_t(scaledLog(z3 & 0xFFFF)), ucoef);
  v[4] = contextHash(5, hc, ucoef, uint32_t(d.mcuColumn() >> 3));
  v[5] = contextHash(6, hc, ucoef, uint32_t(d.mcuColumn() >> 1));
  v[6] = contextHash(7, hc, s1, q);
  v[7] = contextHash(8, hc, s1, s2);
  v[8] = contextHash(9, hc, s1, s2, s3);
  v[9] = contextHash(10, hc, uint32_t(z0 >> 4), up);
  v[10] = contextHash(11, hc, q, d.recordBack(1));
  v[11] = contextHash(12, hc, uint32_t(d.lastDc()));
  v[12] = contextHash(13, hc, s1, ucoef);
  v[13] = contextHash(14, hc, s1, s2, ucoef);
  v[14] = contextHash(15, hc, up >> 3, uint32_t(z3 >> 3));
  v[15] = contextHash(16, hc, h0);
  v[16] = contextHash(17, hc, ucoef, h0);
  // Column, then row, of the coefficient in the block: zigzag index 2 is natural position 8,
  // column 0 of row 1.
  v[17] = contextHash(18, hc, natural & 7, ucomp);
  v[18] = contextHash(19, hc, natural >> 3, ucomp);
}

JpegPredictor::HistoryTable::HistoryTable(int32_t slots)
    : table_(int32_t(kSlotBytes) * slots), slotMask_(uint32_t(slots) - 1) {}

// Returns the byte index of the first state in the slot for v, claiming or replacing a slot if
// none matches.
uint32_t JpegPredictor::HistoryTable::find(uint32_t v) {
  const uint32_t check = ((v >> 16) ^ v) & 0xFFFF;
  // A multiple of 8, so the bucket's eight slots stay inside the table; the mask needs a
  // power-of-two slot count.
  const uint32_t first = (8 * v) & slotMask_;
  uint8_t* bucket = table_.data() + size_t(first) * kSlot;
  auto slotCheck = [&](uint32_t k) {
    return uint32_t(bucket[k * kSlot]) | uint32_t(bucket[k * kSlot + 1]) << 8;
  };
  auto firstState = [&](uint32_t k) { return bucket[k * kSlot + 2]; };

  uint32_t hit = kBucket;
  for (uint32_t k = 0; k < kBucket; ++k) {
    // A zero first state marks a free slot, which is claimed by writing its check.
    if (firstState(k) == 0) {
      bucket[k * kSlot] = uint8_t(check);
      bucket[k * kSlot + 1] = uint8_t(check >> 8);
      hit = k;
      break;
    }
    if (slotCheck(k) == check) {
      hit = k;
      break;
    }
  }
  if (hit < kBucket) {
    // Moving the hit to the front keeps recently used slots away from the two replaceable ones at
    // the end.
    if (hit > 0) {
      uint8_t slot[kSlot];
      std::memcpy(slot, bucket + hit * kSlot, kSlot);
      std::memmove(bucket + kSlot, bucket, hit * kSlot);
      std::memcpy(bucket, slot, kSlot);
    }
  } else {
    // Replace the less used of the last two slots (ties go to slot 7).
    const uint32_t victim = firstState(7) > firstState(6) ? 6 : 7;
    // Slots ahead of the victim move up one, overwriting it; with victim 6, slot 7 stays put.
    std::memmove(bucket + kSlot, bucket, victim * kSlot);
    std::memset(bucket, 0, kSlot);
    bucket[0] = uint8_t(check);
    bucket[1] = uint8_t(check >> 8);
  }
  // Each path above leaves the wanted slot at the front, and the 2 skips its check bytes.
  return first * kSlot + 2;
}

}  // namespace vokra
