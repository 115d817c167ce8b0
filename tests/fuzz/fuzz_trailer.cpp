// Fuzz harness: the checksum trailer on arbitrary bodies.  The input is a
// trailer body; the harness puts it behind a small archive with a footer whose
// length and checksum fit, so the parser itself is reached, and also tries the
// raw input as the whole end of a file.  Properties: nothing crashes or reads
// out of bounds; a trailer read back as valid and written again reads back
// the same; and the listing of such an archive always ends.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "archive/ArchiveListing.h"
#include "archive/format/Trailer.h"
#include "platform/Outcome.h"

using namespace vokra;

namespace {

const char kHeader[] = "vokra -0\r\n3\ta\r\n\x1a";

void put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

bool sameTrailer(const Trailer& a, const Trailer& b) {
  if (a.headerChecksum != b.headerChecksum || a.streamChecksum != b.streamChecksum ||
      a.entries.size() != b.entries.size() || a.items.size() != b.items.size())
    return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const TrailerEntry &x = a.entries[i], &y = b.entries[i];
    if (x.checksum != y.checksum || x.hasMetadata != y.hasMetadata || x.mode != y.mode ||
        x.mtime != y.mtime || x.laterFields != y.laterFields || !(x.extended == y.extended))
      return false;
  }
  return a.items == b.items;
}

FoundTrailer find(const std::vector<uint8_t>& file, int64_t streamStart) {
  MemorySource f(file);
  return findTrailer(f, streamStart);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> body(data, data + size);
  std::vector<uint8_t> file(kHeader, kHeader + sizeof kHeader - 1);
  const int64_t streamStart = int64_t(file.size());
  file.insert(file.end(), {1, 2, 3, 0xFF, 0xFF, 0xFF});
  file.insert(file.end(), body.begin(), body.end());
  put(file, body.size(), 4);
  put(file, checksumOf(body.data(), body.size()), 8);
  file.insert(file.end(), {'v', 'k', 'T', 'R'});

  FoundTrailer found = find(file, streamStart);
  if (found.state == TrailerState::Absent) std::abort();  // the footer is there
  if (found.state == TrailerState::Valid) {
    if (found.start != streamStart + 3) std::abort();
    // Written again, it reads back the same.
    std::vector<uint8_t> again(kHeader, kHeader + sizeof kHeader - 1);
    again.insert(again.end(), {1, 2, 3});
    std::vector<uint8_t> encoded = encodeTrailer(found.trailer);
    again.insert(again.end(), encoded.begin(), encoded.end());
    FoundTrailer back = find(again, streamStart);
    if (back.state != TrailerState::Valid || !sameTrailer(back.trailer, found.trailer))
      std::abort();
  }
  // The listing reads the same archive and ends, whatever the trailer holds.
  SilentReporter reporter;
  RunSettings settings;
  settings.reporter = &reporter;
  MemorySource source(file, "archive");
  listArchive("archive", source, settings);

  // The raw input as the end of a file: found or not, never a crash.
  std::vector<uint8_t> raw(kHeader, kHeader + sizeof kHeader - 1);
  raw.insert(raw.end(), body.begin(), body.end());
  find(raw, streamStart);
  return 0;
}
