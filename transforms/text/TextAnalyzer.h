// The statistics pass over up to five slices of a file that decides whether it
// is text, which catalog dictionaries suit it, and which transform options are
// worth using.  It only reads the file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "transforms/text/Charset.h"
#include "transforms/text/DictionaryCatalog.h"

namespace vokra {

class TextAnalyzer {
 public:
  // Adjusts the option word in place and returns it (0 when the file is not
  // text).  Chooses the catalog's main and short entries.  recordDistance
  // receives the dominant repeat distance when the data looks like records.
  // The file is left at its start.
  uint32_t analyze(std::FILE* file, int32_t sliceLength, int32_t sliceCount, int32_t* recordDistance,
                   uint32_t& options, DictionaryCatalog& catalog, const CharsetTables& charsets);

  int32_t frequency[256] = {};
  int32_t binaryCount = 0;
  int32_t acgtCount = 0;
  int32_t repeatCount[1024] = {};
  int32_t bestDistance = 0;
  int32_t punctAfterLetter = 0, punctAfterOther = 0;
  int32_t lineJoin = 0, lineBreak = 0, singleSpaceIndent = 0;
  int32_t sampledBytes = 0;  // n: bytes planned for the slices
};

}  // namespace vokra
