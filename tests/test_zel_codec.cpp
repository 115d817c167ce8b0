// The ZEL encoder and decoder on small texts: the bytes of the stream for the
// transform's cases (capitals, punctuation, escapes, line breaks, raw runs), the
// decoder's cases on hand-made streams, damaged streams, and the text filter in
// decompression (its copy out of the coder and the failures it throws) and in
// a session's record coding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/stream/Session.h"
#include "archive/stream/RecordCoding.h"
#include "coder/BitModel.h"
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

constexpr uint32_t kWords = OPTION_USE_DICTIONARY | OPTION_TEXT_ONLY |
                            OPTION_WORD_SURROROUNDING_MODELING | OPTION_CAPITAL_CONVERSION |
                            OPTION_PARTIAL_WORDS;

struct Encoded {
  Bytes stream, body, side;
};

struct Decoded {
  Bytes text;
  int32_t consumed = 0;
  std::string printed;  // the console texts of the decoding
  std::string failure;  // the filter's failure()
};

// The text transform's state of one session, on the test dictionary, with the
// console texts it reports.
struct TextSession {
  test::TextRecorder console;
  ZelCodec zel;

  TextSession() {
    zel.directoryOverride = tempDir();
    zel.reporter = &console;
  }

  // Encodes text with the given options and the test dictionary (when the
  // dictionary option is on); splits the stream into header, body and side
  // channel.
  Encoded encode(const Bytes& text, uint32_t options) {
    zel.options = options;
    zel.charsetIndex = 0;
    ZelEncoder::Choice choice;
    if (options & OPTION_USE_DICTIONARY) {
      choice.mainPath = tempDir() + "zel-en.dic";
      choice.mainCore = "en";
    }
    MemorySource in(text);
    MemorySink out;
    ZelEncoder encoder(zel);
    EXPECT_TRUE(encoder.encodeChosen(in, int32_t(text.size()), out, choice));
    Encoded e;
    e.stream = out.take();
    const size_t n = e.stream.size();
    EXPECT_GE(n, 10u);
    if (n < 10) return e;
    uint32_t total = uint32_t(e.stream[0]) << 24 | uint32_t(e.stream[1]) << 16 |
                     uint32_t(e.stream[2]) << 8 | e.stream[3];
    EXPECT_EQ(total, n);
    size_t header = (options & OPTION_USE_DICTIONARY) ? 6 + 1 + 1 + 1 + 2 : 6;
    uint32_t k = uint32_t(e.stream[n - 4]) << 24 | uint32_t(e.stream[n - 3]) << 16 |
                 uint32_t(e.stream[n - 2]) << 8 | e.stream[n - 1];
    e.body.assign(e.stream.begin() + long(header), e.stream.end() - 4 - long(k));
    e.side.assign(e.stream.end() - 4 - long(k), e.stream.end() - 4);
    return e;
  }

  // Decodes a stream as the verification does, at most limit bytes.
  Decoded decode(const Bytes& stream, size_t limit = 1 << 20) {
    Decoded d;
    MemorySource source(stream);
    ZelFilter f(zel, FilterSetup{nullptr, nullptr, "text", -1, &source});
    console.texts.clear();
    for (size_t i = 0; i < limit; ++i) {
      int c = f.decode();
      if (c < 0) break;
      d.text.push_back(uint8_t(c));
    }
    d.printed = console.texts;
    d.consumed = f.bytesConsumed();
    d.failure = f.failure();
    return d;
  }
};

Encoded encodeWith(const Bytes& text, uint32_t options) { return TextSession().encode(text, options); }
Decoded decodeStream(const Bytes& stream) { return TextSession().decode(stream); }

Bytes makeStream(uint8_t byte1, uint8_t byte2, const Bytes& names, const Bytes& body,
                 const Bytes& side = {}) {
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
      {"internationalization",
       {0x82, 'i', 'z', 'a', 't', 'i', 'o', 'n'}},        // the prefix comes first
      {"civilization", {'c', 'i', 'v', 'i', 'l', 0x83}},  // then the suffix
      {"internationally", {0x82, 'l', 'y'}},              // longest prefix
      {"Internationalism", {MARK_CAPITAL, 0x82, 'i', 's', 'm'}},
      {"a\x06"
       "b\x07"
       "c\x08"
       "d\x0b"
       "e\x0c"
       "f\x7f"
       "g\x90"
       "h",
       {'a', 6, 6, 'b', 6, 7, 'c', 6, 8, 'd', 6, 11, 'e', 6, 12, 'f', 6, 127, 'g', 6, 0x90, 'h'}},
  };
  for (const Case& c : cases) EXPECT_EQ(encodeWith(bytesOf(c.text), kWords).body, c.body) << c.text;
  // Without surrounding modelling byte 8 and punctuation are plain bytes.
  EXPECT_EQ(encodeWith(bytesOf("the,\x08"), kWords & ~OPTION_WORD_SURROROUNDING_MODELING).body,
            (Bytes{0x80, ',', 8}));
  // Without capital conversion capitals stay in the words.
  EXPECT_EQ(encodeWith(bytesOf("The"), kWords & ~OPTION_CAPITAL_CONVERSION).body,
            (Bytes{'T', 'h', 'e'}));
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
  SilentReporter quiet;
  rc.start(e.side.data(), int32_t(e.side.size()), quiet);
  EXPECT_TRUE(rc.decodeChoice(model, EolModel::index('e', 'c', 4)));
  EXPECT_FALSE(rc.decodeStyle());
  EXPECT_EQ(encodeWith(bytesOf("The\r\nCat"), o).body,
            (Bytes{MARK_CAPITAL, 0x80, MARK_CRLF, MARK_CAPITAL, 0x81}));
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
  EXPECT_EQ(encodeWith(bytesOf("a\n b\n  c"), o | OPTION_EOL_SPACE_SWAP).body,
            bytesOf("a b\n   c"));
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
  EXPECT_EQ(encodeWith(bytesOf("\x90"
                               "The"),
                       o | OPTION_TEXT_ONLY | OPTION_CAPITAL_CONVERSION)
                .body,
            (Bytes{6, 0x90, MARK_CAPITAL, 0x80}));
}

TEST(ZelCodecRoundTrip, SmallTexts) {
  const char* texts[] = {"",
                         "the",
                         "The THE THEre McDonald, (the) cat.",
                         "the\r\ncat\r\nthe\r\n",
                         "a\n\nx\n",
                         "the cat\nthe cat\n the\n  cat\n",
                         "x\n\r\n y",
                         "the\ncat\r\nthe cat\r\n",
                         "tab\tthe\x01\x02\xff end  ",
                         "Internationalization internationally",
                         "\x90\x91 the\n\x06\x07"};
  for (uint32_t extra : {0u, OPTION_EOL_CODING, OPTION_EOL_CODING | OPTION_EOL_SPACE_SWAP}) {
    for (const char* t : texts) {
      for (uint32_t base :
           {kWords, OPTION_USE_DICTIONARY | OPTION_PARTIAL_WORDS, OPTION_TEXT_ONLY}) {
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
      {makeStream(0x40 | 0x08 | 3, 0x20, kEnNames,
                  Bytes{MARK_ALL_CAPS, 0x80, MARK_GLUE_RIGHT, 'r', ' ', MARK_CAPITAL, 'a'}),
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
      {makeStream(0x40 | 0x08 | 3, 0x20, kEnNames, Bytes{0xF0, 0xE0, 0xC0, 0xC0}),
       "error\nFile is corrupted!\n"},
      // A side-channel length beyond the body.
      {[] {
         Bytes s = makeStream(0x20 | 0x08 | 3, 0, {}, bytesOf("ab cd"));
         s[s.size() - 1] = 50;
         return s;
       }(),
       "File is corrupted!\n"},
  };
  for (const Case& c : cases) {
    TextSession session;
    Decoded d = session.decode(c.stream);
    EXPECT_EQ(d.printed, c.printed);
    EXPECT_FALSE(d.failure.empty());
    EXPECT_TRUE(session.zel.corrupt);
  }
  // A total length below the header.
  TextSession session;
  Bytes s = makeStream(0x20 | 0x08 | 3, 0, {}, bytesOf("ab"));
  s[3] = 5;
  Decoded d = session.decode(s);
  EXPECT_EQ(d.printed, "File is corrupted!\n");
  EXPECT_TRUE(d.text.empty());
  // The corrupt flag stays set for the session and stops later decoding.
  d = session.decode(makeStream(0x20 | 0x08 | 3, 0, {}, bytesOf("ab")));
  EXPECT_TRUE(d.text.empty());
  EXPECT_EQ(d.failure, "an earlier text stream of this run was corrupt");
  // Another session is not affected.
  EXPECT_EQ(decodeStream(makeStream(0x20 | 0x08 | 3, 0, {}, bytesOf("ab"))).text, bytesOf("ab"));
}

TEST(ZelDecoder, DictionaryNamesStayInTheDirectory) {
  for (std::string core :
       std::vector<std::string>{"../en", "x/en", std::string("e\0n", 3), "a\\b", ".."}) {
    Bytes names = {0, 0, uint8_t(core.size())};
    names.insert(names.end(), core.begin(), core.end());
    TextSession session;
    Decoded d = session.decode(makeStream(0x40 | 0x08 | 3, 0x20, names, Bytes{0x80}));
    EXPECT_TRUE(d.text.empty());
    std::string path = tempDir() + "zel-" + core + ".dic";
    EXPECT_EQ(d.printed, "Can't open dictionary " + std::string(path.c_str()) + "\n");
    EXPECT_EQ(d.failure, "dictionary " + path + " cannot be used");
    EXPECT_FALSE(session.zel.corrupt);
  }
  Decoded d =
      decodeStream(makeStream(0x40 | 0x08 | 3, 0x20, Bytes{0, 0, 2, 'x', 'x'}, Bytes{0x80}));
  EXPECT_EQ(d.printed, "Can't open dictionary " + tempDir() + "zel-xx.dic\n");
  EXPECT_EQ(d.failure, "dictionary " + tempDir() + "zel-xx.dic cannot be loaded");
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
  TextSession session;
  Decoded d = session.decode(s);
  EXPECT_EQ(d.printed, "File is corrupted! (RangeCoder)\n");
  EXPECT_TRUE(session.zel.corrupt);
  EXPECT_EQ(d.failure, "the line-break side channel is truncated");
  EXPECT_LT(d.text.size(), text.size());
}

TEST(ZelDecoder, SecondFileStartsFresh) {
  // Two texts in one session, the first ending with a line feed under the
  // space exchange: the second comes back unchanged at its start.
  const uint32_t o = kWords | OPTION_EOL_CODING | OPTION_EOL_SPACE_SWAP;
  TextSession session;
  Encoded first = session.encode(bytesOf("the cat\n"), o);
  Encoded second = session.encode(bytesOf("cat the"), o);
  EXPECT_EQ(session.decode(first.stream).text, bytesOf("the cat\n"));
  EXPECT_EQ(session.decode(second.stream).text, bytesOf("cat the"));
}

// Two sessions side by side: each keeps its own state, so encoding and decoding
// interleaved on both give what each alone gives.
TEST(ZelDecoder, SessionsAreIndependent) {
  TextSession a, b;
  const Bytes text = bytesOf("The cat\nthe CAT, (the) end\n");
  Encoded withWords = a.encode(text, kWords | OPTION_EOL_CODING);
  Encoded plain = b.encode(text, OPTION_TEXT_ONLY | OPTION_EOL_CODING);
  EXPECT_NE(withWords.stream, plain.stream);
  Decoded damaged = b.decode(Bytes{0, 0, 0, 7, 3, 0, 0});
  EXPECT_TRUE(b.zel.corrupt);
  EXPECT_FALSE(a.zel.corrupt);
  EXPECT_EQ(a.decode(withWords.stream).text, text);
  EXPECT_EQ(a.console.texts, "");
  EXPECT_EQ(damaged.printed, "File is corrupted!\n");
}

namespace {

// Every bit at probability 1/2.
class EvenModel : public BitModel {
 public:
  int32_t update(int32_t) override { return 2048; }
};

struct Decompressed : Decoded {
  bool thrown = false;
  Failure failure;
};

// Codes the stream bytes with a plain coder (and then `after` more bytes, the
// rest of an archive), then decompresses up to n bytes through a ZelFilter
// that takes its bytes from the coder, until it throws.  When nothing is
// thrown the coder must still be in step with the next record.
Decompressed decompress(TextSession& session, const Bytes& stream, size_t n, int32_t entryLength = -1,
                        int32_t after = 0) {
  EvenModel model;
  MemorySink archive;
  {
    ArithmeticCoder coder(archive, model);
    for (uint8_t b : stream) coder.codeByte(b);
    coder.codeByte(0x5A);  // the next record's first byte
    for (int32_t i = 0; i < after; ++i) coder.codeByte(i & 255);
    coder.flush();
  }
  const Bytes coded = archive.take();
  MemorySource codedSource(coded);
  ArithmeticCoder coder(codedSource, model);
  Decompressed d;
  {
    ZelFilter f(session.zel, FilterSetup{&coder, nullptr, "text", entryLength});
    session.console.texts.clear();
    try {
      for (size_t i = 0; i < n; ++i) d.text.push_back(uint8_t(f.decode()));
    } catch (const Failure& failure) {
      d.thrown = true;
      d.failure = failure;
    }
    d.printed = session.console.texts;
    d.consumed = f.bytesConsumed();
  }
  EXPECT_EQ(coder.codeByte(0), 0x5A);  // still in step: the whole record was taken
  return d;
}

}  // namespace

TEST(ZelFilter, DecompressionFromTheCoder) {
  Bytes text = bytesOf("The cat\nthe CAT, (the) end\n");
  TextSession session;
  Encoded e = session.encode(text, kWords | OPTION_EOL_CODING);
  Decompressed d = decompress(session, e.stream, text.size());
  EXPECT_FALSE(d.thrown) << d.failure.message;
  EXPECT_EQ(d.text, text);
  EXPECT_EQ(d.consumed, int32_t(e.stream.size()));
  EXPECT_EQ(d.printed, "");
}

// The copy of a long stream out of the coder reports its progress to the
// filter's reporter, at every multiple of the progress step.
TEST(ZelFilter, CopyOutOfTheCoderReportsProgress) {
  std::string body;
  for (int i = 0; i < 6000; ++i) body += "zq" + std::to_string(i) + " ";
  const Bytes text = bytesOf(body);
  TextSession session;
  Encoded e = session.encode(text, OPTION_TEXT_ONLY);
  ASSERT_GT(e.stream.size(), size_t(2 * Reporter::kProgressStep + 4));
  class Progress : public TextReporter {
   public:
    void text(std::string_view) override {}
    void noticeText(std::string_view) override {}
    void progress(int64_t done) override { reports.push_back(int32_t(done)); }
    std::vector<int32_t> reports;
  } progress;
  EvenModel model;
  MemorySink archive;
  {
    ArithmeticCoder coder(archive, model);
    for (uint8_t b : e.stream) coder.codeByte(b);
    coder.flush();
  }
  const Bytes coded = archive.take();
  MemorySource codedSource(coded);
  ArithmeticCoder coder(codedSource, model);
  Bytes back;
  {
    ZelFilter f(session.zel, FilterSetup{&coder, &progress, "text"});
    for (size_t i = 0; i < text.size(); ++i) back.push_back(uint8_t(f.decode()));
  }
  EXPECT_EQ(back, text);
  std::vector<int32_t> expected;
  for (int32_t i = Reporter::kProgressStep; i < int32_t(e.stream.size()) - 4;
       i += Reporter::kProgressStep)
    expected.push_back(i);
  EXPECT_EQ(progress.reports, expected);
}

// A text entry that cannot be restored fails with Status::Dictionary and its reason,
// after the whole record has been taken from the coder.
TEST(ZelFilter, MissingDictionaryAtDecompression) {
  Bytes text = bytesOf("the cat the cat");
  TextSession session;
  Encoded e = session.encode(text, kWords);
  // The stream names a dictionary that is not there.
  for (std::string core : {"xx", "xn"}) {
    e.stream[9] = uint8_t(core[0]);
    e.stream[10] = uint8_t(core[1]);
    Decompressed d = decompress(session, e.stream, text.size());
    const std::string path = tempDir() + "zel-" + core + ".dic";
    ASSERT_TRUE(d.thrown) << core;
    EXPECT_EQ(d.failure.status, Status::Dictionary);
    EXPECT_EQ(d.failure.message,
              "Cannot restore a text file: dictionary " + path + " cannot be loaded\n");
    EXPECT_EQ(d.printed, "Can't open dictionary " + path + "\n");
    EXPECT_EQ(d.consumed, int32_t(e.stream.size()));
    EXPECT_TRUE(d.text.empty());
  }
}

// A damaged length field far beyond what an entry of the header's size can need:
// the copy out of the coder is not even started, and the entry fails at once.
TEST(ZelFilter, LengthBeyondWhatTheEntryCanNeedIsDamage) {
  Bytes text = bytesOf("the cat the cat\n");
  TextSession session;
  Encoded e = session.encode(text, kWords);
  e.stream[0] = 0x7F;  // total length about 2^31
  EvenModel model;
  MemorySink archive;
  {
    ArithmeticCoder coder(archive, model);
    for (uint8_t b : e.stream) coder.codeByte(b);
    for (int i = 0; i < 100000; ++i) coder.codeByte(i & 255);  // the rest of an archive
    coder.flush();
  }
  const Bytes coded = archive.take();
  MemorySource codedSource(coded);
  ArithmeticCoder coder(codedSource, model);
  ZelFilter f(session.zel, FilterSetup{&coder, nullptr, "text", int32_t(text.size())});
  std::string message;
  try {
    f.decode();
  } catch (const Failure& failure) {
    message = failure.message;
  }
  EXPECT_EQ(
      message,
      "Cannot restore a text file: the text stream is longer than an entry of its size can need\n");
  EXPECT_EQ(session.console.texts, "File is corrupted!\n");
  EXPECT_TRUE(session.zel.corrupt);
  EXPECT_EQ(f.bytesConsumed(), 4);
}

// Compression through the session's record coding: once the trial stream is
// verified the word table is freed, so it is not held beside the model tables
// while the record is coded, and the record still extracts.
namespace {

// Notes the session's word count at each console text and progress report;
// the record's coding reports its "-> n (text) " just before its first bit
// and its progress while its bytes are coded.
class WordCountAtReports : public TextReporter {
 public:
  void text(std::string_view s) override {
    texts.append(s);
    counts.push_back(zel ? zel->words.wordCount : -1);
  }
  void noticeText(std::string_view s) override { texts.append(s); }
  void progress(int64_t) override { counts.push_back(zel ? zel->words.wordCount : -1); }
  ZelCodec* zel = nullptr;
  std::string texts;
  std::vector<int32_t> counts;
};

constexpr int kLevel = 0;

}  // namespace

TEST(ZelFilter, WordTableIsFreedBeforeTheRecordIsCoded) {
  std::string sentence = "the cat and the international cat, the end of the cat.\n";
  std::string body;
  for (int i = 0; i < 1200; ++i) body += sentence;
  const Bytes text = bytesOf(body);
  MemorySource in(text);
  MemorySink archive;
  WordCountAtReports reports;
  {
    Session codec(kLevel, archive, &reports);
    reports.zel = &codec.text();
    codec.text().directoryOverride = tempDir();
    compressRecord(codec, FilterType::Text, in, int32_t(text.size()), "text");
    codec.flush();
  }
  // The dictionary was used (the stream is far shorter than the text) ...
  ASSERT_EQ(reports.texts.rfind("-> ", 0), 0u) << reports.texts;
  const int32_t length = std::stoi(reports.texts.substr(3));
  EXPECT_EQ(reports.texts, "-> " + std::to_string(length) + " (text) ");
  EXPECT_LT(length, int32_t(text.size()) * 2 / 3);
  // ... and no word was loaded when its coding began or at any progress
  // report while its bytes were coded.
  ASSERT_GT(length, Reporter::kProgressStep);
  EXPECT_EQ(reports.counts.size(), size_t(1 + (length - 1) / Reporter::kProgressStep));
  EXPECT_EQ(std::count(reports.counts.begin(), reports.counts.end(), 0),
            int32_t(reports.counts.size()));

  const Bytes coded = archive.take();
  MemorySource codedSource(coded);
  Bytes back;
  {
    Session codec(kLevel, codedSource);
    codec.text().directoryOverride = tempDir();
    std::unique_ptr<Filter> f = startRecord(codec, int32_t(text.size()));
    EXPECT_NE(dynamic_cast<ZelFilter*>(f.get()), nullptr);
    for (size_t i = 0; i < text.size(); ++i) back.push_back(uint8_t(f->decode()));
  }
  EXPECT_EQ(back, text);
}
