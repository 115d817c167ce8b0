// What file classification asks of the text transform: the text analysis of an
// open file with the transform's default options.
#pragma once

#include <cstdint>

#include "platform/ByteSource.h"

namespace vokra {

class ZelCodec;

// Prepares the text transform for analysis (default option word), scans the
// dictionary directory, analyses the file (`size` bytes, read from its start,
// which it must be able to rewind to) and releases the word tables.  Returns
// the adjusted option word (> 0) when the file is text, 0 or less otherwise;
// the option word stays in zel.options.
int32_t analyzeTextForClassification(ZelCodec& zel, ByteSource& file, int64_t size);

// Bit of the option word that makes a text file type 3 instead of type 2.
constexpr int32_t kOptionTextOnly = 0x2000;

}  // namespace vokra
