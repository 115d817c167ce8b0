// Fuzz harness: compression of arbitrary data through the whole predictor.  The
// first input byte picks the filter type the payload is coded under (bits 0-1),
// the level (bit 2: 0 or 1), and whether the determinism check runs (bits 5-7
// all set: one input in eight); the rest is the data.  The stream must decode
// to the data, and, when checked, coding the same data twice must give the
// same stream.
//
// Speed: a fresh predictor per coding pass is most of the cost of a short input
// (its tables are tens of MB), so the determinism pass runs only on a fraction
// of the inputs, and inputs are limited to kMaxInput bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "coder/ArithmeticCoder.h"
#include "predictor/BitPredictor.h"

using namespace vokra;

namespace {

constexpr size_t kMaxInput = 8192;

std::vector<uint8_t> encode(const uint8_t* data, size_t n, int level, int type) {
  resetPredictor(65536 << level);
  std::FILE* f = std::tmpfile();
  if (!f) std::abort();
  {
    ArithmeticCoder coder(ArithmeticCoder::Compress, f);
    codingState.filterType = type;
    for (size_t i = 0; i < n; ++i) coder.codeByte(data[i]);
    coder.flush();
  }
  long size = std::ftell(f);
  std::vector<uint8_t> out(static_cast<size_t>(size));
  std::rewind(f);
  if (size > 0 && std::fread(out.data(), 1, out.size(), f) != out.size()) std::abort();
  std::fclose(f);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput + 1) return 0;
  int type = data[0] & 3;
  int level = (data[0] >> 2) & 1;
  bool checkDeterminism = (data[0] & 0xe0) == 0xe0;
  const uint8_t* body = data + 1;
  size_t n = size - 1;
  std::vector<uint8_t> a = encode(body, n, level, type);
  if (checkDeterminism && encode(body, n, level, type) != a) std::abort();

  resetPredictor(65536 << level);
  std::FILE* f = std::tmpfile();
  if (!f) std::abort();
  std::fwrite(a.data(), 1, a.size(), f);
  std::rewind(f);
  {
    ArithmeticCoder coder(ArithmeticCoder::Decompress, f);
    codingState.filterType = type;
    for (size_t i = 0; i < n; ++i)
      if (coder.codeByte(0) != body[i]) std::abort();
    if (coder.bytesPastEnd() > 4) std::abort();
  }
  std::fclose(f);
  return 0;
}
