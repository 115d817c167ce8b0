// The decode loop of every entry.
#include "archive/stream/StreamReader.h"

#include <algorithm>

#include "archive/format/Trailer.h"

namespace vokra {

bool streamCutShort(const Filter& filter) {
  return filter.coder().bytesPastEnd() > ArithmeticCoder::kCompleteStreamOverread;
}

DecodedEntry decodeEntry(Filter& filter, int32_t size, EntrySink& sink) {
  Reporter& reporter = filter.reporter();
  Checksum sum;
  // One block is one progress step, so progress is told where it always was.
  constexpr int32_t kBlock = Reporter::kProgressStep;
  uint8_t block[kBlock];
  bool comparing = true;
  // The last block may be shorter: with a step of 4096, a size of 10000 gives 4096, 4096 and 1808.
  // Size 0 goes straight to complete().
  for (int32_t done = 0; done < size;) {
    reportProgress(reporter, done);
    const int32_t n = std::min(kBlock, size - done);
    size_t available = 0;
    const uint8_t* expected = comparing ? sink.expected(size_t(n), &available) : nullptr;
    comparing = expected != nullptr;
    for (int32_t i = 0; i < n; ++i) {
      const int c = filter.decode();
      // Tested before the new byte is stored, so the sink gets just the i bytes before it, and the
      // partial sum is dropped.
      if (streamCutShort(filter)) {
        sink.take(block, size_t(i));
        return {false, 0};
      }
      block[i] = uint8_t(c);
      sum.add(uint8_t(c));
      if (expected) {
        // Past the file's end -1 stands in, which equals no byte value, so a file that is too
        // short differs at its end.
        const int fileByte = size_t(i) < available ? expected[i] : -1;
        if (fileByte != c) {
          sink.differs(uint64_t(done) + uint64_t(i), fileByte, c);
          // Silences the rest of this block, as comparing does for later blocks; decoding itself
          // goes on.
          expected = nullptr;
          comparing = false;
        }
      }
    }
    sink.take(block, size_t(n));
    done += n;
  }
  sink.complete();
  return {true, sum.value()};
}

}  // namespace vokra
