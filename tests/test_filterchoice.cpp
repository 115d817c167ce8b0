// Filter choice and verification: which names are classified by extension and
// which are analysed, the storage order that results, and the trial encoding of
// a record with its verification, notices and fall-back, through a coding
// session in-process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "archive/classic/ArchiveWriter.h"
#include "archive/stream/Classification.h"
#include "archive/stream/Session.h"
#include "archive/classic/FileOrder.h"
#include "archive/stream/RecordCoding.h"
#include "coder/ArithmeticCoder.h"
#include "coder/Filter.h"
#include "cli/ConsoleTexts.h"
#include "platform/Outcome.h"
#include "transforms/text/TextClassification.h"
#include "transforms/text/ZelCodec.h"
#include "transforms/x86/X86Filter.h"
#include "tests/helpers/SampleData.h"
#include "tests/helpers/StreamCoding.h"

namespace vokra {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// English text that the text analysis takes for text.
Bytes englishText(size_t lines) {
  std::string text;
  for (size_t i = 0; i < lines; ++i)
    text += "The quick brown fox jumps over the lazy dog, and then it rests for a while.\n";
  return Bytes(text.begin(), text.end());
}

// ---- classification ------------------------------------------------------------

// Fake text analysis: records which files it saw (by their first byte) and with
// which text-transform state, sets the option word as the real analysis does,
// and returns a configured result.
struct AnalysisLog {
  std::vector<int> marks;
  std::vector<const ZelCodec*> states;
  int32_t result = 0;
};
AnalysisLog analysis;

int32_t fakeAnalysis(ZelCodec& zel, ByteSource& file, int64_t) {
  analysis.marks.push_back(file.get());
  analysis.states.push_back(&zel);
  zel.options = uint32_t(analysis.result > 0 ? analysis.result : 0x7608);
  return analysis.result;
}

class Classification : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vokra-classify-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub.dir");
    analysis = AnalysisLog{};
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Creates the file (its first byte is the mark, unless contents are given)
  // and returns its path.
  std::string make(const std::string& name, int mark, const Bytes& contents = {}) {
    std::string path = (dir_ / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (contents.empty())
      std::fputc(mark, f);
    else
      std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
    return path;
  }

  // classifyFile on the named file opened for reading, or on no file.
  FilterType classify(const std::string& path, bool open, TextAnalysis analyze) {
    std::optional<FileWindowSource> file;
    const int64_t size = open ? int64_t(fs::file_size(path)) : 0;
    if (open) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_GE(fd, 0) << path;
      file.emplace(fd, 0, size, path, false, true);
    }
    ByteSource* source = file ? &*file : nullptr;
    return analyze ? classifyFile(path.c_str(), source, size, zel_, analyze)
                   : classifyFile(path.c_str(), source, size, zel_);
  }

  fs::path dir_;
  ZelCodec zel_;
};

TEST_F(Classification, ByExtensionOrByAnalysis) {
  // Adjusted option words as the analysis reports them (the default 0x7608
  // already has the text-only bit).
  const int32_t kText = 0x7608;
  const int32_t kBinaryText = 0x7608 & ~kOptionTextOnly;
  struct {
    const char* name;
    bool exists;       // false: the file could not be opened (classified with no file)
    int32_t analysis;  // what the analysis reports
    FilterType expected;
    bool analysed;
  } cases[] = {
      {"PROG.EXE", true, kText, FilterType::X86, false},
      {"x.Dll", true, kText, FilterType::X86, false},
      {"lib.obj", true, kBinaryText, FilterType::X86, false},
      {"ctl.OcX", true, kBinaryText, FilterType::X86, false},
      {"dev.drv", true, kBinaryText, FilterType::X86, false},
      {"missing.exe", false, kBinaryText, FilterType::X86, false},
      {"data.DBF", true, kText, FilterType::None, false},
      {"base.mdb", true, kBinaryText, FilterType::None, false},
      {"x.exe.txt", true, kText, FilterType::Text, true},
      {"x.exe2", true, kBinaryText, FilterType::BinaryText, true},
      {"noext", true, kText, FilterType::Text, true},
      {"sub.dir/plain", true, kBinaryText, FilterType::BinaryText,
       true},  // the dot is in the directory
      {"x.ex", true, kBinaryText, FilterType::BinaryText, true},
      {"x.", true, kBinaryText, FilterType::BinaryText, true},
      {"text.txt", true, 0, FilterType::None, true},
      {"text2.txt", true, -1, FilterType::None, true},
      {"missing.txt", false, kBinaryText, FilterType::None, false},
  };
  int mark = 'A';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.exists ? make(c.name, mark) : (dir_ / c.name).string();
    analysis = AnalysisLog{};
    analysis.result = c.analysis;
    EXPECT_EQ(classify(path, c.exists, fakeAnalysis), c.expected);
    // The name alone decides for the executable and database extensions.
    EXPECT_EQ(typeFollowsFromName(path.c_str()),
              c.expected == FilterType::X86 || (c.exists && !c.analysed));
    if (c.analysed) {
      ASSERT_EQ(analysis.marks.size(), 1u);
      EXPECT_EQ(analysis.marks[0], mark) << "the analysis reads the open file from its start";
      EXPECT_EQ(analysis.states[0], &zel_) << "the analysis works on the caller's text state";
    } else {
      EXPECT_TRUE(analysis.marks.empty());
    }
    ++mark;
  }
}

TEST_F(Classification, OnlyTheLettersAToZAreFolded) {
  // 0xC5 is not a letter A..Z; its "lower case" 0xE5 must not match.
  std::string path = make("x.\xC5XE", 'a');
  classify(path, true, fakeAnalysis);
  EXPECT_EQ(analysis.marks.size(), 1u);
}

// Without a supplied analysis the text transform's own analysis decides.
TEST_F(Classification, TheDefaultEntryPointUsesTheTextAnalysis) {
  EXPECT_EQ(classify(make("tool.exe", 'M'), true, nullptr), FilterType::X86);
  EXPECT_EQ(classify(make("notes", 0, englishText(60)), true, nullptr), FilterType::Text);
  EXPECT_EQ(classify(make("noise", 0, test::randomBytes(4000, 5)), true, nullptr),
            FilterType::None);
  EXPECT_EQ(classify(make("table.dbf", 0, englishText(60)), true, nullptr), FilterType::None);
}

// The order keys of the four-file example: the key is type * 131072 + option
// word, and the option word is below 131072, so the types order the files
// whatever the option words.
TEST_F(Classification, FileOrderOfTheFourFileExample) {
  const int32_t textWord = 0x7608 | kOptionTextOnly;
  struct {
    const char* name;
    int32_t analysis;
  } files[] = {{"a.txt", textWord}, {"b.exe", 0}, {"c.dat", 0}, {"d.txt", textWord}};
  std::vector<KeyedName> list;
  std::vector<int32_t> keys;
  for (const auto& f : files) {
    analysis.result = f.analysis;
    FilterType type = classify(make(f.name, 'x'), true, fakeAnalysis);
    // The key carries the option word the most recent analysis left (a file
    // found not to be text leaves one too, below 131072).
    keys.push_back(fileOrderKey(typeByte(type), int32_t(zel_.options)));
    list.push_back({f.name, keys.back()});
  }
  EXPECT_EQ(keys, (std::vector<int32_t>{3 * 131072 + textWord, 1 * 131072 + textWord, 0x7608,
                                        3 * 131072 + textWord}));
  sortInFileOrder(list);
  std::vector<std::string> order;
  for (auto& entry : list) order.push_back(entry.name);
  EXPECT_EQ(order, (std::vector<std::string>{"a.txt", "d.txt", "b.exe", "c.dat"}));
}

// The same example through the order the archive writer uses, with the real
// analysis and the names given in another order: text first, then executables,
// then the rest.
TEST_F(Classification, StorageOrderOfTheFourFileExample) {
  const std::string a = make("a.txt", 0, englishText(40));
  const std::string b = make("b.exe", 0, test::x86Code(3000));
  const std::string c = make("c.dat", 0, test::randomBytes(3000, 9));
  const std::string d = make("d.txt", 0, englishText(40));
  test::TextRecorder reporter;
  EXPECT_EQ(namesInStorageOrder({c, b, a, d}, reporter), (std::vector<std::string>{a, d, b, c}));
}

// ---- trial encoding and verification ------------------------------------------

// Keeps the texts of a session and its progress reports, in order: a progress
// report appears as "[done]".
class SessionLog : public TextReporter {
 public:
  void text(std::string_view s) override { log.append(s); }
  void noticeText(std::string_view s) override { notices.append(s); }
  void progress(int64_t done) override {
    log += '[';
    log += std::to_string(done);
    log += ']';
  }
  std::string log, notices;
};

// An input file whose contents change after it has been read `stableReads`
// times from its start: it gives `before` until then and `after` from then on,
// like a file that another program rewrites while it is being compressed.
// Every pass from the start reads the current contents.
class ChangingFile final : public ByteSource {
 public:
  ChangingFile(Bytes before, Bytes after, int stableReads)
      : ByteSource("entry"),
        before_(std::move(before)),
        after_(std::move(after)),
        stableReads_(stableReads) {}
  int passes = 0;  // reads that started at the file's start

 private:
  bool refill() override {
    if (given_) return false;
    given_ = true;
    ++passes;
    const Bytes& data = passes > stableReads_ ? after_ : before_;
    if (data.empty()) return false;
    setBlock(data.data(), data.size());
    return true;
  }
  bool restart() override {
    given_ = false;
    return true;
  }
  Bytes before_, after_;
  int stableReads_;
  bool given_ = false;
};

// One record of a coded stream.  The x86 transform reads its input twice
// (encoding) and the verification once more, so a file that changes after two
// reads makes the verification see other bytes than the trial encoded.
struct Record {
  FilterType type;
  Bytes data;
  Bytes changed = {};  // when set: the contents from the verification on
};
constexpr int kReadsOfTheX86Encoder = 2;

// What the stored record holds: the file as the last pass read it.
const Bytes& storedBytes(const Record& r) { return r.changed.empty() ? r.data : r.changed; }

struct Coded {
  std::string log;  // the session's texts and progress
  Bytes stream;
};

// The sessions' level: the lowest at which the x86 model takes part, so that
// the filter type each byte was coded under shows in the stream (decoding
// under another type goes astray).
constexpr int kLevel = 1;

// Codes the records one after another into one stream through one session,
// as the per-file loop does: a text record's file is classified first (the
// text analysis leaves the option word its transform uses), and must be found
// to be of the record's type.  With tryTransforms the records are coded as
// --try-transforms codes them; spareMemory, when not negative, is the room
// the session's memory limit leaves beside what it holds after the first
// record.
Coded compressRecords(const std::vector<Record>& records, bool tryTransforms = false,
                      int64_t spareMemory = -1) {
  SessionLog log;
  MemorySink archive;
  {
    Session session(kLevel, archive, &log);
    MemoryAccount::Binding booking(session.memory());
    for (const Record& r : records) {
      if (spareMemory >= 0 && &r == &records[1])
        session.memory().setLimit(session.memory().allocated() + spareMemory);
      ChangingFile in(r.data, r.changed.empty() ? r.data : r.changed, kReadsOfTheX86Encoder);
      if (r.type == FilterType::Text || r.type == FilterType::BinaryText) {
        EXPECT_EQ(classifyFile("entry.txt", &in, int64_t(r.data.size()), session.text()), r.type);
        in.rewind();
        in.passes = 0;
      }
      compressRecord(session, r.type, in, int32_t(r.data.size()), "entry", tryTransforms);
    }
    session.flush();
  }
  return Coded{log.log, archive.take()};
}

// Decodes the records back as the extraction loop does: each record's filter
// from its type byte, pulling its bytes from the coder.  `types` receives the
// decoded types; the stream must end exactly where the last record does.
std::vector<Bytes> extractRecords(const Bytes& stream, const std::vector<size_t>& sizes,
                                  std::vector<FilterType>* types) {
  std::vector<Bytes> out;
  MemorySource coded(stream);
  {
    Session session(kLevel, coded);
    MemoryAccount::Binding booking(session.memory());
    for (size_t n : sizes) {
      std::unique_ptr<Filter> filter = startRecord(session, int32_t(n));
      types->push_back(session.context().state.filterType);
      Bytes data;
      for (size_t i = 0; i < n; ++i) data.push_back(uint8_t(filter->decode()));
      out.push_back(data);
    }
    EXPECT_TRUE(session.coder().decodedStreamIsComplete());
  }
  return out;
}

// The encoded form the x86 transform gives data.
Bytes x86Encoded(const Bytes& data) {
  X86Filter reference(FilterSetup{});
  MemorySource in(data);
  MemorySink encoded;
  reference.encode(in, int32_t(data.size()), encoded);
  return encoded.take();
}

// Decodes the type byte (under the filter type None) and n payload bytes coded
// under payloadType, as raw bytes.
Bytes rawRecord(const Bytes& stream, size_t n, FilterType payloadType) {
  MemorySource coded(stream);
  Bytes out;
  {
    Session session(kLevel, coded);
    MemoryAccount::Binding booking(session.memory());
    session.setFilterType(FilterType::None);
    out.push_back(uint8_t(session.codeByte(0)));
    session.setFilterType(payloadType);
    for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(session.codeByte(0)));
  }
  return out;
}

std::string failedAt(int32_t at, const Bytes& seen, const Bytes& decoded) {
  return "filter 1 failed at " + std::to_string(at) + ": " + std::to_string(seen[size_t(at)]) +
         " -> " + std::to_string(decoded[size_t(at)]) + ", skipping\n";
}

// A copy of data with byte `at` changed.
Bytes changedAt(Bytes data, size_t at) {
  data[at] ^= 0x40;
  return data;
}

TEST(TrialEncoding, AcceptedX86RecordIsTypeByteThenEncodedBytes) {
  Bytes data = test::x86Code(3000);
  Coded c = compressRecords({{FilterType::X86, data}});
  EXPECT_EQ(c.log, "-> 3008 (x86) ");
  // Type byte 1 coded under the filter type None, then the transform's exact
  // output (n + 8 bytes) coded under the filter type X86.
  Bytes encoded = x86Encoded(data);
  ASSERT_EQ(encoded.size(), 3008u);
  EXPECT_NE(Bytes(encoded.begin() + 8, encoded.end()), data) << "the transform changed calls";
  Bytes expected{1};
  expected.insert(expected.end(), encoded.begin(), encoded.end());
  EXPECT_EQ(rawRecord(c.stream, 3008, FilterType::X86), expected);
  // The x86 model takes part only under the filter type X86: decoding the
  // payload under another type goes astray.
  EXPECT_NE(rawRecord(c.stream, 3008, FilterType::None), expected);
  std::vector<FilterType> types;
  EXPECT_EQ(extractRecords(c.stream, {data.size()}, &types)[0], data);
  EXPECT_EQ(types, std::vector<FilterType>{FilterType::X86});
}

// A trial that the verification rejects leaves a notice and the record is the
// type byte None with the file's bytes unfiltered.
TEST(TrialEncoding, FailureNoticesAndFallBackToType0) {
  Bytes data = test::x86Code(2000);
  struct {
    const char* name;
    Record record;
    std::string notice;
  } cases[] = {
      // The file changed between the trial and its verification.
      {"decoded byte differs",
       {FilterType::X86, data, changedAt(data, 99)},
       failedAt(99, changedAt(data, 99), data)},
      // The transform of an empty file is its 8 header bytes, which decoding
      // nothing never reads.
      {"length differs", {FilterType::X86, {}}, "filter 1 reads 0/8 bytes, skipping\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Coded coded = compressRecords({c.record});
    EXPECT_EQ(coded.log, c.notice);
    const Bytes& stored = storedBytes(c.record);
    Bytes expected{0};
    expected.insert(expected.end(), stored.begin(), stored.end());
    EXPECT_EQ(rawRecord(coded.stream, stored.size(), FilterType::None), expected)
        << "type byte 0, then the bytes, unfiltered";
    if (!stored.empty()) {
      EXPECT_NE(rawRecord(coded.stream, stored.size(), FilterType::X86), expected)
          << "the bytes are coded under the filter type None";
    }
    std::vector<FilterType> types;
    EXPECT_EQ(extractRecords(coded.stream, {stored.size()}, &types)[0], stored);
    EXPECT_EQ(types, std::vector<FilterType>{FilterType::None});
  }
}

TEST(TrialEncoding, EmptyExecutableIsTheTypeByteAlone) {
  Coded c = compressRecords({{FilterType::X86, {}}});
  MemorySink typeByteAlone;
  {
    Session session(kLevel, typeByteAlone);
    session.codeTypeByte(FilterType::None);
    session.flush();
  }
  EXPECT_EQ(c.stream, typeByteAlone.take());
}

const uint8_t kJfifSignature[8] = {0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46};

// The file has fewer bytes than the entry's size (it shrank after it was
// measured): the record fails rather than storing stand-in bytes.
TEST(TrialEncoding, InputShorterThanTheEntryFails) {
  // With a JFIF signature the first pass stops early and the second finds the end.
  for (FilterType type : {FilterType::X86, FilterType::None})
    for (bool jfif : {false, true})
      for (int32_t length : {310, 70000}) {
        SCOPED_TRACE(std::to_string(typeByte(type)) + (jfif ? " jfif " : " ") +
                     std::to_string(length));
        Bytes data = test::x86Code(300);
        if (jfif) std::copy(kJfifSignature, kJfifSignature + 8, data.begin() + 10);
        MemorySource in(data);
        DiscardSink archive;
        Session session(0, archive);
        try {
          compressRecord(session, type, in, length, "short.exe");
          ADD_FAILURE() << "a short input was coded";
        } catch (const Failure& f) {
          EXPECT_EQ(f.status, Status::Error);
          EXPECT_EQ(f.message, "short.exe: file is shorter than when it was listed (300 of " +
                                   std::to_string(length) + " bytes); archive not completed\n");
        }
      }
}

// English text with control bytes behind every line: text with binary parts.
Bytes textWithBinaryParts(size_t lines) {
  Bytes out;
  const Bytes line = englishText(1);
  for (size_t i = 0; i < lines; ++i) {
    out.insert(out.end(), line.begin(), line.end());
    for (uint8_t b = 0; b < 8; ++b) out.push_back(b);
  }
  return out;
}

// The text transform's record: its notice names the type, and the entry comes
// back exactly from the type byte on.
TEST(TrialEncoding, TextNoticesForTypes2And3) {
  struct {
    FilterType type;
    Bytes data;
    const char* notice;
  } cases[] = {
      {FilterType::BinaryText, textWithBinaryParts(30), "^-> ([0-9]+) \\(binary\\+text\\) $"},
      {FilterType::Text, englishText(30), "^-> ([0-9]+) \\(text\\) $"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(typeByte(c.type));
    Coded coded = compressRecords({{c.type, c.data}});
    std::smatch m;
    ASSERT_TRUE(std::regex_match(coded.log, m, std::regex(c.notice))) << coded.log;
    EXPECT_LT(std::stoi(m[1]), int(c.data.size())) << "the transform shortens known words";
    std::vector<FilterType> types;
    EXPECT_EQ(extractRecords(coded.stream, {c.data.size()}, &types)[0], c.data);
    EXPECT_EQ(types, std::vector<FilterType>{c.type});
  }
}

// Progress is reported while a record's bytes are coded, at every multiple of
// the progress step, after the record's notice.
TEST(TrialEncoding, ProgressFollowsTheNotice) {
  Bytes data = test::x86Code(20000);
  Coded c = compressRecords({{FilterType::X86, data},
                             {FilterType::X86, data, changedAt(data, 5)},
                             {FilterType::X86, Bytes(16376)}});  // 16384 coded bytes: no report
  EXPECT_EQ(c.log, "-> 20008 (x86) [16384]" + failedAt(5, changedAt(data, 5), data) +
                       "[16384]-> 16384 (x86) ");
}

// Several records in one stream through the real predictor, extracted by
// filters that pull their bytes straight from the coder.
TEST(TrialEncoding, MixedRecordsExtractExactly) {
  Bytes code = test::x86Code(6000);
  Bytes other(3000);
  for (size_t i = 0; i < other.size(); ++i) other[i] = uint8_t(i * i >> 5);
  std::vector<Record> records{{FilterType::X86, code},
                              {FilterType::X86, code, changedAt(code, 4321)},
                              {FilterType::X86, {}},
                              {FilterType::None, other},
                              {FilterType::Text, englishText(30)},
                              {FilterType::X86, Bytes(code.begin(), code.begin() + 4)}};
  Coded c = compressRecords(records);
  std::vector<size_t> sizes;
  for (const Record& r : records) sizes.push_back(r.data.size());
  std::vector<FilterType> types;
  std::vector<Bytes> back = extractRecords(c.stream, sizes, &types);
  EXPECT_EQ(types, (std::vector<FilterType>{FilterType::X86, FilterType::None, FilterType::None,
                                            FilterType::None, FilterType::Text, FilterType::X86}));
  ASSERT_EQ(back.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(back[i], storedBytes(records[i])) << i;
}

// Lines of made-up words that no dictionary holds: the text transform makes
// them larger once coded (its code words and escapes cost more than they save).
Bytes madeUpWords(size_t lines) {
  const char* words[] = {"zorp", "quax", "blee", "fnord", "wibble",
                         "snark", "grue", "plugh", "xyzzy", "frob"};
  std::string text;
  uint32_t state = 1;
  for (size_t i = 0; i < lines; ++i) {
    for (int k = 0; k < 10; ++k) {
      state = state * 1103515245u + 12345u;
      text += words[(state >> 16) % 10];
      text += k < 9 ? " " : "\n";
    }
  }
  return Bytes(text.begin(), text.end());
}

// The encoder-side choice: a text transform stays only where a trial codes
// it smaller; everything else is coded exactly as without the choice, and
// every record extracts as before.
TEST(TransformTrial, KeepsTheSmallerFormOfATextRecord) {
  const Bytes unit = test::x86Code(3000);
  struct {
    const char* name;
    std::vector<Record> records;
    int64_t spareMemory;
    FilterType kept;  // of the last record
    bool sameAsClassic;
  } cases[] = {
      {"transform larger", {{FilterType::Text, madeUpWords(300)}}, -1, FilterType::None, false},
      {"transform smaller", {{FilterType::Text, englishText(30)}}, -1, FilterType::Text, true},
      {"not text", {{FilterType::X86, unit}}, -1, FilterType::X86, true},
      {"no memory for the trial",
       {{FilterType::X86, unit}, {FilterType::Text, madeUpWords(300)}},
       1 << 20,
       FilterType::Text,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Coded classic = compressRecords(c.records, false, c.spareMemory);
    const Coded tried = compressRecords(c.records, true, c.spareMemory);
    std::vector<size_t> sizes;
    for (const Record& r : c.records) sizes.push_back(r.data.size());
    std::vector<FilterType> types;
    const std::vector<Bytes> back = extractRecords(tried.stream, sizes, &types);
    EXPECT_EQ(types.back(), c.kept);
    for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], c.records[i].data) << i;
    if (c.sameAsClassic) {
      EXPECT_EQ(tried.stream, classic.stream);
      EXPECT_EQ(tried.log, classic.log);
    } else {
      EXPECT_LT(tried.stream.size(), classic.stream.size());
      std::smatch m;
      ASSERT_TRUE(std::regex_search(tried.log, m,
                                    std::regex("^\\(text larger on trial: ([0-9]+) > ([0-9]+), "
                                               "kept plain\\) ")))
          << tried.log;
      EXPECT_GT(std::stoll(m[1]), std::stoll(m[2]));
    }
  }
}

// Beyond the sample, the trial codes the sample and the same share of the
// encoding: both sizes shrink with the sample.
TEST(TransformTrial, LongInputsAreTriedOnASample) {
  const Bytes text = madeUpWords(300);
  MemorySource in(text);
  DiscardSink archive;
  Session session(kLevel, archive);
  MemoryAccount::Binding booking(session.memory());
  ASSERT_EQ(classifyFile("entry.txt", &in, int64_t(text.size()), session.text()), FilterType::Text);
  std::unique_ptr<Filter> filter = makeFilter(FilterType::Text, session);
  MemorySink encodedSink;
  filter->encode(in, int32_t(text.size()), encodedSink);
  const Bytes encodedBytes = encodedSink.take();
  MemorySource encoded(encodedBytes);
  const int32_t encodedLength = int32_t(encodedBytes.size());
  const TrialSizes whole = transformTrial(session, FilterType::Text, in, int32_t(text.size()),
                                          encoded, encodedLength, "entry");
  const TrialSizes sample = transformTrial(session, FilterType::Text, in, int32_t(text.size()),
                                           encoded, encodedLength, "entry", 4096);
  EXPECT_GT(sample.plain, 0);
  EXPECT_GT(sample.transformed, 0);
  EXPECT_LT(sample.plain * 2, whole.plain);
  EXPECT_LT(sample.transformed * 2, whole.transformed);
}

}  // namespace
}  // namespace vokra
