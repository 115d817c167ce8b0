// Reading a filter stream front to back, as it comes (a pipe will do): the
// frames are read ahead on the calling thread, the segments decoded at once on
// worker threads, each by its own session, and each segment's bytes written in
// order once they match their checksum.  At most two segments a thread are
// held at a time.  Damage, a cut or bytes behind the end frame end the run
// with one message naming the first bad segment (or the stream's end); the
// bytes of the segments before it have been written, none of a segment that
// failed its check.
#pragma once

#include <string>

#include "archive/run/ArchiveRun.h"
#include "archive/filter/FilterSegment.h"
#include "platform/ByteSink.h"
#include "platform/ByteSource.h"

namespace vokra {

// Decompresses the stream on `input` into `output` (flushed after each
// segment); settings.level and segmentSize are not used (the stream gives
// them).
RunResult readFilterStream(ByteSource& input, ByteSink& output,
                           const FilterStreamSettings& settings);

// Lists the stream as one entry called `entryName`, its size summed from the
// frames without decoding (their headers and the end frame are checked).
RunResult listFilterStream(ByteSource& input, const std::string& entryName,
                           const FilterStreamSettings& settings);

}  // namespace vokra
