// Shared integer primitives of the predictor: the logistic/logit pair that converts
// between 12-bit probabilities and the stretched domain, the 16*log2 table, the two
// context hashes, the lagged random generator, and AlignedArray with the per-session
// memory accounting.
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
// The memory of one coding session: every AlignedArray books its block into the
// account bound to the allocating thread (a session binds its own account while
// it works) and returns it to the same account when it is freed.  64-bit so that
// the tables of level 9 (more than 2 GiB together) are counted exactly.
class MemoryAccount {
 public:
  MemoryAccount() = default;
  MemoryAccount(const MemoryAccount&) = delete;
  MemoryAccount& operator=(const MemoryAccount&) = delete;

  int64_t allocated() const { return allocated_; }
  int64_t peak() const { return peak_; }
  // Blocks that would take the total beyond limit bytes fail as out of memory
  // (0: no limit).
  void setLimit(int64_t limit) { limit_ = limit; }
  int64_t limit() const { return limit_; }

  // Adds a block (throws OutOfMemory past the limit) or removes one.
  void add(int64_t bytes);
  void remove(int64_t bytes) { allocated_ -= bytes; }

  // The account of the calling thread: the one bound last, else a per-thread
  // account of its own.
  static MemoryAccount& current();

  // Binds an account to the calling thread for the binding's lifetime.
  class Binding {
   public:
    explicit Binding(MemoryAccount& account);
    ~Binding();
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

   private:
    MemoryAccount* previous_;
  };

 private:
  int64_t allocated_ = 0;
  int64_t peak_ = 0;
  int64_t limit_ = 0;
};

// Thrown when a table cannot be had (the system refused it, or the account's
// limit forbids it); the session turns it into its "Out of memory" result.
struct OutOfMemory {};
[[noreturn]] void outOfMemory();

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
    MemoryAccount& account = MemoryAccount::current();
    account.add(bytes);
    raw_ = static_cast<unsigned char*>(allocateZeroed(size_t(bytes)));
    if (!raw_) {
      account.remove(bytes);
      outOfMemory();
    }
    account_ = &account;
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
  // Offset of the data from the start of the block (always 1..64).
  size_t alignmentOffset() const { return size_t(reinterpret_cast<unsigned char*>(data_) - raw_); }

 private:
  void release() {
    if (raw_) {
      releaseZeroed(raw_, size_t(bytes_));
      account_->remove(bytes_);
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
    std::swap(account_, o.account_);
  }

  int32_t count_ = 0;
  unsigned char* raw_ = nullptr;
  T* data_ = nullptr;
  int64_t bytes_ = 0;
  MemoryAccount* account_ = nullptr;
};

// ---- probability domain --------------------------------------------------------
// The logistic curve at the stretch points (k - 16) * 128, k = 0..32.
inline constexpr int32_t kLogisticTable[33] = {1,    2,    3,    6,    10,   16,   27,   45,   73,
                                               120,  194,  310,  488,  747,  1101, 1546, 2047, 2549,
                                               2994, 3348, 3607, 3785, 3901, 3975, 4022, 4050, 4068,
                                               4079, 4085, 4089, 4092, 4093, 4094};

// 12-bit probability of the stretched value d (clamped outside -2047..2047).
constexpr int32_t logistic(int32_t d) {
  if (d > 2047) return 4095;
  if (d < -2047) return 0;
  int32_t w = d & 127;
  int32_t i = (d >> 7) + 16;
  return (kLogisticTable[i] * (128 - w) + kLogisticTable[i + 1] * w + 64) >> 7;
}

// The logit table (4096 entries, the inverse of logistic) and the 16*log2 table
// (65536 entries), computed at compile time: read-only, shared by every session.
namespace detail {
struct ProbabilityTables {
  alignas(64) int16_t logit[4096];
  alignas(64) uint8_t scaledLog[65536];
};
constexpr ProbabilityTables buildProbabilityTables() {
  ProbabilityTables t{};
  t.scaledLog[0] = t.scaledLog[1] = 0;
  uint32_t acc = 14155776u;
  for (uint32_t i = 2; i < 65536; ++i) {
    acc += 774541002u / (2 * i - 1);
    t.scaledLog[i] = uint8_t(acc >> 24);
  }
  int32_t pi = 0;
  for (int32_t x = -2047; x <= 2047; ++x) {
    int32_t v = logistic(x);
    for (int32_t j = pi; j <= v; ++j) t.logit[j] = int16_t(x);
    pi = v + 1;
  }
  t.logit[4095] = 2047;
  return t;
}
}  // namespace detail
extern const detail::ProbabilityTables kProbabilityTables;

inline const int16_t* const logitTable = kProbabilityTables.logit;
inline const uint8_t* const scaledLogTable = kProbabilityTables.scaledLog;

inline int32_t logit(int32_t p) { return kProbabilityTables.logit[p]; }
inline int32_t scaledLog(int32_t x) { return kProbabilityTables.scaledLog[x]; }

// What the two tables count for in a session's memory: each session books them,
// as if it had built its own copy (64 bytes of alignment each, like an AlignedArray).
constexpr int64_t kProbabilityTableBytes = (4096 * 2 + 64) + (65536 + 64);

// ---- hashes ---------------------------------------------------------------------
inline uint32_t contextHash(uint32_t a, uint32_t b, uint32_t c = 0xFFFFFFFFu,
                            uint32_t d = 0xFFFFFFFFu, uint32_t e = 0xFFFFFFFFu) {
  uint32_t h = a * 200002979u + b * 30005491u + c * 50004239u + d * 70004807u + e * 110002499u;
  return h ^ (h >> 9) ^ (a >> 2) ^ (b >> 3) ^ (c >> 4) ^ (d >> 5) ^ (e >> 6);
}

inline uint32_t spreadContext(uint32_t cx, uint32_t i) {
  uint32_t v = cx * 987654323u + i;
  v = (v << 16) | (v >> 16);
  return v * 123456791u + i;
}

// ---- lagged random generator ----------------------------------------------------
// One sequence per coding session, advanced only by the bit-history update of the
// hashed context maps.
class LaggedRandom {
 public:
  LaggedRandom();
  uint32_t next() {
    ++step_;
    uint32_t j = step_;
    words_[j & 63] = words_[(j - 24) & 63] ^ words_[(j - 55) & 63];
    return words_[j & 63];
  }
  // The damping draw without a branch: writes the next word whether or not it is
  // taken (its slot is one no later step reads before writing it again, and the
  // value written is the one the next taken step writes) and advances the
  // sequence only when `taken`; returns the word.  Equivalent to next() when
  // taken and to no call otherwise.
  uint32_t nextIf(bool taken);
  uint32_t word(int k) const { return words_[k]; }

  // The sequence in a loop's locals: nextIf on a copy of the step that the
  // compiler can keep in a register across the loop's byte stores (which may
  // alias any member), written back when the cursor ends.  The sequence itself
  // must not be used while a cursor on it lives.
  class Cursor {
   public:
    explicit Cursor(LaggedRandom& random)
        : owner_(random), words_(random.words_.data()), step_(random.step_) {}
    ~Cursor() { owner_.step_ = step_; }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    uint32_t nextIf(bool taken) {
      const uint32_t j = step_ + 1u;
      const uint32_t w = words_[(j - 24) & 63] ^ words_[(j - 55) & 63];
      words_[j & 63] = w;
      step_ += uint32_t(taken);
      return w;
    }

   private:
    LaggedRandom& owner_;
    uint32_t* const words_;
    uint32_t step_;
  };

 private:
  AlignedArray<uint32_t> words_;
  uint32_t step_ = 0;
};

inline uint32_t LaggedRandom::nextIf(bool taken) { return Cursor(*this).nextIf(taken); }

}  // namespace vokra
