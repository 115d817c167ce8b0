// Fuzz harness: whole decompression of an arbitrary (mutated) archive, in
// process, through the archive library's walk in extract mode.  The walk must
// return a result -- never crash, access out of bounds or hang -- close the
// archive it was given, and write no more bytes than the header's sizes vouch
// for.
//
// Inputs whose header sizes total more than kMaxDecodedBytes are skipped (the
// header vouches for that much work), and levels above 1 are decoded at level
// 0 or 1 (memory), so mutations of archives made at any level stay useful.
// Every walk has a session of its own, as a separate process would.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "FuzzSupport.h"
#include "archive/run/ArchiveRun.h"
#include "archive/classic/ClassicReader.h"
#include "platform/Outcome.h"

using namespace vokra;

namespace {
constexpr int64_t kMaxDecodedBytes = 1 << 16;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::startUpWithEmptyScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::HeaderSummary header = fuzz::summarizeHeader(data, size);
  std::optional<std::vector<uint8_t>> small = fuzz::smallArchiveOf(data, size, kMaxDecodedBytes);
  if (!small) return 0;
  std::vector<uint8_t>& archive = *small;

  fuzz::enterScratchDirectory();
  MemorySource f(archive, "archive");
  SilentReporter reporter;
  RunSettings settings;
  settings.reporter = &reporter;
  const RunResult r = readClassicArchive("archive", f, settings);
  if (r.status != Status::Ok && r.message.empty()) std::abort();  // a failure says why
  int64_t written = fuzz::clearCurrentDirectory();
  fuzz::leaveScratchDirectory();
  // Extraction writes exactly the entries' sizes; anything beyond is a fault.
  if (written > header.totalSize) std::abort();
  return 0;
}
