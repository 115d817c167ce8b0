// Coding entries into one session's stream.
//
// The session's coder still writes through a FILE*: a stream whose bytes go
// to the sink.
#include "archive/StreamWriter.h"

#include <stdio_ext.h>

#include <cerrno>

#include "archive/Classification.h"
#include "archive/RecordCoding.h"
#include "platform/FileWindow.h"

namespace vokra {

StreamWriter::StreamWriter(Codec& codec, ByteSink& stream) : codec_(codec), stream_(stream) {
  coded_ = openWriteFunction([this](const uint8_t* bytes, size_t n) {
    try {
      stream_.write(bytes, n);
      stream_.flush();  // handed on as the coder gives it, not a block later
    } catch (const Failure& failure) {
      const int error = errno ? errno : EIO;
      if (!failure_) failure_ = failure;
      errno = error;
      return false;
    }
    sum_.add(bytes, n);
    handedOn_ += int64_t(n);
    return true;
  }, kBlock);
  if (!coded_) failWithSystemError(stream.name(), errno);
  codec_.start(ArithmeticCoder::Compress, coded_);
}

StreamWriter::~StreamWriter() {
  if (coded_) std::fclose(coded_);
}

int64_t StreamWriter::position() const { return handedOn_ + int64_t(__fpending(coded_)); }

void StreamWriter::checkWrites() {
  if (failure_) throw *failure_;
  ArithmeticCoder& coder = codec_.coder();
  if (coder.writeFailed()) failWithSystemError(stream_.name(), coder.writeError());
}

uint64_t StreamWriter::code(const std::string& name, int32_t size, std::FILE* bytes,
                            bool tryTransforms) {
  const FilterType type = classifyFile(name.c_str(), bytes, codec_.text());
  std::rewind(bytes);
  const uint64_t checksum = compressRecord(codec_, type, bytes, size, name, tryTransforms);
  checkWrites();
  return checksum;
}

uint64_t StreamWriter::finish() {
  codec_.flush();
  const bool flushed = std::fflush(coded_) == 0;
  const int error = errno;
  checkWrites();
  if (!flushed) failWithSystemError(stream_.name(), error);
  stream_.flush();
  return sum_.value();
}

}  // namespace vokra
