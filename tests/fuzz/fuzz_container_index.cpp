// Fuzz harness: the container index on arbitrary bodies.  The input is an index
// body; the harness puts it behind a first line and a region of segment bytes,
// with a footer whose length and checksum fit, so the parser and the checks
// behind it are reached, and also tries the raw input as the whole end of a
// file.  Each file is read with a few starts of the segments' region.
// Properties: nothing crashes, reads out of bounds or allocates without bound;
// damage says what it is; a valid index keeps what it promises (its segments
// lie in order between the first line and the index, and its parts cover every
// entry); and written again it reads back the same, as the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "archive/format/ContainerIndex.h"
#include "archive/format/Trailer.h"

using namespace vokra;

namespace {

// findIndex reads nothing of the first line; only its length matters.
const char kFirstLine[] = "container\n";
constexpr size_t kFirstLineBytes = sizeof kFirstLine - 1;
constexpr size_t kRegionBytes = 64;

void put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

FoundIndex find(const std::vector<uint8_t>& file, int64_t dataStart) {
  MemorySource f(file);
  return findIndex(f, dataStart);
}

// What a reader of a valid index relies on, checked without the reader's code.
bool keepsItsPromises(const ContainerIndex& index, int64_t dataStart, int64_t start) {
  uint64_t end = uint64_t(dataStart < 0 ? 0 : dataStart);
  std::vector<uint64_t> covered(index.entries.size(), 0);
  for (const ContainerSegment& s : index.segments) {
    if (s.offset < end || s.length == 0 || s.parts.empty() || s.offset > uint64_t(start) ||
        s.length > uint64_t(start) - s.offset)
      return false;
    end = s.offset + s.length;
    uint64_t held = 0;
    for (const ContainerPart& p : s.parts) {
      if (p.entry >= index.entries.size() || p.offset != covered[p.entry]) return false;
      covered[p.entry] += p.length;
      held += p.length;
    }
    if (held > uint64_t(INT32_MAX)) return false;
  }
  for (size_t i = 0; i < index.entries.size(); ++i)
    if (covered[i] != index.entries[i].size || index.entries[i].name.empty()) return false;
  return index.level <= 9;
}

// Reads the file; damage must say what it is, and a valid index must keep its
// promises and, written again in its place, read back the same, as the same
// bytes once more.
FoundIndex check(const std::vector<uint8_t>& file, int64_t dataStart) {
  FoundIndex found = find(file, dataStart);
  if (found.state == IndexState::Damaged && found.problem.empty()) std::abort();
  if (found.state != IndexState::Valid) return found;
  if (!keepsItsPromises(found.index, dataStart, found.start)) std::abort();
  const std::vector<uint8_t> encoded = encodeIndex(found.index);
  std::vector<uint8_t> again(file.begin(), file.begin() + found.start);
  again.insert(again.end(), encoded.begin(), encoded.end());
  const FoundIndex back = find(again, dataStart);
  if (back.state != IndexState::Valid || back.start != found.start || !(back.index == found.index) ||
      encodeIndex(back.index) != encoded)
    std::abort();
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> body(data, data + size);
  std::vector<uint8_t> file(kFirstLine, kFirstLine + kFirstLineBytes);
  for (size_t i = 0; i < kRegionBytes; ++i) file.push_back(uint8_t(i * 37 + 11));
  const int64_t bodyStart = int64_t(file.size());
  file.insert(file.end(), body.begin(), body.end());
  put(file, body.size(), 8);
  put(file, checksumOf(body.data(), body.size()), 8);
  file.insert(file.end(), {'v', 'k', 'I', 'X'});

  for (int64_t dataStart : {int64_t(kFirstLineBytes), int64_t(0), int64_t(kFirstLineBytes + 24)}) {
    const FoundIndex found = check(file, dataStart);
    if (found.state == IndexState::Absent) std::abort();  // the footer is there
    if (found.state == IndexState::Valid && found.start != bodyStart) std::abort();
  }

  // The raw input as the end of a file: found or not, never a crash.
  std::vector<uint8_t> raw(kFirstLine, kFirstLine + kFirstLineBytes);
  raw.insert(raw.end(), body.begin(), body.end());
  for (int64_t dataStart : {int64_t(kFirstLineBytes), int64_t(-1), int64_t(raw.size())})
    check(raw, dataStart);
  return 0;
}
