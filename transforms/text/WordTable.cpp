// Dictionary word storage and the three hash lookups.
#include "transforms/text/WordTable.h"

#include <cstring>

namespace vokra {

// Keeps dictionary words end to end in one byte store and finds them by hash. Each word gets an
// index, counted from 1 in order of entry, that leads to its offset and length. add and find try
// the same three hash slots in the same order, and SlotIndex maps the occupied slots to word
// indexes. allocate must run before words are added.
uint32_t wordHash(const uint8_t* word, int32_t n) {
  uint32_t h = 0;
  for (int32_t i = 0; i < n; ++i) h = h * 23u + word[i];
  return h & (kWordHashSlots - 1);
}

namespace {
// The step grows with the word length: h = 100 and n = 5 give 100, 285 and 6945 before masking.
inline uint32_t probe(uint32_t h, int32_t n, int which) {
  static const uint32_t step[3] = {0, 37, 1369};
  return (h + step[which] * uint32_t(n)) & (kWordHashSlots - 1);
}
}  // namespace

void WordTable::SlotIndex::clear() {
  cells_.assign(1024, 0);
  used_ = 0;
}

void WordTable::SlotIndex::release() {
  std::vector<uint64_t>().swap(cells_);
  used_ = 0;
}

// Linear probing that ends only at the slot's own cell or a free one, so the table must never be
// full. The mask needs a power-of-two size.
uint32_t WordTable::SlotIndex::cellOf(uint32_t slot) const {
  const uint32_t mask = uint32_t(cells_.size() - 1);
  // Adding 1 keeps the key of slot 0 distinct from a free cell, which is 0.
  const uint64_t key = uint64_t(slot + 1) << 32;
  // The top bits of a multiplicative hash of the slot.
  uint32_t c = uint32_t((uint64_t(slot * 0x9E3779B1u) * (mask + 1u)) >> 32);
  while (cells_[c] != 0 && (cells_[c] & 0xFFFFFFFF00000000u) != key) c = (c + 1) & mask;
  return c;
}

uint32_t WordTable::SlotIndex::get(uint32_t slot) const {
  if (cells_.empty()) return 0;
  return uint32_t(cells_[cellOf(slot)]);
}

// Meant for a slot not yet held, since used_ rises on every call; add checks this with get first.
void WordTable::SlotIndex::set(uint32_t slot, uint32_t index) {
  // Keeps at most three quarters of the cells in use: with 1024 cells, the 769th entry doubles the
  // table.
  if (4 * (uint64_t(used_) + 1) > 3 * uint64_t(cells_.size())) {
    std::vector<uint64_t> old(2 * cells_.size(), 0);
    old.swap(cells_);
    for (uint64_t cell : old)
      if (cell != 0) cells_[cellOf(uint32_t(cell >> 32) - 1)] = cell;
  }
  cells_[cellOf(slot)] = uint64_t(slot + 1) << 32 | index;
  ++used_;
}

// Index 0 counts towards entries, so at most entries - 1 words fit.
void WordTable::allocate(int32_t entries, int32_t codeCount) {
  slots_.clear();
  capacity_ = entries > 0 ? entries : 1;
  offset_.assign(1, 0);  // index 0 stands for no word
  length_.assign(1, 0);
  store_.clear();
  nextIndex_ = 1;
  codeCount_ = codeCount;
  wordCount = 0;
}

void WordTable::release() {
  slots_.release();
  capacity_ = 0;
  std::vector<uint8_t>().swap(store_);
  std::vector<uint32_t>().swap(offset_);
  std::vector<uint8_t>().swap(length_);
  nextIndex_ = 1;
  codeCount_ = 0;
  wordCount = 0;
}

bool WordTable::equal(uint32_t index, const uint8_t* word, int32_t n) const {
  return length_[index] == n && std::memcmp(store_.data() + offset_[index], word, size_t(n)) == 0;
}

bool WordTable::add(const uint8_t* word, int32_t n) {
  if (full() || nextIndex_ >= capacity_) return false;
  if (n > kMaxWordLength) return true;  // does not fit the length byte
  // The word is stored at the next free index; a word that is not entered is
  // overwritten by the next one.
  const uint32_t index = uint32_t(nextIndex_);
  if (offset_.size() <= index) {
    offset_.push_back(0);
    length_.push_back(0);
  }
  offset_[index] = uint32_t(store_.size());
  length_[index] = uint8_t(n);
  store_.insert(store_.end(), word, word + n);
  const uint32_t h = wordHash(word, n);
  for (int p = 0; p < 3; ++p) {
    uint32_t s = probe(h, n, p);
    uint32_t held = slots_.get(s);
    if (held == 0) {
      // A word of one or two bytes is never entered; on meeting a free slot its bytes are dropped
      // again.
      if (n >= 3) {
        slots_.set(s, index);
        ++nextIndex_;
        wordCount = nextIndex_ - 1;
        break;
      }
      store_.resize(offset_[index]);
      return !full();
    }
    if (equal(held, word, n)) break;  // duplicate: keeps its first index
  }
  // The index did not advance: the word was a duplicate, or other words held all three slots.
  if (nextIndex_ == int32_t(index)) store_.resize(offset_[index]);
  return !full();
}

// A word whose index is not below codeCount_ counts as not found, as no code number is available
// for it.
int32_t WordTable::find(const uint8_t* word, int32_t n) const {
  if (n <= 0 || n > kMaxWordLength) return 0;
  const uint32_t h = wordHash(word, n);
  for (int p = 0; p < 3; ++p) {
    uint32_t held = slots_.get(probe(h, n, p));
    if (held != 0 && equal(held, word, n) && int32_t(held) < codeCount_) return int32_t(held);
  }
  return 0;
}

// Tries lengths m to n - 1, never the whole word; the last hit is the longest. With n = 7 and m =
// 4 these are 4, 5 and 6.
int32_t WordTable::findLongestPrefix(const uint8_t* word, int32_t n, int32_t m) const {
  int32_t best = 0;
  for (int32_t i = m; i < n; ++i) {
    int32_t f = find(word, i);
    if (f) best = f;
  }
  return best;
}

// Goes from long to short, so the first hit is the longest; with n = 7, length 4 starts at byte 3.
int32_t WordTable::findLongestSuffix(const uint8_t* word, int32_t n, int32_t m) const {
  for (int32_t i = n - 1; i >= m; --i) {
    int32_t f = find(word + (n - i), i);
    if (f) return f;
  }
  return 0;
}

}  // namespace vokra
