// Test helper: drives the whole predictor of a coding session of its own bit by
// bit, as the coder does, without coding.
#pragma once

#include <cstdint>
#include <memory>

#include "coder/FilterType.h"
#include "platform/Outcome.h"
#include "predictor/BitPredictor.h"
#include "primitives/CodingState.h"
#include "primitives/Primitives.h"

namespace vokra::test {

// The predictor of a session of its own (memory account, coding context,
// predictor), fed bit by bit as the coder feeds it.  Everything the session
// allocates is booked into its account, also the models created later.
class PredictorDriver {
 public:
  explicit PredictorDriver(int level, FilterType type = FilterType::None,
                           Reporter* reporter = nullptr) {
    MemoryAccount::Binding booking(memory_);
    ctx_ = std::make_unique<CodingContext>(modelMemoryForLevel(level), reporter);
    predictor_ = std::make_unique<BitPredictor>(*ctx_);
    ctx_->state.filterType = type;
  }
  ~PredictorDriver() {
    MemoryAccount::Binding booking(memory_);
    predictor_.reset();
    ctx_.reset();
  }
  PredictorDriver(const PredictorDriver&) = delete;
  PredictorDriver& operator=(const PredictorDriver&) = delete;

  // One bit, as the coder gives it; returns the probability of the next.
  int32_t bit(int32_t y) { return predictor_->update(y); }
  // The bits of c, most significant first; afterBit() runs after each update.
  template <class AfterBit>
  void byte(uint8_t c, AfterBit&& afterBit) {
    for (int i = 7; i >= 0; --i) {
      bit((c >> i) & 1);
      afterBit();
    }
  }
  void byte(uint8_t c) {
    byte(c, [] {});
  }

  BitPredictor& predictor() { return *predictor_; }
  CodingContext& context() { return *ctx_; }
  const CodingState& state() const { return ctx_->state; }
  MemoryAccount& memory() { return memory_; }

 private:
  MemoryAccount memory_;
  std::unique_ptr<CodingContext> ctx_;
  std::unique_ptr<BitPredictor> predictor_;
};

}  // namespace vokra::test
