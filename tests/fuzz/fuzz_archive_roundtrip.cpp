// Fuzz harness: the whole archiver on one file of arbitrary content, in
// process: create an archive at level 0 (filter choice, trial encoding and
// verification included), extract it into an empty directory, and compare.
// The first byte picks the file name, which steers the filter choice (bits 0-1:
// .bin, .exe for the x86 transform, .txt, .dll), and bits 5-7 all set (one
// input in eight) also create the archive a second time, which must give the
// same bytes.  The rest is the file.  The text transform reads the shipped
// dictionaries of the source tree.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "cli/CommandLine.h"
#include "platform/FileAccess.h"
#include "cli/StartUp.h"
#include "predictor/BitPredictor.h"
#include "transforms/text/ZelCodec.h"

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

void writeAll(const char* name, const uint8_t* data, size_t n) {
  std::FILE* f = std::fopen(name, "wb");
  if (!f || (n && std::fwrite(data, 1, n, f) != n) || std::fclose(f) != 0) std::abort();
}

// One run of the program, as a separate process would start it.
int run(std::vector<std::string> args) {
  resetPredictor(65536);
  ZelCodec& z = zelCodec();
  z.corrupt = false;
  z.decoderPhase = 0;
  z.currentFilter = nullptr;
  z.directoryOverride = std::string(VOKRA_SOURCE_DIR) + "/Lexfold/";
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  try {
    runArchiver(int(args.size()), argv.data());
  } catch (const RunEnded& e) {
    return e.status;
  }
  return -1;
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
  bool twice = (data[0] & 0xe0) == 0xe0;

  fuzz::enterScratchDirectory();
  writeAll(name, data + 1, size - 1);
  if (run({"vokra", "-0", "a.vkr", name}) != 0) std::abort();
  std::vector<uint8_t> archive = readAll("a.vkr");
  if (twice) {
    if (run({"vokra", "-0", "b.vkr", name}) != 0) std::abort();
    if (readAll("b.vkr") != archive) std::abort();
  }
  if (std::rename(name, "original") != 0) std::abort();
  if (run({"vokra", "a.vkr"}) != 0) std::abort();
  std::vector<uint8_t> restored = readAll(name);
  if (restored != std::vector<uint8_t>(data + 1, data + size)) std::abort();
  fuzz::clearCurrentDirectory();
  fuzz::leaveScratchDirectory();
  return 0;
}
