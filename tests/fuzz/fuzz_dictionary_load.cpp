// Fuzz harness: loading a dictionary file of arbitrary content.  The input is
// written as the only dictionary of a private directory and then scanned into
// the catalog and loaded as a main or short dictionary; with bit 2 of the first
// byte a small text is then encoded and decoded with whatever that dictionary
// gives.  The first byte: bit 0 load it as the short dictionary as well, bit 1
// choose the charset from the text statistics, bit 2 the round trip.  The rest
// is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Platform.h"
#include "cli/StartUp.h"
#include "transforms/text/ZelCodec.h"
#include "transforms/text/ZelFilter.h"

using namespace vokra;

namespace {

std::string directory;

const char kText[] =
    "The archive keeps every file in one stream. When the header is read, the\n"
    "entries follow one another; a damaged length must never decode more than\n"
    "the header vouches for. Words like stream, header and entry repeat here.\n";

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  directory = fuzz::startUpWithEmptyScratchDirectory() + "/";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  std::vector<uint8_t> file(data + 1, data + size);
  std::string mainPath = directory + "zel-fz.dic";
  std::string shortPath = directory + "zel-short-fz.dic";
  writeFile(mainPath, file);
  if (data[0] & 1) writeFile(shortPath, file);

  ZelCodec z;
  z.directoryOverride = directory;
  z.catalog.scan(directory, z.charsets);
  z.charsetIndex = 0;
  z.loadDictionaries(mainPath, (data[0] & 1) ? shortPath : std::string(), data[0] & 2);
  z.releaseWords();

  if (data[0] & 4) {
    std::vector<uint8_t> text(kText, kText + sizeof kText - 1);
    MemorySource in(text);
    ScratchBuffer encoded(ScratchBuffer::kMemoryOnly);
    ZelFilter filter(z, FilterSetup{nullptr, nullptr, "fuzz", -1, &encoded.source()});
    filter.encode(in, int32_t(text.size()), encoded.sink());
    encoded.source();
    for (size_t i = 0; i < text.size(); ++i)
      if (filter.decode() < 0) break;
  }
  unlink(mainPath.c_str());
  unlink(shortPath.c_str());
  return 0;
}
