// The dictionary words of the current text, numbered from 1 in load order, with
// a hash index of 2^21 slots probed at three places per word.  Code number i − 1
// stands for word i.  Only the slots that hold a word take memory: the index
// and the per-word tables grow with the words entered, so a dictionary of
// 81,000 words costs about 3 MB while a text is transformed instead of 11 MB.
#pragma once

#include <cstdint>
#include <vector>

namespace vokra {

constexpr uint32_t kWordHashSlots = 1u << 21;
constexpr int32_t kMaxWordLength = 255;

// h = h * 23 + byte over the bytes (32-bit wrap-around), masked to 21 bits.
uint32_t wordHash(const uint8_t* word, int32_t n);

class WordTable {
 public:
  // Allocates the per-index tables for entries indices 0..entries-1, clears the
  // hash index and empties the table.  codeCount bounds what the lookups return.
  void allocate(int32_t entries, int32_t codeCount);
  // Frees every table; wordCount becomes 0.
  void release();

  // Stores a word at the next free index and enters it into the hash index when
  // it is at least 3 bytes long, not a duplicate and finds a free slot; otherwise
  // the index is reused by the next word.  Words longer than 255 bytes are
  // dropped.  Returns false once the table is full (next free index beyond
  // codeCount), so that loading stops.
  bool add(const uint8_t* word, int32_t n);
  bool full() const { return nextIndex_ > codeCount_; }

  int32_t find(const uint8_t* word, int32_t n) const;
  int32_t findLongestPrefix(const uint8_t* word, int32_t n, int32_t minLength) const;
  int32_t findLongestSuffix(const uint8_t* word, int32_t n, int32_t minLength) const;

  // Word i (1..wordCount).
  const uint8_t* word(int32_t i) const { return store_.data() + offset_[i]; }
  int32_t length(int32_t i) const { return length_[i]; }

  int32_t wordCount = 0;

 private:
  bool equal(uint32_t index, const uint8_t* word, int32_t n) const;

  // The occupied slots of the hash index, as an open-addressing table of cells
  // (slot + 1) << 32 | index, empty cells 0, at most three quarters full.
  class SlotIndex {
   public:
    void clear();
    void release();
    uint32_t get(uint32_t slot) const;        // 0 for an empty slot
    void set(uint32_t slot, uint32_t index);  // the slot must be empty

   private:
    uint32_t cellOf(uint32_t slot) const;  // the cell holding slot, or the empty one where it goes
    std::vector<uint64_t> cells_;
    uint32_t used_ = 0;
  };

  SlotIndex slots_;
  int32_t capacity_ = 0;  // indices 0..capacity_-1 may be used
  std::vector<uint8_t> store_;
  std::vector<uint32_t> offset_;
  std::vector<uint8_t> length_;
  int32_t nextIndex_ = 1;
  int32_t codeCount_ = 0;
};

}  // namespace vokra
