// Header parsing, the per-file loop and the console report.
//
// In create mode the archive is one file open for update: the header is read
// and the stream written through it, so every switch between the two regions is
// a seek, to the header cursor (the next entry line) or to the stream cursor
// (where the coder writes or reads its next byte).
#include "archive/ArchiveRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cinttypes>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "archive/ArchiveHeader.h"
#include "archive/Classification.h"
#include "archive/Codec.h"
#include "archive/LineReader.h"
#include "archive/RecordCoding.h"
#include "archive/Trailer.h"
#include "platform/FileAccess.h"
#include "platform/OutputFile.h"
#include "platform/Platform.h"

namespace vokra {

int64_t memoryForLevel(int level) {
  // Measured: about 92 bytes per byte of model memory and 20 MB besides.
  return int64_t(96) * modelMemoryForLevel(level) + (int64_t(20) << 20);
}

int64_t baseRunMemory() { return kProbabilityTableBytes + (64 * 4 + 64); }

namespace {

struct Run {
  const char* archiveName;
  std::FILE* archive;
  RunMode mode;
  Reporter& reporter;
  const RunSettings& settings;
  RunResult& result;
  std::optional<Codec> codec;
  bool slashNoticePrinted = false;
  Trailer written = {};     // create mode: the trailer being collected
  FoundTrailer found = {};  // extract mode: the archive's trailer
  size_t entryIndex = 0;
  int64_t streamStart = 0;
  bool streamDamaged = false;
  std::vector<std::string> createdDirectories = {};  // made by this run, beneath the directory
  std::vector<bool> selectionUsed = {};              // per selection name: it matched
};

// The entry's metadata from the trailer, when it has it.
const TrailerEntry* storedMetadata(const Run& run) {
  if (run.found.state != TrailerState::Valid) return nullptr;
  const std::vector<TrailerEntry>& entries = run.found.trailer.entries;
  if (run.entryIndex >= entries.size() || !entries[run.entryIndex].hasMetadata) return nullptr;
  return &entries[run.entryIndex];
}

// The permission bits to restore: never set-user-ID or set-group-ID.
unsigned restoredMode(uint32_t mode, bool directory) { return mode & (directory ? 01777u : 0777u); }

// Whether the names after the archive select this entry (all do when none is
// given): the name itself, or a directory it is in.
bool isSelected(Run& run, const std::string& name) {
  const std::vector<std::string>& selection = run.settings.selection;
  if (selection.empty()) return true;
  bool any = false;
  for (size_t i = 0; i < selection.size(); ++i) {
    std::string s = selection[i];
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (name == s ||
        (name.size() > s.size() && name.compare(0, s.size(), s) == 0 && name[s.size()] == '/')) {
      run.selectionUsed[i] = true;
      any = true;
    }
  }
  return any;
}

// What an entry's checksum says about its decoded bytes.
enum class Verdict { Verified, Unverified, Damaged };

Verdict verdictOf(Run& run, const HeaderEntry& entry, uint64_t sum) {
  if (run.found.state != TrailerState::Valid) return Verdict::Unverified;
  const std::vector<TrailerEntry>& entries = run.found.trailer.entries;
  if (run.entryIndex < entries.size() && entries[run.entryIndex].checksum == sum)
    return Verdict::Verified;
  run.reporter.noticef("%s: the stored data does not match its checksum; the archive is damaged\n",
                       entry.name.c_str());
  ++run.result.damaged;
  return Verdict::Damaged;
}

void reportDamaged(Reporter& reporter) { reporter.text("damaged    \n"); }

void seekTo(const Run& run, off_t position) {
  if (fseeko(run.archive, position, SEEK_SET) != 0) failWithSystemError(run.archiveName, errno);
}

off_t positionOf(const Run& run) {
  off_t p = ftello(run.archive);
  if (p < 0) failWithSystemError(run.archiveName, errno);
  return p;
}

void checkArchiveWrites(Run& run) {
  ArithmeticCoder& coder = run.codec->coder();
  if (coder.writeFailed()) failWithSystemError(run.archiveName, coder.writeError());
  if (std::ferror(run.archive)) failWithSystemError(run.archiveName, errno ? errno : EIO);
}

struct Directory {
  int fd = -1;
  ~Directory() { close(); }
  void close() {
    closeDirectory(fd);
    fd = -1;
  }
};

bool nameIsTaken(int dirFd, const std::string& leaf) {
  struct stat st;
  return fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

struct InputFile {
  std::FILE* file = nullptr;
  ~InputFile() {
    if (file) std::fclose(file);
  }
};

// The entry's input: the file opened when it was measured (never looked up by
// name again), else opened now.
std::FILE* inputOf(Run& run, const HeaderEntry& entry) {
  std::vector<std::FILE*>* inputs = run.settings.inputs;
  if (inputs && run.entryIndex < inputs->size()) {
    std::FILE* f = (*inputs)[run.entryIndex];
    (*inputs)[run.entryIndex] = nullptr;
    std::rewind(f);
    return f;
  }
  int error;
  bool notRegular;
  std::FILE* f = openRegularFile((run.settings.directory + entry.name).c_str(), error, notRegular);
  if (!f) {
    if (notRegular) fail("%s: not a regular file\n", entry.name.c_str());
    failWithSystemError(entry.name, error);
  }
  return f;
}

void compressEntry(Run& run, const HeaderEntry& entry, off_t streamCursor) {
  InputFile input{inputOf(run, entry)};
  Codec& codec = *run.codec;
  const FilterType type = classifyFile(entry.name.c_str(), input.file, codec.text());
  // A file shorter than its entry fails while it is coded, with its own message.
  TrailerEntry checked;
  checksumOfFile(input.file, entry.size, checked.checksum);
  struct stat st;
  if (run.settings.storeMetadata && fstat(fileno(input.file), &st) == 0) {
    checked.hasMetadata = true;
    checked.mode = uint32_t(st.st_mode);
    checked.mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  run.written.entries.push_back(checked);
  std::rewind(input.file);
  compressRecord(codec, type, input.file, entry.size, entry.name);
  checkArchiveWrites(run);
  run.reporter.textf(" -> %4" PRId64 "   \n", int64_t(positionOf(run) - streamCursor));
}

// A complete stream's decoder never reads more than a few bytes past the end of
// the archive; once it has, the archive is cut short and everything decoded from
// here on is filler, so the walk stops instead of decoding what may be
// gigabytes of it (the sizes in a damaged header are not to be trusted).
bool streamCutShort(const Filter& filter) {
  return filter.coder->bytesPastEnd() > ArithmeticCoder::kCompleteStreamOverread;
}
void reportCutShort(Reporter& reporter) { reporter.text("truncated  \n"); }

// Decodes and drops the entry's bytes, keeping the stream in step.
bool discardEntry(Run& run, const HeaderEntry& entry, Filter& filter,
                  const char* result = "skipped    \n") {
  Reporter& reporter = *filter.reporter;
  Checksum sum;
  for (int32_t i = 0; i < entry.size; ++i) {
    reportProgress(reporter, i);
    sum.add(uint8_t(filter.decode()));
    if (streamCutShort(filter)) {
      reportCutShort(reporter);
      return false;
    }
  }
  if (verdictOf(run, entry, sum.value()) == Verdict::Damaged)
    reportDamaged(reporter);
  else
    reporter.text(result);
  return true;
}

bool compareEntry(Run& run, const HeaderEntry& entry, Filter& filter, std::FILE* file) {
  Reporter& reporter = *filter.reporter;
  Checksum sum;
  bool differs = false;
  for (int32_t i = 0; i < entry.size; ++i) {
    reportProgress(reporter, i);
    int fileByte = differs ? -1 : std::getc(file);
    if (fileByte == EOF) fileByte = -1;
    int archiveByte = filter.decode();
    sum.add(uint8_t(archiveByte));
    if (streamCutShort(filter)) {
      if (!differs) reportCutShort(reporter);
      return false;
    }
    if (fileByte != archiveByte && !differs) {
      reporter.textf("differ at %d: file=%d archive=%d\n", i, fileByte, archiveByte);
      ++run.result.differing;
      differs = true;
    }
  }
  if (verdictOf(run, entry, sum.value()) == Verdict::Damaged) {
    if (!differs) reportDamaged(reporter);
  } else if (!differs) {
    if (std::getc(file) != EOF) {
      reporter.text("file is longer\n");
      ++run.result.differing;
    } else
      reporter.text("identical  \n");
  }
  return true;
}

// Writes the entry's bytes under a temporary name beside the target, which is
// given the target's name only when the entry is whole and its checksum (when
// the archive has one) matches.  A text entry that cannot be restored (its
// dictionary is missing, or its stream is damaged) ends the run.
bool writeEntry(Run& run, const HeaderEntry& entry, Filter& filter, OutputFile& out,
                const std::string& shownName) {
  Reporter& reporter = *filter.reporter;
  Checksum sum;
  std::FILE* f = out.file();
  for (int32_t i = 0; i < entry.size; ++i) {
    reportProgress(reporter, i);
    int c = filter.decode();
    // Only filler follows a cut: the entry is reported as truncated and left out.
    if (streamCutShort(filter)) {
      out.discard();
      reportCutShort(reporter);
      return false;
    }
    sum.add(uint8_t(c));
    if (std::putc(c & 255, f) == EOF) failWithSystemError(shownName, errno);
  }
  if (std::fflush(f) != 0) failWithSystemError(shownName, errno);
  if (verdictOf(run, entry, sum.value()) == Verdict::Damaged) {
    out.discard();
    reportDamaged(reporter);
    return true;
  }
  if (const TrailerEntry* stored = storedMetadata(run))
    if (!out.setModeAndTime(restoredMode(stored->mode, false), stored->mtime))
      failWithSystemError(shownName, errno);
  if (!out.commit()) {
    int error = errno;
    reporter.text("not extracted\n");
    run.reporter.notice(systemErrorText(shownName, error));
    ++run.result.skipped;
    return true;
  }
  reporter.text("extracted  \n");
  return true;
}

// The entry's bytes to the run's sink (standard output): they cannot be taken
// back, so a checksum that fails afterwards fails the run.
bool writeToSink(Run& run, const HeaderEntry& entry, Filter& filter) {
  Reporter& reporter = *filter.reporter;
  Checksum sum;
  for (int32_t i = 0; i < entry.size; ++i) {
    reportProgress(reporter, i);
    int c = filter.decode();
    if (streamCutShort(filter)) {
      reportCutShort(reporter);
      return false;
    }
    sum.add(uint8_t(c));
    if (std::putc(c & 255, run.settings.sink) == EOF) failWithSystemError("standard output", errno);
  }
  if (verdictOf(run, entry, sum.value()) == Verdict::Damaged)
    reportDamaged(reporter);
  else
    reporter.text("written    \n");
  return true;
}

// Returns false when the archive turned out to be cut short inside this entry.
bool extractEntry(Run& run, const HeaderEntry& entry) {
  if (run.settings.testOnly) {
    std::unique_ptr<Filter> filter = startRecord(*run.codec, entry.size);
    return discardEntry(run, entry, *filter, "tested     \n");
  }
  if (run.settings.sink) {
    std::unique_ptr<Filter> filter = startRecord(*run.codec, entry.size);
    return writeToSink(run, entry, *filter);
  }
  bool unsafe;
  std::string target = extractionName(entry.name, unsafe);
  bool skip = false;
  int resolveError = 0;
  InputFile existing;
  Directory parent;
  std::string leaf;
  if (unsafe) {
    run.reporter.noticef("%s: name has a \"..\" component; not extracted\n", entry.name.c_str());
    skip = true;
  } else {
    if (target.size() != entry.name.size() && !run.slashNoticePrinted) {
      run.reporter.notice("vokra: leading '/' removed from stored names\n");
      run.slashNoticePrinted = true;
    }
    // Every directory of the name is looked up beneath the extraction
    // directory, never through a symbolic link.
    parent.fd = openParentBeneath(run.settings.directory, target, leaf, &run.createdDirectories);
    if (parent.fd == -1) {
      resolveError = errno;
      if (resolveError == ELOOP) {
        run.reporter.noticef("%s: the name passes through a symbolic link; not extracted\n",
                             target.c_str());
        skip = true;
      }
    } else {
      int openError;
      bool notRegular;
      existing.file = openRegularFileAt(parent.fd, leaf.c_str(), openError, notRegular);
      if (notRegular) {
        run.reporter.noticef("%s: not a regular file; not extracted\n", target.c_str());
        skip = true;
      } else if (!existing.file && nameIsTaken(parent.fd, leaf)) {
        // A dangling symbolic link: the name is taken, and never followed.
        resolveError = EEXIST;
        parent.close();
      }
    }
  }

  std::unique_ptr<Filter> filter = startRecord(*run.codec, entry.size);
  if (skip) {
    ++run.result.skipped;
    return discardEntry(run, entry, *filter);
  }
  if (existing.file) return compareEntry(run, entry, *filter, existing.file);
  OutputFile out;
  // With a stored mode the file is private until it has that mode; without one
  // it is created as any new file is (the umask decides).
  const unsigned creationMode = storedMetadata(run) ? 0600 : 0666;
  if (parent.fd != -1 && out.create(parent.fd, leaf, run.settings.directory + target, creationMode))
    return writeEntry(run, entry, *filter, out, target);
  run.reporter.notice(systemErrorText(target, parent.fd == -1 ? resolveError : errno));
  ++run.result.skipped;
  return discardEntry(run, entry, *filter);
}

void timesOf(int64_t mtime, struct timespec times[2]) {
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  int64_t seconds = mtime >= 0 ? mtime / 1000000000 : -((-mtime + 999999999) / 1000000000);
  times[1].tv_sec = time_t(seconds);
  times[1].tv_nsec = long(mtime - seconds * 1000000000);
}

// A symbolic link of the trailer: made where its name is free, never followed;
// an existing one is compared.
void restoreLink(Run& run, const TrailerItem& item, const std::string& target) {
  run.reporter.textf("link\t%s -> %s: ", item.name.c_str(), item.target.c_str());
  std::string leaf;
  Directory parent;
  parent.fd = openParentBeneath(run.settings.directory, target, leaf, &run.createdDirectories);
  if (parent.fd == -1) {
    run.reporter.text(errno == ELOOP ? "skipped    \n" : "not extracted\n");
    run.reporter.notice(errno == ELOOP
                            ? target + ": the name passes through a symbolic link; not extracted\n"
                            : systemErrorText(target, errno));
    ++run.result.skipped;
    return;
  }
  struct stat st;
  if (fstatat(parent.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    std::string existing(item.target.size() + 1, '\0');
    ssize_t n = S_ISLNK(st.st_mode)
                    ? readlinkat(parent.fd, leaf.c_str(), existing.data(), existing.size())
                    : -1;
    if (n == ssize_t(item.target.size()) && existing.compare(0, size_t(n), item.target) == 0) {
      run.reporter.text("identical  \n");
    } else {
      run.reporter.text("differs\n");
      ++run.result.differing;
    }
    return;
  }
  if (symlinkat(item.target.c_str(), parent.fd, leaf.c_str()) != 0) {
    run.reporter.text("not extracted\n");
    run.reporter.notice(systemErrorText(target, errno));
    ++run.result.skipped;
    return;
  }
  struct timespec times[2];
  timesOf(item.mtime, times);
  utimensat(parent.fd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
  run.reporter.text("extracted  \n");
}

// The directories and symbolic links of the trailer: directories are made
// where missing, links restored; then every directory this run made gets its
// stored mode and time, innermost first (so that its own files are in it).
void restoreItems(Run& run) {
  if (run.found.state != TrailerState::Valid || run.settings.testOnly || run.settings.sink) return;
  const std::vector<TrailerItem>& items = run.found.trailer.items;
  for (const TrailerItem& item : items) {
    if (!isSelected(run, item.name)) continue;
    bool unsafe;
    std::string target = extractionName(item.name, unsafe);
    if (unsafe || target.empty() || target == ".") continue;
    if (item.kind == TrailerItem::SymbolicLink) {
      restoreLink(run, item, target);
      continue;
    }
    std::string leaf;
    Directory dir;
    dir.fd =
        openParentBeneath(run.settings.directory, target + "/.", leaf, &run.createdDirectories);
    if (dir.fd == -1 && errno == ELOOP) {
      run.reporter.noticef("%s: the name passes through a symbolic link; not extracted\n",
                           target.c_str());
      ++run.result.skipped;
    }
  }
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    bool unsafe;
    std::string target = extractionName(it->name, unsafe);
    if (it->kind != TrailerItem::Directory || unsafe) continue;
    bool made = false;
    for (const std::string& d : run.createdDirectories) made = made || d == target;
    if (!made) continue;
    std::string leaf;
    Directory dir;
    dir.fd = openParentBeneath(run.settings.directory, target + "/.", leaf);
    if (dir.fd < 0) continue;
    struct timespec times[2];
    timesOf(it->mtime, times);
    fchmod(dir.fd, mode_t(restoredMode(it->mode, true)));
    futimens(dir.fd, times);
  }
}

void printSummary(Run& run, int64_t archiveSize, int32_t sizeTotal, int64_t startMillis) {
  if (run.mode == RunMode::Create)
    run.reporter.textf("%d -> %" PRId64, sizeTotal, archiveSize);
  else
    run.reporter.textf("%" PRId64 " -> %d", archiveSize, sizeTotal);
  int64_t elapsed = monotonicMillis() - startMillis;
  if (archiveSize > 0 && sizeTotal > 0 && elapsed > 0)
    run.reporter.textf(" (%1.4f bpc) in %1.2f sec (%1.3f KB/sec)",
                       double(archiveSize) * 8 / sizeTotal, double(elapsed) / 1000,
                       sizeTotal * 0.001 * 1000 / double(elapsed));
  run.reporter.text("\n");
}

void endRun(Run& run, off_t streamCursor, int32_t sizeTotal, bool namesGiven, bool walkedAllEntries,
            int64_t startMillis) {
  seekTo(run, streamCursor);
  run.codec->flush();
  if (run.mode == RunMode::Create) {
    if (std::fflush(run.archive) != 0) failWithSystemError(run.archiveName, errno);
    checkArchiveWrites(run);
    // The trailer goes behind the stream's last byte.
    const int64_t streamEnd = int64_t(positionOf(run));
    if (!checksumOfFile(run.archive, run.streamStart, streamEnd, run.written.streamChecksum))
      failWithSystemError(run.archiveName, std::ferror(run.archive) ? errno : EIO);
    seekTo(run, off_t(streamEnd));
    if (run.settings.items) run.written.items = *run.settings.items;
    std::vector<uint8_t> trailer = encodeTrailer(run.written);
    if (std::fwrite(trailer.data(), 1, trailer.size(), run.archive) != trailer.size() ||
        std::fflush(run.archive) != 0)
      failWithSystemError(run.archiveName, errno);
  }
  if (run.mode == RunMode::ExtractCompare) {
    // A read error would otherwise pass as the end of the archive.
    if (std::ferror(run.archive)) failWithSystemError(run.archiveName, errno ? errno : EIO);
    (void)namesGiven;
    restoreItems(run);
    std::string unmatched;
    for (size_t i = 0; i < run.settings.selection.size(); ++i)
      if (!run.selectionUsed[i]) unmatched += run.settings.selection[i] + ": not in the archive\n";
    if (!unmatched.empty()) {
      run.reporter.notice(unmatched);
      run.result.unmatched = true;
    }
  }

  if (fseeko(run.archive, 0, SEEK_END) != 0) failWithSystemError(run.archiveName, errno);
  printSummary(run, int64_t(positionOf(run)), sizeTotal, startMillis);

  std::FILE* archive = run.archive;
  run.archive = nullptr;
  if (std::fclose(archive) != 0 && run.mode == RunMode::Create)
    failWithSystemError(run.archiveName, errno);
  // A stream cut short is found only after every entry was decoded, so the files
  // extracted before stay; the ones at the end hold wrong data.
  if (run.mode == RunMode::ExtractCompare && walkedAllEntries) {
    const ArithmeticCoder& coder = run.codec->coder();
    if (coder.bytesPastEnd() > ArithmeticCoder::kCompleteStreamOverread)
      fail(
          "Archive %s is truncated: its coded stream ends early, so the data decoded last "
          "is wrong\n",
          run.archiveName);
    if (!coder.decodedStreamIsComplete())
      fail(
          "Archive %s is truncated or damaged: its coded stream does not end where its last "
          "entry does\n",
          run.archiveName);
    if (run.found.state == TrailerState::Valid &&
        run.found.trailer.entries.size() != run.result.entries.size())
      fail("Archive %s is damaged: its trailer lists %zu entries and its header %zu\n",
           run.archiveName, run.found.trailer.entries.size(), run.result.entries.size());
  }
  if (run.streamDamaged && run.result.damaged == 0)
    fail("Archive %s is damaged: its coded stream does not match its checksum\n", run.archiveName);
  if (run.result.damaged > 0)
    fail("Archive %s is damaged: %d %s failed %s checksum\n", run.archiveName,
         int(run.result.damaged), run.result.damaged == 1 ? "entry" : "entries",
         run.result.damaged == 1 ? "its" : "their");
}

// The level of the archive's first line, with the archive left at the line after it.
int readFirstLine(const Run& run) {
  const char* firstLine = readLine(run.archive);
  if (!firstLine || !hasMagic(firstLine)) fail("%s: not a vokra file\n", run.archiveName);
  int level = levelOfFirstLine(firstLine);
  if (level < 0)
    fail("%s: the archive header names no memory level 0 to 9 (damaged archive)\n",
         run.archiveName);
  return level;
}

// Moves to the start of the coded stream: behind the header's terminator when
// reading, at the end of the file when creating.
void seekStreamStart(const Run& run) {
  if (run.mode == RunMode::ExtractCompare) {
    int c;
    while ((c = std::getc(run.archive)) != kHeaderTerminator)
      if (c == EOF) fail("Archive %s is incomplete\n", run.archiveName);
  } else if (fseeko(run.archive, 0, SEEK_END) != 0) {
    failWithSystemError(run.archiveName, errno);
  }
}

// The header's checksum: kept for the trailer (create mode), or checked against
// the archive's trailer (extract mode), which is found first.  Returns the
// length of the coded stream the decoder may read.
int64_t checkHeaderAndTrailer(Run& run, off_t streamStart) {
  uint64_t headerSum = 0;
  if (!checksumOfFile(run.archive, streamStart, headerSum))
    failWithSystemError(run.archiveName, std::ferror(run.archive) ? errno : EIO);
  if (run.mode == RunMode::Create) {
    run.written.headerChecksum = headerSum;
    return INT64_MAX;
  }
  run.found = findTrailer(run.archive, int64_t(streamStart));
  switch (run.found.state) {
    case TrailerState::Absent:
      run.reporter.noticef("%s: the archive holds no checksums; its contents cannot be verified\n",
                           run.archiveName);
      return INT64_MAX;
    case TrailerState::Damaged:
      fail("Archive %s is damaged: its checksum trailer does not match its own checksum\n",
           run.archiveName);
    case TrailerState::Valid:
      break;
  }
  if (run.found.trailer.headerChecksum != headerSum)
    fail("Archive %s is damaged: its header does not match the header checksum\n", run.archiveName);
  // Entries are checked one by one as well; a stream that fails its checksum
  // fails the run even where every entry decodes to its checksum.
  uint64_t streamSum = 0;
  if (!checksumOfFile(run.archive, streamStart, run.found.start, streamSum))
    failWithSystemError(run.archiveName, std::ferror(run.archive) ? errno : EIO);
  run.streamDamaged = streamSum != run.found.trailer.streamChecksum;
  if (run.streamDamaged)
    run.reporter.noticef("%s: the coded stream does not match its checksum\n", run.archiveName);
  return run.found.start - int64_t(streamStart);
}

void walkEntries(Run& run, bool namesGiven, int64_t startMillis, int64_t memoryLimit) {
  int level = readFirstLine(run);
  if (memoryLimit > 0 && memoryForLevel(level) > memoryLimit)
    throw Failure{
        Status::OutOfMemory,
        formatText("%s: level %d needs about %" PRId64 " MB of memory, more than the "
                   "limit of %" PRId64 " MB; a higher limit can be set with --memory\n",
                   run.archiveName, level, memoryForLevel(level) >> 20, memoryLimit >> 20)};
  run.codec.emplace(level, &run.reporter, memoryLimit);
  MemoryAccount::Binding booking(run.codec->memory());
  off_t headerCursor = positionOf(run);
  seekStreamStart(run);
  off_t streamCursor = positionOf(run);
  run.streamStart = int64_t(streamCursor);
  const int64_t streamLength = checkHeaderAndTrailer(run, streamCursor);
  seekTo(run, streamCursor);
  run.codec->start(
      run.mode == RunMode::Create ? ArithmeticCoder::Compress : ArithmeticCoder::Decompress,
      run.archive, streamLength);
  // The decoder has read its first bytes: the stream cursor is behind them.
  streamCursor = positionOf(run);

  int32_t sizeTotal = 0;
  bool walkedAllEntries = false;
  for (;;) {
    seekTo(run, headerCursor);
    const char* line = readLine(run.archive);
    if (!line) {
      walkedAllEntries = true;
      break;
    }
    HeaderEntry entry = parseEntryLine(line);
    sizeTotal = int32_t(uint32_t(sizeTotal) + uint32_t(entry.size));
    headerCursor = positionOf(run);
    seekTo(run, streamCursor);

    run.result.entries.push_back(entry);
    // An entry the names after the archive leave out is decoded silently.
    const bool shown = run.mode == RunMode::Create || isSelected(run, entry.name);
    if (shown) {
      run.reporter.entryStarted(entry.name, entry.size);
      run.reporter.textf("%d\t%s: ", entry.size, entry.name.c_str());
    }
    if (entry.size < 0 || sizeTotal < 0) break;
    bool complete = true;
    if (run.mode == RunMode::Create) {
      compressEntry(run, entry, streamCursor);
    } else if (!shown) {
      std::unique_ptr<Filter> filter = startRecord(*run.codec, entry.size);
      SilentReporter silent;
      filter->reporter = &silent;
      complete = discardEntry(run, entry, *filter, "");
    } else {
      complete = extractEntry(run, entry);
    }
    ++run.entryIndex;
    streamCursor = positionOf(run);
    if (!complete) {
      run.result.truncated = true;
      // Cut short: the end of the run reports the truncated archive.
      walkedAllEntries = true;
      break;
    }
  }
  endRun(run, streamCursor, sizeTotal, namesGiven, walkedAllEntries, startMillis);
}

}  // namespace

RunResult walkArchive(const char* archiveName, std::FILE* archive, RunMode mode, bool namesGiven,
                      const RunSettings& settings) {
  RunResult result;
  Run run{archiveName, archive, mode, *settings.reporter, settings, result, std::nullopt};
  run.selectionUsed.assign(settings.selection.size(), false);
  if (std::optional<Failure> failure = failureOf(
          [&] { walkEntries(run, namesGiven, settings.startMillis, settings.memoryLimit); })) {
    result.status = failure->status;
    result.message = failure->message;
  }
  result.peakMemory = run.codec ? run.codec->memory().peak() : baseRunMemory();
  if (run.archive) std::fclose(run.archive);
  return result;
}

}  // namespace vokra
