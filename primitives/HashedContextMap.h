// The workhorse of every context model: per byte a model sets a handful of 32-bit
// contexts; the map keeps, per context, bit histories in 64-byte hashed buckets
// (seven 7-byte slots protected by 16-bit checks) and a run record of the byte
// that followed the context last time, and turns each into six mixer inputs.
//
// Bucket layout: bytes 0..13 hold the checks of slots 0..6 (little-endian), byte
// 14 the recency byte (low nibble the most recent slot, high nibble the one
// before, 15 none), bytes 15..63 the slots.  A byte is covered by three groups of
// bits (0-1, 2-4, 5-7), each with its own slot; the group of bits 0-1 also holds
// the run record (count, byte) in slot bytes 3 and 4.
#pragma once

#include <cstdint>
#include <vector>

#include "primitives/CodingState.h"
#include "primitives/NeuralMixer.h"
#include "primitives/Primitives.h"
#include "primitives/StateMaps.h"

namespace vokra {

class HashedContextMap {
 public:
  // sizeBytes is a power of two of at least 64; contexts is the number C.  The
  // map learns the bit just coded from the coding state of ctx and advances the
  // session's random sequence.
  HashedContextMap(CodingContext& ctx, uint32_t sizeBytes, int32_t contexts);
  // Releases the state maps last to first, then the arrays in reverse order.
  ~HashedContextMap() {
    while (!stateMaps_.empty()) stateMaps_.pop_back();
  }
  HashedContextMap(const HashedContextMap&) = delete;
  HashedContextMap& operator=(const HashedContextMap&) = delete;

  void setContext(int32_t i, uint32_t cx) {
    uint32_t h = spreadContext(cx, uint32_t(i));
    slots_[i].value = h;
    bitsSinceSet_ = 0;
    slotPhase_ = 0;
    // The first bit of the byte looks up the bucket of partial byte 1: start
    // fetching it now, while the other contexts are set.
    __builtin_prefetch(table_.data() + size_t((1u + h) & bucketMask_) * 64, 1);
  }

  // Learns from the bit just coded and adds 6 inputs per context; returns the
  // number of contexts whose current history is not empty.
  int32_t mix(NeuralMixer& mixer);

  // Inspection, for tests.
  int32_t contextCount() const { return contexts_; }
  uint32_t bucketCount() const { return bucketMask_ + 1; }
  uint8_t* table() { return table_.data(); }
  uint32_t currentHistory(int32_t i) const { return slots_[i].current; }
  uint32_t slotStart(int32_t i) const { return slots_[i].start; }
  uint32_t runRecord(int32_t i) const { return slots_[i].run; }
  uint32_t contextValue(int32_t i) const { return slots_[i].value; }
  int32_t ownPartialByte() const { return partialByte_; }
  int32_t ownLastByte() const { return lastByte_; }

  // Finds or claims the slot for check value `check` in bucket `bucket`; returns
  // the offset of the slot's byte 0.  Exposed for tests of the replacement rule.
  uint32_t lookupSlot(uint32_t bucket, uint32_t check);

 private:
  // The constant tables that turn a state map entry into inputs (built once,
  // shared by every map of every session).
  struct InputTables;
  static const InputTables& inputTables();

  // Per context, side by side so the per-bit loop walks one array: the table
  // offsets of the history byte of the current bit, of the slot of the current
  // bit group and of the run record, the spread context value, the entries of
  // the context's state map and the entry it returned last (the one the next
  // bit trains; the loop keeps this reference itself instead of going through
  // AdaptiveStateMap::predict, with the same arithmetic).
  struct ContextSlot {
    uint32_t current, start, run, value;
    uint16_t* entries;
    uint16_t* last;
  };

  // The memory statistics count the per-context state as four aligned arrays
  // of uint32_t (4 * (4C + 64) bytes), the layout it once had: booked into the
  // account current at construction and returned to it at destruction.
  class SlotBooking {
   public:
    explicit SlotBooking(int64_t bytes) : account_(&MemoryAccount::current()), bytes_(bytes) {
      account_->add(bytes_);
    }
    ~SlotBooking() { account_->remove(bytes_); }
    SlotBooking(const SlotBooking&) = delete;
    SlotBooking& operator=(const SlotBooking&) = delete;

   private:
    MemoryAccount* account_;
    int64_t bytes_;
  };

  // The row of InputTables::runSign for a bit (see there).
  static uint32_t runRowAt(int32_t bits, int32_t p);

  // The steps of mixContexts for one context.
  static void updateHistory(uint8_t* hist, const uint16_t* nextDamped,
                            LaggedRandom::Cursor& random);
  template <int Phase>
  static uint32_t historyOfBit(uint8_t* t, ContextSlot& c, int32_t p, uint32_t mask);
  static void closeRunRecord(uint8_t* t, ContextSlot& c, int32_t lastByte);
  static uint32_t runInputOf(const uint8_t* t, const ContextSlot& c, const int8_t* runSign,
                             const int16_t* runStrength);
  static void historyInputs(const InputTables& tables, ContextSlot& c, uint32_t st8, int32_t ybit,
                            uint32_t runInput, int16_t* in);

  CodingContext& ctx_;
  const InputTables& tables_;
  int32_t contexts_;
  AlignedArray<uint8_t> table_;
  uint32_t bucketMask_;
  std::vector<ContextSlot> slots_;
  SlotBooking slotBooking_;
  int32_t bitsSinceSet_ = 1;
  int32_t slotPhase_ = 0;
  int32_t lastByte_ = 0;
  int32_t partialByte_ = 1;
  std::vector<AdaptiveStateMap> stateMaps_;

  static uint32_t findSlot(uint8_t* table, uint32_t bucket, uint32_t check);
  template <int Phase, bool First>
  int32_t mixContexts(int32_t y, int32_t p, int16_t* in);
};

}  // namespace vokra
