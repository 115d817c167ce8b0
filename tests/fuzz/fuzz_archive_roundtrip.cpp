// Fuzz harness: the whole archiver on one file of arbitrary content, in
// process: create an archive at level 0 through the command line (filter
// choice, trial encoding and verification included), extract it into an empty
// directory, and compare.  The first byte picks the file name, which steers the
// filter choice (bits 0-1: .bin, .exe for the x86 transform, .txt, .dll); bits
// 5-7 all set (one input in eight) also create the archive a second time, which
// must give the same bytes; bits 2-4, when not all clear, also flip a bit of
// the archive behind its header (which bit follows from the input) and extract
// that through the archive library: whenever that extraction reports success,
// the file must hold exactly the original bytes.  The rest is the file.  The
// text transform reads the dictionaries beside the harness.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "archive/format/ArchiveHeader.h"
#include "archive/run/ArchiveRun.h"
#include "archive/classic/ClassicReader.h"
#include "platform/FileAccess.h"
#include "cli/CommandLine.h"
#include "platform/Outcome.h"

using namespace vokra;

namespace {

constexpr size_t kMaxInput = 8192;

std::vector<uint8_t> readAll(const char* name) {
  std::vector<uint8_t> bytes;
  std::FILE* f = std::fopen(name, "rb");
  if (!f) return bytes;
  for (int c; (c = std::getc(f)) != EOF;) bytes.push_back(uint8_t(c));
  std::fclose(f);
  return bytes;
}

bool exists(const char* name) {
  std::FILE* f = std::fopen(name, "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

void writeAll(const char* name, const uint8_t* data, size_t n) {
  std::FILE* f = std::fopen(name, "wb");
  if (!f || (n && std::fwrite(data, 1, n, f) != n) || std::fclose(f) != 0) std::abort();
}

// One run of the program's command line; returns its exit status.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return runArchiver(int(args.size()), argv.data());
}

uint32_t fnv1a(const uint8_t* data, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

// Extracts the archive `damaged` (one bit flipped behind the header) with the
// library; when the walk reports success, `name` must hold the original.
void checkDamagedExtraction(const std::vector<uint8_t>& archive, const char* name,
                            const std::vector<uint8_t>& original, int selector, uint32_t hash) {
  size_t streamStart = 0;
  while (streamStart < archive.size() && archive[streamStart] != kHeaderTerminator) ++streamStart;
  ++streamStart;
  if (streamStart >= archive.size()) std::abort();  // every archive has a stream
  std::vector<uint8_t> damaged = archive;
  damaged[streamStart + hash % (damaged.size() - streamStart)] ^= uint8_t(1u << (selector - 1));
  writeAll("damaged.vk", damaged.data(), damaged.size());
  if (std::remove(name) != 0) std::abort();

  SilentReporter reporter;
  RunSettings settings;
  settings.reporter = &reporter;
  int error = 0;
  bool notRegular = false;
  const std::unique_ptr<ByteSource> f = openRegularSource("damaged.vk", error, notRegular);
  if (!f) std::abort();
  const RunResult r = readClassicArchive("damaged.vk", *f, settings);
  const bool success = r.status == Status::Ok && !r.truncated && r.skipped == 0 && r.differing == 0;
  if (success && (!exists(name) || readAll(name) != original)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::startUpWithEmptyScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput + 1) return 0;
  static const char* const kNames[4] = {"data.bin", "data.exe", "data.txt", "data.dll"};
  const char* name = kNames[data[0] & 3];
  const bool twice = (data[0] & 0xe0) == 0xe0;
  const int damage = (data[0] >> 2) & 7;
  const std::vector<uint8_t> original(data + 1, data + size);

  fuzz::enterScratchDirectory();
  writeAll(name, original.data(), original.size());
  if (run({"vokra", "-0", "a.vkr", name}) != 0) std::abort();
  std::vector<uint8_t> archive = readAll("a.vkr");
  if (twice) {
    if (run({"vokra", "-0", "b.vkr", name}) != 0) std::abort();
    if (readAll("b.vkr") != archive) std::abort();
  }
  if (std::rename(name, "original") != 0) std::abort();
  if (run({"vokra", "a.vkr"}) != 0) std::abort();
  if (readAll(name) != original) std::abort();
  if (damage != 0) checkDamagedExtraction(archive, name, original, damage, fnv1a(data, size));
  fuzz::clearCurrentDirectory();
  fuzz::leaveScratchDirectory();
  return 0;
}
