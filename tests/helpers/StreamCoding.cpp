// Raw-stream coding through a coding session, for tests.
#include "tests/helpers/StreamCoding.h"

#include <cstdio>

#include "archive/Codec.h"
#include "coder/ArithmeticCoder.h"

namespace vokra::test {

namespace {

// The bytes written to f so far, read back from its start; closes f.
Bytes takeStream(std::FILE* f) {
  // The position after the last write is the number of bytes to read back, so it is taken before
  // the rewind. A negative result from ftell gives an empty vector.
  long n = std::ftell(f);
  std::rewind(f);
  Bytes out(size_t(n > 0 ? n : 0));
  // A short read returns nothing rather than a truncated stream.
  if (!out.empty() && std::fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
  std::fclose(f);
  return out;
}

}  // namespace

Bytes compressStream(const Bytes& data, int level, FilterType type, Reporter* reporter) {
  std::FILE* f = std::tmpfile();
  {
    // The block ends the codec's life before takeStream closes the file it was given.
    Codec codec(level, ArithmeticCoder::Compress, f, reporter);
    codec.setFilterType(type);
    for (uint8_t c : data) codec.codeByte(c);
    codec.flush();
  }
  return takeStream(f);
}

// The raw stream carries no length, so the caller supplies n and the loop decodes exactly that
// many bytes.
Bytes decompressStream(const Bytes& stream, size_t n, int level, FilterType type,
                       Reporter* reporter) {
  std::FILE* f = fileWith(stream);
  Bytes out;
  out.reserve(n);
  {
    Codec codec(level, ArithmeticCoder::Decompress, f, reporter);
    codec.setFilterType(type);
    // The decoded byte is the return value; there is no input byte to pass, hence the 0.
    for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(codec.codeByte(0)));
  }
  std::fclose(f);
  return out;
}

Bytes compressStream(const Bytes& data, int level, int filterType) {
  return compressStream(data, level, filterTypeOf(filterType));
}

Bytes decompressStream(const Bytes& stream, size_t n, int level, int filterType) {
  return decompressStream(stream, n, level, filterTypeOf(filterType));
}

// The model belongs to the caller and is used in the state it arrives in, unlike the fresh session
// of the overloads above.
Bytes compressStream(const Bytes& data, BitModel& model) {
  std::FILE* f = std::tmpfile();
  ArithmeticCoder coder(ArithmeticCoder::Compress, f, model);
  for (uint8_t c : data) coder.codeByte(c);
  coder.flush();
  return takeStream(f);
}

Bytes readFile(const std::string& path) {
  Bytes out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  // An int keeps EOF apart from the byte FF.
  int c;
  while ((c = std::getc(f)) != EOF) out.push_back(uint8_t(c));
  std::fclose(f);
  return out;
}

// The caller closes the file, which also deletes it.
std::FILE* fileWith(const Bytes& data) {
  std::FILE* f = std::tmpfile();
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  std::rewind(f);
  return f;
}

// Unlike takeStream, this leaves f open, positioned at its end.
Bytes fileContents(std::FILE* f) {
  Bytes out;
  std::rewind(f);
  int c;
  while ((c = std::getc(f)) != EOF) out.push_back(uint8_t(c));
  return out;
}

}  // namespace vokra::test
