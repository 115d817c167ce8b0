// 24-bit image model: header detection at byte boundaries, then per-bit
// prediction from the neighbouring pixels while the image is active.
//
// Header fields are untrusted.  Every product or sum built from them is formed
// in uint32_t and cast back, which reproduces 32-bit two's-complement
// wrap-around without signed overflow; every history index derived from them
// (W, 2W, T + offset) is masked by the ring, so any value is a defined index.
#include "models/RgbImagePredictor.h"

namespace vokra {

// The byte coded i bytes ago, for any 32-bit i (negative i wraps through the
// ring mask like any other index).
inline int32_t RgbImagePredictor::B(int32_t i) const { return ctx_.historyByte(uint32_t(i)); }

// 32-bit little-endian value whose low byte is B(i) and high byte B(i - 3).
inline int32_t RgbImagePredictor::le32Back(int32_t i) const {
  return int32_t(uint32_t(B(i)) | uint32_t(B(i - 1)) << 8 | uint32_t(B(i - 2)) << 16 |
                 uint32_t(B(i - 3)) << 24);
}

// Little-endian values at absolute stream position p.
inline int32_t RgbImagePredictor::at16(int32_t p) const {
  const HistoryBuffer& h = ctx_.history;
  return h.at(uint32_t(p)) | h.at(uint32_t(p) + 1u) << 8;
}
inline int32_t RgbImagePredictor::at32(int32_t p) const {
  const HistoryBuffer& h = ctx_.history;
  uint32_t q = uint32_t(p);
  return int32_t(uint32_t(h.at(q)) | uint32_t(h.at(q + 1u)) << 8 | uint32_t(h.at(q + 2u)) << 16 |
                 uint32_t(h.at(q + 3u)) << 24);
}

namespace {

inline int32_t wrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t wrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t wrapMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

constexpr uint32_t kTiffSignature = 0x49492A00u;  // "II*\0" as the last four bytes
constexpr uint32_t kTiffFirstDirectoryAt8 = 0x08000000u;

}  // namespace

RgbImagePredictor::RgbImagePredictor(CodingContext& ctx)
    : ctx_(ctx),
      maps_{DirectProbabilityMap(ctx, 65536), DirectProbabilityMap(ctx, 65536),
            DirectProbabilityMap(ctx, 65536), DirectProbabilityMap(ctx, 65536),
            DirectProbabilityMap(ctx, 65536), DirectProbabilityMap(ctx, 131072)},
      contextMap_(ctx, uint32_t(ctx.state.modelMemory) * 4u, kContextCount) {}

void RgbImagePredictor::detectBmp() {
  // "BM", pixel data right after the 54 header bytes, a 40-byte information
  // header and no compression.  The bit depth is not examined.
  if (B(54) != 'B' || B(53) != 'M' || le32Back(44) != 54 || le32Back(40) != 40 || le32Back(24) != 0)
    return;
  const int32_t pos = ctx_.state.bytePosition;
  const int32_t width = le32Back(36);
  const int32_t height = le32Back(32);
  // The width rounded up to a multiple of 4 pixels, times 3 bytes.
  width_ = wrapMul(int32_t((uint32_t(width) + 3u) & ~3u), 3);
  if (width_ < 196608 && height < 65536) {
    end_ = wrapAdd(pos, wrapMul(width_, height));
    ctx_.reporter().textf("BMP %dx%d ", width_ / 3, height);
  } else {
    end_ = pos;
  }
}

void RgbImagePredictor::readTiffDirectory() {
  // The first directory starts 4 bytes after T: a 16-bit entry count, then
  // 12-byte entries (tag, type, count, value).  At most the first count - 1
  // entries, and only those that end before the current position, are read.
  const int32_t pos = ctx_.state.bytePosition;
  int32_t n = B(196) + 256 * B(195) - 1;
  int32_t width = 0, height = 0, compression = 0, samples = 0;
  int32_t p = tiffStart_ + 6;
  while (p < pos - 12 && n > 0) {
    --n;
    const int32_t tag = at16(p), type = at16(p + 2);
    const int32_t count = at32(p + 4), value = at32(p + 8);
    if ((type == 3 || type == 4) && count == 1) {
      if (tag == 256) width = value;
      if (tag == 257) height = value;
      if (tag == 259) compression = value;
      if (tag == 277) samples = value;
    }
    p += 12;
  }
  int32_t rowBytes = 0;
  if (width > 0 && height > 0 && wrapMul(width, height) > 50 && compression == 1 &&
      (samples == 1 || samples == 3)) {
    rowBytes = wrapMul(width, samples);
    end_ = wrapAdd(tiffStart_, wrapMul(rowBytes, height));
  }
  if (end_ > pos) {
    width_ = rowBytes;
    ctx_.reporter().textf("TIFF %dx%dx%d ", width, height, samples);
  } else {
    width_ = 0;
    tiffStart_ = 0;
  }
}

void RgbImagePredictor::detectHeaders() {
  const CodingState& cs = ctx_.state;
  detectBmp();
  if (cs.lastBytes == kTiffSignature) tiffStart_ = cs.bytePosition;
  if (tiffStart_ != 0) {
    const int32_t since = wrapSub(cs.bytePosition, tiffStart_);
    if (since == 4) {
      if (cs.lastBytes != kTiffFirstDirectoryAt8) tiffStart_ = 0;
    } else if (since == 200) {
      readTiffDirectory();
    }
  }
}

void RgbImagePredictor::setContexts() {
  const int32_t w = width_;
  const int32_t pos = ctx_.state.bytePosition;
  const int32_t left = B(3), upLeft = B(wrapSub(w, 3)), up = B(w), upRight = B(wrapAdd(w, 3));
  const int32_t c1 = B(1), c2 = B(2);
  const uint32_t component = uint32_t(pos % 3);

  const int32_t s = left + upLeft + up + upRight;
  const int32_t v =
      (left * left + upLeft * upLeft + up * up + upRight * upRight - ((s * s) >> 2)) >> 2;
  const int32_t l = scaledLog(v);

  HashedContextMap& cm = contextMap_;
  cm.setContext(0, contextHash(1, uint32_t(left >> 2), uint32_t(up >> 2), component));
  cm.setContext(1, contextHash(2, uint32_t(left >> 2), uint32_t(c1 >> 2), component));
  cm.setContext(2, contextHash(3, uint32_t(left >> 2), uint32_t(c2 >> 2), component));
  cm.setContext(3, contextHash(4, uint32_t(up >> 2), uint32_t(c1 >> 2), component));
  cm.setContext(4, contextHash(5, uint32_t(up >> 2), uint32_t(c1 >> 2), component));
  cm.setContext(5, contextHash(6, uint32_t((left + up) >> 1), component));
  cm.setContext(6, contextHash(7, uint32_t((left + up) >> 3), uint32_t(c1 >> 5), uint32_t(c2 >> 5),
                               component));
  cm.setContext(7, contextHash(8, uint32_t(s >> 2), uint32_t(l >> 5), component));

  // Linear estimates of the byte; negative values wrap through the map's mask.
  const int32_t twoRowsUp = B(wrapMul(w, 2));
  maps_[0].setContext(uint32_t((left + up) >> 1));
  maps_[1].setContext(uint32_t((left + up - upRight) >> 1));
  maps_[2].setContext(uint32_t((2 * left - B(6)) >> 1));
  maps_[3].setContext(uint32_t((2 * up - twoRowsUp) >> 1));
  maps_[4].setContext(uint32_t((left + up - upLeft) >> 1));
  maps_[5].setContext(uint32_t((s >> 3) | ((2 * l) & 0x180)));
}

int32_t RgbImagePredictor::predict(NeuralMixer& mixer) {
  const CodingState& cs = ctx_.state;
  if (cs.bitPosition == 0) detectHeaders();

  if (cs.bytePosition > end_) {
    width_ = 0;
    return 0;
  }
  if (cs.bitPosition == 0) setContexts();
  for (int32_t j = 0; j < kMapCount; ++j) mixer.add(logit(maps_[j].predict() >> 4));
  contextMap_.mix(mixer);
  return width_;
}

}  // namespace vokra
