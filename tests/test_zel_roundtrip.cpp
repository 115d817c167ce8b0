// Round trips of real texts through the ZEL encoder and decoder, as the trial
// verification runs them: encode into a temporary stream, decode it back byte by
// byte, and check that every encoded byte was taken.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/helpers/StreamCoding.h"
#include "transforms/text/ZelCodec.h"
#include "transforms/text/ZelFilter.h"

using namespace vokra;
using vokra::test::Bytes;

namespace {

// Encodes whole texts with a ZelFilter, decodes the result and compares length, content and the
// count of consumed stream bytes. roundTrip does the run and hands back both byte strings with the
// options and charset the codec held after encoding; expectRoundTrip adds the comparisons, and
// most tests then check which dictionary or charset was chosen. The last test goes past the filter
// and loads dictionaries straight into a codec. Inputs are read from the source tree at run time,
// so it must still be at VOKRA_SOURCE_DIR.
const std::string kSource = VOKRA_SOURCE_DIR;
// Must stay below kSource: constants of one file are initialised in the order they are defined.
const std::string kDataDir = kSource + "/tests/data/zel/";
const std::string kShipped = kSource + "/Lexfold/";
const std::string kNoDictionaries = kDataDir + "none/";

struct RoundTrip {
  Bytes stream;
  Bytes decoded;
  int32_t consumed = 0;
  uint32_t options = 0;
  int charsetIndex = 0;
};

// Encodes and verifies text in a fresh text-transform state with the
// dictionaries of dictionaryDir; the transform must report nothing.
RoundTrip roundTrip(const Bytes& text, const std::string& dictionaryDir) {
  vokra::test::TextRecorder console;
  ZelCodec zel;
  zel.directoryOverride = dictionaryDir;
  zel.reporter = &console;
  RoundTrip r;
  MemorySource in(text);
  ScratchBuffer encoded;
  ZelFilter f(zel, FilterSetup{nullptr, nullptr, "text", -1, &encoded.source()});
  f.encode(in, int32_t(text.size()), encoded.sink());
  // Taken before decoding, which works on the same zel, so these are the values as encoding left
  // them.
  r.options = zel.options;
  r.charsetIndex = zel.charsetIndex;
  ByteSource& written = encoded.source();
  for (int c; (c = written.get()) >= 0;) r.stream.push_back(uint8_t(c));
  // Called for its effect, as the result is dropped: the loop above has read the stream to its
  // end, and the decoder must start at its first byte.
  encoded.source();
  // Bounded by the input length, so a decoder that never reports an end cannot hang the test; one
  // that stops early leaves decoded short.
  for (size_t i = 0; i < text.size(); ++i) {
    int c = f.decode();
    if (c < 0) break;
    r.decoded.push_back(uint8_t(c));
  }
  r.consumed = f.bytesConsumed();
  EXPECT_EQ(f.failure(), "");
  EXPECT_EQ(console.texts, "");
  return r;
}

RoundTrip expectRoundTrip(const Bytes& text, const std::string& dir, const std::string& what) {
  RoundTrip r = roundTrip(text, dir);
  EXPECT_EQ(r.decoded.size(), text.size()) << what;
  // Ends as the index of the first mismatch, or as the shorter length if one text is a prefix of
  // the other: 40 correct bytes of 100 give 40.
  size_t i = 0;
  while (i < text.size() && i < r.decoded.size() && r.decoded[i] == text[i]) ++i;
  EXPECT_EQ(i, text.size()) << what << ": first difference at " << i;
  EXPECT_EQ(r.consumed, int32_t(r.stream.size())) << what;
  return r;
}

// Puts a CR before every LF, so "a\nb" grows from 3 to 4 bytes; a text that already has CR LF
// would get CR CR LF.
Bytes withCrLf(const Bytes& text) {
  Bytes out;
  for (uint8_t c : text) {
    if (c == 10) out.push_back(13);
    out.push_back(c);
  }
  return out;
}

Bytes gpl() {
  Bytes text = vokra::test::readFile("/usr/share/common-licenses/GPL-3");
  // Systems without the licence file fall back to the README.
  if (text.empty()) text = vokra::test::readFile(kSource + "/Lexfold/README");
  return text;
}

}  // namespace

TEST(ZelRoundTrip, EnglishWithTheShippedDictionary) {
  Bytes text = gpl();
  ASSERT_GT(text.size(), 3000u);
  for (const Bytes& t : {text, withCrLf(text)}) {
    RoundTrip r = expectRoundTrip(t, kShipped, "English");
    EXPECT_TRUE(r.options & OPTION_USE_DICTIONARY);
    // Integer form of "below 80 percent": a text of 10000 bytes must encode to fewer than 8000.
    EXPECT_LT(r.stream.size() * 10, t.size() * 8);  // words replaced by short codes
    RoundTrip plain = expectRoundTrip(t, kNoDictionaries, "English without dictionaries");
    EXPECT_FALSE(plain.options & OPTION_USE_DICTIONARY);
  }
}

TEST(ZelRoundTrip, GermanInTwoCodePages) {
  Bytes latin1 = vokra::test::readFile(kDataDir + "de/story-latin1.txt");
  Bytes cp850 = vokra::test::readFile(kDataDir + "de/story-cp850.txt");
  ASSERT_FALSE(latin1.empty());
  RoundTrip r = expectRoundTrip(latin1, kDataDir + "de/", "German Latin-1");
  EXPECT_TRUE(r.options & OPTION_USE_DICTIONARY);
  EXPECT_EQ(r.charsetIndex, 0);
  r = expectRoundTrip(cp850, kDataDir + "de/", "German CP850");
  EXPECT_TRUE(r.options & OPTION_USE_DICTIONARY);
  // Same directory as the Latin-1 run, so the differing index comes from the text's code page
  // alone.
  EXPECT_EQ(r.charsetIndex, 1);
  // The dictionary converted into the text's code page (charset 5).
  r = expectRoundTrip(cp850, kDataDir + "de5/", "German CP850, charset 5");
  EXPECT_TRUE(r.options & OPTION_USE_DICTIONARY);
  EXPECT_EQ(r.charsetIndex, 5);
  expectRoundTrip(withCrLf(latin1), kDataDir + "de/", "German CR LF");
  // German with the shipped dictionaries.
  r = expectRoundTrip(latin1, kShipped, "German, shipped dictionaries");
  EXPECT_TRUE(r.options & OPTION_USE_DICTIONARY);
  r = expectRoundTrip(cp850, kShipped, "German CP850, shipped dictionaries");
  EXPECT_EQ(r.charsetIndex, 1);
}

TEST(ZelRoundTrip, SourceCodeHtmlAndBinaryBytes) {
  for (const char* name :
       {"/transforms/text/ZelEncoder.cpp", "/transforms/text/ZelDecoder.cpp", "/CMakeLists.txt"}) {
    Bytes code = vokra::test::readFile(kSource + name);
    ASSERT_FALSE(code.empty()) << name;
    expectRoundTrip(code, kShipped, name);
  }
  Bytes text = gpl();
  // HTML: paragraphs in tags with attributes and entities.
  Bytes html;
  auto add = [&](const std::string& s) { html.insert(html.end(), s.begin(), s.end()); };
  add("<!DOCTYPE html>\n<html><head><title>GPL</title></head>\n<body>\n<p class=\"x\">");
  for (uint8_t c : text) {
    if (c == '\n')
      add("<br>\n");
    else if (c == '&')
      add("&amp;");
    else
      html.push_back(c);
  }
  add("</p>\n</body></html>\n");
  expectRoundTrip(html, kShipped, "HTML");
  // Text with runs of binary bytes, and bytes that are code words or markers.
  Bytes mixed;
  for (size_t i = 0; i < text.size(); ++i) {
    mixed.push_back(text[i]);
    // Fires after the bytes at 1000, 3500, 6000 and so on. As 37 is odd, each run holds all 256
    // byte values once, in an order shifted by i: at 1000 it starts 232, 13, 50.
    if (i % 2500 == 1000)
      for (int b = 0; b < 256; ++b) mixed.push_back(uint8_t(b * 37 + int(i)));
  }
  expectRoundTrip(mixed, kShipped, "text with binary bytes");
  expectRoundTrip(mixed, kNoDictionaries, "text with binary bytes, no dictionary");
  // Mostly binary data.
  Bytes noise;
  // A fixed start value and wrapping unsigned arithmetic give the same bytes on every run; the top
  // byte is used because the low bits of such a generator repeat quickly.
  uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245u + 12345u;
    noise.push_back(uint8_t(x >> 24));
    // The first 300 of every 700 bytes become text, leaving 8700 text bytes among the 20000.
    if (i % 700 < 300) noise.back() = text[size_t(i) % text.size()];
  }
  expectRoundTrip(noise, kShipped, "binary data");
}

TEST(ZelRoundTrip, ShippedDictionariesLoad) {
  vokra::test::TextRecorder console;
  ZelCodec z;
  z.reporter = &console;
  for (const std::string& name : listDirectory(kShipped, "zel-", ".dic")) {
    // The codec is reused, so both fields are set again to give each load the same start.
    z.options = kMode3Defaults;
    z.charsetIndex = 0;
    EXPECT_TRUE(z.loadDictionaries(kShipped + name, "", true)) << name;
    EXPECT_EQ(console.texts, "") << name;
    EXPECT_GT(z.words.wordCount, 10000) << name;
  }
  z.options = kMode3Defaults;
  z.charsetIndex = 0;
  // Loaded again by name, because the loop leaves z with whichever dictionary was listed last.
  ASSERT_TRUE(z.loadDictionaries(kShipped + "zel-en.dic", "", true));
  EXPECT_EQ(console.texts, "");
  EXPECT_GT(z.words.wordCount, 80000);
  auto find = [&](const std::string& w) {
    return z.words.find(reinterpret_cast<const uint8_t*>(w.data()), int32_t(w.size()));
  };
  EXPECT_GT(find("you"), 0);
  EXPECT_LT(find("the"), 64);  // one-byte code word
  EXPECT_GT(find("license"), 0);
  z.releaseWords();
}
