// Restoring what a walk over an archive decodes: each entry is written to a new
// file (beside its name until it is whole and verified), compared with an
// existing one, written to the run's sink, or decoded and dropped; and the
// trailer's directories and symbolic links are restored after the entries.
#pragma once

#include "archive/ArchiveHeader.h"
#include "archive/RunState.h"
#include "coder/Filter.h"

namespace vokra {

// Decodes the entry and does with it what the run asks; false when the archive
// turned out to be cut short inside it.
bool extractEntry(WalkState& run, const HeaderEntry& entry);

// Decodes and drops the entry's bytes, keeping the stream in step; prints
// `result` as its console text.
bool discardEntry(WalkState& run, const HeaderEntry& entry, Filter& filter,
                  const char* result = "skipped    \n");

// The trailer's directories and symbolic links, once every entry is done.
void restoreItems(WalkState& run);

}  // namespace vokra
