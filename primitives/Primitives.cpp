// Tables and start-up of the shared integer primitives.
#include "primitives/Primitives.h"

#include <cstdio>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#include <sys/mman.h>
#endif

namespace vokra {

int64_t allocatedBytes = 0;
int64_t peakAllocatedBytes = 0;

void outOfMemory() {
  std::fputs("Out of memory\n", stderr);
  std::exit(1);
}

void accountAllocation(int64_t bytes) {
  allocatedBytes += bytes;
  if (allocatedBytes > peakAllocatedBytes) peakAllocatedBytes = allocatedBytes;
}

void accountRelease(int64_t bytes) { allocatedBytes -= bytes; }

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

// The logistic curve at the stretch points (k - 16) * 128, k = 0..32.
const int32_t kLogisticTable[33] = {
    1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,
    310,  488,  747,  1101, 1546, 2047, 2549, 2994, 3348, 3607, 3785,
    3901, 3975, 4022, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};

int16_t* logitTable = nullptr;
uint8_t* scaledLogTable = nullptr;
LaggedRandom* laggedRandom = nullptr;

LaggedRandom::LaggedRandom() : words_(64) {
  words_[0] = 123456789u;
  words_[1] = 987654321u;
  for (int k = 2; k < 64; ++k)
    words_[k] = words_[k - 1] * 11u + ((words_[k - 2] * 23u) >> 4);
}

namespace {

AlignedArray<uint8_t>* scaledLogStore = nullptr;
AlignedArray<int16_t>* logitStore = nullptr;

void releaseLogit() {
  delete logitStore;
  logitStore = nullptr;
  logitTable = nullptr;
}
void releaseScaledLog() {
  delete scaledLogStore;
  scaledLogStore = nullptr;
  scaledLogTable = nullptr;
}
void releaseRandom() {
  delete laggedRandom;
  laggedRandom = nullptr;
}

}  // namespace

void resetLaggedRandom() {
  delete laggedRandom;
  laggedRandom = new LaggedRandom();
}

void initPrimitives() {
  if (logitTable) return;
  // Created in this order and released in the reverse order at exit.
  laggedRandom = new LaggedRandom();
  std::atexit(releaseRandom);

  scaledLogStore = new AlignedArray<uint8_t>(65536);
  std::atexit(releaseScaledLog);
  AlignedArray<uint8_t>& sl = *scaledLogStore;
  sl[0] = sl[1] = 0;
  uint32_t acc = 14155776u;
  for (uint32_t i = 2; i < 65536; ++i) {
    acc += 774541002u / (2 * i - 1);
    sl[i] = uint8_t(acc >> 24);
  }
  scaledLogTable = sl.data();

  logitStore = new AlignedArray<int16_t>(4096);
  std::atexit(releaseLogit);
  AlignedArray<int16_t>& lt = *logitStore;
  int32_t pi = 0;
  for (int32_t x = -2047; x <= 2047; ++x) {
    int32_t v = logistic(x);
    for (int32_t j = pi; j <= v; ++j) lt[j] = int16_t(x);
    pi = v + 1;
  }
  lt[4095] = 2047;
  logitTable = lt.data();
}

}  // namespace vokra
