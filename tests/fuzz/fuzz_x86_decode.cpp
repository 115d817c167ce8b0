// Fuzz harness: the x86 call-address transform.  Bit 0 of the first byte
// chooses the mode:
//   0: decode an arbitrary stream.  Bytes 1-2 give the entry size n (what the
//      archive header says, up to 65535), the rest is the encoded stream, whose
//      own size and transform-length fields may lie.  decode is called n times,
//      as extraction does; it must not crash and must take no more than the
//      stream's header and the entry's bytes plus its look-ahead.
//   1: round trip: the rest is a file; it is encoded and decoded back, and must
//      come back exactly, taking exactly n + 8 encoded bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Platform.h"
#include "cli/StartUp.h"
#include "platform/ScratchBuffer.h"
#include "transforms/x86/X86Filter.h"

using namespace vokra;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  startUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > (1 << 18)) return 0;
  if ((data[0] & 1) == 0) {
    int32_t n = int32_t(data[1]) << 8 | data[2];
    MemorySource stream(std::span(data + 3, size - 3));
    X86Filter filter(FilterSetup{nullptr, nullptr, "fuzz", -1, &stream});
    for (int32_t i = 0; i < n; ++i) filter.decode();
    if (filter.bytesConsumed() > int64_t(n) + 8 + 5) std::abort();
    return 0;
  }

  std::vector<uint8_t> file(data + 1, data + size);
  MemorySource in(file);
  ScratchBuffer encoded(ScratchBuffer::kMemoryOnly);
  X86Filter filter(FilterSetup{nullptr, nullptr, "fuzz", -1, &encoded.source()});
  filter.encode(in, int32_t(file.size()), encoded.sink());
  encoded.source();
  for (size_t i = 0; i < file.size(); ++i)
    if (filter.decode() != file[i]) std::abort();
  if (!file.empty() && filter.bytesConsumed() != int32_t(file.size()) + 8) std::abort();
  return 0;
}
