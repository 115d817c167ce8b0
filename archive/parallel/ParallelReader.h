// Reading a parallel archive: its index is found and checked, the segments
// that hold selected entries are decoded at once on worker threads (each by
// its own session, as the single-stream archive it is), and their bytes go
// straight to where they belong: into the new files at their offsets, against
// the existing files they are compared with, into memory with the segment for
// the run's sink and for the entries the segment holds whole (passed on when
// the segment's turn comes, in order; at most two segments a thread are
// decoded ahead of it), or nowhere (a test).  Entries are finished
// in order on the calling thread, each only when every segment it lies in has
// decoded to its checksums; an entry in a damaged segment is never left under
// its name.
#pragma once

#include "archive/run/ArchiveRun.h"
#include "platform/ByteSource.h"

namespace vokra {

// Extracts, compares or tests (settings as for readClassicArchive) a parallel
// archive that `archive` reads, positioned behind its first line; the source
// must give windows (see ByteSource::window), which the worker threads read.
RunResult readParallelArchive(const char* archiveName, ByteSource& archive,
                              const RunSettings& settings);

}  // namespace vokra
