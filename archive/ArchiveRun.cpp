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
};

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

// Returns false when the archive turned out to be cut short inside this entry.
bool extractEntry(Run& run, const HeaderEntry& entry) {
  if (run.settings.testOnly) {
    std::unique_ptr<Filter> filter = startRecord(*run.codec, entry.size);
    return discardEntry(run, entry, *filter, "tested     \n");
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
    parent.fd = openParentBeneath(run.settings.directory, target, leaf);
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
  if (parent.fd != -1 && out.create(parent.fd, leaf, run.settings.directory + target))
    return writeEntry(run, entry, *filter, out, target);
  run.reporter.notice(systemErrorText(target, parent.fd == -1 ? resolveError : errno));
  ++run.result.skipped;
  return discardEntry(run, entry, *filter);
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
    std::vector<uint8_t> trailer = encodeTrailer(run.written);
    if (std::fwrite(trailer.data(), 1, trailer.size(), run.archive) != trailer.size() ||
        std::fflush(run.archive) != 0)
      failWithSystemError(run.archiveName, errno);
  }
  if (run.mode == RunMode::ExtractCompare) {
    // A read error would otherwise pass as the end of the archive.
    if (std::ferror(run.archive)) failWithSystemError(run.archiveName, errno ? errno : EIO);
    if (namesGiven) run.reporter.text("No more files to extract\n");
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

    run.reporter.entryStarted(entry.name);
    run.result.entries.push_back(entry);
    run.reporter.textf("%d\t%s: ", entry.size, entry.name.c_str());
    if (entry.size < 0 || sizeTotal < 0) break;
    bool complete = true;
    if (run.mode == RunMode::Create)
      compressEntry(run, entry, streamCursor);
    else
      complete = extractEntry(run, entry);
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
