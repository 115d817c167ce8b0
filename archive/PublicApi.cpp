// The C interface's ground: failures as result codes, progress over the whole
// job, what an archive says of itself, and the calls on archive files, which
// run the archive library as the command line does.
#include "archive/PublicApi.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "archive/format/ArchiveHeader.h"
#include "archive/run/ArchiveRun.h"
#include "archive/classic/ArchiveWriter.h"
#include "archive/format/ContainerIndex.h"
#include "archive/format/LineReader.h"
#include "archive/parallel/ParallelReader.h"
#include "archive/parallel/ParallelWriter.h"
#include "archive/parallel/SegmentWork.h"
#include "archive/ArchiveReader.h"
#include "archive/EventForwarder.h"
#include "archive/TreeWalk.h"
#include "platform/FileAccess.h"
#include "platform/Platform.h"
#include "transforms/text/ZelFilter.h"

namespace vokra {

// Ends the call by throwing ApiError, so it never returns and callers need no return after it.
// Trailing newlines are cut first, because messages written for the command line end in one: "x is
// damaged\n" becomes "x is damaged".
void failApi(vokra_result code, std::string message) {
  while (!message.empty() && message.back() == '\n') message.pop_back();
  throw ApiError{code, std::move(message)};
}

// Maps a run's status to a result code. `limited` says whether a memory limit was in force, and it
// changes nothing but the outcome for OutOfMemory.
ApiError apiErrorOf(const Failure& failure, bool limited) {
  std::string m = failure.message;
  while (!m.empty() && m.back() == '\n') m.pop_back();
  // The value kept for a status that none of the cases names.
  vokra_result code = VOKRA_ERROR_IO;
  switch (failure.status) {
    case Status::Ok:
      code = VOKRA_OK;
      break;
    case Status::Cancelled:
      code = VOKRA_ERROR_CANCELLED;
      if (m.empty()) m = "cancelled";
      break;
    case Status::MemoryLimit:  // a limit was met, whoever set it
      code = VOKRA_ERROR_MEMORY_LIMIT;
      break;
    case Status::OutOfMemory:
      code = limited ? VOKRA_ERROR_MEMORY_LIMIT : VOKRA_ERROR_OUT_OF_MEMORY;
      // Just the bare text is replaced; a more detailed message is passed on as it stands.
      if (limited && m == "Out of memory") m = "Out of memory within the memory limit";
      break;
    case Status::Error:  // the run cannot go on, for a reason of its own
    case Status::Io:
      code = VOKRA_ERROR_IO;
      break;
    case Status::Exists:
      code = VOKRA_ERROR_EXISTS;
      break;
    case Status::NotArchive:
      code = VOKRA_ERROR_NOT_ARCHIVE;
      break;
    case Status::Corrupt:
      code = VOKRA_ERROR_CORRUPT;
      break;
    case Status::Truncated:
      code = VOKRA_ERROR_TRUNCATED;
      break;
    case Status::Dictionary:
      code = VOKRA_ERROR_DICTIONARY;
      break;
    case Status::Selection:  // a name the caller gave
      code = VOKRA_ERROR_PARAM;
      break;
    case Status::TooLarge:
      code = VOKRA_ERROR_TOO_LARGE;
      break;
    case Status::Unsupported:
      code = VOKRA_ERROR_UNSUPPORTED;
      break;
  }
  return ApiError{code, m};
}

std::string dictionaryDirectoryOf(const ApiSettings& settings) {
  return settings.dictionaryDirectory.empty() ? dictionaryDirectory()
                                              : settings.dictionaryDirectory;
}

// `total` may be 0 here and set later through setTotal. `wholeRunProgress` decides how progress()
// reads its argument: as bytes of the whole job, or as bytes of the current entry.
ApiReporter::ApiReporter(const ApiSettings& settings, uint64_t total, bool wholeRunProgress)
    : fn_(settings.progress),
      user_(settings.user),
      events_(settings.events),
      eventsUser_(settings.eventsUser),
      total_(total),
      wholeRun_(wholeRunProgress) {}

// The text is kept as well as sent, because callers use the collected notices as the message of
// the error they raise after a run.
void ApiReporter::notice(const Notice& n) {
  const std::string text = noticeText(n);
  notices_.append(text);
  sendNotice(events_, eventsUser_, n, text);
}

void ApiReporter::entryDone(const EntryEvent& e) { sendEntryDone(events_, eventsUser_, e); }

// Moves the base past the entry before this one. With entries of 100 and 50 bytes, the second call
// makes base_ 100 and current_ 50, so progress(20) reports 120. When progress counts the whole
// run, base_ plays no part and nothing is polled here.
void ApiReporter::entryStarted(const std::string& name, int64_t size) {
  base_ += current_;
  current_ = uint64_t(size);
  entry_ = name;
  if (!wholeRun_) poll(base_);
}

void ApiReporter::progress(int64_t done) { poll(wholeRun_ ? uint64_t(done) : base_ + uint64_t(done)); }

void ApiReporter::finished() {
  // The job is done: the answer is not asked for any more.
  if (fn_) fn_(user_, entry_.c_str(), total_, total_);
}

// Throws Failure rather than ApiError, so that a cancellation unwinds through the run like its
// other failures and reaches apiErrorOf as Status::Cancelled. The clamp keeps done within the
// total, which was measured beforehand and can fall short if a file grows meanwhile.
void ApiReporter::poll(uint64_t done) {
  if (!fn_) return;
  if (done > total_) done = total_;
  if (fn_(user_, entry_.c_str(), done, total_) != 0) throw Failure{Status::Cancelled, "cancelled"};
}

std::string bytesText(int64_t bytes) {
  if (bytes == 1) return "1 byte";
  if (bytes < (int64_t(1) << 20)) return formatText("%lld bytes", static_cast<long long>(bytes));
  // Adding half of 2^20 before the shift rounds to the nearest unit: 1572864 bytes (1.5 units)
  // gives "2 MB".
  return formatText("%lld MB", static_cast<long long>((bytes + (1 << 19)) >> 20));
}

// A limit of 0 or less means no limit, and a need equal to the limit passes. Callers run this
// before the job starts, so a refusal costs no work.
void checkMemoryLimit(int level, int64_t limit, const std::string& what) {
  const int64_t need = memoryForLevel(level);
  if (limit > 0 && need > limit)
    failApi(VOKRA_ERROR_MEMORY_LIMIT,
            formatText("%s: level %d needs about %s of memory, more than the limit of %s",
                       what.c_str(), level, bytesText(need).c_str(), bytesText(limit).c_str()));
}

namespace {

// Reads just the index or the header, and decodes nothing. It leaves the source wherever reading
// stopped, so a caller that goes on to read the archive must rewind it.
ArchiveSummary summaryOf(ByteSource& archive, const std::string& name) {
  ArchiveSummary s;
  std::optional<Failure> failure = failureOf([&] { s.parallel = readContainerLine(archive, name.c_str()); });
  // A read error stays a Failure for summarizeArchive to convert; other failures of the container
  // line mean a format that cannot be read here.
  if (failure && failure->status == Status::Io) throw *failure;
  if (failure) failApi(VOKRA_ERROR_UNSUPPORTED, failure->message);
  if (s.parallel) {
    // The search starts from the position just behind the container line, so nothing may be read
    // in between.
    FoundIndex found = findIndex(archive, int64_t(archive.position()));
    if (found.state == IndexState::Absent)
      failApi(VOKRA_ERROR_TRUNCATED,
              name + ": the parallel archive is truncated: it does not end in its index");
    if (found.state == IndexState::Damaged)
      failApi(VOKRA_ERROR_CORRUPT, name + ": the parallel archive is damaged: " + found.problem);
    s.level = found.index.level;
    s.entries = found.index.entries.size();
    for (const ContainerEntry& e : found.index.entries) s.totalSize += e.size;
    s.segments = found.index.segments.size();
    // Moved last, since the fields above are still taken from found.index.
    s.index = std::move(found.index);
    return s;
  }
  const char* first = readLine(archive);
  if (!first || !hasMagic(first)) failApi(VOKRA_ERROR_NOT_ARCHIVE, name + ": not a vokra archive");
  s.level = levelOfFirstLine(first);
  if (s.level < 0)
    failApi(VOKRA_ERROR_CORRUPT, name + ": the archive is damaged: its first line names no level");
  int64_t total = 0;
  bool endOfInput = false;
  // A null line ends the loop both at the header's end and at the end of the input; endOfInput
  // tells the two apart afterwards.
  while (const char* line = readLine(archive, &endOfInput)) {
    const HeaderEntry entry = parseEntryLine(line);
    total += entry.size;
    // The running sum is bounded as well as each size: two entries of 1500000000 bytes fail at the
    // second, as 3000000000 exceeds INT32_MAX.
    if (entry.size < 0 || total > INT32_MAX)
      failApi(VOKRA_ERROR_CORRUPT, name + ": the archive is damaged: its header holds a bad size");
    s.sizes.push_back(entry.size);
    s.names.push_back(entry.name);
  }
  if (endOfInput)
    failApi(VOKRA_ERROR_TRUNCATED, name + ": the archive is truncated: its header has no end");
  s.entries = s.sizes.size();
  s.totalSize = uint64_t(total);
  // The last line read was the header's end, so the position is now that of the coded stream.
  s.streamStart = int64_t(archive.position());
  return s;
}

}  // namespace

ArchiveSummary summarizeArchive(ByteSource& archive, const std::string& name) {
  try {
    return summaryOf(archive, name);
  } catch (const Failure& readError) {
    // The source's read error, which names the archive.
    failApi(VOKRA_ERROR_IO, readError.message);
  }
}

void checkStorable(const std::string& name) {
  bool unsafe = false;
  // extractionName is called for its `unsafe` flag alone; empty and absolute names skip it because
  // the next test refuses them anyway.
  if (!name.empty() && name.front() != '/') extractionName(name, unsafe);
  if (name.empty() || name.front() == '/' || unsafe || nameHasUnstorableByte(name))
    failApi(VOKRA_ERROR_PARAM,
            "\"" + name + "\": a stored name must be relative, without \"..\" or line breaks");
}

namespace {

// The stored name of a path found beneath an input (path itself or below it).
std::string storedNameOf(const std::string& path, const ApiInput& input) {
  if (input.storedName.empty() || path.size() < input.path.size()) return path;
  // Trailing slashes are dropped from the input so that the rest of the path keeps its own: input
  // "dir/" stored as "x" turns "dir/a" into "x" + "/a".
  std::string base = input.path;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return input.storedName + path.substr(base.size());
}

// The settings keep a pointer to the reporter, which must outlive the run. The clock starts here,
// so call this just before the run. The one memory limit serves both a single session and the plan
// for parallel threads.
RunSettings runSettingsOf(const ApiSettings& settings, Reporter& reporter) {
  RunSettings s;
  s.reporter = &reporter;
  s.memoryLimit = settings.memoryLimit;
  s.startMillis = monotonicMillis();
  s.threads = settings.threads;
  s.segmentSize = settings.segmentSize;
  s.parallelMemory = settings.memoryLimit;
  s.dictionaryDirectory = settings.dictionaryDirectory;
  return s;
}

// Serves the progress total only, so a path that cannot be examined or is no regular file counts
// as nothing instead of failing.
uint64_t sizeOfFiles(const std::vector<std::string>& paths) {
  uint64_t total = 0;
  struct stat st;
  for (const std::string& p : paths)
    if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += uint64_t(st.st_size);
  return total;
}

// Looks at the status alone; truncation, differences and skipped entries are separate fields that
// readArchiveFile checks itself.
void checkRun(const RunResult& run, const ApiSettings& settings) {
  if (run.status != Status::Ok)
    throw apiErrorOf(Failure{run.status, run.message}, settings.memoryLimit > 0);
}

template <typename Writer>
void createWith(const std::string& archivePath, const std::vector<ApiInput>& inputs,
                const ApiSettings& settings) {
  // One reporter throughout: the measuring step's notices, then the progress
  // of the whole job, whose total is known once the names are expanded.
  ApiReporter reporter(settings, 0, settings.threads != 1);
  std::vector<std::string> files;
  // Files are added in storage order, not in the order found, so each stored name is looked up by
  // path.
  std::map<std::string, std::string> stored;  // path -> stored name
  std::vector<TrailerItem> items;
  std::optional<Writer> writer;
  std::optional<Failure> failure = failureOf([&] {
    // The level is passed as a digit character, 5 as '5', so it must lie in 0 to 9.
    writer.emplace(archivePath.c_str(), char('0' + settings.level), reporter);
  });
  if (failure) throw apiErrorOf(*failure, false);
  FileIdentity self;
  // The writer has to exist by now: the identity of its file is handed to every expansion below.
  writer->identity(self.device, self.inode);
  for (const ApiInput& input : inputs) {
    Expansion expanded = expandNames({input.path}, reporter, self);
    // One input left out refuses the whole job, with the collected notices as the explanation.
    if (expanded.leftOut > 0) failApi(VOKRA_ERROR_PARAM, reporter.notices());
    for (const std::string& f : expanded.files) {
      stored[f] = storedNameOf(f, input);
      files.push_back(f);
    }
    for (TrailerItem& item : expanded.items) {
      item.name = storedNameOf(item.name, input);
      items.push_back(std::move(item));
    }
  }
  // Must come before the files are added and coded, or poll would clamp all progress to 0.
  reporter.setTotal(sizeOfFiles(files));
  failure = failureOf([&] {
    for (const std::string& path : namesInStorageOrder(files, reporter))
      writer->add(path, stored[path]);
    for (TrailerItem& item : items) writer->addItem(std::move(item));
  });
  if (failure) throw apiErrorOf(*failure, false);
  // The writer can leave out files too, after the expansion accepted them, so this is asked again
  // before anything is finished.
  if (writer->leftOut() > 0) failApi(VOKRA_ERROR_PARAM, reporter.notices());
  if (writer->holdsNothing()) failApi(VOKRA_ERROR_PARAM, "no files to archive: nothing written");
  RunResult run = writer->finish(runSettingsOf(settings, reporter));
  checkRun(run, settings);
  reporter.finished();
}

}  // namespace

void createArchiveFile(const std::string& archivePath, const std::vector<ApiInput>& inputs,
                       const ApiSettings& settings) {
  // Every name and the memory need are checked before a writer is constructed. An input without a
  // stored name is stored under its path, so an absolute path needs a stored name.
  for (const ApiInput& input : inputs) {
    if (input.path.empty()) failApi(VOKRA_ERROR_PARAM, "an input has an empty path");
    checkStorable(input.storedName.empty() ? input.path : input.storedName);
  }
  checkMemoryLimit(settings.level, settings.memoryLimit, archivePath);
  // This choice must agree with createWith's reporter, which takes progress as whole-run figures
  // whenever threads is not 1.
  if (settings.threads == 1)
    createWith<ArchiveWriter>(archivePath, inputs, settings);
  else
    createWith<ParallelWriter>(archivePath, inputs, settings);
}

void readArchiveFile(const std::string& archivePath, const std::string& directory,
                     const std::vector<std::string>& selection, bool testOnly,
                     const ApiSettings& settings) {
  int error;
  bool notRegular;
  const std::unique_ptr<ByteSource> archive =
      openRegularSource(archivePath.c_str(), error, notRegular);
  if (!archive) {
    if (notRegular) failApi(VOKRA_ERROR_IO, archivePath + ": not a regular file");
    failApi(VOKRA_ERROR_IO, systemErrorText(archivePath, error));
  }
  const ArchiveSummary summary = summarizeArchive(*archive, archivePath);
  // The summary consumed the header, and readArchive expects to start at the first line.
  archive->rewind();
  checkMemoryLimit(summary.level, settings.memoryLimit, archivePath);
  // Here the archive's own kind, not the thread count, decides how progress is counted. The total
  // covers all entries, even when a selection is given.
  ApiReporter reporter(settings, summary.totalSize, summary.parallel);
  RunSettings run = runSettingsOf(settings, reporter);
  // The directory gets a closing slash if it lacks one, "out" becoming "out/"; an empty one leaves
  // the run's default.
  if (!directory.empty()) run.directory = directory.back() == '/' ? directory : directory + '/';
  run.testOnly = testOnly;
  run.selection = selection;
  if (settings.threads == 1) run.threads = 0;
  RunResult result = readArchive(archivePath.c_str(), *archive, run);
  checkRun(result, settings);
  const std::string& told = reporter.notices();
  // The first condition that holds decides the code: a run with both differing and skipped entries
  // reports VOKRA_ERROR_DIFFERS. Since these tests precede finished(), the closing progress call
  // comes only after full success.
  if (result.truncated) failApi(VOKRA_ERROR_TRUNCATED, archivePath + ": the archive is truncated");
  if (result.differing > 0)
    failApi(VOKRA_ERROR_DIFFERS,
            told.empty() ? archivePath + ": an existing file differs from its entry" : told);
  if (result.unmatched) failApi(VOKRA_ERROR_PARAM, told);
  if (result.skipped > 0 || result.unrestored > 0)
    failApi(VOKRA_ERROR_IO, told.empty() ? archivePath + ": some entries were not extracted" : told);
  reporter.finished();
}

}  // namespace vokra
