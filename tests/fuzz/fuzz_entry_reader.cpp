// Fuzz harness: the entry reader of the C interface on arbitrary (mutated)
// archives, classic and parallel: opened from memory, every entry and item
// walked, each entry read in small reads or passed over (by a bit of the
// input's first byte).  Each call must return one of the interface's codes --
// never crash, read or write out of bounds or hang -- with a message whenever
// it fails; an entry read to its end gives exactly its size, and no file is
// created.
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
  const unsigned skips = size > 0 ? data[0] : 0;
  fuzz::ApiCall call;
  vokra_params* params = call.params;
  vokra_reader* reader = nullptr;
  vokra_result r = vokra_reader_open_memory(&reader, archive.data(), archive.size(), params);
  fuzz::expectMessage(r, params);
  if ((r == VOKRA_OK) != (reader != nullptr)) std::abort();
  for (unsigned i = 0; r == VOKRA_OK; ++i) {
    vokra_entry entry;
    std::memset(&entry, 0, sizeof entry);
    entry.struct_size = sizeof entry;
    r = vokra_reader_next(reader, &entry);
    fuzz::expectMessage(r, params);
    if (r != VOKRA_OK) break;
    if (!entry.name || !entry.target) std::abort();
    if ((skips >> (i % 8)) & 1) {
      fuzz::expectMessage(vokra_reader_skip(reader), params);
      continue;
    }
    uint64_t total = 0;
    uint8_t buffer[333];
    vokra_result read;
    size_t got = 0;
    while ((read = vokra_reader_read(reader, buffer, sizeof buffer, &got)) == VOKRA_OK) {
      if (got == 0 || got > sizeof buffer) std::abort();
      total += got;
    }
    fuzz::expectMessage(read, params);
    if (got != 0) std::abort();
    if (read == VOKRA_END && total != entry.size) std::abort();
  }
  vokra_reader_free(reader);
  return 0;
}
