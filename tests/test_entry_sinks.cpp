// The entry sinks of extraction: one entry's record decoded by the one decode
// loop into each kind of destination (a new file, an existing file that is
// the same, differs, is shorter or longer, the run's output, a test), from a
// whole coded stream and from one cut short (where nothing is left as a file).
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "archive/stream/Session.h"
#include "archive/restore/EntryRestore.h"
#include "archive/restore/ReadState.h"
#include "platform/ByteSink.h"
#include "platform/ByteSource.h"
#include "tests/helpers/CliRun.h"
#include "tests/helpers/StreamCoding.h"

namespace vokra {
namespace {

using test::Bytes;

// The coded stream of one unfiltered record of `data` at level 0.
Bytes recordStream(const Bytes& data) {
  MemorySink stream;
  Session session(0, stream);
  session.codeTypeByte(FilterType::None);
  for (uint8_t c : data) session.codeByte(c);
  session.flush();
  stream.flush();
  return stream.take();
}

enum class Existing { None, Same, ByteChanged, Shorter, Longer };
enum class Mode { Files, Test, Output };

struct Case {
  const char* name;
  Existing existing;
  Mode mode;
  bool cut;              // the stream ends in the middle of the entry
  const char* line;      // the end of the entry's line (null: where it differs)
  bool fileAfter;        // a file of the entry's bytes is there after
  int32_t differing;     // counted in the result
};

TEST(EntrySinks, EveryDestinationFromAWholeAndACutStream) {
  Bytes data(40000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i * 7919) >> 5);
  const Bytes stream = recordStream(data);
  const Case cases[] = {
      {"new file", Existing::None, Mode::Files, false, "extracted  \n", true, 0},
      {"the same file", Existing::Same, Mode::Files, false, "identical  \n", true, 0},
      {"a byte changed", Existing::ByteChanged, Mode::Files, false, nullptr, false, 1},
      {"a shorter file", Existing::Shorter, Mode::Files, false, nullptr, false, 1},
      {"a longer file", Existing::Longer, Mode::Files, false, "file is longer\n", false, 1},
      {"a test", Existing::None, Mode::Test, false, "tested     \n", false, 0},
      {"the output", Existing::None, Mode::Output, false, "written    \n", false, 0},
      {"new file, cut", Existing::None, Mode::Files, true, "truncated  \n", false, 0},
      {"a test, cut", Existing::None, Mode::Test, true, "truncated  \n", false, 0},
      {"the output, cut", Existing::None, Mode::Output, true, "truncated  \n", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir.path() + "/f";
    Bytes file = data;
    if (c.existing == Existing::ByteChanged) file[20000] ^= 0x40;
    if (c.existing == Existing::Shorter) file.resize(30000);
    if (c.existing == Existing::Longer) file.push_back('x');
    if (c.existing != Existing::None) test::writeFile(path, std::string(file.begin(), file.end()));

    test::TextRecorder reporter;
    MemorySink output;
    RunSettings settings;
    settings.reporter = &reporter;
    settings.directory = dir.path() + "/";
    settings.testOnly = c.mode == Mode::Test;
    if (c.mode == Mode::Output) settings.output = &output;
    RunResult result;
    const Bytes coded = c.cut ? Bytes(stream.begin(), stream.begin() + stream.size() / 2) : stream;
    MemorySource in(coded);
    ReadState run{"a.vk", in, reporter, settings, result, std::nullopt};
    run.session.emplace(0, &reporter);
    run.session->startDecoding(in, int64_t(coded.size()));
    const bool complete = extractEntry(run, HeaderEntry{int32_t(data.size()), "f"}, true);

    EXPECT_EQ(complete, !c.cut);
    std::string line = c.line ? c.line : "";
    if (c.existing == Existing::ByteChanged)
      line = "differ at 20000: file=" + std::to_string(file[20000]) +
             " archive=" + std::to_string(data[20000]) + "\n";
    if (c.existing == Existing::Shorter)
      line = "differ at 30000: file=-1 archive=" + std::to_string(data[30000]) + "\n";
    EXPECT_EQ(reporter.texts, line);
    EXPECT_EQ(result.differing, c.differing);
    const std::string after = test::readWholeFile(path);
    if (c.fileAfter) {
      EXPECT_EQ(after, std::string(data.begin(), data.end()));
    } else if (c.existing == Existing::None) {
      EXPECT_FALSE(test::fileExists(path));
    }
    if (c.mode == Mode::Output && !c.cut) {
      EXPECT_EQ(output.bytes(), data);
    }
  }
}

}  // namespace
}  // namespace vokra
