// Raw-stream coding through a coding session, for tests.
#include "tests/helpers/StreamCoding.h"

#include <cstdio>

#include "archive/stream/Session.h"
#include "coder/ArithmeticCoder.h"

namespace vokra::test {

Bytes compressStream(const Bytes& data, int level, FilterType type, Reporter* reporter) {
  MemorySink stream;
  {
    // The inner block ends the session, which was built on stream, before the bytes are moved out
    // below.
    Session session(level, stream, reporter);
    session.setFilterType(type);
    for (uint8_t c : data) session.codeByte(c);
    session.flush();
  }
  return stream.take();
}

Bytes decompressStream(const Bytes& stream, size_t n, int level, FilterType type,
                       Reporter* reporter) {
  MemorySource coded(stream);
  Bytes out;
  out.reserve(n);
  Session session(level, coded, reporter);
  session.setFilterType(type);
  // When decoding, the argument is only a placeholder and the return value is the byte; nothing
  // here looks for an end mark, so n alone stops the loop.
  for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(session.codeByte(0)));
  return out;
}

Bytes compressStream(const Bytes& data, int level, int filterType) {
  // The converted FilterType selects the overload above, so this does not call itself.
  return compressStream(data, level, filterTypeOf(filterType));
}

Bytes decompressStream(const Bytes& stream, size_t n, int level, int filterType) {
  return decompressStream(stream, n, level, filterTypeOf(filterType));
}

Bytes compressStream(const Bytes& data, BitModel& model) {
  MemorySink stream;
  ArithmeticCoder coder(stream, model);
  for (uint8_t c : data) coder.codeByte(c);
  coder.flush();
  return stream.take();
}

Bytes readFile(const std::string& path) {
  Bytes out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  // An int keeps a byte FF (255) distinct from EOF, which is negative.
  int c;
  while ((c = std::getc(f)) != EOF) out.push_back(uint8_t(c));
  std::fclose(f);
  return out;
}

std::FILE* fileWith(const Bytes& data) {
  std::FILE* f = std::tmpfile();
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  // Standard C requires a reposition or flush between writing and reading one stream; the caller
  // closes the file, which also deletes it.
  std::rewind(f);
  return f;
}

Bytes fileContents(std::FILE* f) {
  Bytes out;
  // Leaves the position at the end, with the file still open for its owner.
  std::rewind(f);
  int c;
  while ((c = std::getc(f)) != EOF) out.push_back(uint8_t(c));
  return out;
}

}  // namespace vokra::test
