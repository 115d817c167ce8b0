// The x86 call-address transform: encoder (two passes over the input, one 64 KiB
// block in memory) and the byte-at-a-time decoder.
#include "transforms/x86/X86Filter.h"

#include <cerrno>

#include "primitives/Primitives.h"

namespace vokra {

namespace {

constexpr int32_t kBlockSize = 65536;

// Keeps the low 25 bits of v and copies bit 24 into bits 25..31.
inline uint32_t signExtend25(uint32_t v) {
  v &= 0x01FFFFFFu;
  if (v & 0x01000000u) v |= 0xFE000000u;
  return v;
}

inline bool isCallOrJump(uint8_t c) { return c == 0xE8 || c == 0xE9; }
inline bool isSignByte(uint8_t c) { return c == 0x00 || c == 0xFF; }

void putBigEndian32(uint32_t v, std::FILE* out) {
  for (int shift = 24; shift >= 0; shift -= 8)
    if (std::putc(int((v >> shift) & 255), out) == EOF) temporaryWriteFailed(errno);
}

// Position of the first JFIF signature (APP0 marker of length 16 followed by
// "JFIF") minus 1: nothing from the signature on is transformed.  n when there
// is none.  Reads the input from its current position; an input that ends
// early is the filter's failure.
int32_t findTransformLength(const Filter& filter, std::FILE* input, int32_t n) {
  uint64_t last8 = 0;
  for (int32_t k = 0; k < n; ++k) {
    int c = std::getc(input);
    if (c == EOF) filter.inputEndedEarly(input, k, n);
    last8 = (last8 << 8) | uint64_t(c);
    if (k >= 7 && last8 == 0xFFE000104A464946ull) return k - 8;
  }
  return n;
}

}  // namespace

void X86Filter::encode(std::FILE* input, int32_t length) {
  AlignedArray<uint8_t> block(kBlockSize);
  uint8_t* buf = block.data();
  const int32_t n = length > 0 ? length : 0;

  putBigEndian32(uint32_t(n), stream);
  const int32_t t = findTransformLength(*this, input, n);
  putBigEndian32(uint32_t(t), stream);
  std::rewind(input);

  for (int32_t b = 0; b < n; b += kBlockSize) {
    // Only the first n bytes are transformed and written, even if the file has
    // grown since it was measured.
    const int32_t m = n - b < kBlockSize ? n - b : kBlockSize;
    const int32_t got = int32_t(std::fread(buf, 1, size_t(m), input));
    if (got < m) inputEndedEarly(input, b + got, n);
    // Backwards, one position at a time: a displacement may overlap an
    // instruction already handled; the decoder undoes them going forwards.
    for (int32_t i = m - 1; i >= 4; --i) {
      if (!isCallOrJump(buf[i - 4]) || !isSignByte(buf[i])) continue;
      if (b + i + 1 >= t) continue;
      uint32_t a = uint32_t(buf[i - 3]) | uint32_t(buf[i - 2]) << 8 | uint32_t(buf[i - 1]) << 16 |
                   uint32_t(buf[i]) << 24;
      a = signExtend25(a + uint32_t(b) + uint32_t(i) + 1u);
      buf[i - 3] = uint8_t(a);
      buf[i - 2] = uint8_t(a >> 8);
      buf[i - 1] = uint8_t(a >> 16);
      buf[i] = uint8_t(a >> 24);
    }
    if (std::fwrite(buf, 1, size_t(m), stream) != size_t(m)) temporaryWriteFailed(errno);
  }
}

int X86Filter::decode() {
  while (readPosition < -4) {
    dataSize = int32_t(uint32_t(dataSize) * 256u + uint32_t(nextEncodedByte()));
    ++readPosition;
  }
  while (readPosition < 0) {
    transformLength = int32_t(uint32_t(transformLength) * 256u + uint32_t(nextEncodedByte()));
    ++readPosition;
  }
  while (queueCount < 5 && readPosition < dataSize) {
    for (int j = 4; j > 0; --j) queue[j] = queue[j - 1];
    queue[0] = uint8_t(nextEncodedByte());
    ++queueCount;
    ++readPosition;
  }
  // The oldest byte sits at data position readPosition - 5 with its four
  // successors behind it: undo the encoder's decision for that position.
  if (queueCount == 5 && isCallOrJump(queue[4]) && isSignByte(queue[0]) &&
      ((readPosition - 1) >> 16) == ((readPosition - 5) >> 16) && readPosition < transformLength) {
    uint32_t a = uint32_t(queue[3]) | uint32_t(queue[2]) << 8 | uint32_t(queue[1]) << 16 |
                 uint32_t(queue[0]) << 24;
    a = signExtend25(a - uint32_t(readPosition));
    queue[3] = uint8_t(a);
    queue[2] = uint8_t(a >> 8);
    queue[1] = uint8_t(a >> 16);
    queue[0] = (a & 0x80000000u) ? 0xFF : 0x00;
  }
  // A damaged header can claim fewer data bytes than the caller asks for; with
  // nothing left to return, answer 0 instead of reading outside the queue.
  if (queueCount == 0) return 0;
  --queueCount;
  return queue[queueCount];
}

}  // namespace vokra
