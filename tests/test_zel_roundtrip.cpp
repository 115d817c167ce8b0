// Round trips of real texts through the ZEL encoder and decoder, as the trial
// verification runs them: encode into a temporary stream, decode it back byte by
// byte, and check that every encoded byte was taken.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archiver/Platform.h"
#include "tests/helpers/StreamCoding.h"
#include "text/ZelCodec.h"
#include "text/ZelFilter.h"

using namespace vokra;
using vokra::test::Bytes;

namespace {

const std::string kDataDir = std::string(VOKRA_SOURCE_DIR) + "/tests/data/zel/";

struct RoundTrip {
  Bytes stream;
  Bytes decoded;
  int32_t consumed = 0;
  uint32_t options = 0;
};

std::FILE* fileOf(const Bytes& data) {
  std::FILE* f = createTemporaryFile();
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  std::rewind(f);
  return f;
}

Bytes contents(std::FILE* f) {
  Bytes out;
  std::rewind(f);
  for (int c; (c = std::getc(f)) != EOF;) out.push_back(uint8_t(c));
  return out;
}

RoundTrip roundTrip(const Bytes& text, const std::string& dictionaryDir) {
  zelCodec().directoryOverride = dictionaryDir;
  zelCodec().corrupt = false;
  RoundTrip r;
  std::FILE* in = fileOf(text);
  std::unique_ptr<Filter> f = makeZelFilter();
  f->stream = createTemporaryFile();
  f->encode(in, int32_t(text.size()));
  r.options = zelCodec().options;
  r.stream = contents(f->stream);
  std::rewind(f->stream);
  for (size_t i = 0; i < text.size(); ++i) {
    int c = f->decode();
    if (c < 0) break;
    r.decoded.push_back(uint8_t(c));
  }
  r.consumed = f->bytesConsumed;
  std::fclose(f->stream);
  std::fclose(in);
  return r;
}

void expectRoundTrip(const Bytes& text, const std::string& dir, const std::string& what) {
  RoundTrip r = roundTrip(text, dir);
  ASSERT_EQ(r.decoded.size(), text.size()) << what;
  size_t i = 0;
  while (i < text.size() && r.decoded[i] == text[i]) ++i;
  EXPECT_EQ(i, text.size()) << what << ": first difference at " << i;
  EXPECT_EQ(r.consumed, int32_t(r.stream.size())) << what;
}

}  // namespace

TEST(ZelRoundTrip, RealTexts) {
  const char* files[] = {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0",
                         "/usr/share/common-licenses/Artistic"};
  for (const char* name : files) {
    Bytes text = vokra::test::readFile(name);
    if (text.empty()) continue;
    expectRoundTrip(text, kDataDir + "en/", name);
    expectRoundTrip(text, kDataDir + "none/", std::string(name) + " without dictionary");
  }
}

TEST(ZelRoundTrip, Diagnostics) {
  for (const char* name : {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0"}) {
    Bytes text = vokra::test::readFile(name);
    RoundTrip r = roundTrip(text, kDataDir + "en/");
    std::printf("%s: %zu -> %zu options %x\n", name, text.size(), r.stream.size(), r.options);
    Bytes crlf;
    for (uint8_t c : text) { if (c == 10) crlf.push_back(13); crlf.push_back(c); }
    r = roundTrip(crlf, kDataDir + "en/");
    std::printf("crlf: %zu -> %zu options %x ok=%d\n", crlf.size(), r.stream.size(), r.options, int(r.decoded == crlf));
  }
}
