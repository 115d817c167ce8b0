// Choosing a filter per file (by name extension, and by text analysis), and the
// trial encoding with its verification before a filtered record is coded.
#pragma once

#include <cstdint>
#include <cstdio>

#include "coder/Filter.h"

namespace vokra {

// Sets codingState.filterType for the named file (and leaves the text
// transform's option word as the analysis set it): 1 for the executable
// extensions .exe .dll .obj .ocx .drv; 0 without analysis for .dbf and .mdb;
// otherwise the file is opened and analysed, giving 3 (text only), 2 (text
// with binary parts) or 0.
void classifyFile(const char* name);

// The text analysis classifyFile runs on an open file: > 0 (the adjusted
// option word) when the file is text, 0 or less otherwise.
using TextAnalysis = int32_t (*)(std::FILE* file);

// classifyFile with the text analysis supplied by the caller (tests use it to
// see which names are analysed, independently of the text transform).
void classifyFile(const char* name, TextAnalysis analyze);

// Encodes the input into a temporary file, proves by decoding that it restores
// the input exactly, and codes the filtered record; on failure prints a notice
// and codes an unfiltered record instead.  The type is codingState.filterType
// (1..3); the filter's coder receives the record.
void compressWithTrial(Filter& filter, std::FILE* input, int32_t length);

}  // namespace vokra
