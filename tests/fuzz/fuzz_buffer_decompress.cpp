// Fuzz harness: the buffer calls of the C interface on arbitrary (mutated)
// archives: the archive query, the entry size and the decoding into a buffer
// of that size.  Each must return one of the interface's codes -- never crash,
// read or write out of bounds or hang -- with a message whenever it fails; a
// decoding that succeeds writes exactly the size the header gave, and creates
// no file.
//
// Inputs whose header sizes total more than kMaxDecodedBytes are skipped, and
// levels above 1 are decoded at level 0 or 1 (memory), as in the archive
// decompression harness.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "ApiChecks.h"
#include "FuzzSupport.h"
#include "vokra/vokra.h"

using namespace vokra;

namespace {

constexpr int64_t kMaxDecodedBytes = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::startUpWithEmptyScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<std::vector<uint8_t>> small = fuzz::smallArchiveOf(data, size, kMaxDecodedBytes);
  if (!small) return 0;
  std::vector<uint8_t>& archive = *small;
  fuzz::ApiCall call;
  vokra_params* params = call.params;
  vokra_archive_info info = {};
  info.struct_size = sizeof info;
  fuzz::expectMessage(vokra_archive_info_memory(archive.data(), archive.size(), &info, params), params);
  uint64_t entrySize = 0;
  const vokra_result sized = vokra_decompressed_size(archive.data(), archive.size(), &entrySize);
  fuzz::expectMessage(sized, nullptr);
  if (sized == VOKRA_OK && entrySize <= uint64_t(kMaxDecodedBytes)) {
    std::vector<uint8_t> out(size_t(entrySize) + 16, 0xA5);
    size_t written = 0;
    const vokra_result r = vokra_decompress(out.data(), size_t(entrySize), &written,
                                            archive.data(), archive.size(), params);
    fuzz::expectMessage(r, params);
    if (r == VOKRA_OK && written != entrySize) std::abort();
    for (size_t i = size_t(entrySize); i < out.size(); ++i)
      if (out[i] != 0xA5) std::abort();  // nothing beyond the capacity given
  }
  return 0;
}
