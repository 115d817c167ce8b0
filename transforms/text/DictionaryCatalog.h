// The catalog of dictionary files in the dictionary directory: their names, a
// sample of up to 100 lines from each (with variants in the other code pages of
// its charsets), the letters of all their lower-case charset lines, and the hit
// counts and choice that the text analysis fills in.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "transforms/text/Charset.h"

namespace vokra {

class DictionaryCatalog {
 public:
  static constexpr int32_t kMaxEntries = 255;
  static constexpr int32_t kIdBlock = 500;  // sample ids of one file share a block
  static constexpr int32_t kSamplesPerFile = 100;

  // Rebuilds the catalog from the files "zel-*.dic" of directory (which ends in
  // '/'), in byte order of their names.  Leaves the lower-case lines of the last
  // file in charsets.
  void scan(const std::string& directory, CharsetTables& charsets);

  static bool isShortName(const std::string& name) {
    return name.compare(0, 10, "zel-short-") == 0;
  }
  // Length of the name core: without "zel-" / "zel-short-" and ".dic".
  static int32_t coreLength(const std::string& name) {
    return int32_t(name.size()) - (isShortName(name) ? 14 : 8);
  }

  std::vector<std::string> entries;
  std::vector<int32_t> hits;
  int32_t totalHits = 0;
  std::unordered_map<std::string, int32_t> sampleWords;
  int32_t sampleCount = 0;
  bool letterSet[256] = {};
  int32_t mainIndex = -1, shortIndex = -1;
  int32_t mainCoreLength = 0, shortCoreLength = 0;

 private:
  // Reads the charset lines and up to kSamplesPerFile new sample lines of one
  // file into the catalog.
  void sampleFile(ByteSource& f, CharsetTables& cs);
};

}  // namespace vokra
