// Helpers shared by the fuzz harnesses: a private scratch directory to run the
// archiver in, an in-memory archive stream, and a cheap look at an archive's
// header so a harness can skip inputs whose sizes vouch for more data than a
// fuzzing run should decode.  The library needs no start-up and keeps no state
// between calls, so every harness calls it directly, as often as it likes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <cstdio>
#include <string>
#include <vector>

namespace vokra::fuzz {

// Creates a fresh directory under the system's temporary directory (once per
// process) and makes it the current directory; leaveScratchDirectory returns
// to the directory that was current before (libFuzzer writes its corpus and
// artifacts by relative paths).
const std::string& enterScratchDirectory();
void leaveScratchDirectory();

// The harnesses' start: an empty scratch directory (left again, so libFuzzer's
// relative paths stay where they were).  Returns the scratch directory's path.
const std::string& startUpWithEmptyScratchDirectory();

// Removes every entry of the current directory, and beneath it.  Returns the
// total size of the removed files.  Aborts (a finding) when the run that
// preceded wrote anything beside the scratch directory (it is base/up/x, and
// base and up hold nothing else), left a file under a temporary output's name,
// or left more descriptors open than there were when the directory was
// entered (an output never committed or removed).
int64_t clearCurrentDirectory();
// Whether a name is one this process gives a temporary output.
bool isTemporaryOutputName(const std::string& name);

// What the header of an archive says, as the archiver's own parser would read
// it: `complete` when there is a first line with the magic text, a level digit
// and a terminator; `totalSize` the sum of the entry sizes up to the first
// negative size or total (as the walk would decode them).
struct HeaderSummary {
  bool complete = false;
  int level = -1;
  size_t levelOffset = SIZE_MAX;  // index of the level character, when found
  int64_t totalSize = 0;
  int32_t entries = 0;
};
HeaderSummary summarizeHeader(const uint8_t* data, size_t size);

// The input as an archive to decode: nothing when its header says it holds
// more than maxDecoded bytes, else its bytes with a level digit above 1
// lowered to 0 or 1 (of the same parity), so that each run stays small.
std::optional<std::vector<uint8_t>> smallArchiveOf(const uint8_t* data, size_t size, int64_t maxDecoded);

}  // namespace vokra::fuzz
