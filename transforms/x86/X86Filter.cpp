// The x86 call-address transform: encoder (two passes over the input, one 64 KiB
// block in memory) and the byte-at-a-time decoder.
#include "transforms/x86/X86Filter.h"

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

void putBigEndian32(uint32_t v, ByteSink& out) {
  for (int shift = 24; shift >= 0; shift -= 8) out.put(int((v >> shift) & 255));
}

// Position of the first JFIF signature (APP0 marker of length 16 followed by
// "JFIF") minus 1: nothing from the signature on is transformed.  n when there
// is none.  Reads the input from its current position; an input that ends
// early is the filter's failure.
int32_t findTransformLength(const Filter& filter, ByteSource& input, int32_t n) {
  uint64_t last8 = 0;
  for (int32_t k = 0; k < n; ++k) {
    int c = input.get();
    if (c < 0) filter.inputEndedEarly(k, n);
    last8 = (last8 << 8) | uint64_t(c);
    if (k >= 7 && last8 == 0xFFE000104A464946ull) return k - 8;
  }
  return n;
}

}  // namespace

void X86Filter::encode(ByteSource& input, int32_t length, ByteSink& encoded) {
  AlignedArray<uint8_t> block(kBlockSize);
  uint8_t* buf = block.data();
  const int32_t n = length > 0 ? length : 0;

  putBigEndian32(uint32_t(n), encoded);
  const int32_t t = findTransformLength(*this, input, n);
  putBigEndian32(uint32_t(t), encoded);
  if (!input.rewind()) fail("%s: cannot be read twice\n", name().c_str());

  for (int32_t b = 0; b < n; b += kBlockSize) {
    // Only the first n bytes are transformed and written, even if the file has
    // grown since it was measured.
    const int32_t m = n - b < kBlockSize ? n - b : kBlockSize;
    const int32_t got = int32_t(input.read(buf, size_t(m)));
    if (got < m) inputEndedEarly(b + got, n);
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
    encoded.write(buf, size_t(m));
  }
}

int X86Filter::decode() {
  while (readPosition_ < -4) {
    dataSize_ = int32_t(uint32_t(dataSize_) * 256u + uint32_t(nextEncodedByte()));
    ++readPosition_;
  }
  while (readPosition_ < 0) {
    transformLength_ = int32_t(uint32_t(transformLength_) * 256u + uint32_t(nextEncodedByte()));
    ++readPosition_;
  }
  while (queueCount_ < 5 && readPosition_ < dataSize_) {
    for (int j = 4; j > 0; --j) queue_[j] = queue_[j - 1];
    queue_[0] = uint8_t(nextEncodedByte());
    ++queueCount_;
    ++readPosition_;
  }
  // The oldest byte sits at data position readPosition_ - 5 with its four
  // successors behind it: undo the encoder's decision for that position.
  if (queueCount_ == 5 && isCallOrJump(queue_[4]) && isSignByte(queue_[0]) &&
      ((readPosition_ - 1) >> 16) == ((readPosition_ - 5) >> 16) &&
      readPosition_ < transformLength_) {
    uint32_t a = uint32_t(queue_[3]) | uint32_t(queue_[2]) << 8 | uint32_t(queue_[1]) << 16 |
                 uint32_t(queue_[0]) << 24;
    a = signExtend25(a - uint32_t(readPosition_));
    queue_[3] = uint8_t(a);
    queue_[2] = uint8_t(a >> 8);
    queue_[1] = uint8_t(a >> 16);
    queue_[0] = (a & 0x80000000u) ? 0xFF : 0x00;
  }
  // A damaged header can claim fewer data bytes than the caller asks for; with
  // nothing left to return, answer 0 instead of reading outside the queue.
  if (queueCount_ == 0) return 0;
  --queueCount_;
  return queue_[queueCount_];
}

}  // namespace vokra
