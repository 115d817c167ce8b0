// The C++ interface of the library (include/vokra/vokra.hpp) on top of the
// archive library.  In-memory entries and archives pass through a private
// temporary directory, which is removed before each call returns.
#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive/format/ArchiveHeader.h"
#include "archive/run/ArchiveRun.h"
#include "archive/classic/ArchiveWriter.h"
#include "archive/format/LineReader.h"
#include "archive/ArchiveReader.h"
#include "platform/FileAccess.h"
#include "platform/Platform.h"
#include "platform/ScratchFiles.h"
#include "primitives/Primitives.h"
#include "vokra/vokra.hpp"

namespace vokra {

const char* libraryVersion() { return VOKRA_VERSION; }
const char* formatVersion() { return "classic 1"; }

namespace {

// Silent, but for the caller's progress and cancellation.
class ApiReporter : public Reporter {
 public:
  explicit ApiReporter(const Options& options) : options_(options) {}
  void text(std::string_view) override {}
  void notice(std::string_view s) override { notices_.append(s); }
  void entryStarted(const std::string& name, int64_t) override {
    entry_ = name;
    poll(0);
  }
  void progress(int64_t done) override { poll(uint64_t(done)); }
  const std::string& notices() const { return notices_; }

 private:
  void poll(uint64_t done) {
    if (options_.progress) options_.progress(entry_, done);
    if (options_.cancelled && options_.cancelled()) throw Failure{Status::Cancelled, "cancelled\n"};
  }
  const Options& options_;
  std::string entry_;
  std::string notices_;
};

Result resultOf(Status status, const std::string& message) {
  Result r;
  r.code = ResultCode(int(status));
  if (status != Status::Ok) r.message = message;
  return r;
}

Result errorResult(std::string message) { return Result{ResultCode::Error, std::move(message)}; }

RunSettings settingsFor(const Options& options, Reporter& reporter, std::string directory) {
  RunSettings s;
  s.reporter = &reporter;
  s.memoryLimit = int64_t(options.memoryLimit);
  s.startMillis = monotonicMillis();
  s.directory = std::move(directory);
  return s;
}

// Runs a step that may throw the library's failures.
template <typename F>
Result guarded(F&& step) {
  Result r;
  if (std::optional<Failure> failure = failureOf([&] { r = step(); }))
    return resultOf(failure->status, failure->message);
  return r;
}

Result create(const std::string& archivePath, const std::vector<std::string>& names,
              const Options& options, const std::string& directory, bool fromFiles) {
  if (options.level < 0 || options.level > 9) return errorResult("level must be 0 to 9\n");
  ApiReporter reporter(options);
  bool created = false;
  Result r = guarded([&] {
    ArchiveWriter writer(archivePath.c_str(), char('0' + options.level), reporter, directory);
    created = true;
    std::vector<std::string> list = fromFiles ? namesInStorageOrder(names, reporter) : names;
    for (const std::string& name : list) writer.add(name);
    if (writer.leftOut() > 0) return errorResult(reporter.notices());
    RunSettings settings = settingsFor(options, reporter, directory);
    settings.storeMetadata = fromFiles;  // entries in memory have no mode or time
    RunResult run = writer.finish(settings);
    return resultOf(run.status, run.message);
  });
  // No partial archive is left behind.
  if (!r.ok() && created) std::remove(archivePath.c_str());
  return r;
}

Result walk(const std::string& archivePath, const Options& options, std::string directory,
            bool testOnly, RunResult* details = nullptr) {
  ApiReporter reporter(options);
  return guarded([&] {
    int error;
    bool notRegular;
    std::FILE* archive = openRegularFile(archivePath.c_str(), error, notRegular);
    if (!archive) {
      if (notRegular) return errorResult(archivePath + ": not a regular file\n");
      return errorResult(systemErrorText(archivePath, error));
    }
    RunSettings settings = settingsFor(options, reporter, std::move(directory));
    settings.testOnly = testOnly;
    RunResult run = readArchive(archivePath.c_str(), archive, settings);
    if (run.status != Status::Ok) return resultOf(run.status, run.message);
    if (run.truncated) return errorResult(archivePath + ": archive is truncated\n");
    if (run.skipped > 0 || run.differing > 0 || run.unrestored > 0)
      return errorResult(reporter.notices().empty()
                             ? archivePath + ": some entries were not extracted\n"
                             : reporter.notices());
    if (details) *details = std::move(run);
    return Result{};
  });
}

// A private temporary directory, removed with everything in it.
struct Scratch {
  std::string path = makeTemporaryDirectory();
  ~Scratch() {
    if (!path.empty()) removeTree(path);
  }
};

// The names an archive's header lists (empty when it is no archive).
std::vector<std::string> storedNames(const std::vector<uint8_t>& archive) {
  std::vector<std::string> names;
  std::FILE* f = fmemopen(const_cast<uint8_t*>(archive.data()), archive.size(), "rb");
  if (!f) return names;
  const char* first = readLine(f);
  if (first && hasMagic(first))
    while (const char* line = readLine(f)) names.push_back(parseEntryLine(line).name);
  std::fclose(f);
  return names;
}

bool storableName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  bool unsafe;
  extractionName(name, unsafe);
  return !unsafe && !nameHasUnstorableByte(name);
}

}  // namespace

Result createArchive(const std::string& archivePath, const std::vector<std::string>& files,
                     const Options& options) {
  return create(archivePath, files, options, std::string(), true);
}

Result extractArchive(const std::string& archivePath, const std::string& directory,
                      const Options& options) {
  std::string dir = directory.empty() ? std::string() : directory;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return walk(archivePath, options, dir, false);
}

Result testArchive(const std::string& archivePath, const Options& options) {
  return walk(archivePath, options, std::string(), true);
}

Result compressEntries(const std::vector<Entry>& entries, std::vector<uint8_t>& archive,
                       const Options& options) {
  archive.clear();
  Scratch scratch;
  if (scratch.path.empty()) return errorResult(systemErrorText("temporary directory", errno));
  const std::string files = scratch.path + "in/";
  if (!makeParentDirectories(scratch.path, "in/x"))
    return errorResult(systemErrorText(files, errno));
  std::vector<std::string> names;
  for (const Entry& e : entries) {
    if (!storableName(e.name)) return errorResult(e.name + ": name cannot be stored\n");
    if (!makeParentDirectories(files, e.name) || !writeNewFile(files + e.name, e.data))
      return errorResult(systemErrorText(e.name, errno));
    names.push_back(e.name);
  }
  const std::string path = scratch.path + "archive.vk";
  Result r = create(path, names, options, files, false);
  if (!r.ok()) return r;
  if (!readWholeFile(path, archive)) return errorResult(systemErrorText("archive", errno));
  return r;
}

Result extractEntries(const std::vector<uint8_t>& archive, std::vector<Entry>& entries,
                      const Options& options) {
  entries.clear();
  Scratch scratch;
  if (scratch.path.empty()) return errorResult(systemErrorText("temporary directory", errno));
  const std::string path = scratch.path + "archive.vk";
  const std::string out = scratch.path + "out/";
  if (!writeNewFile(path, archive) || !makeParentDirectories(scratch.path, "out/x"))
    return errorResult(systemErrorText("temporary file", errno));
  // The entries' directories, from the header, so that nested names extract.
  for (const std::string& name : storedNames(archive)) {
    bool unsafe;
    std::string relative = extractionName(name, unsafe);
    if (!unsafe && !makeParentDirectories(out, relative))
      return errorResult(systemErrorText(name, errno));
  }
  RunResult details;
  Result r = walk(path, options, out, false, &details);
  if (!r.ok()) return r;
  for (const HeaderEntry& h : details.entries) {
    bool unsafe;
    Entry e{h.name, {}};
    if (!readWholeFile(out + extractionName(h.name, unsafe), e.data))
      return errorResult(systemErrorText(h.name, errno));
    entries.push_back(std::move(e));
  }
  return r;
}

Result compressBuffer(const std::vector<uint8_t>& data, std::vector<uint8_t>& archive,
                      const Options& options) {
  return compressEntries({Entry{"data", data}}, archive, options);
}

Result decompressBuffer(const std::vector<uint8_t>& archive, std::vector<uint8_t>& data,
                        const Options& options) {
  data.clear();
  std::vector<Entry> entries;
  Result r = extractEntries(archive, entries, options);
  if (!r.ok()) return r;
  if (entries.size() != 1) return errorResult("not a single-entry archive\n");
  data = std::move(entries.front().data);
  return r;
}

}  // namespace vokra
