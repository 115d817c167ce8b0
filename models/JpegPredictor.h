// Specialised model: baseline JPEG scans, decoded bit by bit in step with the coder; returns
// non-zero while a scan is modelled.
//
// JpegParser keeps the Huffman decoder in step with the coded bits; this class
// turns its state into 19 contexts (the code read so far, the coefficient's
// place in the block and the MCU, the coefficient records at the same place in
// the previous MCU and one MCU row up, recent symbols and sizes), keeps a bit
// history per context in a bucketed hash table of its own, mixes the mapped
// histories in a small NeuralMixer of its own, refines the result twice and
// hands one input to the predictor's mixer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "models/JpegParser.h"
#include "primitives/CodingState.h"
#include "primitives/NeuralMixer.h"
#include "primitives/ProbabilityRefiner.h"
#include "primitives/StateMaps.h"

namespace vokra {

class JpegPredictor {
 public:
  static constexpr int kContexts = 19;

  // Bit histories of the contexts: slots of 9 bytes (a 16-bit check value, then
  // 7 states forming a tree over up to three successive bits: state 0 for the
  // first bit, 1 and 4 for the second after a 0 or a 1, 2, 3 and 5, 6 for the
  // third), in buckets of 8 slots kept in most-recently-used order.
  class HistoryTable {
   public:
    static constexpr uint32_t kSlotBytes = 9;
    static constexpr uint32_t kBucketSlots = 8;
    explicit HistoryTable(int32_t slots);
    // Finds or claims the slot of context value v, moves it to the front of its
    // bucket and returns the index of its first state.
    uint32_t find(uint32_t v);
    uint8_t* bytes() { return table_.data(); }
    const uint8_t* bytes() const { return table_.data(); }

   private:
    AlignedArray<uint8_t> table_;
    uint32_t slotMask_;
  };

  // Follows the bytes coded in ctx; sizes its history table by the model memory
  // of ctx.  The tables created with the first scan book into the memory
  // account that was current at construction.
  explicit JpegPredictor(CodingContext& ctx);
  ~JpegPredictor();
  // Called once per bit after the coding state update.  While a scan is
  // modelled, appends one input to the mixer and returns 1; otherwise appends
  // nothing and returns 1 if a scan was modelled at the last byte boundary.
  int32_t predict(NeuralMixer& mixer);

  // Inspection, for tests.
  const JpegParser& parser() const { return parser_; }
  bool modelCreated() const { return mixer_ != nullptr; }
  int32_t phase() const { return phase_; }
  uint32_t contextValue(int i) const { return contexts_[i]; }

 private:
  void createModel();
  void predictCoefficient(NeuralMixer& mixer);
  void computeContexts(uint32_t hc, int32_t comp, int32_t zz, int32_t coef);

  CodingContext& ctx_;
  MemoryAccount* account_;
  JpegParser parser_;
  // Created the first time a scan is predicted.
  std::unique_ptr<HistoryTable> table_;  // modelMemory slots
  uint32_t contexts_[kContexts] = {};
  uint32_t pointers_[kContexts] = {};
  bool pointersSet_ = false;
  std::vector<AdaptiveStateMap> maps_;  // kContexts
  std::unique_ptr<NeuralMixer> mixer_;
  std::unique_ptr<ProbabilityRefiner> refiner1_;
  std::unique_ptr<ProbabilityRefiner> refiner2_;
  int32_t phase_ = 2;
};

}  // namespace vokra
