// Restoring what a walk over an archive decodes: each entry is written to a new
// file (beside its name until it is whole and verified), compared with an
// existing one, written to the run's sink, or decoded and dropped; and the
// trailer's directories, links and special files are restored after the
// entries, with their owners and extended attributes.
#pragma once

#include <string>

#include "archive/ArchiveHeader.h"
#include "archive/RunState.h"
#include "coder/Filter.h"

namespace vokra {

// Where an extracted entry's bytes go: compared with an existing regular file,
// written to a new one (under a temporary name until it is committed), or
// nowhere (the entry is skipped).
struct EntryDestination {
  enum Kind { Skip, Compare, Write } kind = Skip;
  InputFile existing;  // Compare
  OutputFile out;      // Write
  Directory parent;    // the directory the name is in
  std::string target;  // the name it is extracted to
};
// Resolves the destination of the entry `name` (run.entryIndex is its index)
// with the checks and notices of extraction; a skipped entry is counted.
void resolveDestination(WalkState& run, const std::string& name, EntryDestination& d);
// A written entry: given its stored mode and time and then its name; prints
// "extracted" or, when the name cannot be had, "not extracted" (with a notice,
// and counted as skipped).
void commitWritten(WalkState& run, OutputFile& out, const std::string& shownName,
                   Reporter& reporter);

// An existing file whose bytes are the entry's: "identical", or the line of
// how its mode, time or owner differ (counted as differing).
void reportIdenticalBytes(WalkState& run, int fd, Reporter& reporter);

// Decodes the entry and does with it what the run asks; false when the archive
// turned out to be cut short inside it.
bool extractEntry(WalkState& run, const HeaderEntry& entry);

// Decodes and drops the entry's bytes, keeping the stream in step; prints
// `result` as its console text.
bool discardEntry(WalkState& run, const HeaderEntry& entry, Filter& filter,
                  const char* result = "skipped    \n");

// The trailer's directories, links and special files, once every entry is done.
void restoreItems(WalkState& run);

}  // namespace vokra
