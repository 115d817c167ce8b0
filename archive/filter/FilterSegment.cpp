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

// Sizes are narrowed to int32_t for the record coder, hence the limit on `bytes`.
std::vector<uint8_t> encodeSegment(std::span<const uint8_t> bytes, SegmentSession& setup) {
  MemorySink out(setup.name);
  Session session(setup.level, setup.reporter, setup.memoryLimit);
  MemoryAccount::Binding booking(session.memory());
  session.startEncoding(out);
  MemorySource in(bytes, setup.name);
  setup.reporter->entryStarted(setup.name, int64_t(bytes.size()));
  // No name: the text analysis alone chooses the transform.
  const FilterType type = classifyFile("", &in, int64_t(bytes.size()), session.text());
  // Classification reads from the same source, so it has to be rewound before the record is coded
  // from its first byte.
  in.rewind();
  compressRecord(session, type, in, int32_t(bytes.size()), setup.name, setup.tryTransforms,
                 ScratchBuffer::kMemoryOnly);
  // The session is flushed before the sink, and both before take(), so that the returned bytes
  // hold the whole coded stream.
  session.flush();
  out.flush();
  // Only ever raised: a setup used for peaks of 300 and then 200 keeps 300.
  if (session.memory().peak() > setup.peak) setup.peak = session.memory().peak();
  return out.take();
}

// `setup.level` must be the level the segment was coded at. If this throws, `bytes` may hold part
// of the segment.
void decodeSegment(std::span<const uint8_t> coded, uint32_t length, SegmentSession& setup,
                   std::vector<uint8_t>& bytes) {
  Session session(setup.level, setup.reporter, setup.memoryLimit);
  MemoryAccount::Binding booking(session.memory());
  MemorySource in(coded, setup.name);
  session.startDecoding(in, int64_t(coded.size()));
  setup.reporter->entryStarted(setup.name, int64_t(length));
  std::unique_ptr<Filter> filter =
      startRecord(session, int32_t(length), nullptr, ScratchBuffer::kMemoryOnly);
  // The segment's buffer is the entry's sink.
  struct IntoBytes final : EntrySink {
    std::vector<uint8_t>* to = nullptr;
    void take(const uint8_t* data, size_t n) override { to->insert(to->end(), data, data + n); }
  } into;
  // The sink appends, so bytes left from an earlier segment must go first.
  bytes.clear();
  bytes.reserve(length);
  into.to = &bytes;
  // Two separate checks: this one catches an entry with fewer than `length` bytes, the next a
  // coded stream that does not end with its input.
  VOKRA_CHECK(decodeEntry(*filter, int32_t(length), into).complete, Status::Corrupt,
              "%s: its coded bytes end early\n", setup.name.c_str());
  VOKRA_CHECK(session.coder().decodedStreamIsComplete(), Status::Corrupt,
              "%s: its coded bytes do not end where the segment does\n", setup.name.c_str());
  if (session.memory().peak() > setup.peak) setup.peak = session.memory().peak();
}

}  // namespace vokra
