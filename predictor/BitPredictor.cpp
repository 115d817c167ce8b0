// The per-bit predictor cycle.
#include "predictor/BitPredictor.h"

#include "models/BilevelImagePredictor.h"
#include "models/JpegPredictor.h"
#include "models/MatchPredictor.h"
#include "models/RecordPredictor.h"
#include "models/RgbImagePredictor.h"
#include "models/SparsePredictor.h"
#include "models/WordPredictor.h"
#include "models/X86Predictor.h"

namespace vokra {

// Takes the bit just coded and returns the refined prediction for the next one. Each update
// advances the shared context, trains the mixer on the known bit, gathers model inputs, selects
// weight sets by mode, then mixes and refines. Parts are built on first need; the account current
// at construction is kept, and bound again while the core and the refiners are created.
BitPredictor::BitPredictor(CodingContext& ctx) : ctx_(ctx), account_(&MemoryAccount::current()) {}

BitPredictor::~BitPredictor() {
  // Released in reverse order of creation.
  while (createdModels_ > 0) releaseModel(creationOrder_[--createdModels_]);
  mixer_.reset();
  orderN_.reset();
  refiners_.reset();
}

void BitPredictor::releaseModel(ModelSlot which) {
  switch (which) {
    case kJpeg:
      jpeg_.reset();
      break;
    case kMatch:
      match_.reset();
      break;
    case kRgbImage:
      rgbImage_.reset();
      break;
    case kWord:
      word_.reset();
      break;
    case kSparse:
      sparse_.reset();
      break;
    case kBilevel:
      bilevel_.reset();
      break;
    case kX86:
      x86_.reset();
      break;
    case kRecord:
      record_.reset();
      break;
  }
}

int32_t BitPredictor::update(int32_t y) {
  CodingState& cs = ctx_.state;
  if (!refiners_) {
    MemoryAccount::Binding booking(*account_);
    refiners_ = std::make_unique<RefinementChain>();
  }

  // The context moves on first, because the rows and the models' inputs below must describe the
  // position after bit y.
  ctx_.advance(y);
  // The same rows go to refine() at the end, so what is prefetched here is what it uses.
  const RefinementChain::Rows rows = RefinementChain::rowsOf(
      cs.partialByte, ctx_.historyByte(1), ctx_.historyByte(2), ctx_.historyByte(3));
  refiners_->prefetch(rows);

  if (!orderN_) createCore();
  NeuralMixer& m = *mixer_;
  m.train();
  m.add(256);

  // These three run for every bit, whatever the mode, since their results choose it.
  const int32_t jpegActive = model(jpeg_, kJpeg).predict(m);
  const int32_t matchLength = model(match_, kMatch).predict(m);
  const int32_t imageWidth = model(rgbImage_, kRgbImage).predict(m);

  const MixingMode mode = chooseMixingMode(matchLength, jpegActive, imageWidth);
  lastMode_ = mode;
  int32_t order = 0;
  if (mode == MixingMode::Image) {
    // The column cycles through 0 to 23 and moves only on bits in Image mode; other modes leave it
    // where it was.
    if (++imageColumn_ == 24) imageColumn_ = 0;
  } else if (mode == MixingMode::General) {
    const bool specialised = cs.modelMemory >= 131072;
    const bool x86 = cs.filterType == FilterType::X86;
    // Every model's contexts first (the models are created in the same order as
    // they mix), so that the maps fetch their buckets while the others work.
    orderN_->setContexts();
    if (specialised) {
      model(word_, kWord).setContexts();
      model(sparse_, kSparse).setContexts();
      // Called only to fix this model's place in the creation order; its inputs are added by
      // predict() further down.
      model(bilevel_, kBilevel);
      if (x86) model(x86_, kX86).setContexts();
      model(record_, kRecord).setContexts();
    }
    order = orderN_->mix(m);
    // The cap keeps order within the 8 values that the combined selector in selectWeightSets()
    // reserves for it.
    if (order > 7) order = 7;
    if (specialised) {
      word_->mix(m);
      sparse_->mix(m);
      bilevel_->predict(m);
      if (x86) x86_->mix(m);
      record_->mix(m);
    }
  }
  selectWeightSets(ctx_, m, mode, order, imageColumn_, imageWidth);

  const int32_t p0 = m.mix();
  return refiners_->refine(p0, y, cs.partialByte, rows);
}

void BitPredictor::createCore() {
  // Bound for this scope, so both allocations are booked to the predictor's own account.
  MemoryAccount::Binding booking(*account_);
  orderN_ = std::make_unique<OrderNModel>(ctx_);
  mixer_ = std::make_unique<NeuralMixer>(ctx_, kMainMixerInputs, 1024, 4, 128);
}

void selectWeightSets(const CodingContext& ctx, NeuralMixer& m, MixingMode mode, int32_t order,
                      int32_t imageColumn, int32_t imageWidth) {
  const int32_t c0 = ctx.state.partialByte;
  const int32_t c1 = ctx.historyByte(1);
  switch (mode) {
    case MixingMode::LongMatch:
      m.select(0, 8);
      break;
    case MixingMode::Jpeg:
      m.select(1, 8);
      m.select(c0, 256);
      m.select(c1, 256);
      break;
    case MixingMode::Image:
      m.select(2, 8);
      m.select(imageColumn, 24);
      // Two bytes add up to at most 510, and 510 >> 4 is 31, so the index stays below 32.
      m.select((ctx.historyByte(uint32_t(imageWidth)) + ctx.historyByte(3)) >> 4, 32);
      m.select(c0, 256);
      break;
    case MixingMode::General: {
      const int32_t c2 = ctx.historyByte(2);
      // Adding 8 gives 8 to 263, clear of the indices 0, 1 and 2 that the other modes use in their
      // first selection.
      m.select(c1 + 8, 264);
      m.select(c0, 256);
      // Packs order, the top three bits of c1 and a repeat flag: order 5 with c1 and c2 both 97
      // gives 5 + 24 + 64 = 93, and the largest is 7 + 56 + 64 = 127.
      m.select(order + 8 * (c1 >> 5) + 64 * (c1 == c2 ? 1 : 0), 128);
      m.select(c2, 256);
      break;
    }
  }
}

}  // namespace vokra
