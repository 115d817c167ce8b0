// Choosing a filter per file (by name extension, and by text analysis), and the
// trial encoding with its verification before a filtered record is coded.
#pragma once

#include <cstdint>
#include <cstdio>

#include "filters/Filter.h"

namespace vokra {

// Sets codingState.filterType for the named file (and leaves the text
// transform's option word as the analysis set it).
void classifyFile(const char* name);

// Encodes the input into a temporary file, proves by decoding that it restores
// the input exactly, and codes the filtered record; on failure prints a notice
// and codes an unfiltered record instead.
void compressWithTrial(Filter& filter, std::FILE* input, int32_t length);

}  // namespace vokra
