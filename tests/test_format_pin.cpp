// Pins the compressed format: codes a fixed set of inputs of every kind the
// predictor treats differently (text, source, x86 code with the x86 filter type,
// 24-bit and 8-bit images, a bilevel page, JPEGs, a long repeat, zero runs) at
// levels 0, 1 and 5 and compares a 64-bit FNV-1a digest of each coded stream,
// and of the per-bit probability sequence for some of them, with values
// recorded before any speed work.  Any change to a table value, an input order
// or a rounding changes a digest; a pure speed change must keep all of them.
//
// Two inputs are slices of committed third-party files (tests/data/pins: a
// licence text and a system program), identified by their own digest as well.
// Set VOKRA_PIN_PRINT=1 to print the digests this build computes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/stream/Session.h"
#include "archive/format/Trailer.h"
#include "coder/ArithmeticCoder.h"
#include "predictor/BitPredictor.h"
#include "primitives/CodingState.h"
#include "tests/helpers/ArchiveBytes.h"
#include "tests/helpers/CliRun.h"
#include "tests/helpers/StreamCoding.h"

using namespace vokra;
using namespace vokra::test;

namespace {

uint64_t fnv1a(const Bytes& b, uint64_t h = 14695981039346656037ull) {
  for (uint8_t c : b) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Deterministic generated inputs.
Bytes longRepeat() {
  Bytes block;
  uint32_t s = 12345;
  for (int i = 0; i < 1500; ++i) {
    s = s * 1103515245u + 12345u;
    block.push_back(uint8_t(s >> 23));
  }
  Bytes out;
  for (int r = 0; r < 4; ++r) out.insert(out.end(), block.begin(), block.end());
  return out;
}

Bytes zeroRuns() {
  Bytes out;
  for (int r = 0; r < 6; ++r) {
    out.insert(out.end(), size_t(700 + 100 * r), uint8_t(0));
    for (int i = 0; i < 40; ++i) out.push_back(uint8_t(r * 37 + i * 11));
  }
  return out;
}

struct PinCase {
  const char* name;
  const char* path;  // path inside the source tree, or "" (generated)
  uint32_t offset;   // slice of the file
  uint32_t length;   // 0: to the end
  int filterType;
  uint64_t inputDigest;  // identifies third-party files (0: not checked)
  uint64_t stream[3];    // levels 0, 1, 5
  uint64_t trace[3];     // probability digests at levels 0, 1, 5 (0: not traced)
};

const int kLevels[3] = {0, 1, 5};

// clang-format off
PinCase kCases[] = {
  {"gpl3-text", "tests/data/pins/GPL-3", 0, 6000, 0, 0x86706c92e0bb3030ull,
   {0xede614b8b7e4f1c9ull, 0xecf36969bd33af41ull, 0xf12427e6f9cee182ull},
   {0x77fdd0a510c59d6eull, 0x287da9dc8a64ac40ull, 0xe46cfa064a566176ull}},
  {"python-source", "tests/data/images/relayout_tiff.py", 0, 0, 0, 0x0ull,
   {0x9e0b858ff2afa863ull, 0x2279c54075977c63ull, 0x37964c6a0e184924ull},
   {0, 0, 0}},
  {"elf-x86", "tests/data/pins/true-coreutils-9.1-amd64", 4096, 6000, 1, 0x550b574949e2519aull,
   {0x916933faeb0c7025ull, 0x8b205bd8fb91a14dull, 0xb84b4d7d5703e569ull},
   {0x893a35c91a651a8eull, 0x250dde7c53fdd728ull, 0x139a61b525e8fea2ull}},
  {"bmp-24bit", "tests/data/images/chelsea-90x70.bmp", 0, 0, 0, 0x0ull,
   {0xaf6333c24f3d29e6ull, 0xe32fcc02c91624d0ull, 0x535fc1a716851ee4ull},
   {0x3758eb73e2f6ede6ull, 0x45ad842baca0827bull, 0xdcee61d2313d9808ull}},
  {"tiff-8bit", "tests/data/images/camera-120x100x1.tif", 0, 0, 0, 0x0ull,
   {0x2430abe54b94d7aaull, 0x29cff188a220adccull, 0x03121bddc613e36full},
   {0, 0, 0}},
  {"pbm-page", "tests/data/images/page-1728x256.pbm", 0, 12000, 0, 0x0ull,
   {0x1d9099564f160193ull, 0xfae355b2054a9e57ull, 0x2dcec90de96d334cull},
   {0, 0, 0}},
  {"jpeg-420", "tests/data/jpeg/coffee-420.jpg", 0, 0, 0, 0x0ull,
   {0x612f39bc3fc7f8aaull, 0x032f56b896ffb910ull, 0x8bf7ea7bd5b0ca08ull},
   {0xe8cf1269c3181b95ull, 0x77cd293a6617c95cull, 0xfeb134f82e79343eull}},
  {"jpeg-restart", "tests/data/jpeg/astronaut-420-restart.jpg", 0, 0, 0, 0x0ull,
   {0x3b72c4cbf118c72eull, 0xec43c9434243ce06ull, 0x3ee63372d62c20d8ull},
   {0, 0, 0}},
  {"long-repeat", "", 0, 0, 0, 0x0ull,
   {0x63bd8c96d4b6f121ull, 0xb5a1a382c81e8d38ull, 0x46b0f572d0c5f461ull},
   {0x891feb824bab20a5ull, 0x0e4a399864c5760dull, 0xfc03b259e9519651ull}},
  {"zero-runs", "", 0, 0, 0, 0x0ull,
   {0x977f80dfffe75e20ull, 0xe3907be5e04bcdc8ull, 0x50e779588b0992acull},
   {0, 0, 0}},
};
// clang-format on

Bytes inputOf(const PinCase& c) {
  std::string name = c.name;
  if (name == "long-repeat") return longRepeat();
  if (name == "zero-runs") return zeroRuns();
  std::string path = std::string(VOKRA_SOURCE_DIR) + "/" + c.path;
  Bytes all = readFile(path);
  if (c.offset >= all.size()) return {};
  size_t end = c.length == 0 ? all.size() : std::min(all.size(), size_t(c.offset + c.length));
  return Bytes(all.begin() + c.offset, all.begin() + long(end));
}

// Codes data like compressStream and returns the digest of the probability the
// predictor gives before every bit.
uint64_t probabilityTrace(const Bytes& data, int level, int filterType) {
  DiscardSink coded;
  uint64_t h = 14695981039346656037ull;
  {
    Session codec(level, coded);
    codec.setFilterType(filterTypeOf(filterType));
    ArithmeticCoder& coder = codec.coder();
    for (uint8_t c : data)
      for (int i = 7; i >= 0; --i) {
        int32_t p = coder.probability;
        h ^= uint64_t(p & 0xFF);
        h *= 1099511628211ull;
        h ^= uint64_t(p >> 8);
        h *= 1099511628211ull;
        coder.codeBit((c >> i) & 1);
      }
    codec.flush();
  }
  return h;
}

bool printing() {
  const char* e = std::getenv("VOKRA_PIN_PRINT");
  return e && *e == '1';
}

}  // namespace

class FormatPin : public ::testing::TestWithParam<int> {};

TEST_P(FormatPin, StreamAndTraceDigests) {
  const PinCase& c = kCases[GetParam()];
  Bytes data = inputOf(c);
  ASSERT_FALSE(data.empty()) << c.name;
  uint64_t in = fnv1a(data);
  if (printing()) std::printf("%s input 0x%016llxull\n", c.name, (unsigned long long)in);
  if (c.inputDigest != 0 && !printing()) {
    ASSERT_EQ(in, c.inputDigest) << c.name << ": " << c.path << " is not the pinned file";
  }
  for (int k = 0; k < 3; ++k) {
    uint64_t s = fnv1a(compressStream(data, kLevels[k], c.filterType));
    uint64_t t = c.trace[k] ? probabilityTrace(data, kLevels[k], c.filterType) : 0;
    if (printing()) {
      std::printf("%s level %d stream 0x%016llxull trace 0x%016llxull\n", c.name, kLevels[k],
                  (unsigned long long)s, (unsigned long long)t);
      continue;
    }
    EXPECT_EQ(s, c.stream[k]) << c.name << " level " << kLevels[k];
    if (c.trace[k] != 0) {
      EXPECT_EQ(t, c.trace[k]) << c.name << " level " << kLevels[k];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, FormatPin,
                         ::testing::Range(0, int(sizeof(kCases) / sizeof(kCases[0]))),
                         [](const ::testing::TestParamInfo<int>& i) {
                           std::string n = kCases[i.param].name;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

// The decoder follows the same predictor path: a pinned stream decodes back.
TEST(FormatPinDecode, PinnedStreamsDecodeAtLevel1) {
  for (int idx : {0, 2, 3, 6, 8}) {
    const PinCase& c = kCases[idx];
    Bytes data = inputOf(c);
    ASSERT_FALSE(data.empty()) << c.name;
    Bytes packed = compressStream(data, 1, c.filterType);
    EXPECT_EQ(decompressStream(packed, data.size(), 1, c.filterType), data) << c.name;
  }
}

// The generated repeat reaches the long-match mode, so that mode is pinned too.
TEST(FormatPinDecode, LongRepeatEndsInLongMatchMode) {
  DiscardSink coded;
  Session codec(1, coded);
  for (uint8_t c : longRepeat()) codec.codeByte(c);
  EXPECT_EQ(codec.predictor().lastMode(), MixingMode::LongMatch);
}

// The program is optimised as a whole at link time, apart from the library the
// tests above link: its archives must hold exactly the streams pinned here.  A
// ".dbf" name is never filtered, so the coded stream after the header, up to
// the checksum trailer, is the type byte 0 followed by the file, coded as one
// stream.
TEST(FormatPinProgram, ArchiveStreamsEqualTheLibrarysStreams) {
  TempDir dir;
  for (const char* name : {"python-source", "bmp-24bit", "pbm-page", "jpeg-420", "long-repeat"}) {
    const PinCase* c = nullptr;
    for (const PinCase& k : kCases)
      if (std::string(k.name) == name) c = &k;
    ASSERT_NE(c, nullptr) << name;
    const Bytes data = inputOf(*c);
    ASSERT_FALSE(data.empty()) << name;
    writeFile(dir / "case.dbf", std::string(data.begin(), data.end()));
    Bytes record(data.size() + 1, 0);
    std::copy(data.begin(), data.end(), record.begin() + 1);
    for (int level : kLevels) {
      // A fresh archive name each time: an existing archive would be compared.
      const std::string digit(1, char('0' + level));
      const std::string archive = std::string(name) + digit + ".vk";
      RunResult r = runVokra({std::string("-") + digit, archive, "case.dbf"}, dir.path());
      ASSERT_EQ(r.status, 0) << name << " level " << level << ": " << r.err;
      const std::string bytes = readWholeFile(dir / archive);
      const size_t end = bytes.find('\x1a');
      ASSERT_NE(end, std::string::npos) << name;
      MemorySource source = test::sourceOf(bytes);
      const FoundTrailer trailer = findTrailer(source, int64_t(end) + 1);
      ASSERT_EQ(trailer.state, TrailerState::Valid) << name << " level " << level;
      const Bytes stream(bytes.begin() + long(end) + 1, bytes.begin() + long(trailer.start));
      EXPECT_TRUE(stream == compressStream(record, level)) << name << " level " << level;
    }
  }
}
