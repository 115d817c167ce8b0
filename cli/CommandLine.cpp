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

#include "cli/Console.h"
#include "cli/EventDelivery.h"
#include "cli/Options.h"
#include "cli/StartUp.h"
#include "platform/FileAccess.h"
#include "platform/Outcome.h"
#include "platform/OutputFile.h"
#include "platform/Platform.h"
#include "platform/ScratchFiles.h"
#include "vokra/vokra.h"
#include "vokra/vokra_run.h"

namespace vokra {

namespace {

// Exit statuses.
constexpr int kStatusDone = 0;        // everything asked was done (and verified)
constexpr int kStatusError = 1;       // an error ended the run
constexpr int kStatusIncomplete = 2;  // the run completed, but an entry was skipped,
                                      // left out or compared as different

// How a run ended: its result code, its message (complete lines, for
// standard error) and its counts.
struct Outcome {
  vokra_result code = VOKRA_OK;
  std::string message;
  vokra_run_result run{};
};

// A run that ends before the library has it holds only the base memory.
Outcome failedRun(vokra_result code, std::string message) {
  Outcome o;
  o.code = code;
  o.message = std::move(message);
  o.run.peak_memory = vokra_run_base_memory();
  return o;
}

Outcome refused(std::string message) { return failedRun(VOKRA_ERROR_PARAM, std::move(message)); }

// The library's parameters of the run: its events go to the console.
class RunParams {
 public:
  explicit RunParams(Console& console) : params_(vokra_params_create()) {
    if (params_) vokra_params_set_events(params_, deliverEventTo, &console);
  }
  ~RunParams() { vokra_params_free(params_); }
  RunParams(const RunParams&) = delete;
  RunParams& operator=(const RunParams&) = delete;
  vokra_params* get() const { return params_; }

 private:
  vokra_params* params_;
};

// Makes the run with the console as its events' reader.
Outcome run(const vokra_run_request& request, Console& console) {
  RunParams params(console);
  if (!params.get()) return failedRun(VOKRA_ERROR_OUT_OF_MEMORY, "Out of memory\n");
  Outcome o;
  o.code = vokra_run(&request, params.get(), &o.run);
  if (o.code != VOKRA_OK) o.message = std::string(vokra_last_message(params.get())) + "\n";
  return o;
}

// The request's settings that every run takes from the options.
vokra_run_request requestOf(const ProgramOptions& o, int mode) {
  vokra_run_request r;
  vokra_run_request_init(&r, mode);
  r.level = o.level ? o.level - '0' : 0;
  r.segment_size = o.segmentSize;
  r.memory_limit = o.memoryLimit;
  r.parallel_memory = o.memoryGiven ? o.memoryLimit : 0;
  r.try_transforms = o.tryTransforms;
  r.start_millis = startMillis();
  return r;
}

// The run's names as C strings (valid while the options are).
std::vector<const char*> pointersOf(const std::vector<std::string>& strings) {
  std::vector<const char*> pointers;
  for (const std::string& s : strings) pointers.push_back(s.c_str());
  return pointers;
}

// A filter's segment buffers are megabytes each and are freed on other
// threads than they were made on: in mappings of their own they go back to
// the system when freed, so the peak stays that of the buffers alive (the
// allocator's moving threshold would keep them in its arenas instead).
void mapLargeBuffers() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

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

// Without a level, an archive that does not exist and names of which none
// exists (beneath the directory of -C) are most likely a mistyped archive to
// read: said in one line, and nothing is made.
bool noneExists(const std::vector<std::string>& names, const std::string& directory) {
  struct stat st;
  for (const std::string& name : names) {
    const std::string path =
        directory.empty() || (!name.empty() && name[0] == '/') ? name : directory + "/" + name;
    if (lstat(path.c_str(), &st) == 0 || errno != ENOENT) return false;
  }
  return !names.empty();
}

// Filter mode: standard input compressed to standard output, or decompressed
// (tested with -t); never from a terminal, and compressed data never to one.
Outcome runFilter(const ProgramOptions& o, Console& console) {
  const bool decompress = o.extract || o.testOnly;
  if (isatty(0))
    return refused(decompress ? "vokra: standard input is a terminal, not a filter stream\n"
                              : "vokra: standard input is a terminal; vokra compresses what "
                                "comes from a pipe or a file (see vokra --help)\n");
  if (!decompress && isatty(1))
    return refused(
        "vokra: standard output is a terminal; compressed data is not written "
        "there\n");
  console.textsToStandardError();
  mapLargeBuffers();
  vokra_run_request r = requestOf(o, VOKRA_RUN_FILTER);
  r.archive = "standard input";
  r.input_fd = STDIN_FILENO;
  r.decompress = decompress;
  r.test_only = o.testOnly;
  if (!o.testOnly) r.output_fd = STDOUT_FILENO;
  r.threads = o.threads < 0 ? 1 : o.threads;
  return run(r, console);
}

// Whether the open file starts as a filter stream.
bool isFilterStreamFile(std::FILE* file) {
  unsigned char start[VOKRA_FILTER_STREAM_PROBE_BYTES];
  const ssize_t n = pread(fileno(file), start, sizeof start, 0);
  return n > 0 && vokra_starts_as_filter_stream(start, size_t(n));
}

std::string existsText(const char* archive) {
  return formatText("%s: the archive exists; a new archive needs a new name (an "
                    "existing one is extracted or compared without a level)\n",
                    archive);
}

// A filter stream file given as the archive: listed as one entry, tested, or
// written to standard output with -c; it holds no name to extract to.
Outcome useFilterStream(const ProgramOptions& o, std::FILE* archive, Console& console) {
  if (o.level) return refused(existsText(o.archive));
  if (!o.names.empty())
    return refused(formatText("%s: a filter stream holds one entry without a name; no name "
                              "selects from it\n",
                              o.archive));
  if (!o.list && !o.testOnly && !o.toStandardOutput)
    return refused(formatText("%s: a filter stream holds no file name to extract to; write it "
                              "to standard output with -c, or decompress it with vokra -d\n",
                              o.archive));
  mapLargeBuffers();
  vokra_run_request r = requestOf(o, o.list ? VOKRA_RUN_LIST : VOKRA_RUN_READ);
  r.archive = o.archive;
  r.archive_fd = fileno(archive);
  r.test_only = o.testOnly;
  if (o.toStandardOutput) r.output_fd = STDOUT_FILENO;
  r.threads = o.threads < 0 ? 1 : o.threads;
  return run(r, console);
}

// An archive that exists (or came from standard input): listed, refused for a
// level, or read with the names after it selecting entries.
Outcome useExistingArchive(const ProgramOptions& o, std::FILE* archive, Console& console) {
  struct Closed {
    std::FILE* file;
    ~Closed() { std::fclose(file); }
  } closed{archive};
  if (isFilterStreamFile(archive)) return useFilterStream(o, archive, console);
  if (o.level && !o.list) return refused(existsText(o.archive));
  vokra_run_request r = requestOf(o, o.list ? VOKRA_RUN_LIST : VOKRA_RUN_READ);
  r.archive = o.archive;
  r.archive_fd = fileno(archive);
  const std::vector<const char*> names = pointersOf(o.names), excludes = pointersOf(o.excludes);
  r.names = names.data();
  r.name_count = names.size();
  r.excludes = excludes.data();
  r.exclude_count = excludes.size();
  r.directory = o.directory.c_str();
  r.test_only = o.testOnly;
  if (o.toStandardOutput) r.output_fd = STDOUT_FILENO;
  // Owners are restored by root, as tar does, unless asked otherwise.
  r.restore_owners = !o.noSameOwner && (o.sameOwner || geteuid() == 0);
  r.threads = o.threads > 0 ? o.threads : 0;
  return run(r, console);
}

// A new archive of the names given, or of those read from standard input.
Outcome createArchive(const ProgramOptions& o, Console& console, int archiveFd) {
  vokra_run_request r = requestOf(o, VOKRA_RUN_CREATE);
  r.archive = archiveFd >= 0 ? "standard output" : o.archive;
  r.archive_fd = archiveFd;
  const std::vector<const char*> names = pointersOf(o.names), excludes = pointersOf(o.excludes);
  r.names = names.data();
  r.name_count = names.size();
  if (o.names.empty()) r.names_fd = STDIN_FILENO;
  r.excludes = excludes.data();
  r.exclude_count = excludes.size();
  r.directory = o.directory.c_str();
  r.parallel = o.threads >= 0;
  r.threads = o.threads > 0 ? o.threads : 0;
  return run(r, console);
}

Outcome runWithOptions(const ProgramOptions& o, Console& console) {
  if (!o.error.empty()) return refused(o.error);
  if (o.help) {
    printUsage(stdout);
    return failedRun(VOKRA_OK, "");
  }
  if (o.version) {
    std::printf(
        "vokra %s\narchive format: classic, with checksum trailer version %d; parallel "
        "archive version %d; filter stream version %d\n",
        vokra_library_version(), VOKRA_TRAILER_VERSION, VOKRA_PARALLEL_VERSION,
        VOKRA_FILTER_STREAM_VERSION);
    return failedRun(VOKRA_OK, "");
  }
  if (isFilterMode(o)) return runFilter(o, console);
  // A directory that cannot be used is told before anything else, as the
  // first thing a run with -C needs (the run checks it again for itself).
  if (!o.directory.empty()) {
    const int fd = open(o.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failedRun(VOKRA_ERROR_IO, systemErrorText(o.directory, errno));
    close(fd);
  }
  const bool pipe = std::strcmp(o.archive, "-") == 0;
  if (o.toStandardOutput) console.textsToStandardError();
  if (pipe && o.level) {
    // A new archive written to standard output; the run's texts go to
    // standard error.
    if (isatty(1))
      return refused("-: standard output is a terminal; an archive is not written there\n");
    console.textsToStandardError();
    return createArchive(o, console, STDOUT_FILENO);
  }

  int error = 0;
  bool notRegular = false;
  std::FILE* existing = nullptr;
  if (pipe) {
    // The archive comes from standard input: kept in a temporary file, which the
    // reader needs to seek in.
    if (isatty(0)) return refused("-: standard input is a terminal, not an archive\n");
    existing = copyOfStandardInput(error);
    if (!existing) return failedRun(VOKRA_ERROR_IO, systemErrorText("standard input", error));
  } else {
    existing = openRegularFile(o.archive, error, notRegular);
  }
  if (existing) return useExistingArchive(o, existing, console);
  if (notRegular) return refused(formatText("%s: not a regular file\n", o.archive));
  if (o.testOnly || o.list || o.toStandardOutput || o.extract)
    return failedRun(VOKRA_ERROR_IO, systemErrorText(o.archive, error));
  if (!o.level && error == ENOENT && noneExists(o.names, o.directory))
    return refused(formatText("%s: no such archive, and none of the names after it exists: "
                              "nothing written\n",
                              o.archive));
  return createArchive(o, console, -1);
}

int exitStatusOf(const Outcome& o) {
  if (o.code != VOKRA_OK || o.run.unmatched) return kStatusError;
  if (o.run.skipped > 0 || o.run.differing > 0 || o.run.left_out > 0 || o.run.changed > 0 ||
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
  std::string& message = outcome.message;
  if (outcome.code == VOKRA_ERROR_MEMORY_LIMIT && !message.empty() && message.back() == '\n')
    message.insert(message.size() - 1, "; a higher limit can be set with --memory");
  if (!message.empty() && !outcome.run.message_told) console.noticeText(message);
  // Output that could not be written is an error too, told with the system's
  // reason (unless the run's own message told it).
  int writeError = console.textStream() == stdout ? console.writeError() : 0;
  if (!quiet && !o.list && !o.help && !o.version) {
    const int reportError = printExitReport(outcome.run.peak_memory, console.textStream());
    if (!writeError && console.textStream() == stdout) writeError = reportError;
  }
  int status = exitStatusOf(outcome);
  if (!writeError && std::fflush(stdout) != 0) writeError = errno;
  if (writeError || std::ferror(stdout)) {
    if (outcome.message.rfind("standard output: ", 0) != 0)
      std::fprintf(stderr, "vokra: standard output: %s\n",
                   std::strerror(writeError ? writeError : EIO));
    status = kStatusError;
  }
  return status;
}

}  // namespace vokra
