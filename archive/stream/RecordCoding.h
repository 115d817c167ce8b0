// Coding one file's record (its type byte and payload) through a session: the
// filter for a type, the unfiltered record, and the trial of a transform, which
// encodes the input into a scratch buffer, proves by decoding that it restores
// the input exactly, and only then codes the transformed record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/stream/Session.h"
#include "coder/Filter.h"
#include "coder/FilterType.h"
#include "platform/ByteSource.h"
#include "platform/ScratchBuffer.h"

namespace vokra {

// A new filter of the type, coding through the session: the setup's coder is
// the session's, and its reporter the session's unless it names one.  A text
// filter keeps what it copies in memory up to scratchBound bytes, charged to
// the session (Session::scratchCharge).
std::unique_ptr<Filter> makeFilter(FilterType type, Session& session, FilterSetup setup = {},
                                   int64_t scratchBound = ScratchBuffer::kDefaultMemoryBound);

// Compression: codes the record of the input's first `length` bytes (read from
// its start; it is rewound between passes) with the given type: a transform is tried and verified
// first; when it fails, a notice is printed and the record is coded unfiltered.
// Returns the checksum (Trailer.h) of the very bytes the record restores: those
// the verification decoded, or those coded unfiltered, whatever the input held
// on another read.
// With tryTransforms, a verified text transform is kept only when it codes
// smaller than the plain text on a trial (see transformTrial); otherwise the
// record is coded unfiltered, and its type byte says so.
// The trial output is kept in memory up to scratchBound bytes and as far as
// the session's memory limit leaves room (Session::scratchCharge), beyond that
// in an unlinked temporary file (ScratchBuffer::kMemoryOnly: never; memory the
// limit refuses is then Status::OutOfMemory).
// Throws Failure when the input ends early or cannot be read, or a scratch
// file fails.
uint64_t compressRecord(Session& session, FilterType type, ByteSource& input, int32_t length,
                        const std::string& name, bool tryTransforms = false,
                        int64_t scratchBound = ScratchBuffer::kDefaultMemoryBound);
// The trial of a text transform: the first kTrialSampleBytes of the input
// (all of it when shorter) are coded plain, and the same share of the verified
// encoding (`encoded`, encodedLength bytes) transformed, each by a fresh
// session at the level of `session` (at most kHighestTrialLevel) within what
// the memory limit of `session` leaves; the peak memory of `session` counts the
// trial session on top of its own tables.  The plain size is measured only when
// the transformed one could be (-1 otherwise: a trial that cannot have its
// memory keeps the transform).  Both are read from their start; `name` is the
// input's, for messages; sampleBytes is kTrialSampleBytes but in tests.
constexpr int32_t kTrialSampleBytes = int32_t(2) << 20;
constexpr int kHighestTrialLevel = 5;
struct TrialSizes {
  int64_t transformed = -1, plain = -1;  // coded bytes; -1: not measured
};
TrialSizes transformTrial(Session& session, FilterType type, ByteSource& input, int32_t length,
                          ByteSource& encoded, int32_t encodedLength, const std::string& name,
                          int32_t sampleBytes = kTrialSampleBytes);

// Decompression: decodes the record's type byte and returns the filter that
// gives the entry's bytes, one per decode(); its texts go to `reporter` (the
// session's when null).
std::unique_ptr<Filter> startRecord(Session& session, int32_t entryLength, Reporter* reporter = nullptr,
                                    int64_t scratchBound = ScratchBuffer::kDefaultMemoryBound);

}  // namespace vokra
