// Choosing a record's transform per file: by name extension, and by the text
// analysis for the names that the extensions leave open.
#pragma once

#include <cstdint>
#include <cstdio>

#include "coder/FilterType.h"
#include "platform/ByteSource.h"
#include "transforms/text/ZelCodec.h"

namespace vokra {

// The text analysis classification runs on a file of `size` bytes: > 0 (the
// adjusted option word) when the file is text, 0 or less otherwise.
using TextAnalysis = int32_t (*)(ZelCodec& zel, ByteSource& file, int64_t size);

// X86 for the executable extensions .exe .dll .obj .ocx .drv; None without
// analysis for .dbf and .mdb; otherwise the file (`size` bytes, read from its
// start and left there) is analysed, giving Text (text only), BinaryText (text
// with binary parts) or None.  The text transform's option word is left as the
// analysis set it.  `file` may be null (a file that could not be opened): None.
FilterType classifyFile(const char* name, ByteSource* file, int64_t size, ZelCodec& zel);

// The same with the text analysis supplied by the caller (tests use it to see
// which names are analysed, independently of the text transform).
FilterType classifyFile(const char* name, ByteSource* file, int64_t size, ZelCodec& zel,
                        TextAnalysis analyze);

// The same on an open file read from its start to its end (null: None).
FilterType classifyFile(const char* name, std::FILE* file, ZelCodec& zel);

// Whether the name's extension decides the type without looking at the file.
bool typeFollowsFromName(const char* name);

}  // namespace vokra
