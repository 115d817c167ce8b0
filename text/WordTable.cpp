// Dictionary word storage and the three hash lookups.
#include "text/WordTable.h"

#include <cstring>

namespace vokra {

// Stores dictionary words back to back in one byte array and finds them through a hash table with
// three probes per word. A slot holds a word's index, counted from 1 in order of entry, and 0
// means free. allocate must come before add; after release, find reports every word as absent. The
// prefix and suffix searches are repeated calls of find.
uint32_t wordHash(const uint8_t* word, int32_t n) {
  uint32_t h = 0;
  for (int32_t i = 0; i < n; ++i) h = h * 23u + word[i];
  return h & (kWordHashSlots - 1);
}

namespace {
// The step depends on the word length: a 5-byte word tries h, h + 185 and h + 6845, wrapped to the
// table size.
inline uint32_t probe(uint32_t h, int32_t n, int which) {
  static const uint32_t step[3] = {0, 37, 1369};
  return (h + step[which] * uint32_t(n)) & (kWordHashSlots - 1);
}
}  // namespace

void WordTable::allocate(int32_t entries, int32_t codeCount) {
  slots_.assign(kWordHashSlots, 0);
  offset_.assign(size_t(entries > 0 ? entries : 1), 0);
  length_.assign(offset_.size(), 0);
  store_.clear();
  nextIndex_ = 1;
  codeCount_ = codeCount;
  wordCount = 0;
}

void WordTable::release() {
  // Swapping with an empty vector gives the memory back, which clear() need not do.
  std::vector<uint32_t>().swap(slots_);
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
  if (full() || size_t(nextIndex_) >= offset_.size()) return false;
  if (n > kMaxWordLength) return true;  // does not fit the length byte
  // The word is stored at the next free index; a word that is not entered is
  // overwritten by the next one.
  const uint32_t index = uint32_t(nextIndex_);
  offset_[index] = uint32_t(store_.size());
  length_[index] = uint8_t(n);
  store_.insert(store_.end(), word, word + n);
  const uint32_t h = wordHash(word, n);
  for (int p = 0; p < 3; ++p) {
    uint32_t s = probe(h, n, p);
    uint32_t held = slots_[s];
    if (held == 0) {
      // One- and two-byte words are not entered.
      if (n >= 3) {
        slots_[s] = index;
        ++nextIndex_;
        wordCount = nextIndex_ - 1;
        break;
      }
      store_.resize(offset_[index]);
      return !full();
    }
    if (equal(held, word, n)) break;  // duplicate: keeps its first index
  }
  // An unchanged nextIndex_ means a duplicate or three slots taken by other words; the bytes just
  // appended are removed again.
  if (nextIndex_ == int32_t(index)) store_.resize(offset_[index]);
  return !full();
}

int32_t WordTable::find(const uint8_t* word, int32_t n) const {
  if (slots_.empty() || n <= 0 || n > kMaxWordLength) return 0;
  const uint32_t h = wordHash(word, n);
  for (int p = 0; p < 3; ++p) {
    uint32_t held = slots_[probe(h, n, p)];
    // Indices from codeCount_ on have no code word, so such a word counts as absent.
    if (held != 0 && equal(held, word, n) && int32_t(held) < codeCount_) return int32_t(held);
  }
  return 0;
}

int32_t WordTable::findLongestPrefix(const uint8_t* word, int32_t n, int32_t m) const {
  int32_t best = 0;
  // Lengths run upward from m, so the last hit is the longest; the whole word, length n, is not
  // tried.
  for (int32_t i = m; i < n; ++i) {
    int32_t f = find(word, i);
    if (f) best = f;
  }
  return best;
}

int32_t WordTable::findLongestSuffix(const uint8_t* word, int32_t n, int32_t m) const {
  for (int32_t i = n - 1; i >= m; --i) {
    int32_t f = find(word + (n - i), i);
    if (f) return f;
  }
  return 0;
}

}  // namespace vokra
