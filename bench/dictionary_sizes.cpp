// Measures what a set of text-transform dictionaries gains: for each file
// given, the size of its record coded at one level as the archiver codes it
// (classified, the transform tried and verified, then coded through a fresh
// session) without any dictionary and with the dictionaries of a directory,
// one line per file and a total:
//   <file> <bytes>  without <size> (type <t>, <payload>)  with <size> (type <t>, <payload>)
//   <change>%
// Usage: dictionary_sizes [-LEVEL] DICTIONARY-DIR FILE...   (level 0..9, default 5)
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "archive/stream/Classification.h"
#include "archive/stream/Session.h"
#include "archive/stream/RecordCoding.h"
#include "platform/ByteSink.h"
#include "platform/ByteSource.h"
#include "platform/Outcome.h"
#include "platform/Platform.h"
#include "primitives/Primitives.h"

using namespace vokra;

namespace {

// Keeps the record's transform when one was used; notices go to standard error.
class TextKeeper : public Reporter {
 public:
  void transformTried(const TransformEvent& event) override {
    if (event.outcome == TransformOutcome::Applied) transformed = event.coded;
  }
  void notice(const Notice& n) override {
    const std::string s = noticeText(n);
    std::fwrite(s.data(), 1, s.size(), stderr);
  }
  int64_t transformed = -1;  // the transform's output bytes, or -1
};

struct Measured {
  int64_t coded = 0;  // the record's coded size
  FilterType type = FilterType::None;
  int64_t payload = 0;  // the bytes coded after the type byte
};

// Codes the record of the file (length bytes) with the dictionaries of dir.
Measured measure(const std::vector<uint8_t>& bytes, const std::string& path,
                 const std::string& dir, int level) {
  const int32_t length = int32_t(bytes.size());
  MemorySource input(bytes, path);
  DiscardSink archive;  // only the count of coded bytes is wanted
  Measured m;
  TextKeeper console;
  Session session(level, archive, &console);
  session.text().directoryOverride = dir;
  m.type = classifyFile(path.c_str(), &input, length, session.text());
  input.rewind();
  compressRecord(session, m.type, input, length, path);
  session.flush();
  m.coded = int64_t(archive.position());
  // A record that kept its transform says so before it is coded.
  m.payload = console.transformed >= 0 ? console.transformed : length;
  if (console.transformed < 0) m.type = FilterType::None;
  return m;
}

// The whole content of a file; false on failure (errno set).
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::FILE* f = openForReading(path);
  if (!f) return false;
  uint8_t block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

double change(int64_t with, int64_t without) {
  return without > 0 ? 100.0 * (double(with) - double(without)) / double(without) : 0.0;
}

int run(int argc, char** argv) {
  int first = 1;
  int level = 5;
  if (argc > 1 && argv[1][0] == '-' && argv[1][1] >= '0' && argv[1][1] <= '9' && argv[1][2] == 0) {
    level = argv[1][1] - '0';
    first = 2;
  }
  if (argc - first < 2) {
    std::fprintf(stderr, "usage: dictionary_sizes [-LEVEL] DICTIONARY-DIR FILE...\n");
    return 2;
  }
  std::string dictionaries = argv[first];
  if (dictionaries.back() != '/') dictionaries += '/';
  // "Without": an empty dictionary directory of its own, removed at the end.
  struct EmptyDirectory {
    std::string path;
    EmptyDirectory() {
      std::string name = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "/tmp") +
                         "/vokra-dictionaries-XXXXXX";
      if (mkdtemp(name.data())) path = name + "/";
    }
    ~EmptyDirectory() {
      if (!path.empty()) rmdir(path.c_str());
    }
  } emptyDirectory;
  const std::string& none = emptyDirectory.path;
  if (none.empty()) failWithSystemError("temporary directory", errno);
  int64_t sumWithout = 0, sumWith = 0;
  for (int i = first + 1; i < argc; ++i) {
    const std::string path = argv[i];
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, bytes)) failWithSystemError(path, errno);
    if (bytes.empty() || bytes.size() > 0x7FFFFFFF) continue;
    const int32_t length = int32_t(bytes.size());
    const Measured without = measure(bytes, path, none, level);
    const Measured with = measure(bytes, path, dictionaries, level);
    sumWithout += without.coded;
    sumWith += with.coded;
    std::printf("%-50s %8d  without %8lld (type %d, %lld)  with %8lld (type %d, %lld)  %+.2f%%\n",
                path.c_str(), length, (long long)without.coded, typeByte(without.type),
                (long long)without.payload, (long long)with.coded, typeByte(with.type),
                (long long)with.payload, change(with.coded, without.coded));
  }
  std::printf("total without %lld with %lld  %+.2f%%\n", (long long)sumWithout, (long long)sumWith,
              change(sumWith, sumWithout));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Failure& failure) {
    std::fputs(failure.message.c_str(), stderr);
  } catch (const OutOfMemory&) {
    std::fputs("Out of memory\n", stderr);
  }
  return 1;
}
