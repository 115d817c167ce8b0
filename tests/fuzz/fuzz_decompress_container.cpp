// Fuzz harness: whole extraction of an arbitrary (mutated) parallel archive,
// in process, on two threads.  Before the walk the harness mends what a
// mutation almost always breaks first: the index's footer checksum and each
// segment's checksum are recomputed, so that mutations reach the segments'
// decoders and the checks of their headers against the index.  The walk must
// return a result -- never crash, access out of bounds or hang -- and write no
// more bytes than the index vouches for.
//
// Archives whose entries total more than kMaxDecodedBytes, or whose level is
// above 1 (memory), are skipped.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "archive/run/ArchiveRun.h"
#include "archive/format/ContainerIndex.h"
#include "archive/ArchiveReader.h"
#include "archive/format/Trailer.h"
#include "platform/ByteSource.h"
#include "platform/Outcome.h"

using namespace vokra;

namespace {

constexpr uint64_t kMaxDecodedBytes = 1 << 16;

void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

size_t firstLineLength(const std::vector<uint8_t>& a) {
  for (size_t i = 0; i < a.size() && i < 512; ++i)
    if (a[i] == '\n') return i + 1;
  return a.size();
}

// Recomputes the footer's checksum of the body it names, then every segment's
// checksum; false when the bytes do not end in an index that then reads back.
bool mend(std::vector<uint8_t>& a, FoundIndex& found) {
  const size_t footer = ContainerIndex::kFooterBytes;
  if (a.size() < footer || std::memcmp(&a[a.size() - 4], "vkIX", 4) != 0) return false;
  const uint64_t bodyLength = get64(&a[a.size() - footer]);
  if (bodyLength > a.size() - footer) return false;
  const size_t bodyStart = a.size() - footer - size_t(bodyLength);
  put64(&a[a.size() - 12], checksumOf(&a[bodyStart], size_t(bodyLength)));
  MemorySource f(a);
  found = findIndex(f, int64_t(firstLineLength(a)));
  if (found.state != IndexState::Valid) return true;  // a damaged index is read as it is
  for (ContainerSegment& s : found.index.segments)
    s.checksum = checksumOf(&a[size_t(s.offset)], size_t(s.length));
  const std::vector<uint8_t> index = encodeIndex(found.index);
  a.resize(size_t(found.start));
  a.insert(a.end(), index.begin(), index.end());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::startUpWithEmptyScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> archive(data, data + size);
  FoundIndex found;
  if (!mend(archive, found)) return 0;
  uint64_t total = 0;
  if (found.state == IndexState::Valid) {
    if (found.index.level > 1) return 0;
    for (const ContainerEntry& e : found.index.entries) total += e.size;
    if (total > kMaxDecodedBytes) return 0;
  }

  fuzz::enterScratchDirectory();
  SilentReporter reporter;
  RunSettings settings;
  settings.reporter = &reporter;
  settings.threads = 2;
  settings.parallelMemory = 2 * memoryForLevel(1);
  // Read from a file, as the archiver reads one: the worker threads read
  // their segments' windows of it at once.
  std::FILE* file = std::tmpfile();
  if (!file || std::fwrite(archive.data(), 1, archive.size(), file) != archive.size() ||
      std::fflush(file) != 0)
    std::abort();
  FileWindowSource source(fileno(file), 0, int64_t(archive.size()), "archive");
  const RunResult r = readArchive("archive", source, settings);
  std::fclose(file);
  if (r.status != Status::Ok && r.message.empty()) std::abort();  // a failure says why
  int64_t written = fuzz::clearCurrentDirectory();
  fuzz::leaveScratchDirectory();
  if (uint64_t(written) > total) std::abort();
  return 0;
}
