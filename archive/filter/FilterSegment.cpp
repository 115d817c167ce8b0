// A filter stream's segment through its session, in memory.
#include "archive/filter/FilterSegment.h"

#include <memory>

#include "archive/stream/Classification.h"
#include "archive/stream/Session.h"
#include "archive/stream/RecordCoding.h"
#include "archive/stream/StreamReader.h"
#include "platform/ByteSink.h"
#include "platform/ByteSource.h"
#include "platform/ScratchBuffer.h"

namespace vokra {

std::vector<uint8_t> encodeSegment(std::span<const uint8_t> bytes, SegmentSession& session) {
  MemorySink out(session.name);
  Session codec(session.level, session.reporter, session.memoryLimit);
  MemoryAccount::Binding booking(codec.memory());
  codec.startEncoding(out);
  MemorySource in(bytes, session.name);
  session.reporter->entryStarted(session.name, int64_t(bytes.size()));
  // No name: the text analysis alone chooses the transform.
  const FilterType type = classifyFile("", &in, int64_t(bytes.size()), codec.text());
  in.rewind();
  compressRecord(codec, type, in, int32_t(bytes.size()), session.name, session.tryTransforms,
                 ScratchBuffer::kMemoryOnly);
  codec.flush();
  out.flush();
  if (codec.memory().peak() > session.peak) session.peak = codec.memory().peak();
  return out.take();
}

void decodeSegment(std::span<const uint8_t> coded, uint32_t length, SegmentSession& session,
                   std::vector<uint8_t>& bytes) {
  Session codec(session.level, session.reporter, session.memoryLimit);
  MemoryAccount::Binding booking(codec.memory());
  MemorySource in(coded, session.name);
  codec.startDecoding(in, int64_t(coded.size()));
  session.reporter->entryStarted(session.name, int64_t(length));
  std::unique_ptr<Filter> filter =
      startRecord(codec, int32_t(length), nullptr, ScratchBuffer::kMemoryOnly);
  // The segment's buffer is the entry's sink.
  struct IntoBytes final : EntrySink {
    std::vector<uint8_t>* to = nullptr;
    void take(const uint8_t* data, size_t n) override { to->insert(to->end(), data, data + n); }
  } into;
  bytes.clear();
  bytes.reserve(length);
  into.to = &bytes;
  VOKRA_CHECK(decodeEntry(*filter, int32_t(length), into).complete, Status::Corrupt,
              "%s: its coded bytes end early\n", session.name.c_str());
  VOKRA_CHECK(codec.coder().decodedStreamIsComplete(), Status::Corrupt,
              "%s: its coded bytes do not end where the segment does\n", session.name.c_str());
  if (codec.memory().peak() > session.peak) session.peak = codec.memory().peak();
}

}  // namespace vokra
