// One segment of a filter stream coded by its own session, from bytes in
// memory to coded bytes in memory and back: classified and coded as the record
// of an archive entry (the same models, transforms and type bytes, the
// transform chosen for the segment alone).  Nothing reaches the disk: the
// transforms' scratch buffers stay in memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Outcome.h"

namespace vokra {

// A filter stream's run, in either direction.
struct FilterStreamSettings {
  Reporter* reporter = nullptr;  // never null
  std::string name;              // of the stream, for messages ("standard input")
  int level = 0;                 // compression: 0 to 9
  uint64_t segmentSize = 0;      // compression: 0 for the default
  int threads = 0;               // 0: one per processor
  // What all sessions together may have (0: three quarters of physical memory).
  int64_t memory = 0;
  int64_t startMillis = 0;     // the run's start, for the summary
  bool tryTransforms = false;  // compression: as RunSettings::tryTransforms
};

struct SegmentSession {
  int level = 0;            // 0 to 9
  int64_t memoryLimit = 0;  // of the session (0: none)
  Reporter* reporter = nullptr;
  std::string name;  // "NAME, segment N", for messages
  bool tryTransforms = false;
  int64_t peak = 0;  // raised to the session's peak memory
};

// The coded stream of one record holding `bytes` (at most INT32_MAX of them).
// Throws Failure.
std::vector<uint8_t> encodeSegment(std::span<const uint8_t> bytes, SegmentSession& setup);

// Decodes a coded stream of a record of `length` bytes into `bytes`.  Throws
// Failure when the coded stream is damaged (cannot be decoded, or does not end
// where a complete stream does).
void decodeSegment(std::span<const uint8_t> coded, uint32_t length, SegmentSession& setup,
                   std::vector<uint8_t>& bytes);

}  // namespace vokra
