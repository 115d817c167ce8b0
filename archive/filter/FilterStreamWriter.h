// Writing a filter stream: the input, of any length, read a segment at a time
// as it comes, the segments coded at once on worker threads, each by its own
// session, and their frames written in order.  At most two segments a thread
// are held at a time.  The bytes depend only on the input, the level and the
// segment size, never on the number of threads.
#pragma once

#include "archive/run/ArchiveRun.h"
#include "archive/filter/FilterSegment.h"
#include "platform/ByteSink.h"
#include "platform/ByteSource.h"

namespace vokra {

// Compresses all of `input` into `output` (flushed at the end).  Failures come
// back in the result (the output then holds no end frame).
RunResult writeFilterStream(ByteSource& input, ByteSink& output,
                            const FilterStreamSettings& settings);

}  // namespace vokra
