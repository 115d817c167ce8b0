// Raw-stream coding through the real predictor, for tests.
#include "tests/helpers/StreamCoding.h"

#include <cstdio>

#include "coder/ArithmeticCoder.h"
#include "predictor/BitPredictor.h"

namespace vokra::test {

Bytes compressStream(const Bytes& data, int level, int filterType, ArithmeticCoder::UpdateFn update) {
  resetPredictor(65536 << level);
  std::FILE* f = std::tmpfile();
  ArithmeticCoder coder(ArithmeticCoder::Compress, f, update);
  codingState.filterType = filterType;
  for (uint8_t c : data) coder.codeByte(c);
  coder.flush();
  long n = std::ftell(f);
  std::rewind(f);
  Bytes out(size_t(n > 0 ? n : 0));
  if (!out.empty() && std::fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
  std::fclose(f);
  return out;
}

Bytes decompressStream(const Bytes& stream, size_t n, int level, int filterType) {
  resetPredictor(65536 << level);
  std::FILE* f = std::tmpfile();
  if (!stream.empty()) std::fwrite(stream.data(), 1, stream.size(), f);
  std::rewind(f);
  ArithmeticCoder coder(ArithmeticCoder::Decompress, f);
  codingState.filterType = filterType;
  Bytes out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(coder.codeByte(0)));
  std::fclose(f);
  return out;
}

Bytes readFile(const std::string& path) {
  Bytes out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  int c;
  while ((c = std::getc(f)) != EOF) out.push_back(uint8_t(c));
  std::fclose(f);
  return out;
}

std::FILE* fileWith(const Bytes& data) {
  std::FILE* f = std::tmpfile();
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  std::rewind(f);
  return f;
}

Bytes fileContents(std::FILE* f) {
  Bytes out;
  std::rewind(f);
  int c;
  while ((c = std::getc(f)) != EOF) out.push_back(uint8_t(c));
  return out;
}

}  // namespace vokra::test
