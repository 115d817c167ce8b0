// Fuzz harness: decompression of an arbitrary (mutated) filter stream, in
// process, on two threads.  Before reading, the harness mends what a mutation
// almost always breaks first: the header's and each frame's checksum and each
// segment's coded checksum are recomputed wherever the frames can be followed,
// so that mutations reach the segments' decoders and the checks behind them.
// The reader must return a result -- never crash, access out of bounds or
// hang -- and what it writes must be whole segments, in order, each matching
// its frame's checksum: nothing of a segment that failed.
//
// Streams whose segments claim more than kMaxDecodedBytes, or whose level is
// above 1 (memory), are skipped.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archive/filter/FilterSegment.h"
#include "archive/filter/FilterStreamLayout.h"
#include "archive/filter/FilterStreamReader.h"
#include "archive/format/Trailer.h"
#include "platform/ByteSink.h"
#include "platform/ByteSource.h"

using namespace vokra;

namespace {

constexpr uint64_t kMaxDecodedBytes = 1 << 16;

void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Recomputes the seal (the checksum of the bytes before it) of n bytes at p.
void seal(uint8_t* p, size_t n) { put64(p + n - 8, checksumOf(p, n - 8)); }

struct Segment {
  uint32_t bytes;
  uint64_t checksum;
};

// Mends the stream in place; false when it should be skipped.  `segments`
// receives what the frames say, in order.
bool mend(std::vector<uint8_t>& s, std::vector<Segment>& segments) {
  const size_t start = kFilterStreamFirstLineBytes + kStreamHeaderBytes;
  if (s.size() < start) return true;
  if (s[kFilterStreamFirstLineBytes] > 1) return false;
  seal(s.data(), start);
  size_t at = start;
  uint64_t total = 0;
  while (at + kSegmentFrameBytes <= s.size() && s[at] == kSegmentFrameKind) {
    uint8_t* f = &s[at];
    const uint32_t bytes = uint32_t(getLittleEndian(f + 9, 4));
    const uint64_t coded = getLittleEndian(f + 13, 4);
    total += bytes;
    if (total > kMaxDecodedBytes) return false;
    if (at + kSegmentFrameBytes + coded <= s.size())
      put64(f + 25, checksumOf(f + kSegmentFrameBytes, size_t(coded)));
    seal(f, kSegmentFrameBytes);
    segments.push_back({bytes, getLittleEndian(f + 17, 8)});
    at += kSegmentFrameBytes + size_t(coded);
  }
  if (at + kEndFrameBytes <= s.size() && s[at] == kEndFrameKind) seal(&s[at], kEndFrameBytes);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> stream(data, data + size);
  std::vector<Segment> segments;
  if (!mend(stream, segments)) return 0;
  SilentReporter silent;
  FilterStreamSettings settings;
  settings.reporter = &silent;
  settings.name = "fuzz";
  settings.threads = 2;
  MemorySource in(stream);
  MemorySink out;
  const RunResult r = readFilterStream(in, out, settings);
  out.flush();
  const std::vector<uint8_t>& written = out.bytes();
  if (r.status == Status::Ok && r.message.empty() == false) std::abort();
  if (r.status != Status::Ok && r.message.empty()) std::abort();
  // Whole segments in order, each as its frame's checksum says.
  size_t at = 0;
  for (const Segment& segment : segments) {
    if (at == written.size()) break;
    if (written.size() - at < segment.bytes) std::abort();
    if (checksumOf(written.data() + at, segment.bytes) != segment.checksum) std::abort();
    at += segment.bytes;
  }
  if (at != written.size()) std::abort();
  return 0;
}
