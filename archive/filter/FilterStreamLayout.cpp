// The filter stream's first line, header and frames, as bytes and back.
#include "archive/filter/FilterStreamLayout.h"

#include <cstring>

#include "archive/parallel/SegmentPlan.h"

namespace vokra {

namespace {

// Lowest byte first, and only the low `bytes` bytes are kept: put(out, 0x1234, 2) appends 0x34,
// 0x12.
void put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The frame's bytes followed by the checksum of them.
std::vector<uint8_t> sealed(std::vector<uint8_t> bytes) {
  // The checksum is computed before put appends anything, so it covers the body and not itself.
  put(bytes, checksumOf(bytes.data(), bytes.size()), 8);
  return bytes;
}

// Needs at least 8 bytes, or `body` would wrap around; the parsers compare the size before they
// call this.
bool sealIntact(std::span<const uint8_t> bytes) {
  const size_t body = bytes.size() - 8;
  return checksumOf(bytes.data(), body) == getLittleEndian(bytes.data() + body, 8);
}

}  // namespace

// The first line is part of the sealed bytes, so the checksum covers it too: 24 + 6 + 8 = 38 bytes
// in all.
std::vector<uint8_t> encodeStreamStart(const StreamHeader& header) {
  std::vector<uint8_t> out(kFilterStreamFirstLine,
                           kFilterStreamFirstLine + kFilterStreamFirstLineBytes);
  put(out, header.level, 1);
  put(out, 0, 1);
  put(out, header.segmentSize, 4);
  return sealed(std::move(out));
}

// The order and widths here fix the offsets parseSegmentFrame reads (1, 9, 13, 17, 25): 33 bytes,
// and 41 with the seal.
std::vector<uint8_t> encodeSegmentFrame(const SegmentFrame& frame) {
  std::vector<uint8_t> out;
  put(out, kSegmentFrameKind, 1);
  put(out, frame.number, 8);
  put(out, frame.bytes, 4);
  put(out, frame.coded, 4);
  put(out, frame.checksum, 8);
  put(out, frame.codedChecksum, 8);
  return sealed(std::move(out));
}

std::vector<uint8_t> encodeEndFrame(const EndFrame& frame) {
  std::vector<uint8_t> out;
  put(out, kEndFrameKind, 1);
  put(out, frame.segments, 8);
  put(out, frame.total, 8);
  put(out, frame.checksum, 8);
  return sealed(std::move(out));
}

// Compares only up to the "v", so the version number after it does not matter.
bool startsAsFilterStream(std::span<const uint8_t> bytes) {
  const size_t n = std::strlen(kFilterStreamLine);
  return bytes.size() >= n && std::memcmp(bytes.data(), kFilterStreamLine, n) == 0;
}

// The return value alone tells success: `kind` is preset to Corrupt for the damage cases and keeps
// that value when nothing is wrong. `header` may already be filled when a range check fails.
std::optional<std::string> parseStreamStart(std::span<const uint8_t> bytes, StreamHeader& header,
                                            Status& kind) {
  kind = Status::Corrupt;
  if (bytes.size() < kFilterStreamFirstLineBytes ||
      std::memcmp(bytes.data(), kFilterStreamFirstLine, kFilterStreamFirstLineBytes) != 0) {
    kind = Status::NotArchive;
    if (!startsAsFilterStream(bytes)) return "not a vokra filter stream";
    kind = Status::Unsupported;
    // A later version: its line up to the line end.
    std::string version;
    // Stops at the line end or after 16 characters, so a first line without an end cannot make the
    // message long: "v2" CR LF gives "2".
    for (size_t i = std::strlen(kFilterStreamLine);
         i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n' && version.size() < 16; ++i)
      version += char(bytes[i]);
    return "a filter stream of version " + version + ", which this version of vokra cannot read";
  }
  // Checked before the seal, so that a short header is told as truncated and not as damaged.
  if (bytes.size() != kFilterStreamFirstLineBytes + kStreamHeaderBytes) {
    kind = Status::Truncated;
    return "its header is cut short";
  }
  if (!sealIntact(bytes)) return "its header is damaged";
  const uint8_t* p = bytes.data() + kFilterStreamFirstLineBytes;
  header.level = p[0];
  // Read from p + 2 because p[1] holds the flags, which are sealed but not looked at.
  header.segmentSize = uint32_t(getLittleEndian(p + 2, 4));
  // An intact seal shows only that the bytes are as written, so the ranges are checked as well;
  // parseSegmentFrame relies on this segment size for its own limits.
  if (header.level > 9 || header.segmentSize < kSmallestSegmentSize ||
      header.segmentSize > kLargestSegmentSize)
    return "its header is damaged";
  return std::nullopt;
}

std::optional<std::string> parseSegmentFrame(std::span<const uint8_t> bytes,
                                             const StreamHeader& header, SegmentFrame& frame) {
  // The size comes first: the kind byte and the seal may be read only once it is known to be
  // right.
  if (bytes.size() != kSegmentFrameBytes || bytes[0] != kSegmentFrameKind || !sealIntact(bytes))
    return "its frame header is damaged";
  const uint8_t* p = bytes.data();
  frame.number = getLittleEndian(p + 1, 8);
  frame.bytes = uint32_t(getLittleEndian(p + 9, 4));
  frame.coded = uint32_t(getLittleEndian(p + 13, 4));
  frame.checksum = getLittleEndian(p + 17, 8);
  frame.codedChecksum = getLittleEndian(p + 25, 8);
  // With segments of 4096 bytes, `coded` may reach 2 * 4096 + 65536 = 73728. The frame's number is
  // not compared with anything here; its order is for the caller to check.
  if (frame.bytes == 0 || frame.bytes > header.segmentSize || frame.coded == 0 ||
      frame.coded > kMaxCodedBytes(header.segmentSize))
    return "its frame header is damaged";
  return std::nullopt;
}

// Checks the frame in itself only; comparing its counts and checksum with the segments read is
// left to the caller.
std::optional<std::string> parseEndFrame(std::span<const uint8_t> bytes, EndFrame& frame) {
  if (bytes.size() != kEndFrameBytes || bytes[0] != kEndFrameKind || !sealIntact(bytes))
    return "its end frame is damaged";
  const uint8_t* p = bytes.data();
  frame.segments = getLittleEndian(p + 1, 8);
  frame.total = getLittleEndian(p + 9, 8);
  frame.checksum = getLittleEndian(p + 17, 8);
  return std::nullopt;
}

// Spelled out as little-endian bytes, so the result does not depend on the machine's byte order.
// Writer and reader must both add the segments in stream order to get the same value.
void chainSegmentChecksum(Checksum& chain, uint64_t checksum) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(checksum >> (8 * i));
  chain.add(bytes, 8);
}

}  // namespace vokra
