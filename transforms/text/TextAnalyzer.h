// The statistics pass over up to five slices of a file that decides whether it
// is text, which catalog dictionaries suit it, and which transform options are
// worth using.  It only reads the file.
#pragma once

#include <cstdint>

#include "platform/ByteSource.h"
#include "transforms/text/Charset.h"
#include "transforms/text/DictionaryCatalog.h"

namespace vokra {

// How the classification and the encoder sample a file: up to this many slices
// of this many bytes each, spread evenly over the file behind its first bytes.
constexpr int32_t kAnalysisSliceLength = 10240;
constexpr int32_t kAnalysisSliceCount = 5;

class TextAnalyzer {
 public:
  // Adjusts the option word in place and returns it (0 when the file is not
  // text).  Chooses the catalog's main and short entries.  recordDistance
  // receives the dominant repeat distance when the data looks like records.
  // The file, `size` bytes long, is read from its start and left there (it
  // must be able to rewind).
  uint32_t analyze(ByteSource& file, int64_t size, int32_t sliceLength, int32_t sliceCount,
                   int32_t* recordDistance, uint32_t& options, DictionaryCatalog& catalog,
                   const CharsetTables& charsets);

  // Repeat distances shorter than this are counted (record detection).
  static constexpr int32_t kMaxRepeatDistance = 1024;

  int32_t frequency[256] = {};
  int32_t binaryCount = 0;
  int32_t acgtCount = 0;
  int32_t repeatCount[kMaxRepeatDistance] = {};
  int32_t bestDistance = 0;
  int32_t punctAfterLetter = 0, punctAfterOther = 0;
  int32_t lineJoin = 0, lineBreak = 0, singleSpaceIndent = 0;
  int32_t sampledBytes = 0;  // n: bytes planned for the slices

 private:
  static constexpr int32_t kMaxSlices = 16;
  // Where the slices lie in the file.
  struct SlicePlan {
    int64_t offsets[kMaxSlices] = {};
    int32_t lengths[kMaxSlices] = {};
    int32_t count = 0;
    int64_t planned =
        0;  // n: the bytes planned, negative for a file shorter than the unsampled start
  };

  void resetStatistics(DictionaryCatalog& catalog);
  static SlicePlan planSlices(int64_t size, int32_t sliceLength, int32_t sliceCount);
  // Gathers the statistics of the slices; returns how often the most frequent
  // repeat distance (bestDistance) occurred.
  int32_t scanSlices(ByteSource& file, const SlicePlan& plan, DictionaryCatalog& catalog,
                     const CharsetTables& charsets);
  static void chooseDictionaries(DictionaryCatalog& catalog, int64_t n);
  uint32_t decideOptions(uint32_t& options, const DictionaryCatalog& catalog, int64_t n,
                         int32_t bestCount, int32_t* recordDistance) const;
};

}  // namespace vokra
