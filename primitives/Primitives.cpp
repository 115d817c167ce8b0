// Memory accounting, the raw zeroed blocks, the compile-time tables and the
// random generator of the shared integer primitives.
#include "primitives/Primitives.h"

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#include <sys/mman.h>
#endif

namespace vokra {

namespace {
thread_local MemoryAccount* boundAccount = nullptr;
thread_local MemoryAccount threadAccount;
}  // namespace

MemoryAccount& MemoryAccount::current() { return boundAccount ? *boundAccount : threadAccount; }

MemoryAccount::Binding::Binding(MemoryAccount& account) : previous_(boundAccount) {
  boundAccount = &account;
}
MemoryAccount::Binding::~Binding() { boundAccount = previous_; }

void MemoryAccount::add(int64_t bytes) {
  if (limit_ > 0 && allocated_ + bytes > limit_) outOfMemory();
  allocated_ += bytes;
  if (allocated_ > peak_) peak_ = allocated_;
}

void outOfMemory() { throw OutOfMemory{}; }

// (The address sanitizer build keeps every block on the C heap, where it checks
// the bounds.)
namespace {
constexpr size_t kMappedThreshold = size_t(1) << 20;
constexpr size_t kHugePageThreshold = size_t(16) << 20;
}  // namespace

void* allocateZeroed(size_t bytes) {
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
  if (bytes >= kMappedThreshold) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#if defined(MADV_HUGEPAGE)
    if (bytes >= kHugePageThreshold) madvise(p, bytes & ~size_t(4095), MADV_HUGEPAGE);
#endif
    return p;
  }
#endif
  return std::calloc(bytes, 1);
}

void releaseZeroed(void* block, size_t bytes) {
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
  if (bytes >= kMappedThreshold) {
    munmap(block, bytes);
    return;
  }
#else
  (void)bytes;
#endif
  std::free(block);
}

constinit const detail::ProbabilityTables kProbabilityTables = detail::buildProbabilityTables();

LaggedRandom::LaggedRandom() : words_(64) {
  words_[0] = 123456789u;
  words_[1] = 987654321u;
  for (int k = 2; k < 64; ++k) words_[k] = words_[k - 1] * 11u + ((words_[k - 2] * 23u) >> 4);
}

}  // namespace vokra
