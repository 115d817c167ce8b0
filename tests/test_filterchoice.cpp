// Filter choice and verification: which names are classified by extension and
// which are analysed, the sort keys that result, and the trial encoding with
// its verification, notices and fall-back, through the coder in-process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "coder/ArithmeticCoder.h"
#include "archive/FileOrder.h"
#include "coder/Filter.h"
#include "archive/FilterChoice.h"
#include "transforms/x86/X86Filter.h"
#include "predictor/BitPredictor.h"
#include "transforms/text/TextClassification.h"
#include "tests/helpers/StreamCoding.h"
#include "tests/helpers/SampleData.h"

namespace vokra {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// ---- classification ------------------------------------------------------------

// Fake text analysis: records which files it saw (by their first byte) and
// returns a configured option word.
std::vector<int> analysedMarks;
int32_t analysisResult = 0;

int32_t fakeAnalysis(std::FILE* file) {
  analysedMarks.push_back(std::getc(file));
  return analysisResult;
}

class Classification : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vokra-classify-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "sub.dir");
    analysedMarks.clear();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Creates the file (its first byte is the mark) and returns its path.
  std::string make(const std::string& name, int mark) {
    std::string path = (dir_ / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fputc(mark, f);
    std::fclose(f);
    return path;
  }
  std::string absent(const std::string& name) { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(Classification, ByExtensionOrByAnalysis) {
  // Adjusted option words as the analysis reports them (the default 0x7608
  // already has the text-only bit).
  const int32_t kText = 0x7608;
  const int32_t kBinaryText = 0x7608 & ~kOptionTextOnly;
  struct {
    const char* name;
    bool exists;
    int32_t analysis;  // what the analysis reports
    int expectedType;
    bool analysed;
  } cases[] = {
      {"PROG.EXE", true, kText, 1, false},
      {"x.Dll", true, kText, 1, false},
      {"lib.obj", true, kBinaryText, 1, false},
      {"ctl.OcX", true, kBinaryText, 1, false},
      {"dev.drv", true, kBinaryText, 1, false},
      {"missing.exe", false, kBinaryText, 1, false},
      {"data.DBF", true, kText, 0, false},
      {"base.mdb", true, kBinaryText, 0, false},
      {"x.exe.txt", true, kText, 3, true},
      {"x.exe2", true, kBinaryText, 2, true},
      {"noext", true, kText, 3, true},
      {"sub.dir/plain", true, kBinaryText, 2, true},  // the last dot is in the directory
      {"x.ex", true, kBinaryText, 2, true},
      {"x.", true, kBinaryText, 2, true},
      {"text.txt", true, 0, 0, true},
      {"text2.txt", true, -1, 0, true},
      {"missing.txt", false, kBinaryText, 0, false},
  };
  int mark = 'A';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.exists ? make(c.name, mark) : absent(c.name);
    analysedMarks.clear();
    analysisResult = c.analysis;
    codingState.filterType = 7;
    classifyFile(path.c_str(), fakeAnalysis);
    EXPECT_EQ(codingState.filterType, c.expectedType);
    if (c.analysed) {
      ASSERT_EQ(analysedMarks.size(), 1u);
      EXPECT_EQ(analysedMarks[0], mark) << "the analysis reads the named file from its start";
    } else {
      EXPECT_TRUE(analysedMarks.empty());
    }
    ++mark;
  }
}

TEST_F(Classification, OnlyTheLettersAToZAreFolded) {
  // 0xC5 is not a letter A..Z; its "lower case" 0xE5 must not match.
  std::string path = make("x.\xC5XE", 'a');
  classifyFile(path.c_str(), fakeAnalysis);
  EXPECT_EQ(analysedMarks.size(), 1u);
}

TEST_F(Classification, TheDefaultEntryPointUsesTheTextAnalysis) {
  std::string exe = make("tool.exe", 'M');
  classifyFile(exe.c_str());
  EXPECT_EQ(codingState.filterType, 1);
}

// The file order of command-line names with the keys classification gives: the
// key is type * 131072 + option word, and the option word is below 131072, so
// the types order the files whatever the option words.
TEST_F(Classification, FileOrderOfTheFourFileExample) {
  const int32_t textWord = 0x7608 | kOptionTextOnly;
  struct {
    const char* name;
    int32_t analysis;
  } files[] = {{"a.txt", textWord}, {"b.exe", 0}, {"c.dat", 0}, {"d.txt", textWord}};
  std::vector<KeyedName> list;
  std::vector<int32_t> keys;
  int32_t lastWord = 0;  // the option word the most recent analysis left
  for (const auto& f : files) {
    std::string path = make(f.name, 'x');
    analysisResult = f.analysis;
    size_t before = analysedMarks.size();
    classifyFile(path.c_str(), fakeAnalysis);
    // A file found not to be text also leaves an option word (below 131072).
    if (analysedMarks.size() > before) lastWord = f.analysis > 0 ? f.analysis : 0x7608;
    keys.push_back(fileOrderKey(codingState.filterType, lastWord));
    insertInFileOrder(list, {f.name, keys.back()});
  }
  EXPECT_EQ(keys, (std::vector<int32_t>{3 * 131072 + textWord, 1 * 131072 + textWord, 0x7608,
                                        3 * 131072 + textWord}));
  std::vector<std::string> order;
  for (auto& entry : list) order.push_back(entry.name);
  EXPECT_EQ(order, (std::vector<std::string>{"a.txt", "d.txt", "b.exe", "c.dat"}));
}

// ---- trial encoding and verification ------------------------------------------

// A coder whose predictor is a stub that logs the filter type of every bit and
// keeps the probability at one half.
std::vector<int> bitFilterTypes;
int32_t logFilterType() {
  bitFilterTypes.push_back(codingState.filterType);
  return 2048;
}

// A filter whose decoder corrupts one byte.
class CorruptingX86Filter : public X86Filter {
 public:
  explicit CorruptingX86Filter(int32_t at) : at_(at) {}
  int decode() override {
    int c = X86Filter::decode();
    return calls_++ == at_ ? c ^ 0x40 : c;
  }

 private:
  int32_t at_;
  int32_t calls_ = 0;
};

// A filter whose encoder writes one byte more than its decoder reads.
class PaddingX86Filter : public X86Filter {
 public:
  void encode(std::FILE* input, int32_t length) override {
    X86Filter::encode(input, length);
    std::putc(0, stream);
  }
};

// A text-like filter for the notices of types 2 and 3.
class CopyFilter : public IdentityFilter {};

struct Entry {
  Bytes data;
  int type;                        // codingState.filterType before compress
  std::unique_ptr<Filter> filter;  // nullptr: makeFilter(nullptr, coder)
};

struct Result {
  std::string output;  // what compress printed
  std::vector<int> recordTypes;
  std::vector<std::vector<int>> bitTypes;  // filterType of every bit, per entry
  Bytes archive;
};

// Codes the entries one after another into one stream, as the per-file loop does.
Result compressEntries(std::vector<Entry>& entries, bool realPredictor) {
  Result r;
  std::FILE* archive = std::tmpfile();
  if (realPredictor) resetPredictor(65536);
  ArithmeticCoder coder(ArithmeticCoder::Compress, archive,
                        realPredictor ? nullptr : logFilterType);
  for (Entry& e : entries) {
    std::FILE* in = test::fileWith(e.data);
    codingState.filterType = e.type;
    std::unique_ptr<Filter> filter = e.filter ? std::move(e.filter) : makeFilter(nullptr, &coder);
    filter->coder = &coder;
    bitFilterTypes.clear();
    ::testing::internal::CaptureStdout();
    filter->compress(in, int32_t(e.data.size()));
    std::fflush(stdout);
    r.output += ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(filter->stream, nullptr) << "the temporary file is closed";
    r.bitTypes.push_back(bitFilterTypes);
    std::fclose(in);
  }
  coder.flush();
  std::rewind(archive);
  int c;
  while ((c = std::getc(archive)) != EOF) r.archive.push_back(uint8_t(c));
  std::fclose(archive);
  return r;
}

// Decodes the entries back as the extraction loop does: type byte with
// filterType 0, then the filter of that type pulling from the coder.
std::vector<Bytes> extractEntries(const Bytes& archive, const std::vector<size_t>& sizes,
                                  bool realPredictor, std::vector<int>* types) {
  std::vector<Bytes> out;
  std::FILE* f = test::fileWith(archive);
  if (realPredictor) resetPredictor(65536);
  ArithmeticCoder decoder(ArithmeticCoder::Decompress, f, realPredictor ? nullptr : logFilterType);
  for (size_t n : sizes) {
    codingState.filterType = 0;
    int type = decoder.codeByte(0);
    types->push_back(type);
    codingState.filterType = type;
    std::unique_ptr<Filter> filter = makeFilter(nullptr, &decoder);
    Bytes data;
    for (size_t i = 0; i < n; ++i) data.push_back(uint8_t(filter->decode()));
    EXPECT_EQ(filter->stream, nullptr);
    out.push_back(data);
  }
  std::fclose(f);
  return out;
}

class TrialEncoding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initPrimitives(); }
};

TEST_F(TrialEncoding, AcceptedX86RecordIsTypeByteThenEncodedBytes) {
  Bytes data = test::x86Code(3000);
  std::vector<Entry> entries;
  entries.push_back({data, 1, nullptr});
  Result r = compressEntries(entries, false);
  EXPECT_EQ(r.output, "-> 3008 (x86) ");
  // Type byte with filterType 0, then n + 8 bytes with filterType 1.
  std::vector<int> expected(8, 0);
  expected.resize(8 + 8 * 3008, 1);
  EXPECT_EQ(r.bitTypes[0], expected);
  // The payload is exactly the encoder's output: decode it as raw bytes.
  std::FILE* f = test::fileWith(r.archive);
  ArithmeticCoder decoder(ArithmeticCoder::Decompress, f, logFilterType);
  EXPECT_EQ(decoder.codeByte(0), 1);
  Bytes payload;
  for (int i = 0; i < 3008; ++i) payload.push_back(uint8_t(decoder.codeByte(0)));
  std::fclose(f);
  X86Filter reference;
  reference.stream = std::tmpfile();
  std::FILE* in = test::fileWith(data);
  reference.encode(in, 3000);
  std::rewind(reference.stream);
  Bytes encoded;
  int c;
  while ((c = std::getc(reference.stream)) != EOF) encoded.push_back(uint8_t(c));
  std::fclose(in);
  std::fclose(reference.stream);
  EXPECT_EQ(payload, encoded);
  EXPECT_NE(Bytes(payload.begin() + 8, payload.end()), data);
}

TEST_F(TrialEncoding, FailureNoticesAndFallBackToType0) {
  Bytes data = test::x86Code(2000);
  struct {
    const char* name;
    std::function<std::unique_ptr<Filter>()> make;
    std::string notice;
  } cases[] = {
      {"decoded byte differs", [] { return std::make_unique<CorruptingX86Filter>(99); },
       "filter 1 failed at 99: " + std::to_string(data[99]) + " -> " +
           std::to_string(data[99] ^ 0x40) + ", skipping\n"},
      {"length differs", [] { return std::make_unique<PaddingX86Filter>(); },
       "filter 1 reads 2008/2009 bytes, skipping\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Entry> entries;
    entries.push_back({data, 1, c.make()});
    Result r = compressEntries(entries, false);
    EXPECT_EQ(r.output, c.notice);
    EXPECT_EQ(r.bitTypes[0], std::vector<int>(8 * 2001, 0))
        << "type byte 0, then the bytes, unfiltered";
    std::vector<int> types;
    EXPECT_EQ(extractEntries(r.archive, {data.size()}, false, &types)[0], data);
    EXPECT_EQ(types, std::vector<int>{0});
  }
}

const uint8_t kJfifSignature[8] = {0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46};

// The file has fewer bytes than the entry's size (it shrank after it was
// measured): the run ends rather than storing stand-in bytes.
TEST_F(TrialEncoding, InputShorterThanTheEntryEndsTheRun) {
  // With a JFIF signature the first pass stops early and the second finds the end.
  for (bool jfif : {false, true})
    for (int32_t length : {310, 70000}) {
      SCOPED_TRACE(length);
      EXPECT_EXIT(
          {
            Bytes data = test::x86Code(300);
            if (jfif) std::copy(kJfifSignature, kJfifSignature + 8, data.begin() + 10);
            std::FILE* in = test::fileWith(data);
            std::FILE* archive = std::tmpfile();
            ArithmeticCoder coder(ArithmeticCoder::Compress, archive, logFilterType);
            codingState.filterType = 1;
            std::unique_ptr<Filter> filter = makeFilter(nullptr, &coder);
            setInputName("short.exe");
            filter->compress(in, length);
          },
          ::testing::ExitedWithCode(1),
          "short.exe: file is shorter than when it was listed \\(300 of " + std::to_string(length) +
              " bytes\\)");
    }
}

TEST_F(TrialEncoding, EmptyExecutableIsStoredAsType0) {
  std::vector<Entry> entries;
  entries.push_back({{}, 1, nullptr});
  Result r = compressEntries(entries, false);
  EXPECT_EQ(r.output, "filter 1 reads 0/8 bytes, skipping\n");
  EXPECT_EQ(r.bitTypes[0], std::vector<int>(8, 0)) << "the record is the type byte alone";
  std::vector<int> types;
  extractEntries(r.archive, {0}, false, &types);
  EXPECT_EQ(types, std::vector<int>{0});
}

TEST_F(TrialEncoding, TextNoticesForTypes2And3) {
  Bytes data(500, 'e');
  for (int type : {2, 3}) {
    std::vector<Entry> entries;
    entries.push_back({data, type, std::make_unique<CopyFilter>()});
    Result r = compressEntries(entries, false);
    EXPECT_EQ(r.output, type == 2 ? "-> 500 (binary+text) " : "-> 500 (text) ");
    std::vector<int> expected(8, 0);
    expected.resize(8 + 8 * 500, type);
    EXPECT_EQ(r.bitTypes[0], expected);
  }
}

TEST_F(TrialEncoding, ProgressCountersFollowTheNotice) {
  const std::string counter = "     16384 \b\b\b\b\b\b\b\b\b\b\b";
  Bytes data = test::x86Code(20000);
  std::vector<Entry> entries;
  entries.push_back({data, 1, nullptr});
  entries.push_back({data, 1, std::make_unique<CorruptingX86Filter>(5)});
  entries.push_back({Bytes(16376), 1, nullptr});  // 16384 encoded bytes: no counter
  Result r = compressEntries(entries, false);
  EXPECT_EQ(r.output, "-> 20008 (x86) " + counter + "filter 1 failed at 5: " +
                          std::to_string(data[5]) + " -> " + std::to_string(data[5] ^ 0x40) +
                          ", skipping\n" + counter + "-> 16384 (x86) ");
}

// Several entries in one stream through the real predictor, extracted by
// filters that pull their bytes straight from the coder.
TEST_F(TrialEncoding, MixedEntriesExtractExactly) {
  Bytes code = test::x86Code(6000);
  Bytes other(3000);
  for (size_t i = 0; i < other.size(); ++i) other[i] = uint8_t(i * i >> 5);
  std::vector<Entry> entries;
  entries.push_back({code, 1, nullptr});
  entries.push_back({code, 1, std::make_unique<CorruptingX86Filter>(4321)});
  entries.push_back({{}, 1, nullptr});
  entries.push_back({other, 0, nullptr});
  entries.push_back({Bytes(code.begin(), code.begin() + 4), 1, nullptr});
  Result r = compressEntries(entries, true);
  std::vector<int> types;
  std::vector<Bytes> back =
      extractEntries(r.archive, {code.size(), code.size(), 0, other.size(), 4}, true, &types);
  EXPECT_EQ(types, (std::vector<int>{1, 0, 0, 0, 1}));
  EXPECT_EQ(back[0], code);
  EXPECT_EQ(back[1], code);
  EXPECT_TRUE(back[2].empty());
  EXPECT_EQ(back[3], other);
  EXPECT_EQ(back[4], Bytes(code.begin(), code.begin() + 4));
}

}  // namespace
}  // namespace vokra
