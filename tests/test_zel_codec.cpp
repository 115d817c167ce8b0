// The ZEL encoder and decoder on small texts: the bytes of the stream for the
// transform's cases (capitals, punctuation, escapes, line breaks, raw runs), the
// decoder's cases on hand-made streams, and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "transforms/text/ZelDecoder.h"
#include "transforms/text/ZelEncoder.h"
#include "transforms/text/ZelFilter.h"
#include "tests/helpers/StreamCoding.h"

using namespace vokra;
using Bytes = std::vector<uint8_t>;

namespace {

std::string tempDir() {
  static std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "vokra-zel-XXXXXX").string();
    std::string d = std::string(mkdtemp(t.data())) + "/";
    std::FILE* f = std::fopen((d + "zel-en.dic").c_str(), "wb");
    std::fputs("4\n\n\n\n\n\n\n\n\n\n\n\n\nthe\ncat\ninternational\nization\n", f);
    std::fclose(f);
    return d;
  }();
  return dir;
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::FILE* fileOf(const Bytes& data) {
  std::FILE* f = createTemporaryFile();
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  std::rewind(f);
  return f;
}

constexpr uint32_t kWords = OPTION_USE_DICTIONARY | OPTION_TEXT_ONLY | OPTION_WORD_SURROROUNDING_MODELING |
                            OPTION_CAPITAL_CONVERSION | OPTION_PARTIAL_WORDS;

struct Encoded {
  Bytes stream, body, side;
};

// Encodes text with the given options and the test dictionary (when the
// dictionary option is on); splits the stream into header, body and side channel.
Encoded encodeWith(const Bytes& text, uint32_t options) {
  ZelCodec& z = zelCodec();
  z.corrupt = false;
  z.directoryOverride = tempDir();
  z.options = options;
  z.charsetIndex = 0;
  ZelEncoder::Choice choice;
  if (options & OPTION_USE_DICTIONARY) {
    choice.mainPath = tempDir() + "zel-en.dic";
    choice.mainCore = "en";
  }
  std::FILE* in = fileOf(text);
  std::FILE* out = createTemporaryFile();
  ZelEncoder encoder(z);
  EXPECT_TRUE(encoder.encodeChosen(in, int32_t(text.size()), out, choice));
  Encoded e;
  e.stream = test::fileContents(out);
  std::fclose(in);
  std::fclose(out);
  const size_t n = e.stream.size();
  EXPECT_GE(n, 10u);
  uint32_t total = uint32_t(e.stream[0]) << 24 | uint32_t(e.stream[1]) << 16 | uint32_t(e.stream[2]) << 8 | e.stream[3];
  EXPECT_EQ(total, n);
  size_t header = (options & OPTION_USE_DICTIONARY) ? 6 + 1 + 1 + 1 + 2 : 6;
  uint32_t k = uint32_t(e.stream[n - 4]) << 24 | uint32_t(e.stream[n - 3]) << 16 | uint32_t(e.stream[n - 2]) << 8 |
               e.stream[n - 1];
  e.body.assign(e.stream.begin() + long(header), e.stream.end() - 4 - long(k));
  e.side.assign(e.stream.end() - 4 - long(k), e.stream.end() - 4);
  return e;
}

struct Decoded {
  Bytes text;
  int32_t consumed = 0;
  std::string printed;
};

// Decodes a stream as the verification does (from a file), at most limit bytes.
Decoded decodeStream(const Bytes& stream, size_t limit = 1 << 20) {
  zelCodec().directoryOverride = tempDir();
  Decoded d;
  std::unique_ptr<Filter> f = makeZelFilter();
  f->stream = fileOf(stream);
  testing::internal::CaptureStdout();
  for (size_t i = 0; i < limit; ++i) {
    int c = f->decode();
    if (c < 0) break;
    d.text.push_back(uint8_t(c));
  }
  d.printed = testing::internal::GetCapturedStdout();
  d.consumed = f->bytesConsumed;
  std::fclose(f->stream);
  return d;
}

Bytes makeStream(uint8_t byte1, uint8_t byte2, const Bytes& names, const Bytes& body, const Bytes& side = {}) {
  Bytes s = {0, 0, 0, 0, byte1, byte2};
  s.insert(s.end(), names.begin(), names.end());
  s.insert(s.end(), body.begin(), body.end());
  s.insert(s.end(), side.begin(), side.end());
  uint32_t k = uint32_t(side.size());
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(uint8_t(k >> sh));
  uint32_t t = uint32_t(s.size());
  for (int i = 0; i < 4; ++i) s[size_t(i)] = uint8_t(t >> (24 - 8 * i));
  return s;
}

const Bytes kEnNames = {0, 0, 2, 'e', 'n'};  // charset 0, no short core, main core "en"

}  // namespace

TEST(ZelEncoder, WordsCapitalsAndPunctuation) {
  struct Case {
    std::string text;
    Bytes body;
  } cases[] = {
      {"the", {0x80}},
      {"The", {MARK_CAPITAL, 0x80}},
      {"THE", {MARK_ALL_CAPS, 0x80}},
      {"THEre", {MARK_ALL_CAPS, 0x80, MARK_GLUE_RIGHT, 'r', 'e'}},
      {"McDonald", {MARK_CAPITAL, 'm', 'c', MARK_CAPITAL, 'd', 'o', 'n', 'a', 'l', 'd'}},
      {"the, cat", {0x80, ' ', MARK_GLUE_LEFT, ',', ' ', 0x81}},
      {"the,", {0x80, ','}},
      {"(the", {'(', MARK_GLUE_RIGHT, ' ', 0x80}},
      {"(The", {'(', MARK_CAPITAL, 0x80}},
      {"internationalization", {0x82, 'i', 'z', 'a', 't', 'i', 'o', 'n'}},  // the prefix comes first
      {"civilization", {'c', 'i', 'v', 'i', 'l', 0x83}},                    // then the suffix
      {"internationally", {0x82, 'l', 'y'}},              // longest prefix
      {"Internationalism", {MARK_CAPITAL, 0x82, 'i', 's', 'm'}},
      {"a\x06" "b\x07" "c\x08" "d\x0b" "e\x0c" "f\x7f" "g\x90" "h",
       {'a', 6, 6, 'b', 6, 7, 'c', 6, 8, 'd', 6, 11, 'e', 6, 12, 'f', 6, 127, 'g', 6, 0x90, 'h'}},
  };
  for (const Case& c : cases) EXPECT_EQ(encodeWith(bytesOf(c.text), kWords).body, c.body) << c.text;
  // Without surrounding modelling byte 8 and punctuation are plain bytes.
  EXPECT_EQ(encodeWith(bytesOf("the,\x08"), kWords & ~OPTION_WORD_SURROROUNDING_MODELING).body,
            (Bytes{0x80, ',', 8}));
  // Without capital conversion capitals stay in the words.
  EXPECT_EQ(encodeWith(bytesOf("The"), kWords & ~OPTION_CAPITAL_CONVERSION).body, (Bytes{'T', 'h', 'e'}));
}

TEST(ZelEncoder, HeaderFields) {
  Encoded e = encodeWith(bytesOf("the cat"), kWords | OPTION_EOL_CODING);
  ASSERT_GE(e.stream.size(), 11u);
  EXPECT_EQ(e.stream[4], 0x40 | 0x20 | 0x10 | 0x08 | 3);
  EXPECT_EQ(e.stream[5], 0x20);
  EXPECT_EQ(Bytes(e.stream.begin() + 6, e.stream.begin() + 11), kEnNames);
  EXPECT_FALSE(e.side.empty());  // the space between two lower-case words is a choice
  // Without the dictionary option there are no name fields.
  Encoded plain = encodeWith(bytesOf("ab\ncd"), OPTION_TEXT_ONLY | OPTION_EOL_CODING);
  EXPECT_EQ(plain.stream[4], 0x20 | 0x08 | 3);
  EXPECT_EQ(plain.stream[5], 0);
  EXPECT_EQ(plain.body, bytesOf("ab cd"));
  EXPECT_FALSE(plain.side.empty());
}

TEST(ZelEncoder, LineBreaks) {
  const uint32_t o = kWords | OPTION_EOL_CODING;
  // A converted CR LF pair records the style CR LF; an unconverted one is MARK_CRLF.
  Encoded e = encodeWith(bytesOf("the\r\ncat"), o);
  EXPECT_EQ(e.body, (Bytes{0x80, ' ', 0x81}));
  RangeCoder rc;
  EolModel model;
  model.reset();
  rc.start(e.side.data(), int32_t(e.side.size()));
  EXPECT_TRUE(rc.decodeChoice(model, EolModel::index('e', 'c', 4)));
  EXPECT_FALSE(rc.decodeStyle());
  EXPECT_EQ(encodeWith(bytesOf("The\r\nCat"), o).body, (Bytes{MARK_CAPITAL, 0x80, MARK_CRLF, MARK_CAPITAL, 0x81}));
  // LF file: the style LF; later CR LF pairs keep their CR.
  e = encodeWith(bytesOf("the\ncat\r\nthe"), o);
  EXPECT_EQ(e.body, (Bytes{0x80, ' ', 0x81, 13, 10, 0x80}));
  // No space or line break between lower-case letters: no choice, no side channel.
  e = encodeWith(bytesOf("The Cat.\nThe End"), o);
  EXPECT_TRUE(e.side.empty());
  // Space exchange after line feeds: LF LF x becomes LF space LF space x; a
  // final line feed gets no space.
  EXPECT_EQ(encodeWith(bytesOf("a\n\nx"), o | OPTION_EOL_SPACE_SWAP).body, bytesOf("a\n \n x"));
  EXPECT_EQ(encodeWith(bytesOf("ab\n"), o | OPTION_EOL_SPACE_SWAP).body, bytesOf("ab\n"));
  EXPECT_EQ(encodeWith(bytesOf("a\n b\n  c"), o | OPTION_EOL_SPACE_SWAP).body, bytesOf("a b\n   c"));
}

TEST(ZelEncoder, RawRuns) {
  const uint32_t o = OPTION_USE_DICTIONARY | OPTION_WORD_SURROROUNDING_MODELING;
  std::string run8;
  for (int i = 0; i < 8; ++i) run8 += "abc,";
  // An escaped binary byte starts a raw run of 32 bytes.
  std::string text = "\x90" + run8 + "abc,abc,";
  Bytes body = {6, 0x90};
  for (char ch : run8) body.push_back(uint8_t(ch));
  for (uint8_t b : Bytes{'a', 'b', 'c', ' ', 8, ',', 'a', 'b', 'c', ','}) body.push_back(b);
  EXPECT_EQ(encodeWith(bytesOf(text), o).body, body);
  // Mostly binary data switches to runs of 128.
  std::string binary(2000, '\x01');
  std::string tail;
  for (int i = 0; i < 300; ++i) tail += "abc,";
  // The binary bytes renew the run; it then ends at positions 2032, 2160, ...
  // 2672 with 2000 binary bytes above a quarter of (position + 5000), and at
  // 2800 (200000 / 7800 = 25) text mode resumes.
  Bytes expected = {6, 0x90};
  for (char ch : binary + tail.substr(0, 800)) expected.push_back(uint8_t(ch));
  for (int i = 0; i < 99; ++i)
    for (uint8_t b : Bytes{'a', 'b', 'c', ' ', 8, ','}) expected.push_back(b);
  for (uint8_t b : {'a', 'b', 'c', ','}) expected.push_back(b);
  Bytes all = bytesOf("\x90" + binary + tail);
  Encoded e = encodeWith(all, o);
  EXPECT_EQ(e.body, expected);
  EXPECT_EQ(decodeStream(e.stream).text, all);
  // With OPTION_TEXT_ONLY no raw run starts.
  EXPECT_EQ(encodeWith(bytesOf("\x90" "The"), o | OPTION_TEXT_ONLY | OPTION_CAPITAL_CONVERSION).body,
            (Bytes{6, 0x90, MARK_CAPITAL, 0x80}));
}

TEST(ZelCodecRoundTrip, SmallTexts) {
  const char* texts[] = {"", "the", "The THE THEre McDonald, (the) cat.", "the\r\ncat\r\nthe\r\n", "a\n\nx\n",
                         "the cat\nthe cat\n the\n  cat\n", "x\n\r\n y", "the\ncat\r\nthe cat\r\n", "tab\tthe\x01\x02\xff end  ",
                         "Internationalization internationally", "\x90\x91 the\n\x06\x07"};
  for (uint32_t extra : {0u, OPTION_EOL_CODING, OPTION_EOL_CODING | OPTION_EOL_SPACE_SWAP}) {
    for (const char* t : texts) {
      for (uint32_t base : {kWords, OPTION_USE_DICTIONARY | OPTION_PARTIAL_WORDS, OPTION_TEXT_ONLY}) {
        Bytes text = bytesOf(t);
        Encoded e = encodeWith(text, base | extra);
        Decoded d = decodeStream(e.stream);
        EXPECT_EQ(d.text, text) << t << " options " << (base | extra);
        EXPECT_EQ(d.consumed, int32_t(e.stream.size())) << t;
      }
    }
  }
}

TEST(ZelDecoder, HandMadeStreams) {
  const uint8_t eol = 0x20 | 0x08 | 3;
  struct Case {
    Bytes stream;
    std::string text;
  } cases[] = {
      // No dictionary bit: decodes without dictionary files.
      {makeStream(eol, 0, {}, bytesOf("ab cd")), "ab cd"},
      // A pending space at the end is output.
      {makeStream(eol, 0, {}, bytesOf("ab ")), "ab "},
      // MARK_GLUE_RIGHT at the end ends the text cleanly.
      {makeStream(0x10 | 0x08 | 3, 0, {}, Bytes{'(', MARK_GLUE_RIGHT}), "("},
      // MARK_CRLF after a space behind a line feed: the space exchange swallows it.
      {makeStream(eol | 0x04, 0, {}, Bytes{'x', 10, ' ', MARK_CRLF, 'y'}), "x\n\r\n y"},
      // Capitals on literals and code words.
      {makeStream(0x40 | 0x08 | 3, 0x20, kEnNames, Bytes{MARK_ALL_CAPS, 0x80, MARK_GLUE_RIGHT, 'r', ' ', MARK_CAPITAL, 'a'}),
       "THEr A"},
      // The fourth byte of a code word that is not of class A.
  };
  for (const Case& c : cases) {
    Decoded d = decodeStream(c.stream);
    EXPECT_EQ(std::string(d.text.begin(), d.text.end()), c.text);
    EXPECT_EQ(d.consumed, int32_t(c.stream.size()));
    EXPECT_EQ(d.printed, "");
  }
}

TEST(ZelDecoder, DamagedStreams) {
  struct Case {
    Bytes stream;
    std::string printed;
  } cases[] = {
      // A code number equal to the number of loaded words.
      {makeStream(0x40 | 0x08 | 3, 0x20, kEnNames, Bytes{'a', 0x84}), "File is corrupted!\n"},
      // The body ends inside a code word.
      {makeStream(0x40 | 0x08 | 3, 0x20, kEnNames, Bytes{0xC0}), "File is corrupted!\n"},
      // A fourth byte not of class A.
      {makeStream(0x40 | 0x08 | 3, 0x20, kEnNames, Bytes{0xF0, 0xE0, 0xC0, 0xC0}), "error\nFile is corrupted!\n"},
      // A side-channel length beyond the body.
      {[] {
         Bytes s = makeStream(0x20 | 0x08 | 3, 0, {}, bytesOf("ab cd"));
         s[s.size() - 1] = 50;
         return s;
       }(),
       "File is corrupted!\n"},
  };
  for (const Case& c : cases) {
    zelCodec().corrupt = false;
    Decoded d = decodeStream(c.stream);
    EXPECT_EQ(d.printed, c.printed);
    EXPECT_TRUE(zelCodec().corrupt);
  }
  zelCodec().corrupt = false;
  // A total length below the header.
  Bytes s = makeStream(0x20 | 0x08 | 3, 0, {}, bytesOf("ab"));
  s[3] = 5;
  Decoded d = decodeStream(s);
  EXPECT_EQ(d.printed, "File is corrupted!\n");
  EXPECT_TRUE(d.text.empty());
  // The corrupt flag stays set for the run and stops later decoding.
  d = decodeStream(makeStream(0x20 | 0x08 | 3, 0, {}, bytesOf("ab")));
  EXPECT_TRUE(d.text.empty());
  zelCodec().corrupt = false;
}

TEST(ZelDecoder, DictionaryNamesStayInTheDirectory) {
  for (std::string core : std::vector<std::string>{"../en", "x/en", std::string("e\0n", 3), "a\\b", ".."}) {
    Bytes names = {0, 0, uint8_t(core.size())};
    names.insert(names.end(), core.begin(), core.end());
    Decoded d = decodeStream(makeStream(0x40 | 0x08 | 3, 0x20, names, Bytes{0x80}));
    EXPECT_TRUE(d.text.empty());
    std::string path = tempDir() + "zel-" + core + ".dic";
    EXPECT_EQ(d.printed, "Can't open dictionary " + std::string(path.c_str()) + "\n");
    EXPECT_FALSE(zelCodec().corrupt);
  }
  Decoded d = decodeStream(makeStream(0x40 | 0x08 | 3, 0x20, Bytes{0, 0, 2, 'x', 'x'}, Bytes{0x80}));
  EXPECT_EQ(d.printed, "Can't open dictionary " + tempDir() + "zel-xx.dic\n");
}

TEST(ZelDecoder, TruncatedSideChannel) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += (i % 3 == 0) ? "the cat\n" : "the cat ";
  Encoded e = encodeWith(bytesOf(text), kWords | OPTION_EOL_CODING);
  ASSERT_GT(e.side.size(), 2u);
  EXPECT_EQ(decodeStream(e.stream).text, bytesOf(text));
  // Drop the side channel's last byte.
  Bytes s(e.stream.begin(), e.stream.end() - 5);
  uint32_t k = uint32_t(e.side.size() - 1);
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(uint8_t(k >> sh));
  uint32_t t = uint32_t(s.size());
  for (int i = 0; i < 4; ++i) s[size_t(i)] = uint8_t(t >> (24 - 8 * i));
  zelCodec().corrupt = false;
  Decoded d = decodeStream(s);
  EXPECT_EQ(d.printed, "File is corrupted! (RangeCoder)\n");
  EXPECT_TRUE(zelCodec().corrupt);
  EXPECT_LT(d.text.size(), text.size());
  zelCodec().corrupt = false;
}

TEST(ZelDecoder, SecondFileStartsFresh) {
  // Two texts in one run, the first ending with a line feed under the space
  // exchange: the second comes back unchanged at its start.
  const uint32_t o = kWords | OPTION_EOL_CODING | OPTION_EOL_SPACE_SWAP;
  Encoded first = encodeWith(bytesOf("the cat\n"), o);
  Encoded second = encodeWith(bytesOf("cat the"), o);
  EXPECT_EQ(decodeStream(first.stream).text, bytesOf("the cat\n"));
  EXPECT_EQ(decodeStream(second.stream).text, bytesOf("cat the"));
}

namespace {
int32_t stubUpdate() { return 2048; }
std::string lastFailure;
void recordFailure(const char* message) { lastFailure = message; }

// Codes the stream bytes with a plain coder, then decompresses them through a
// ZelFilter that takes its bytes from the coder.
Decoded decompress(const Bytes& stream, size_t n) {
  std::FILE* archive = createTemporaryFile();
  {
    ArithmeticCoder coder(ArithmeticCoder::Compress, archive, stubUpdate);
    for (uint8_t b : stream) coder.codeByte(b);
    coder.codeByte(0x5A);  // the next record's first byte
    coder.flush();
  }
  std::rewind(archive);
  ArithmeticCoder coder(ArithmeticCoder::Decompress, archive, stubUpdate);
  Decoded d;
  {
    std::unique_ptr<Filter> f = makeZelFilter();
    f->coder = &coder;
    testing::internal::CaptureStdout();
    for (size_t i = 0; i < n; ++i) d.text.push_back(uint8_t(f->decode()));
    d.printed = testing::internal::GetCapturedStdout();
    d.consumed = f->bytesConsumed;
  }
  EXPECT_EQ(coder.codeByte(0), 0x5A);  // still in step
  std::fclose(archive);
  return d;
}
}  // namespace

TEST(ZelFilter, DecompressionFromTheCoder) {
  Bytes text = bytesOf("The cat\nthe CAT, (the) end\n");
  Encoded e = encodeWith(text, kWords | OPTION_EOL_CODING);
  zelCodec().directoryOverride = tempDir();
  Decoded d = decompress(e.stream, text.size());
  EXPECT_EQ(d.text, text);
  EXPECT_EQ(d.consumed, int32_t(e.stream.size()));
}

TEST(ZelFilter, MissingDictionaryAtDecompression) {
  Bytes text = bytesOf("the cat the cat");
  Encoded e = encodeWith(text, kWords);
  // The stream names a dictionary that is not there: the whole record is still
  // taken from the coder, and the entry is reported as failed.
  e.stream[9] = 'x';
  e.stream[10] = 'x';
  zelCodec().directoryOverride = tempDir();
  setTextFailureHandler(recordFailure);
  lastFailure.clear();
  Decoded d = decompress(e.stream, text.size());
  setTextFailureHandler(nullptr);
  EXPECT_EQ(d.printed, "Can't open dictionary " + tempDir() + "zel-xx.dic\n");
  EXPECT_NE(lastFailure.find("zel-xx.dic"), std::string::npos) << lastFailure;
  EXPECT_EQ(d.consumed, int32_t(e.stream.size()));
}

TEST(ZelFilterDeathTest, MissingDictionaryEndsTheRunWithStatus1) {
  Bytes text = bytesOf("the cat the cat");
  Encoded e = encodeWith(text, kWords);
  e.stream[9] = 'x';
  zelCodec().directoryOverride = tempDir();
  EXPECT_EXIT(decompress(e.stream, text.size()), testing::ExitedWithCode(1), "zel-xn.dic");
}

// A damaged length field far beyond what an entry of the header's size can need:
// the copy out of the coder is not even started, and the entry fails at once.
TEST(ZelFilter, LengthBeyondWhatTheEntryCanNeedIsDamage) {
  Bytes text = bytesOf("the cat the cat\n");
  Encoded e = encodeWith(text, kWords);
  e.stream[0] = 0x7F;  // total length about 2^31
  std::FILE* archive = createTemporaryFile();
  {
    ArithmeticCoder coder(ArithmeticCoder::Compress, archive, stubUpdate);
    for (uint8_t b : e.stream) coder.codeByte(b);
    for (int i = 0; i < 100000; ++i) coder.codeByte(i & 255);  // the rest of an archive
    coder.flush();
  }
  std::rewind(archive);
  ArithmeticCoder coder(ArithmeticCoder::Decompress, archive, stubUpdate);
  zelCodec().directoryOverride = tempDir();
  setTextFailureHandler(recordFailure);
  lastFailure.clear();
  int32_t consumed;
  {
    std::unique_ptr<Filter> f = makeZelFilter();
    f->coder = &coder;
    f->entryLength = int32_t(text.size());
    testing::internal::CaptureStdout();
    for (size_t i = 0; i < text.size(); ++i) f->decode();
    testing::internal::GetCapturedStdout();
    consumed = f->bytesConsumed;
  }
  setTextFailureHandler(nullptr);
  zelCodec().corrupt = false;
  std::fclose(archive);
  EXPECT_FALSE(lastFailure.empty());
  EXPECT_EQ(consumed, 4);
}

// Compression through the filter: once the trial stream is verified the word
// table is freed, so it is not held beside the model tables while the record
// is coded, and the record still extracts.
namespace {
std::vector<int32_t> wordsAtCodedBits;
int32_t recordWordCount() {
  wordsAtCodedBits.push_back(zelCodec().words.wordCount);
  return 2048;
}
}  // namespace

TEST(ZelFilter, WordTableIsFreedBeforeTheRecordIsCoded) {
  std::string sentence = "the cat and the international cat, the end of the cat.\n";
  std::string body;
  for (int i = 0; i < 40; ++i) body += sentence;
  const Bytes text = bytesOf(body);
  ZelCodec& z = zelCodec();
  z.corrupt = false;
  z.directoryOverride = tempDir();
  std::FILE* in = fileOf(text);
  std::FILE* archive = createTemporaryFile();
  wordsAtCodedBits.clear();
  std::string notice;
  {
    ArithmeticCoder coder(ArithmeticCoder::Compress, archive, recordWordCount);
    codingState.filterType = 3;
    std::unique_ptr<Filter> f = makeZelFilter();
    f->coder = &coder;
    testing::internal::CaptureStdout();
    f->compress(in, int32_t(text.size()));
    notice = testing::internal::GetCapturedStdout();
    coder.flush();
  }
  std::fclose(in);
  // The dictionary was used (the stream is far shorter than the text) ...
  const int32_t length = std::stoi(notice.substr(3));
  EXPECT_EQ(notice, "-> " + std::to_string(length) + " (text) ");
  EXPECT_LT(length, int32_t(text.size()) * 2 / 3);
  // ... and no word was loaded while any bit of the record was coded.
  ASSERT_EQ(wordsAtCodedBits.size(), size_t(8 + 8 * length));
  EXPECT_EQ(std::count(wordsAtCodedBits.begin(), wordsAtCodedBits.end(), 0),
            int32_t(wordsAtCodedBits.size()));

  std::rewind(archive);
  ArithmeticCoder decoder(ArithmeticCoder::Decompress, archive, stubUpdate);
  codingState.filterType = 0;
  EXPECT_EQ(decoder.codeByte(0), 3);
  codingState.filterType = 3;
  Bytes back;
  {
    std::unique_ptr<Filter> f = makeZelFilter();
    f->coder = &decoder;
    for (size_t i = 0; i < text.size(); ++i) back.push_back(uint8_t(f->decode()));
  }
  codingState.filterType = 0;
  std::fclose(archive);
  EXPECT_EQ(back, text);
}
