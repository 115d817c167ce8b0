// Choosing a record's transform per file: by name extension, and by the text
// analysis for the names that the extensions leave open.
#pragma once

#include <cstdint>
#include <cstdio>

#include "coder/FilterType.h"
#include "transforms/text/ZelCodec.h"

namespace vokra {

// The text analysis classification runs on an open file: > 0 (the adjusted
// option word) when the file is text, 0 or less otherwise.
using TextAnalysis = int32_t (*)(ZelCodec& zel, std::FILE* file);

// X86 for the executable extensions .exe .dll .obj .ocx .drv; None without
// analysis for .dbf and .mdb; otherwise the open file is analysed from its
// current position, giving Text (text only), BinaryText (text with binary
// parts) or None.  The text transform's option word is left as the analysis set
// it.  `file` may be null (a file that could not be opened): None.
FilterType classifyFile(const char* name, std::FILE* file, ZelCodec& zel);

// The same with the text analysis supplied by the caller (tests use it to see
// which names are analysed, independently of the text transform).
FilterType classifyFile(const char* name, std::FILE* file, ZelCodec& zel, TextAnalysis analyze);

// Whether the name's extension decides the type without looking at the file.
bool typeFollowsFromName(const char* name);

}  // namespace vokra
