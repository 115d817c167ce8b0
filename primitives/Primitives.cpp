// Memory accounting, the raw zeroed blocks, the compile-time tables and the
// random generator of the shared integer primitives.
#include "primitives/Primitives.h"

#include <cstdint>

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
// Blocks of a huge page or more are placed on a huge-page boundary and may be
// backed by huge pages: the models read their tables at random, and with small
// pages nearly every read of a table of a few megabytes misses the address
// translation cache.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kSmallPage = 4096;

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// A mapping of `bytes` (rounded up to small pages) starting on a huge-page
// boundary: a larger mapping with the excess at both ends returned.
void* mapOnHugePageBoundary(size_t bytes) {
  const size_t used = (bytes + kSmallPage - 1) & ~(kSmallPage - 1);
  const size_t span = used + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t first = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t start = (first + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  const size_t head = size_t(start - first);
  if (head) munmap(raw, head);
  const size_t tail = span - head - used;
  if (tail) munmap(reinterpret_cast<void*>(start + used), tail);
  void* p = reinterpret_cast<void*>(start);
#if defined(MADV_HUGEPAGE)
  madvise(p, used, MADV_HUGEPAGE);
#endif
  return p;
}
#endif
}  // namespace

void* allocateZeroed(size_t bytes) {
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
  if (bytes >= kHugePage) return mapOnHugePageBoundary(bytes);
  if (bytes >= kMappedThreshold) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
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
