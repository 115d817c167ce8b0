// A filter stream's segment through its session, in memory.
#include "archive/FilterSegment.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "archive/Classification.h"
#include "archive/Codec.h"
#include "archive/RecordCoding.h"
#include "platform/Platform.h"

namespace vokra {

namespace {

// Codes one segment's bytes to a vector and decodes them back, with stdio streams laid over memory
// because the codec works on FILE pointers. Encoding classifies the input, codes it as one record
// and flushes it into the vector; decoding draws the stated number of bytes and then checks that
// the coded stream ended there. Each call makes its own Codec from the session's settings, and the
// session's peak keeps the highest memory use of its calls.
struct ClosedFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, ClosedFile>;

// A stream over bytes in memory, for reading.
File readingFrom(std::span<const uint8_t> bytes, const std::string& name) {
  // The cast only satisfies fmemopen's signature: mode "rb" does not write to the bytes.
  File f(fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb"));
  if (!f) failWithSystemError(name, errno);
  return f;
}

// A write-only stream appending to `bytes` (the coded stream, kept once).
File appendingTo(std::vector<uint8_t>& bytes, const std::string& name) {
  cookie_io_functions_t functions = {};
  functions.write = [](void* cookie, const char* data, size_t n) -> ssize_t {
    auto* to = static_cast<std::vector<uint8_t>*>(cookie);
    to->insert(to->end(), data, data + n);
    return ssize_t(n);
  };
  File f(fopencookie(&bytes, "wb", functions));
  if (!f) failWithSystemError(name, errno);
  return f;
}

}  // namespace

std::vector<uint8_t> encodeSegment(std::span<const uint8_t> bytes, SegmentSession& session) {
  TemporaryFilesInMemory inMemory;
  std::vector<uint8_t> coded;
  coded.reserve(bytes.size() / 4 + 64);
  // The stream holds the address of coded, so coded is declared first and outlives it.
  File out = appendingTo(coded, session.name);
  Codec codec(session.level, session.reporter, session.memoryLimit);
  MemoryAccount::Binding booking(codec.memory());
  codec.start(ArithmeticCoder::Compress, out.get());
  File in = readingFrom(bytes, session.name);
  session.reporter->entryStarted(session.name, int64_t(bytes.size()));
  // No name: the text analysis alone chooses the transform.
  const FilterType type = classifyFile("", in.get(), codec.text());
  // The analysis has read from the stream; the record must start at byte 0 again.
  std::rewind(in.get());
  compressRecord(codec, type, in.get(), int32_t(bytes.size()), session.name,
                 session.tryTransforms);
  codec.flush();
  if (codec.coder().writeFailed()) failWithSystemError(session.name, codec.coder().writeError());
  // The coder's last bytes may still sit in the stdio buffer. Flushing here moves them into coded
  // and shows an error, which the closing deleter would ignore.
  if (std::fflush(out.get()) != 0) failWithSystemError(session.name, errno);
  if (codec.memory().peak() > session.peak) session.peak = codec.memory().peak();
  out.reset();
  return coded;
}

void decodeSegment(std::span<const uint8_t> coded, uint32_t length, SegmentSession& session,
                   std::vector<uint8_t>& bytes) {
  TemporaryFilesInMemory inMemory;
  Codec codec(session.level, session.reporter, session.memoryLimit);
  MemoryAccount::Binding booking(codec.memory());
  File in = readingFrom(coded, session.name);
  codec.start(ArithmeticCoder::Decompress, in.get(), int64_t(coded.size()));
  session.reporter->entryStarted(session.name, int64_t(length));
  std::unique_ptr<Filter> filter = startRecord(codec, int32_t(length));
  // Sized before decoding, so after a failure bytes keeps its full length with only the first part
  // decoded.
  bytes.resize(length);
  Reporter& reporter = *session.reporter;
  for (uint32_t i = 0; i < length; ++i) {
    reportProgress(reporter, int32_t(i));
    // Kept as an int so that a negative end mark differs from the byte 255.
    const int c = filter->decode();
    if (c < 0) fail("%s: its coded bytes end early\n", session.name.c_str());
    bytes[i] = uint8_t(c);
  }
  // The right number of bytes is not enough: the coded stream must end here too, even for length
  // 0.
  if (!codec.coder().decodedStreamIsComplete())
    fail("%s: its coded bytes do not end where the segment does\n", session.name.c_str());
  if (codec.memory().peak() > session.peak) session.peak = codec.memory().peak();
}

}  // namespace vokra
