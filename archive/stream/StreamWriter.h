// The writing half of the coded-stream layer: one session codes the records
// of its entries, one after the other, into the coded stream, which goes to a
// sink and is summed as it passes (the checksum trailer's stream checksum).
// Each entry's bytes come from a source of exactly its size; what the framing
// around the stream holds (header, trailer, index) is not the stream's.
#pragma once

#include <cstdint>
#include <string>

#include "archive/stream/Session.h"
#include "archive/format/Trailer.h"
#include "platform/ByteSink.h"
#include "platform/ByteSource.h"
#include "platform/Outcome.h"
#include "platform/ScratchBuffer.h"

namespace vokra {

class StreamWriter {
 public:
  // The coded stream goes to the sink in blocks of this size, so that a sink
  // that fails (a full disk) ends the run within the entry where it fails.
  static constexpr size_t kBlock = 4096;

  // Starts the session's coder on `stream` (the session's first record is
  // coded next).
  StreamWriter(Session& session, ByteSink& stream);
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // Codes the record of the entry `name`: its `size` bytes from `bytes` (read
  // from its start), classified by its name and its bytes (see
  // compressRecord).  Returns
  // the checksum of the bytes the record restores.  Throws Failure when the
  // stream cannot be written or the bytes cannot be read.
  // The trial output is kept in memory up to scratchBound bytes.
  uint64_t code(const std::string& name, int32_t size, ByteSource& bytes, bool tryTransforms,
                int64_t scratchBound = ScratchBuffer::kDefaultMemoryBound);
  // Bytes of the coded stream so far.
  int64_t position() const;
  // The coder's last bytes: the whole stream is in the sink (flushed).
  // Returns the checksum of the coded stream.
  uint64_t finish();

 private:
  Session& codec_;
  ByteSink& stream_;
  Checksum sum_;
  CallbackSink coded_;  // what the coder writes to: summed, and on to the sink
};

}  // namespace vokra
