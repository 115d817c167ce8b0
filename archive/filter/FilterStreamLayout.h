// The filter stream: the layout filter mode writes for data of unknown length
// (standard input to standard output), read front to back without seeking.
//
// Layout (integers little-endian):
//   first line "vokra filter stream v1" CR LF (a reader of classic archives
//   refuses it: it lacks their magic text)
//   stream header (14 bytes):
//     u8  level        0 to 9, the level every segment was coded at
//     u8  flags        0; a reader ignores them
//     u32 segment size 4 KiB to 1 GiB: no segment holds more bytes
//     u64 XXH3-64 of the first line and the 6 bytes above
//   segment frames, one per segment of the input, in order (41 bytes, then the
//   coded bytes):
//     u8  'S'
//     u64 number       0 for the first segment, then 1, 2, ...
//     u32 bytes        1 to the segment size: the input bytes the segment holds
//     u32 coded        1 to kMaxCodedBytes(segment size): the coded bytes
//     u64 XXH3-64 of the segment's input bytes
//     u64 XXH3-64 of the coded bytes
//     u64 XXH3-64 of the 33 frame bytes above
//     the coded bytes: one session's coded stream of one record (a type
//     byte, then the bytes, transformed as the type says)
//   end frame (33 bytes), the last bytes of the stream:
//     u8  'E'
//     u64 segments     how many segment frames came before it
//     u64 total        the input bytes of all segments
//     u64 XXH3-64 of the segments' input checksums, each as u64, in order
//     u64 XXH3-64 of the 25 frame bytes above
// An empty input is the first line, the header and the end frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/format/Trailer.h"
#include "platform/Outcome.h"

namespace vokra {

constexpr const char* kFilterStreamLine = "vokra filter stream v";
constexpr int kFilterStreamVersion = 1;
// The first line of version 1, with its CR LF.
constexpr const char* kFilterStreamFirstLine = "vokra filter stream v1\r\n";
constexpr size_t kFilterStreamFirstLineBytes = 24;
constexpr size_t kStreamHeaderBytes = 14;
constexpr size_t kSegmentFrameBytes = 41;
constexpr size_t kEndFrameBytes = 33;
constexpr uint8_t kSegmentFrameKind = 'S';
constexpr uint8_t kEndFrameKind = 'E';

// The most coded bytes a segment of the segment size may have.
constexpr uint64_t kMaxCodedBytes(uint64_t segmentSize) { return 2 * segmentSize + 65536; }

struct StreamHeader {
  uint8_t level = 0;
  uint32_t segmentSize = 0;
};

struct SegmentFrame {
  uint64_t number = 0;
  uint32_t bytes = 0;
  uint32_t coded = 0;
  uint64_t checksum = 0;       // of the input bytes
  uint64_t codedChecksum = 0;  // of the coded bytes
};

struct EndFrame {
  uint64_t segments = 0;
  uint64_t total = 0;
  uint64_t checksum = 0;  // of the segments' checksums
};

// The first line and the stream header.
std::vector<uint8_t> encodeStreamStart(const StreamHeader& header);
std::vector<uint8_t> encodeSegmentFrame(const SegmentFrame& frame);
std::vector<uint8_t> encodeEndFrame(const EndFrame& frame);

// Whether the bytes begin with the first line of a filter stream of any
// version (at least kFilterStreamFirstLineBytes of them are looked at, when
// there are that many).
bool startsAsFilterStream(std::span<const uint8_t> bytes);

// Each reader takes exactly its part's bytes and returns the problem as a
// short lower-case phrase ("its frame header is damaged"), or nothing.
// The first line and stream header, kFilterStreamFirstLineBytes +
// kStreamHeaderBytes bytes; with a problem, `kind` receives its status (not a
// filter stream, a later version, cut short or damaged).
std::optional<std::string> parseStreamStart(std::span<const uint8_t> bytes, StreamHeader& header,
                                            Status& kind);
// A segment frame's kSegmentFrameBytes, checked against the stream header:
// its lengths within their bounds.
std::optional<std::string> parseSegmentFrame(std::span<const uint8_t> bytes,
                                             const StreamHeader& header, SegmentFrame& frame);
std::optional<std::string> parseEndFrame(std::span<const uint8_t> bytes, EndFrame& frame);

// Adds a segment's checksum to the end frame's checksum (`chain`, fed the
// segments' checksums in order).
void chainSegmentChecksum(Checksum& chain, uint64_t checksum);

}  // namespace vokra
