// The per-bit state that every model reads, owned by one coding session: the
// coding state (the bit just coded, the partial byte, positions, memory level,
// filter type), the history ring holding every byte coded so far, the session's
// random sequence and the reporter that receives the models' notes.  The
// predictor updates it once per coded bit before any model runs; every model and
// map keeps a reference to the context of its session.
#pragma once

#include <cstdint>

#include "coder/FilterType.h"
#include "platform/Outcome.h"
#include "primitives/Primitives.h"

namespace vokra {

struct CodingState {
  int32_t bit = 0;           // the bit just coded
  int32_t partialByte = 1;   // bits of the current byte behind a leading 1
  uint32_t lastBytes = 0;    // last four whole bytes, newest in the low 8 bits
  int32_t bitPosition = 0;   // 0..7 bits of the current byte already coded
  int32_t bytePosition = 0;  // whole bytes coded since the start of the stream
  int32_t modelMemory = 0;   // 65536 << level; sizes every level-dependent table
  FilterType filterType = FilterType::None;
};

// The model memory of a level (0..9): 65536 << level.
constexpr int32_t modelMemoryForLevel(int level) { return int32_t(65536) << level; }

// Ring of 8 * modelMemory bytes; byte n of the stream is stored at n mod size.
class HistoryBuffer {
 public:
  // Creates the ring for the given modelMemory; accounted like an AlignedArray.
  explicit HistoryBuffer(int32_t modelMemory);
  uint32_t size() const { return uint32_t(data_.size()); }
  uint32_t mask() const { return mask_; }

  // Entry at absolute stream position n (modulo the size).
  uint8_t at(uint32_t n) const { return bytes_[n & mask_]; }
  uint8_t& at(uint32_t n) { return bytes_[n & mask_]; }
  uint8_t* data() { return bytes_; }

 private:
  AlignedArray<uint8_t> data_;
  uint8_t* bytes_ = nullptr;
  uint32_t mask_ = 0;
};

class CodingContext {
 public:
  // A fresh stream at the given model memory.  The reporter receives the notes
  // some models print about the data they recognise (a silent one when null).
  explicit CodingContext(int32_t modelMemory, Reporter* reporter = nullptr);
  CodingContext(const CodingContext&) = delete;
  CodingContext& operator=(const CodingContext&) = delete;

  // The byte coded i bytes ago; historyByte(1) is the last whole byte.
  uint8_t historyByte(uint32_t i) const { return history.at(uint32_t(state.bytePosition) - i); }

  // The coding-state step for the bit y just coded: shifts it into the partial
  // byte and, at a byte boundary, stores the byte in the history ring.
  void advance(int32_t y) {
    CodingState& cs = state;
    cs.bit = y;
    cs.partialByte = 2 * cs.partialByte + y;
    if (cs.partialByte >= 256) {
      history.at(uint32_t(cs.bytePosition)) = uint8_t(cs.partialByte);
      // 32-bit wrap-around, also for streams beyond 2 GiB.
      cs.bytePosition = int32_t(uint32_t(cs.bytePosition) + 1u);
      cs.lastBytes = (cs.lastBytes << 8) + uint32_t(cs.partialByte - 256);
      cs.partialByte = 1;
    }
    cs.bitPosition = (cs.bitPosition + 1) & 7;
  }

  Reporter& reporter() { return *reporter_; }

 private:
  // The shared probability tables count toward every session, from its start
  // to its end, as if it had built its own copy.
  struct TableBooking {
    TableBooking() : account(&MemoryAccount::current()) { account->add(kProbabilityTableBytes); }
    ~TableBooking() { account->remove(kProbabilityTableBytes); }
    TableBooking(const TableBooking&) = delete;
    TableBooking& operator=(const TableBooking&) = delete;
    MemoryAccount* account;
  };
  TableBooking booking_;

 public:
  CodingState state;
  LaggedRandom random;
  HistoryBuffer history;

 private:
  Reporter* reporter_;
  SilentReporter silent_;
};

}  // namespace vokra
