// Shared integer primitives of the predictor: the logistic/logit pair that converts
// between 12-bit probabilities and the stretched domain, the 16*log2 table, the two
// context hashes, the lagged random generator, and AlignedArray with the global
// memory accounting reported when the program exits.
//
// Everything here is part of the compressed format: compressor and decompressor
// must compute the same value at every call, so all arithmetic is fixed-width
// integer arithmetic with explicit wrap-around.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace vokra {

// ---- memory accounting -------------------------------------------------------
// 64-bit so that the tables of level 9 (more than 2 GiB together) are counted exactly.
extern int64_t allocatedBytes;
extern int64_t peakAllocatedBytes;

// Prints "Out of memory\n" on standard error and exits with status 1 (the exit
// report still prints).
[[noreturn]] void outOfMemory();

// Adds or removes a block from the memory statistics.
void accountAllocation(int64_t bytes);
void accountRelease(int64_t bytes);

// Zero-filled raw memory for AlignedArray.  Blocks of 1 MiB and more are mapped
// from the kernel directly: always fresh zero pages, touched only where used, so
// a large table costs neither a memset nor resident memory it never uses (the C
// heap may hand out reused memory that calloc must clear).  Blocks of 16 MiB and
// more are also offered transparent huge pages: the big hashed tables are read at
// random, and 4 KiB pages cost a TLB miss and, on first touch, a page fault
// almost every time.  Returns nullptr when the memory is not available.
void* allocateZeroed(size_t bytes);
void releaseZeroed(void* block, size_t bytes);

// A zero-filled block whose data starts at the first 64-byte boundary strictly
// after the block start.  Accounted as count * sizeof(T) + 64 bytes.
template <typename T>
class AlignedArray {
 public:
  AlignedArray() = default;
  explicit AlignedArray(int32_t count) { allocate(count); }
  ~AlignedArray() { release(); }
  AlignedArray(const AlignedArray&) = delete;
  AlignedArray& operator=(const AlignedArray&) = delete;
  AlignedArray(AlignedArray&& o) noexcept { swap(o); }
  AlignedArray& operator=(AlignedArray&& o) noexcept {
    if (this != &o) {
      release();
      swap(o);
    }
    return *this;
  }

  void allocate(int32_t count) {
    release();
    int64_t bytes = int64_t(count) * int64_t(sizeof(T)) + 64;
    accountAllocation(bytes);
    raw_ = static_cast<unsigned char*>(allocateZeroed(size_t(bytes)));
    if (!raw_) outOfMemory();
    count_ = count;
    bytes_ = bytes;
    uintptr_t start = reinterpret_cast<uintptr_t>(raw_);
    data_ = reinterpret_cast<T*>((start + 64) & ~uintptr_t(63));
  }

  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  int32_t size() const { return count_; }
  int64_t accountedBytes() const { return bytes_; }
  // Offset of the data from the start of the block (always 1..64).
  size_t alignmentOffset() const {
    return size_t(reinterpret_cast<unsigned char*>(data_) - raw_);
  }

 private:
  void release() {
    if (raw_) {
      releaseZeroed(raw_, size_t(bytes_));
      accountRelease(bytes_);
    }
    raw_ = nullptr;
    data_ = nullptr;
    count_ = 0;
    bytes_ = 0;
  }
  void swap(AlignedArray& o) noexcept {
    std::swap(count_, o.count_);
    std::swap(raw_, o.raw_);
    std::swap(data_, o.data_);
    std::swap(bytes_, o.bytes_);
  }

  int32_t count_ = 0;
  unsigned char* raw_ = nullptr;
  T* data_ = nullptr;
  int64_t bytes_ = 0;
};

// ---- probability domain --------------------------------------------------------
extern const int32_t kLogisticTable[33];

// 12-bit probability of the stretched value d (clamped outside -2047..2047).
inline int32_t logistic(int32_t d) {
  if (d > 2047) return 4095;
  if (d < -2047) return 0;
  int32_t w = d & 127;
  int32_t i = (d >> 7) + 16;
  return (kLogisticTable[i] * (128 - w) + kLogisticTable[i + 1] * w + 64) >> 7;
}

// Tables built by initPrimitives(); callers index them directly.
extern int16_t* logitTable;      // 4096 entries
extern uint8_t* scaledLogTable;  // 65536 entries

inline int32_t logit(int32_t p) { return logitTable[p]; }
inline int32_t scaledLog(int32_t x) { return scaledLogTable[x]; }

// ---- hashes ---------------------------------------------------------------------
inline uint32_t contextHash(uint32_t a, uint32_t b, uint32_t c = 0xFFFFFFFFu,
                            uint32_t d = 0xFFFFFFFFu, uint32_t e = 0xFFFFFFFFu) {
  uint32_t h = a * 200002979u + b * 30005491u + c * 50004239u + d * 70004807u +
               e * 110002499u;
  return h ^ (h >> 9) ^ (a >> 2) ^ (b >> 3) ^ (c >> 4) ^ (d >> 5) ^ (e >> 6);
}

inline uint32_t spreadContext(uint32_t cx, uint32_t i) {
  uint32_t v = cx * 987654323u + i;
  v = (v << 16) | (v >> 16);
  return v * 123456791u + i;
}

// ---- lagged random generator ----------------------------------------------------
// One sequence for the whole program, advanced only by the bit-history update of
// the hashed context maps.
class LaggedRandom {
 public:
  LaggedRandom();
  uint32_t next() {
    ++step_;
    uint32_t j = step_;
    words_[j & 63] = words_[(j - 24) & 63] ^ words_[(j - 55) & 63];
    return words_[j & 63];
  }
  uint32_t word(int k) const { return words_[k]; }

 private:
  AlignedArray<uint32_t> words_;
  uint32_t step_ = 0;
};

extern LaggedRandom* laggedRandom;

// Start-up: builds the generator and the two tables in the documented order and
// registers their release at exit.  Safe to call more than once.
void initPrimitives();

// Reseeds the generator (for tests and tools that code independent streams).
void resetLaggedRandom();

}  // namespace vokra
