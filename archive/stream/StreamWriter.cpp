// Coding entries into one session's stream.
#include "archive/stream/StreamWriter.h"

#include "archive/stream/Classification.h"
#include "archive/stream/RecordCoding.h"

namespace vokra {

// The coder writes to coded_, whose callback captures this writer, so the writer must stay alive
// while the session codes.
StreamWriter::StreamWriter(Session& session, ByteSink& stream)
    : codec_(session),
      stream_(stream),
      coded_(
          [this](const uint8_t* bytes, size_t n) {
            sum_.add(bytes, n);
            stream_.write(bytes, n);
            stream_.flush();  // handed on as the coder gives it, not a block later
            return true;
          },
          stream.name(), kBlock) {
  codec_.startEncoding(coded_);
}

int64_t StreamWriter::position() const { return int64_t(coded_.position()); }

uint64_t StreamWriter::code(const std::string& name, int32_t size, ByteSource& bytes,
                            bool tryTransforms, int64_t scratchBound) {
  // Uses the session's own text state, the same one makeFilter hands to a text filter.
  const FilterType type = classifyFile(name.c_str(), &bytes, size, codec_.text());
  bytes.rewind();
  return compressRecord(codec_, type, bytes, size, name, tryTransforms, scratchBound);
}

uint64_t StreamWriter::finish() {
  // The coder goes first: its last bytes land in coded_, and the second flush sends that partial
  // block through the sum before it is read.
  codec_.flush();
  coded_.flush();
  return sum_.value();
}

}  // namespace vokra
