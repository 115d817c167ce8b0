// Command line, run modes, exit statuses and the console of every run.
#include "cli/CommandLine.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "archive/ArchiveListing.h"
#include "archive/run/ArchiveRun.h"
#include "archive/classic/ArchiveWriter.h"
#include "archive/ArchiveReader.h"
#include "archive/filter/FilterStreamReader.h"
#include "archive/filter/FilterStreamWriter.h"
#include "archive/filter/FilterStreamLayout.h"
#include "archive/parallel/ParallelReader.h"
#include "archive/parallel/ParallelWriter.h"
#include "archive/format/LineReader.h"
#include "archive/restore/NamePatterns.h"
#include "archive/TreeWalk.h"
#include "cli/Console.h"
#include "cli/Options.h"
#include "cli/StartUp.h"
#include "cli/StoredNames.h"
#include "platform/ByteSink.h"
#include "platform/ByteSource.h"
#include "platform/FileAccess.h"
#include "platform/OutputFile.h"
#include "platform/Platform.h"
#include "platform/ScratchFiles.h"
#include "primitives/Primitives.h"

namespace vokra {

namespace {

// Exit statuses.
constexpr int kStatusDone = 0;        // everything asked was done (and verified)
constexpr int kStatusError = 1;       // an error ended the run
constexpr int kStatusIncomplete = 2;  // the run completed, but an entry was skipped,
                                      // left out or compared as different

struct Outcome {
  RunResult run;
  int32_t leftOut = 0;
};

// A run that ends before it has a session holds only the base memory.
Outcome failedRun(Status status, std::string message) {
  Outcome o;
  o.run.status = status;
  o.run.message = std::move(message);
  o.run.peakMemory = baseRunMemory();
  return o;
}

// -C: the directory the run works in, entered for the names and the files, and
// left again where the archive itself is named (it is found from the start).
class WorkingDirectory {
 public:
  ~WorkingDirectory() {
    for (int fd : {start_, target_})
      if (fd >= 0) close(fd);
  }
  // False with errno set when the directory cannot be opened.
  bool open(const std::string& directory) {
    if (directory.empty()) return true;
    target_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    start_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return target_ >= 0 && start_ >= 0;
  }
  void enter(const std::string& directory) const { change(target_, directory); }
  void leave() const { change(start_, "."); }

 private:
  static void change(int fd, const std::string& name) {
    if (fd >= 0 && fchdir(fd) != 0) failWithSystemError(name, errno);
  }
  int start_ = -1, target_ = -1;
};

// Whether a name given for a new archive stays out of it by a pattern, as
// the name it would be stored under.
bool excludedByPattern(const std::string& path, const ProgramOptions& o) {
  bool unsafe;
  std::string removed;
  return matchesAnyPattern(cleanName(path, unsafe, removed), o.excludes);
}

template <typename Writer>
void addFromInput(Writer& writer, const ProgramOptions& o, StoredNames& stored, Console& console,
                  int32_t& leftOut) {
  console.text("Enter names of files to compress, followed by blank line\n");
  std::fflush(stdout);
  for (;;) {
    NameLine line = readNameLine(stdin);
    if (line.tooLong) {
      console.noticeText(formatText("%.60s...: name longer than %d characters; left out\n",
                                    line.text, int(kMaxLineLength)));
      ++leftOut;
    } else {
      if (!line.text || !*line.text) break;
      const std::string name = stored.of(line.text);
      if (!name.empty() && !excludedByPattern(line.text, o)) writer.add(line.text, name);
    }
    if (line.last) break;
  }
}

template <typename Writer>
void addFromCommandLine(Writer& writer, const ProgramOptions& o, StoredNames& stored,
                        Console& console, int32_t& leftOut) {
  std::vector<std::string> given;
  for (const std::string& name : o.names) {
    bool unsafe;
    std::string removed;
    cleanName(name, unsafe, removed);
    if (unsafe)
      stored.of(name);  // reported and counted
    else if (!excludedByPattern(name, o))
      given.push_back(name);
  }
  // A directory stands for everything beneath it (but for the archive itself).
  FileIdentity self;
  writer.identity(self.device, self.inode);
  Expansion expanded = expandNames(
      given, console, self, [&o](const std::string& path) { return excludedByPattern(path, o); });
  leftOut += expanded.leftOut;
  for (const std::string& path : namesInStorageOrder(expanded.files, console)) {
    const std::string name = stored.of(path);
    if (!name.empty()) writer.add(path, name);
  }
  for (TrailerItem& item : expanded.items) {
    item.name = stored.of(item.name);
    if (!item.name.empty()) writer.addItem(std::move(item));
  }
}

template <typename Writer>
Outcome createWith(const char* archiveName, const ProgramOptions& o,
                   const WorkingDirectory& directory, Console& console,
                   const RunSettings& settings) {
  Writer writer(archiveName, o.level ? o.level : '0', console);
  StoredNames stored(console);
  int32_t leftOut = 0;
  directory.enter(o.directory);
  if (!o.names.empty())
    addFromCommandLine(writer, o, stored, console, leftOut);
  else
    addFromInput(writer, o, stored, console, leftOut);
  directory.leave();
  // An archive of nothing is never written.
  if (writer.holdsNothing())
    return failedRun(Status::Error, "no files to archive: nothing written\n");
  stored.tellRemoved();
  Outcome created;
  created.run = writer.finish(settings);
  created.leftOut = writer.leftOut() + stored.leftOut() + leftOut;
  return created;
}

// A single-stream archive, or a parallel one when threads were asked for.
Outcome createArchive(const char* archiveName, const ProgramOptions& o,
                      const WorkingDirectory& directory, Console& console,
                      const RunSettings& settings) {
  Outcome created;
  if (std::optional<Failure> failure = failureOf([&] {
        created = o.threads >= 0
                      ? createWith<ParallelWriter>(archiveName, o, directory, console, settings)
                      : createWith<ArchiveWriter>(archiveName, o, directory, console, settings);
      }))
    return failedRun(failure->status, failure->message);
  return created;
}

// The archive on standard input, copied into a temporary file at its start.
std::FILE* copyOfStandardInput(int& error) {
  std::FILE* copy = createTemporaryFile();
  if (!copy) {
    error = errno;
    return nullptr;
  }
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
    if (std::fwrite(buffer, 1, n, copy) != n) break;
  if (std::ferror(stdin) || std::ferror(copy) || std::fflush(copy) != 0) {
    error = errno ? errno : EIO;
    std::fclose(copy);
    return nullptr;
  }
  std::rewind(copy);
  return copy;
}

// A new archive written to standard output: made in a private scratch
// directory, then copied out in blocks (within any memory limit); the run's
// texts go to standard error.
Outcome createOnStandardOutput(const ProgramOptions& o, const WorkingDirectory& directory,
                               Console& console, const RunSettings& settings) {
  if (isatty(1))
    return failedRun(Status::Error,
                     "-: standard output is a terminal; an archive is not written there\n");
  console.textsToStandardError();
  const std::string scratch = makeTemporaryDirectory();
  if (scratch.empty())
    return failedRun(Status::Error, systemErrorText("temporary directory", errno));
  const std::string path = scratch + "archive.vk";
  Outcome created = createArchive(path.c_str(), o, directory, console, settings);
  if (created.run.status == Status::Ok && (!copyWholeFile(path, stdout) || std::fflush(stdout) != 0))
    created = failedRun(Status::Error, systemErrorText("standard output", errno));
  removeTree(scratch);
  return created;
}

// Without a level, an archive that does not exist and names of which none
// exists are most likely a mistyped archive to read: said in one line, and
// nothing is made.
bool noneExists(const std::vector<std::string>& names) {
  struct stat st;
  for (const std::string& name : names)
    if (lstat(name.c_str(), &st) == 0 || errno != ENOENT) return false;
  return !names.empty();
}

// The settings of a filter stream's run from the options.
FilterStreamSettings filterSettings(const ProgramOptions& o, Console& console, std::string name) {
  // A filter's segment buffers are megabytes each and are freed on other
  // threads than they were made on: in mappings of their own they go back to
  // the system when freed, so the peak stays that of the buffers alive (the
  // allocator's moving threshold would keep them in its arenas instead).
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  FilterStreamSettings s;
  s.reporter = &console;
  s.name = std::move(name);
  s.level = o.level ? o.level - '0' : 0;  // compression only
  s.segmentSize = o.segmentSize;
  s.threads = o.threads < 0 ? 1 : o.threads;
  s.memory = o.memoryGiven ? o.memoryLimit : 0;
  s.tryTransforms = o.tryTransforms;
  s.startMillis = startMillis();
  return s;
}

// Filter mode: standard input compressed to standard output, or decompressed
// (tested with -t); never from a terminal, and compressed data never to one.
Outcome runFilter(const ProgramOptions& o, Console& console) {
  const bool decompress = o.extract || o.testOnly;
  if (isatty(0))
    return failedRun(Status::Error,
                     decompress ? "vokra: standard input is a terminal, not a filter stream\n"
                                : "vokra: standard input is a terminal; vokra compresses what "
                                  "comes from a pipe or a file (see vokra --help)\n");
  if (!decompress && isatty(1))
    return failedRun(Status::Error,
                     "vokra: standard output is a terminal; compressed data is not written "
                     "there\n");
  console.textsToStandardError();
  const FilterStreamSettings settings = filterSettings(o, console, "standard input");
  DescriptorSource input(0, "standard input");
  Outcome run;
  if (o.testOnly) {
    DiscardSink discard;
    run.run = readFilterStream(input, discard, settings);
  } else {
    DescriptorSink output(1, "standard output");
    run.run = decompress ? readFilterStream(input, output, settings)
                         : writeFilterStream(input, output, settings);
  }
  return run;
}

// A filter stream file given as the archive: listed as one entry, tested, or
// written to standard output with -c; it holds no name to extract to.
Outcome useFilterStream(const ProgramOptions& o, std::FILE* archive, Console& console) {
  struct Closed {
    std::FILE* file;
    ~Closed() { std::fclose(file); }
  } closed{archive};
  const int fd = fileno(archive);
  if (lseek(fd, 0, SEEK_SET) != 0) return failedRun(Status::Error, systemErrorText(o.archive, errno));
  if (o.level)
    return failedRun(Status::Error,
                     formatText("%s: the archive exists; a new archive needs a new name (an "
                                "existing one is extracted or compared without a level)\n",
                                o.archive));
  if (!o.names.empty())
    return failedRun(Status::Error,
                     formatText("%s: a filter stream holds one entry without a name; no name "
                                "selects from it\n",
                                o.archive));
  if (!o.list && !o.testOnly && !o.toStandardOutput)
    return failedRun(Status::Error,
                     formatText("%s: a filter stream holds no file name to extract to; write it "
                                "to standard output with -c, or decompress it with vokra -d\n",
                                o.archive));
  const FilterStreamSettings settings = filterSettings(o, console, o.archive);
  DescriptorSource input(fd, o.archive);
  Outcome used;
  if (o.list) {
    // The entry is named as the file without its ".vk".
    std::string name = o.archive;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".vk") == 0) name.resize(name.size() - 3);
    used.run = listFilterStream(input, name, settings);
  } else if (o.testOnly) {
    DiscardSink discard;
    used.run = readFilterStream(input, discard, settings);
  } else {
    DescriptorSink output(1, "standard output");
    used.run = readFilterStream(input, output, settings);
  }
  return used;
}

// Whether the open file starts as a filter stream (it is left at its start).
bool isFilterStreamFile(std::FILE* file) {
  uint8_t start[kFilterStreamFirstLineBytes];
  const size_t n = std::fread(start, 1, sizeof start, file);
  std::rewind(file);
  return startsAsFilterStream(std::span<const uint8_t>(start, n));
}

// The open archive read by `read` from a source of the whole file, as long
// as it is now; the archive is closed after.
template <typename Read>
RunResult readFromSource(std::FILE* archive, const char* name, Read read) {
  struct stat st;
  const int fd = fileno(archive);
  RunResult result;
  if (fstat(fd, &st) != 0) {
    takeFailure(result, Failure{Status::Io, systemErrorText(name, errno)});
    result.peakMemory = baseRunMemory();
  } else {
    FileWindowSource source(fd, 0, int64_t(st.st_size), name);
    result = read(source);
  }
  std::fclose(archive);
  return result;
}

// An archive that exists (or came from standard input): listed, refused for a
// level, or walked with the names after it selecting entries.
Outcome useExistingArchive(const ProgramOptions& o, const WorkingDirectory& directory,
                           std::FILE* archive, RunSettings& settings, Console& console) {
  if (isFilterStreamFile(archive)) return useFilterStream(o, archive, console);
  Outcome used;
  if (o.list) {
    used.run = readFromSource(archive, o.archive, [&](ByteSource& source) {
      return listArchive(o.archive, source, settings);
    });
    return used;
  }
  if (o.level) {
    // A level asks for a new archive: an existing one is never added to.
    std::fclose(archive);
    return failedRun(Status::Error,
                     formatText("%s: the archive exists; a new archive needs a new name (an "
                                "existing one is extracted or compared without a level)\n",
                                o.archive));
  }
  if (std::optional<Failure> failure = failureOf([&] { directory.enter(o.directory); })) {
    std::fclose(archive);
    return failedRun(failure->status, failure->message);
  }
  settings.selection = o.names;
  settings.exclusions = o.excludes;
  used.run = readFromSource(archive, o.archive, [&](ByteSource& source) {
    return readArchive(o.archive, source, settings);
  });
  return used;
}

Outcome runWithOptions(const ProgramOptions& o, Console& console) {
  if (!o.error.empty()) return failedRun(Status::Error, o.error);
  if (o.help) {
    printUsage(stdout);
    return failedRun(Status::Ok, "");
  }
  if (o.version) {
    std::printf(
        "vokra %s\narchive format: classic, with checksum trailer version %d; parallel "
        "archive version %d; filter stream version %d\n",
        VOKRA_VERSION, int(Trailer::kVersion), int(ContainerIndex::kVersion),
        kFilterStreamVersion);
    return failedRun(Status::Ok, "");
  }
  if (isFilterMode(o)) return runFilter(o, console);
  RunSettings settings;
  settings.reporter = &console;
  settings.memoryLimit = o.memoryLimit;
  settings.startMillis = startMillis();
  settings.testOnly = o.testOnly;
  // Owners are restored by root, as tar does, unless asked otherwise.
  settings.restoreOwners = !o.noSameOwner && (o.sameOwner || geteuid() == 0);
  settings.threads = o.threads > 0 ? o.threads : 0;
  settings.segmentSize = o.segmentSize;
  settings.parallelMemory = o.memoryGiven ? o.memoryLimit : 0;
  settings.tryTransforms = o.tryTransforms;
  WorkingDirectory directory;
  if (!directory.open(o.directory))
    return failedRun(Status::Error, systemErrorText(o.directory, errno));
  const bool pipe = std::strcmp(o.archive, "-") == 0;
  DescriptorSink standardOutput(STDOUT_FILENO, "standard output");
  if (o.toStandardOutput) {
    settings.output = &standardOutput;
    console.textsToStandardError();
  }
  if (pipe && o.level) return createOnStandardOutput(o, directory, console, settings);

  int error = 0;
  bool notRegular = false;
  std::FILE* existing = nullptr;
  if (pipe) {
    // The archive comes from standard input: kept in a temporary file, which the
    // reader needs to seek in.
    if (isatty(0))
      return failedRun(Status::Error, "-: standard input is a terminal, not an archive\n");
    existing = copyOfStandardInput(error);
    if (!existing) return failedRun(Status::Error, systemErrorText("standard input", error));
  } else {
    existing = openRegularFile(o.archive, error, notRegular);
  }
  if (existing) return useExistingArchive(o, directory, existing, settings, console);
  if (notRegular)
    return failedRun(Status::Error, formatText("%s: not a regular file\n", o.archive));
  if (o.testOnly || o.list || o.toStandardOutput || o.extract)
    return failedRun(Status::Error, systemErrorText(o.archive, error));
  if (!o.level && error == ENOENT) {
    bool none = false;
    if (std::optional<Failure> failure = failureOf([&] {
          directory.enter(o.directory);
          none = noneExists(o.names);
          directory.leave();
        }))
      return failedRun(failure->status, failure->message);
    if (none)
      return failedRun(Status::Error,
                       formatText("%s: no such archive, and none of the names after it exists: "
                                  "nothing written\n",
                                  o.archive));
  }
  // With -C the new archive's path is made whole while the names are taken
  // in the other directory, so that its temporary file is found from
  // anywhere (by a signal handler too).
  std::string archive = o.archive;
  if (!o.directory.empty() && archive[0] != '/') {
    char* start = getcwd(nullptr, 0);
    if (!start) return failedRun(Status::Error, systemErrorText(".", errno));
    archive = std::string(start) + "/" + archive;
    std::free(start);
  }
  return createArchive(archive.c_str(), o, directory, console, settings);
}

int exitStatusOf(const Outcome& o) {
  if (o.run.status != Status::Ok || o.run.unmatched) return kStatusError;
  if (o.run.skipped > 0 || o.run.differing > 0 || o.leftOut > 0 || !o.run.changed.empty() ||
      o.run.unrestored > 0)
    return kStatusIncomplete;
  return kStatusDone;
}

// SIGINT, SIGTERM and SIGHUP remove the pending outputs, then end the process
// as the signal would have.
extern "C" void onTerminatingSignal(int signal) {
  removePendingOutputs();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void installSignalHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onTerminatingSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

}  // namespace

int runArchiver(int argc, char** argv) {
  ensureStandardStreams();
  installSignalHandlers();
  raiseOpenFileLimit();
  const ProgramOptions o = readOptions(argc, argv);
  // A filter says nothing but errors unless asked with -v.
  const bool filter = isFilterMode(o) && o.error.empty();
  const bool quiet = o.quiet || (filter && !o.verbose);
  Console console(quiet, isatty(2) == 1);
  Outcome outcome = runWithOptions(o, console);
  console.endRun();
  // The library says what a level needs; the command line says how to allow it.
  std::string& message = outcome.run.message;
  if (outcome.run.status == Status::MemoryLimit && !message.empty() && message.back() == '\n')
    message.insert(message.size() - 1, "; a higher limit can be set with --memory");
  if (!outcome.run.message.empty() && !outcome.run.messageReported)
    console.noticeText(outcome.run.message);
  // Output that could not be written is an error too, told with the system's
  // reason (unless the run's own message told it).
  int writeError = console.textStream() == stdout ? console.writeError() : 0;
  if (!quiet && !o.list && !o.help && !o.version) {
    const int reportError = printExitReport(outcome.run.peakMemory, console.textStream());
    if (!writeError && console.textStream() == stdout) writeError = reportError;
  }
  int status = exitStatusOf(outcome);
  if (!writeError && std::fflush(stdout) != 0) writeError = errno;
  if (writeError || std::ferror(stdout)) {
    if (outcome.run.message.rfind("standard output: ", 0) != 0)
      std::fprintf(stderr, "vokra: standard output: %s\n",
                   std::strerror(writeError ? writeError : EIO));
    status = kStatusError;
  }
  return status;
}

}  // namespace vokra
