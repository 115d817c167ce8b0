// The body of every run once the archive is open: the header is parsed, the one
// coder of the run is started behind it, and every entry is compressed (create
// mode) or decoded and then compared with an existing file or written to a new
// one (extract/compare mode), with one console line per entry and a closing
// summary.
#pragma once

#include <cstdio>

namespace vokra {

enum class RunMode { Create, ExtractCompare };

// `archive` is open for binary update (create mode, right after its header was
// written) or for binary reading.  `namesGiven`: file names followed the archive
// name on the command line.  Ends the process: status 0 after a completed walk,
// 1 on an error.
[[noreturn]] void walkArchive(const char* archiveName, std::FILE* archive, RunMode mode,
                              bool namesGiven);

}  // namespace vokra
