// Specialised model: uncompressed images found by their headers (Windows BMP and
// little-endian TIFF).  While the pixel data of such an image is being coded it
// predicts each byte from the same colour component of the pixel to the left and
// of the pixels above (pixels are taken as 3 bytes), and returns the row width in
// bytes, which switches the predictor to its image mixing mode.
#pragma once

#include <cstdint>

#include "primitives/CodingState.h"
#include "primitives/HashedContextMap.h"
#include "primitives/NeuralMixer.h"
#include "primitives/StateMaps.h"

namespace vokra {

class RgbImagePredictor {
 public:
  static constexpr int32_t kMapCount = 6;
  static constexpr int32_t kContextCount = 8;
  static constexpr int32_t kInputCount = kMapCount + 6 * kContextCount;  // 54

  // Sizes its context map by the model memory of ctx; the image notes ("BMP
  // WxH ", "TIFF WxHxS ") go to the reporter of ctx.
  explicit RgbImagePredictor(CodingContext& ctx);
  // Called once per bit after the coding state update.  While an image is
  // active it appends 54 inputs and returns the row width (possibly 0); while
  // inactive it appends nothing and returns 0.
  int32_t predict(NeuralMixer& mixer);

  // Inspection, for tests.
  int32_t tiffStart() const { return tiffStart_; }
  const DirectProbabilityMap& map(int32_t j) const { return maps_[j]; }
  const HashedContextMap& contextMap() const { return contextMap_; }

 private:
  void detectHeaders();
  void detectBmp();
  void readTiffDirectory();
  void setContexts();

  // The session's history, read with the header arithmetic's conventions.
  int32_t B(int32_t i) const;
  int32_t le32Back(int32_t i) const;
  int32_t at16(int32_t p) const;
  int32_t at32(int32_t p) const;

  CodingContext& ctx_;
  int32_t width_ = 0;      // W: row width in bytes, 0 = none
  int32_t end_ = 0;        // E: active while bytePosition <= E
  int32_t tiffStart_ = 0;  // T: position just after a TIFF signature, 0 = none
  // M0..M4 of 65536 entries and M5 of 131072, then the context map of 4 * MEM
  // bytes, created in this order.
  DirectProbabilityMap maps_[kMapCount];
  HashedContextMap contextMap_;
};

}  // namespace vokra
