// The archiver's runs over names, files and descriptors.
#include "archive/ArchiverRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "archive/ArchiveListing.h"
#include "archive/ArchiveReader.h"
#include "archive/StoredNames.h"
#include "archive/TreeWalk.h"
#include "archive/classic/ArchiveWriter.h"
#include "archive/filter/FilterStreamLayout.h"
#include "archive/filter/FilterStreamReader.h"
#include "archive/filter/FilterStreamWriter.h"
#include "archive/format/LineReader.h"
#include "archive/parallel/ParallelWriter.h"
#include "archive/restore/NamePatterns.h"
#include "platform/ByteSink.h"
#include "platform/ByteSource.h"
#include "platform/FileAccess.h"
#include "platform/Platform.h"
#include "platform/ScratchFiles.h"

namespace vokra {

namespace {

using Mode = ArchiverRequest::Mode;

// A run that ends before it has a session holds only the base memory.
ArchiverOutcome failedRun(Status status, std::string message) {
  ArchiverOutcome o;
  o.run.status = status;
  o.run.message = std::move(message);
  o.run.peakMemory = baseRunMemory();
  return o;
}

// The directory the run works in, entered for the names and the files, and
// left again where the archive itself is named (it is found from the start).
class WorkingDirectory {
 public:
  ~WorkingDirectory() {
    leave();
    for (int fd : {start_, target_})
      if (fd >= 0) close(fd);
  }
  // False with errno set when the directory cannot be opened.
  bool open(const std::string& directory) {
    if (directory.empty()) return true;
    name_ = directory;
    target_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    start_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return target_ >= 0 && start_ >= 0;
  }
  void enter() {
    change(target_, name_);
    entered_ = target_ >= 0;
  }
  void leave() {
    if (entered_ && fchdir(start_) != 0) failWithSystemError(".", errno);
    entered_ = false;
  }

 private:
  static void change(int fd, const std::string& name) {
    if (fd >= 0 && fchdir(fd) != 0) failWithSystemError(name, errno);
  }
  std::string name_;
  int start_ = -1, target_ = -1;
  bool entered_ = false;
};

// The name messages give a descriptor.
std::string descriptorName(int fd) {
  return fd == STDIN_FILENO    ? "standard input"
         : fd == STDOUT_FILENO ? "standard output"
                               : formatText("descriptor %d", fd);
}

// A stream of the caller's descriptor, which stays open when it is closed.
std::FILE* streamOf(int fd, const char* mode) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  std::FILE* stream = fdopen(copy, mode);
  if (!stream) close(copy);
  return stream;
}

RunSettings settingsOf(const ArchiverRequest& r, Reporter& reporter) {
  RunSettings s;
  s.reporter = &reporter;
  s.memoryLimit = r.memoryLimit;
  s.startMillis = r.startMillis;
  s.testOnly = r.testOnly;
  s.restoreOwners = r.restoreOwners;
  s.threads = r.threads;
  s.segmentSize = r.segmentSize;
  s.parallelMemory = r.parallelMemory;
  s.tryTransforms = r.tryTransforms;
  s.dictionaryDirectory = r.dictionaryDirectory;
  return s;
}

FilterStreamSettings filterSettingsOf(const ArchiverRequest& r, Reporter& reporter,
                                      std::string name) {
  FilterStreamSettings s;
  s.reporter = &reporter;
  s.name = std::move(name);
  s.level = r.level;
  s.segmentSize = r.segmentSize;
  s.threads = r.threads;
  s.memory = r.parallelMemory;
  s.tryTransforms = r.tryTransforms;
  s.startMillis = r.startMillis;
  return s;
}

// ------------------------------------------------------------ a new archive

// Whether a name given for a new archive stays out of it by a pattern, as
// the name it would be stored under.
bool excludedByPattern(const std::string& path, const ArchiverRequest& r) {
  bool unsafe;
  std::string removed;
  return matchesAnyPattern(cleanName(path, unsafe, removed), r.excludes);
}

template <typename Writer>
void addFromDescriptor(Writer& writer, const ArchiverRequest& r, StoredNames& stored,
                       Reporter& reporter, int32_t& leftOut) {
  std::FILE* input = streamOf(r.namesFd, "r");
  if (!input) failWithSystemError(descriptorName(r.namesFd), errno);
  struct Closed {
    std::FILE* file;
    ~Closed() { std::fclose(file); }
  } closed{input};
  reporter.namesWanted();
  for (;;) {
    NameLine line = readNameLine(input);
    if (line.tooLong) {
      Notice notice(NoticeCode::NameLineTooLong, line.text);
      notice.figure = int64_t(kMaxLineLength);
      reporter.notice(notice);
      ++leftOut;
    } else {
      if (!line.text || !*line.text) break;
      const std::string name = stored.of(line.text);
      if (!name.empty() && !excludedByPattern(line.text, r)) writer.add(line.text, name);
    }
    if (line.last) break;
  }
}

template <typename Writer>
void addGivenNames(Writer& writer, const ArchiverRequest& r, StoredNames& stored,
                   Reporter& reporter, int32_t& leftOut) {
  std::vector<std::string> given;
  for (const std::string& name : r.names) {
    bool unsafe;
    std::string removed;
    cleanName(name, unsafe, removed);
    if (unsafe)
      stored.of(name);  // reported and counted
    else if (!excludedByPattern(name, r))
      given.push_back(name);
  }
  // A directory stands for everything beneath it (but for the archive itself).
  FileIdentity self;
  writer.identity(self.device, self.inode);
  Expansion expanded = expandNames(
      given, reporter, self, [&r](const std::string& path) { return excludedByPattern(path, r); });
  leftOut += expanded.leftOut;
  for (const std::string& path : namesInStorageOrder(expanded.files, reporter)) {
    const std::string name = stored.of(path);
    if (!name.empty()) writer.add(path, name);
  }
  for (TrailerItem& item : expanded.items) {
    item.name = stored.of(item.name);
    if (!item.name.empty()) writer.addItem(std::move(item));
  }
}

template <typename Writer>
ArchiverOutcome createWith(const char* archiveName, const ArchiverRequest& r,
                           WorkingDirectory& directory, Reporter& reporter,
                           const RunSettings& settings) {
  Writer writer(archiveName, char('0' + r.level), reporter);
  StoredNames stored(reporter);
  int32_t leftOut = 0;
  directory.enter();
  if (!r.names.empty())
    addGivenNames(writer, r, stored, reporter, leftOut);
  else if (r.namesFd >= 0)
    addFromDescriptor(writer, r, stored, reporter, leftOut);
  directory.leave();
  // An archive of nothing is never written.
  if (writer.holdsNothing())
    return failedRun(Status::Error, "no files to archive: nothing written\n");
  stored.tellRemoved();
  ArchiverOutcome created;
  created.run = writer.finish(settings);
  created.leftOut = writer.leftOut() + stored.leftOut() + leftOut;
  return created;
}

// A classic archive, or a parallel one.
ArchiverOutcome createArchive(const char* archiveName, const ArchiverRequest& r,
                              Reporter& reporter, const RunSettings& settings) {
  WorkingDirectory directory;
  if (!directory.open(r.directory)) return failedRun(Status::Error, systemErrorText(r.directory, errno));
  ArchiverOutcome created;
  if (std::optional<Failure> failure = failureOf([&] {
        created = r.parallel
                      ? createWith<ParallelWriter>(archiveName, r, directory, reporter, settings)
                      : createWith<ArchiveWriter>(archiveName, r, directory, reporter, settings);
      }))
    return failedRun(failure->status, failure->message);
  return created;
}

// A new archive written to a descriptor: made in a private scratch
// directory, then copied out in blocks (within any memory limit).
ArchiverOutcome createOnDescriptor(const ArchiverRequest& r, Reporter& reporter,
                                   const RunSettings& settings) {
  const std::string scratch = makeTemporaryDirectory();
  if (scratch.empty()) return failedRun(Status::Error, systemErrorText("temporary directory", errno));
  const std::string path = scratch + "archive.vk";
  ArchiverOutcome created = createArchive(path.c_str(), r, reporter, settings);
  if (created.run.status == Status::Ok) {
    std::FILE* out = streamOf(r.archiveFd, "wb");
    const bool copied = out && copyWholeFile(path, out) && std::fflush(out) == 0;
    const int error = errno;
    if (out) std::fclose(out);
    if (!copied) created = failedRun(Status::Error, systemErrorText(r.archive, error));
  }
  removeTree(scratch);
  return created;
}

ArchiverOutcome create(const ArchiverRequest& r, Reporter& reporter, const RunSettings& settings) {
  if (r.archiveFd >= 0) return createOnDescriptor(r, reporter, settings);
  // With a directory the new archive's path is made whole while the names
  // are taken in the other directory, so that its temporary file is found
  // from anywhere (by a signal handler too).
  std::string archive = r.archive;
  if (!r.directory.empty() && !archive.empty() && archive[0] != '/') {
    char* start = getcwd(nullptr, 0);
    if (!start) return failedRun(Status::Error, systemErrorText(".", errno));
    archive = std::string(start) + "/" + archive;
    std::free(start);
  }
  return createArchive(archive.c_str(), r, reporter, settings);
}

// ------------------------------------------------------- an existing archive

// Whether the archive starts as a filter stream (it is left at its start).
bool isFilterStreamFile(ByteSource& archive) {
  uint8_t start[kFilterStreamFirstLineBytes];
  const size_t n = archive.read(start, sizeof start);
  archive.rewind();
  return startsAsFilterStream(std::span<const uint8_t>(start, n));
}

// A filter stream file: listed as one entry, tested, or written out; it
// holds no name to extract to.
ArchiverOutcome useFilterStream(const ArchiverRequest& r, ByteSource& input, Reporter& reporter) {
  if (!r.names.empty())
    return failedRun(Status::Selection,
                     formatText("%s: a filter stream holds one entry without a name; no name "
                                "selects from it\n",
                                r.archive.c_str()));
  if (r.mode == Mode::Read && !r.testOnly && r.outputFd < 0)
    return failedRun(Status::Unsupported,
                     formatText("%s: a filter stream holds no file name to extract to\n",
                                r.archive.c_str()));
  const FilterStreamSettings settings = filterSettingsOf(r, reporter, r.archive);
  ArchiverOutcome used;
  if (r.mode == Mode::List) {
    // The entry is named as the file without its ".vk".
    std::string name = r.listName.empty() ? r.archive : r.listName;
    if (r.listName.empty() && name.size() > 3 && name.compare(name.size() - 3, 3, ".vk") == 0)
      name.resize(name.size() - 3);
    used.run = listFilterStream(input, name, settings);
  } else if (r.testOnly) {
    DiscardSink discard;
    used.run = readFilterStream(input, discard, settings);
  } else {
    DescriptorSink output(r.outputFd, descriptorName(r.outputFd));
    used.run = readFilterStream(input, output, settings);
  }
  return used;
}

// A source of the whole archive as long as it is now (read with pread): the
// file at its path, or the caller's descriptor (which stays open).
std::unique_ptr<ByteSource> openArchive(const ArchiverRequest& r, std::string& message) {
  int error = 0;
  if (r.archiveFd < 0) {
    bool notRegular = false;
    std::unique_ptr<FileWindowSource> source =
        openRegularSource(r.archive.c_str(), error, notRegular);
    if (!source)
      message = notRegular ? formatText("%s: not a regular file\n", r.archive.c_str())
                           : systemErrorText(r.archive, error);
    return source;
  }
  struct stat st;
  const int copy = fcntl(r.archiveFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0 || fstat(copy, &st) != 0) {
    message = systemErrorText(r.archive, errno);
    if (copy >= 0) close(copy);
    return nullptr;
  }
  return std::make_unique<FileWindowSource>(copy, 0, int64_t(st.st_size), r.archive, false, true);
}

ArchiverOutcome readExisting(const ArchiverRequest& r, Reporter& reporter, RunSettings& settings) {
  std::string message;
  std::unique_ptr<ByteSource> archive = openArchive(r, message);
  if (!archive) return failedRun(Status::Io, message);
  if (isFilterStreamFile(*archive)) return useFilterStream(r, *archive, reporter);
  ArchiverOutcome used;
  if (r.mode == Mode::List) {
    used.run = listArchive(r.archive.c_str(), *archive, settings);
    return used;
  }
  WorkingDirectory directory;
  if (!directory.open(r.directory)) return failedRun(Status::Error, systemErrorText(r.directory, errno));
  if (std::optional<Failure> failure = failureOf([&] { directory.enter(); }))
    return failedRun(failure->status, failure->message);
  settings.selection = r.names;
  settings.exclusions = r.excludes;
  used.run = readArchive(r.archive.c_str(), *archive, settings);
  return used;
}

// ------------------------------------------------------------ filter streams

ArchiverOutcome runFilter(const ArchiverRequest& r, Reporter& reporter) {
  const FilterStreamSettings settings =
      filterSettingsOf(r, reporter, r.archive.empty() ? descriptorName(r.inputFd) : r.archive);
  DescriptorSource input(r.inputFd, settings.name);
  ArchiverOutcome run;
  if (r.decompress && r.testOnly) {
    DiscardSink discard;
    run.run = readFilterStream(input, discard, settings);
  } else {
    DescriptorSink output(r.outputFd, descriptorName(r.outputFd));
    run.run = r.decompress ? readFilterStream(input, output, settings)
                           : writeFilterStream(input, output, settings);
  }
  return run;
}

}  // namespace

ArchiverOutcome runArchiver(const ArchiverRequest& request, Reporter& reporter) {
  ArchiverOutcome outcome;
  std::optional<Failure> failure = failureOf([&] {
    RunSettings settings = settingsOf(request, reporter);
    std::optional<DescriptorSink> output;
    if (request.mode == Mode::Read && request.outputFd >= 0) {
      output.emplace(request.outputFd, descriptorName(request.outputFd));
      settings.output = &*output;
    }
    switch (request.mode) {
      case Mode::Create:
        outcome = create(request, reporter, settings);
        break;
      case Mode::Read:
      case Mode::List:
        outcome = readExisting(request, reporter, settings);
        break;
      case Mode::Filter:
        outcome = runFilter(request, reporter);
        break;
    }
  });
  if (failure) outcome = failedRun(failure->status, failure->message);
  return outcome;
}

}  // namespace vokra
