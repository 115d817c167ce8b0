// Fuzz harness: compression of arbitrary data through the whole predictor.  The
// first input byte picks the level (0 or 1) and the filter type the payload is
// coded under; the rest is the data.  The stream must decode to the data, and
// coding the same data twice must give the same stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "archiver/ArithmeticCoder.h"
#include "predictor/BitPredictor.h"

using namespace vokra;

namespace {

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
  if (size < 1 || size > 65536) return 0;
  int level = data[0] & 1;
  int type = (data[0] >> 1) & 3;
  const uint8_t* body = data + 1;
  size_t n = size - 1;
  std::vector<uint8_t> a = encode(body, n, level, type);
  std::vector<uint8_t> b = encode(body, n, level, type);
  if (a != b) std::abort();

  resetPredictor(65536 << level);
  std::FILE* f = std::tmpfile();
  if (!f) std::abort();
  std::fwrite(a.data(), 1, a.size(), f);
  std::rewind(f);
  ArithmeticCoder coder(ArithmeticCoder::Decompress, f);
  codingState.filterType = type;
  for (size_t i = 0; i < n; ++i)
    if (coder.codeByte(0) != body[i]) std::abort();
  if (coder.bytesPastEnd() > 4) std::abort();
  std::fclose(f);
  return 0;
}
