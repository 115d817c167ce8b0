// Command line, run modes, exit statuses and the console of every run.
#include "cli/CommandLine.h"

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
#include "archive/ArchiveRun.h"
#include "archive/ArchiveWriter.h"
#include "archive/ParallelReader.h"
#include "archive/ParallelWriter.h"
#include "archive/SegmentPlan.h"
#include "archive/LineReader.h"
#include "archive/TreeWalk.h"
#include "cli/Console.h"
#include "cli/StartUp.h"
#include "platform/FileAccess.h"
#include "platform/OutputFile.h"
#include "platform/Platform.h"
#include "platform/ScratchFiles.h"
#include "primitives/Primitives.h"

namespace vokra {

namespace {

constexpr const char* kVersion = "1.0.0";

// Exit statuses.
constexpr int kStatusDone = 0;        // everything asked was done (and verified)
constexpr int kStatusError = 1;       // an error ended the run
constexpr int kStatusIncomplete = 2;  // the run completed, but an entry was skipped,
                                      // left out or compared as different

void printUsage() {
  std::printf(
      "vokra archiver\n"
      "Context-mixing file compressor; free software without any warranty.\n"
      "\n"
      "To compress: vokra [-option] archive files...  (archive will be created)\n"
      "Or: find dir -type f | vokra archive  (file names read from input)\n"
      "To decompress/compare: vokra archive [names...] (names select entries)\n"
      "To view contents: vokra -l archive\n"
      "\n"
      "Options are -0 (default, fast, 18MB) to -9 (slow, 4GB memory, best compression)\n"
      "Directories are archived with everything beneath them.  Max total file size is 2GB\n"
      "To test: vokra -t archive  (decode and verify everything, write nothing)\n"
      "-q prints only errors, -v the per-file lines (as by default), -h this text,\n"
      "--version the versions; --memory=SIZE (bytes, K, M or G) limits the memory\n"
      "(default: physical memory); an existing archive is never added to or replaced\n"
      "-j N (or -j for every processor) writes a parallel archive of independent\n"
      "segments coded on N threads, without the 2GB limit (--segment-size=SIZE, default\n"
      "9M); -j N before an archive limits the threads that extract it\n"
      "Exit status: 0 done and verified, 1 error, 2 done but an entry was skipped,\n"
      "left out or found different\n");
}

struct Outcome {
  RunResult run;
  int32_t leftOut = 0;
};

template <typename Writer>
void readNamesFromInput(Writer& writer, Console& console) {
  console.text("Enter names of files to compress, followed by blank line\n");
  std::fflush(stdout);
  for (;;) {
    NameLine line = readNameLine(stdin);
    if (line.tooLong) {
      console.noticef("%.60s...: name longer than %d characters; left out\n", line.text,
                      int(kMaxLineLength));
    } else {
      if (!line.text || !*line.text) break;
      writer.add(line.text);
    }
    if (line.last) break;
  }
}

template <typename Writer>
Outcome createWith(const char* archiveName, char option, int nameCount, char** names,
                   Console& console, const RunSettings& settings) {
  Writer writer(archiveName, option, console);
  int32_t leftOut = 0;
  if (nameCount > 0) {
    // A directory stands for everything beneath it (but for the archive itself).
    FileIdentity self;
    writer.identity(self.device, self.inode);
    Expansion expanded =
        expandNames(std::vector<std::string>(names, names + nameCount), console, self);
    leftOut = expanded.leftOut;
    for (const std::string& name : namesInStorageOrder(expanded.files, console)) writer.add(name);
    for (TrailerItem& item : expanded.items) writer.addItem(std::move(item));
  } else {
    readNamesFromInput(writer, console);
  }
  Outcome o;
  o.run = writer.finish(settings);
  o.leftOut = writer.leftOut() + leftOut;
  return o;
}

// A single-stream archive, or a parallel one when threads were asked for.
Outcome createArchive(const char* archiveName, char option, int nameCount, char** names,
                      Console& console, const RunSettings& settings, bool parallel) {
  if (parallel)
    return createWith<ParallelWriter>(archiveName, option, nameCount, names, console, settings);
  return createWith<ArchiveWriter>(archiveName, option, nameCount, names, console, settings);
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

// A run that ends before it has a session holds only the base memory.
Outcome failedRun(Status status, std::string message) {
  Outcome o;
  o.run.status = status;
  o.run.message = std::move(message);
  o.run.peakMemory = baseRunMemory();
  return o;
}

// "--memory=SIZE" or "--memory SIZE": bytes, or with a K, M or G suffix.
bool parseSize(const char* text, int64_t& bytes) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text) return false;
  int shift = 0;
  if (*end == 'K' || *end == 'k')
    shift = 10, ++end;
  else if (*end == 'M' || *end == 'm')
    shift = 20, ++end;
  else if (*end == 'G' || *end == 'g')
    shift = 30, ++end;
  if (*end != 0 || v > (uint64_t(INT64_MAX) >> shift)) return false;
  bytes = int64_t(v << shift);
  return true;
}

struct Arguments {
  int next = 1;  // the first argument after the options
  bool testOnly = false;
  bool list = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  bool toStandardOutput = false;  // -c
  int64_t memoryLimit = 0;
  bool memoryGiven = false;
  int threads = -1;  // -j: 0 for every processor; -1 without it
  uint64_t segmentSize = 0;
  std::string error;
};

// "-j", "-jN", "-j N" or "--jobs=N"; false when the argument is none of them.
bool readThreads(int argc, char** argv, Arguments& a) {
  const char* arg = argv[a.next];
  const char* value = nullptr;
  if (std::strncmp(arg, "--jobs=", 7) == 0) {
    value = arg + 7;
  } else if (std::strncmp(arg, "-j", 2) == 0) {
    value = arg[2] ? arg + 2 : nullptr;
    if (!value && a.next + 1 < argc &&
        std::strspn(argv[a.next + 1], "0123456789") == std::strlen(argv[a.next + 1]) &&
        argv[a.next + 1][0]) {
      ++a.next;
      value = argv[a.next];
    }
  } else {
    return false;
  }
  ++a.next;
  a.threads = 0;
  if (value) {
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(value, &end, 10);
    if (errno != 0 || end == value || *end != 0 || n < 1 || n > 1024)
      a.error = formatText("Bad thread count '%s' (1 to 1024)\n", value);
    else
      a.threads = int(n);
  }
  return true;
}

// The options before the classic level option: -t, -l, -q, -v, -h, --help,
// --version and --memory.
Arguments readOptions(int argc, char** argv) {
  Arguments a;
  a.memoryLimit = physicalMemory();
  while (a.next < argc) {
    const char* arg = argv[a.next];
    bool* flag = std::strcmp(arg, "-t") == 0          ? &a.testOnly
                 : std::strcmp(arg, "-l") == 0        ? &a.list
                 : std::strcmp(arg, "-q") == 0        ? &a.quiet
                 : std::strcmp(arg, "-h") == 0        ? &a.help
                 : std::strcmp(arg, "-c") == 0        ? &a.toStandardOutput
                 : std::strcmp(arg, "--help") == 0    ? &a.help
                 : std::strcmp(arg, "--version") == 0 ? &a.version
                                                      : nullptr;
    if (flag) {
      *flag = true;
      ++a.next;
    } else if (std::strcmp(arg, "-v") == 0) {  // the per-file lines, as by default
      a.quiet = false;
      ++a.next;
    } else if (std::strncmp(arg, "--memory", 8) == 0 && (arg[8] == '=' || arg[8] == 0)) {
      const char* value = arg[8] == '=' ? arg + 9 : (a.next + 1 < argc ? argv[a.next + 1] : "");
      if (!parseSize(value, a.memoryLimit) || a.memoryLimit <= 0) {
        a.error = formatText("Bad memory limit '%s' (bytes, or a number with K, M or G)\n", value);
        return a;
      }
      a.next += arg[8] == '=' ? 1 : 2;
      a.memoryGiven = true;
    } else if (std::strncmp(arg, "--segment-size=", 15) == 0) {
      int64_t size = 0;
      if (!parseSize(arg + 15, size) || uint64_t(size) < kSmallestSegmentSize ||
          uint64_t(size) > kLargestSegmentSize) {
        a.error = formatText("Bad segment size '%s' (4K to 1G)\n", arg + 15);
        return a;
      }
      a.segmentSize = uint64_t(size);
      ++a.next;
    } else if (readThreads(argc, argv, a)) {
      if (!a.error.empty()) return a;
    } else {
      break;
    }
  }
  return a;
}

Outcome createOnStandardOutput(char option, int nameCount, char** names, Console& console,
                               const RunSettings& settings, bool parallel);

// The archive and what to do with it, from the arguments after the options.
struct Target {
  char option = '0';  // the level digit
  bool levelGiven = false;
  const char* archiveName = nullptr;
  int next = 0;  // the first name after the archive
};

// Reads the classic level option and the archive name; an error or the usage
// text ends the run with its outcome.
std::optional<Outcome> readTarget(const Arguments& a, int argc, char** argv, Target& t) {
  if (a.next >= argc) {
    printUsage();
    return failedRun(a.next == 1 ? Status::Ok : Status::Error, "");
  }
  t.next = a.next;
  if (argv[t.next][0] == '-' && argv[t.next][1] != 0) {
    t.option = argv[t.next][1];
    t.levelGiven = true;
    ++t.next;
  }
  if (static_cast<signed char>(t.option) < 32) t.option = ' ';  // control bytes, 128..255
  if (t.option < '0' || t.option > '9')
    return failedRun(Status::Error, formatText("Bad option -%c (use -0 to -9)\n", t.option));
  if (t.next >= argc) {
    // An option and nothing after it: there is no archive to work on.
    printUsage();
    return failedRun(Status::Error, "");
  }
  t.archiveName = argv[t.next++];
  return std::nullopt;
}

// An archive that exists (or came from standard input): listed, refused for a
// level, or walked with the names after it selecting entries.
Outcome useExistingArchive(const Arguments& a, const Target& t, std::FILE* archive, int argc,
                           char** argv, RunSettings& settings) {
  Outcome o;
  if (a.list) {
    o.run = listArchive(t.archiveName, archive, settings);
    return o;
  }
  if (t.levelGiven) {
    // A level asks for a new archive: an existing one is never added to.
    std::fclose(archive);
    return failedRun(Status::Error,
                     formatText("%s: the archive exists; a new archive needs a new name (an "
                                "existing one is extracted or compared without a level)\n",
                                t.archiveName));
  }
  settings.selection.assign(argv + t.next, argv + argc);
  o.run = readArchive(t.archiveName, archive, settings);
  return o;
}

Outcome runWithArguments(const Arguments& a, int argc, char** argv, Console& console) {
  if (!a.error.empty()) return failedRun(Status::Error, a.error);
  if (a.help) {
    printUsage();
    return failedRun(Status::Ok, "");
  }
  if (a.version) {
    std::printf(
        "vokra %s\narchive format: classic, with checksum trailer version %d; parallel "
        "archive version %d\n",
        kVersion, int(Trailer::kVersion), int(ContainerIndex::kVersion));
    return failedRun(Status::Ok, "");
  }
  RunSettings settings;
  settings.reporter = &console;
  settings.memoryLimit = a.memoryLimit;
  settings.startMillis = startMillis();
  settings.testOnly = a.testOnly;
  settings.threads = a.threads > 0 ? a.threads : 0;
  settings.segmentSize = a.segmentSize;
  settings.parallelMemory = a.memoryGiven ? a.memoryLimit : 0;
  const bool parallel = a.threads >= 0;
  if (a.segmentSize && !parallel)
    return failedRun(Status::Error, "--segment-size goes with -j (a parallel archive)\n");
  Target t;
  if (std::optional<Outcome> ended = readTarget(a, argc, argv, t)) return *ended;
  const bool pipe = std::strcmp(t.archiveName, "-") == 0;
  if (a.toStandardOutput) {
    if (a.list || a.testOnly || t.levelGiven)
      return failedRun(Status::Error,
                       "-c extracts to standard output; it goes with no level, -l or -t\n");
    settings.sink = stdout;
    console.textsToStandardError();
  }
  if (pipe && t.levelGiven)
    return createOnStandardOutput(t.option, argc - t.next, argv + t.next, console, settings,
                                  parallel);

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
    existing = openRegularFile(t.archiveName, error, notRegular);
  }
  if (existing) return useExistingArchive(a, t, existing, argc, argv, settings);
  if (notRegular)
    return failedRun(Status::Error, formatText("%s: not a regular file\n", t.archiveName));
  if (a.testOnly || a.list || a.toStandardOutput)
    return failedRun(Status::Error, systemErrorText(t.archiveName, error));
  Outcome created;
  if (std::optional<Failure> failure = failureOf([&] {
        created = createArchive(t.archiveName, t.option, argc - t.next, argv + t.next, console,
                                settings, parallel);
      }))
    return failedRun(failure->status, failure->message);
  return created;
}

// A new archive written to standard output: made in a private scratch
// directory, then copied out in blocks (within any memory limit); the run's
// texts go to standard error.
Outcome createOnStandardOutput(char option, int nameCount, char** names, Console& console,
                               const RunSettings& settings, bool parallel) {
  if (isatty(1))
    return failedRun(Status::Error,
                     "-: standard output is a terminal; an archive is not written there\n");
  console.textsToStandardError();
  const std::string scratch = makeTemporaryDirectory();
  if (scratch.empty())
    return failedRun(Status::Error, systemErrorText("temporary directory", errno));
  const std::string path = scratch + "archive.vk";
  Outcome created;
  std::optional<Failure> failure = failureOf([&] {
    created = createArchive(path.c_str(), option, nameCount, names, console, settings, parallel);
  });
  if (!failure && created.run.status == Status::Ok &&
      (!copyWholeFile(path, stdout) || std::fflush(stdout) != 0))
    failure = Failure{Status::Error, systemErrorText("standard output", errno)};
  removeTree(scratch);
  if (failure) return failedRun(failure->status, failure->message);
  return created;
}

int exitStatusOf(const Outcome& o) {
  if (o.run.status != Status::Ok || o.run.unmatched) return kStatusError;
  if (o.run.skipped > 0 || o.run.differing > 0 || o.leftOut > 0 || !o.run.changed.empty())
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
  Arguments a = readOptions(argc, argv);
  Console console(a.quiet, isatty(2) == 1);
  Outcome outcome = runWithArguments(a, argc, argv, console);
  console.clearProgress();
  if (!outcome.run.message.empty()) console.notice(outcome.run.message);
  if (!a.quiet && !a.list && !a.help && !a.version)
    printExitReport(outcome.run.peakMemory, console.textStream());
  int status = exitStatusOf(outcome);
  // Output that could not be written is an error too.
  if (std::ferror(stdout) || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "vokra: standard output: write error\n");
    status = kStatusError;
  }
  return status;
}

}  // namespace vokra
