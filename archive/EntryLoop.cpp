// Header parsing, the per-file loop and the console report.
//
// In create mode the archive is one file open for update: the header is read
// and the stream written through it, so every switch between the two regions is
// a seek, to the header cursor (the next entry line) or to the stream cursor
// (where the coder writes or reads its next byte).
#include "archive/EntryLoop.h"

#include <sys/types.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <memory>
#include <string>

#include "archive/ArchiveHeader.h"
#include "coder/ArithmeticCoder.h"
#include "platform/FileAccess.h"
#include "archive/LineReader.h"
#include "platform/Platform.h"
#include "cli/StartUp.h"
#include "coder/Filter.h"
#include "primitives/CodingState.h"
#include "transforms/text/ZelFilter.h"

namespace vokra {

namespace {

struct Run {
  const char* archiveName;
  std::FILE* archive;
  RunMode mode;
  ArithmeticCoder* coder;
  bool slashNoticePrinted = false;
};

void seekTo(const Run& run, off_t position) {
  if (fseeko(run.archive, position, SEEK_SET) != 0) failWithSystemError(run.archiveName, errno);
}

off_t positionOf(const Run& run) {
  off_t p = ftello(run.archive);
  if (p < 0) failWithSystemError(run.archiveName, errno);
  return p;
}

void checkArchiveWrites(const Run& run) {
  if (run.coder->writeFailed()) failWithSystemError(run.archiveName, run.coder->writeError());
  if (std::ferror(run.archive)) failWithSystemError(run.archiveName, errno ? errno : EIO);
}

void compressEntry(Run& run, const HeaderEntry& entry, off_t streamCursor) {
  int error;
  bool notRegular;
  std::FILE* input = openRegularFile(entry.name.c_str(), error, notRegular);
  if (!input) {
    if (notRegular) fail("%s: not a regular file\n", entry.name.c_str());
    failWithSystemError(entry.name.c_str(), error);
  }
  setInputName(entry.name.c_str());
  codingState.filterType = 0;
  std::unique_ptr<Filter> filter = makeFilter(entry.name.c_str(), run.coder);
  filter->compress(input, entry.size);
  checkArchiveWrites(run);
  std::printf(" -> %4" PRId64 "   \n", int64_t(positionOf(run) - streamCursor));
  filter.reset();
  std::fclose(input);
}

// A complete stream's decoder never reads more than a few bytes past the end of
// the archive; once it has, the archive is cut short and everything decoded from
// here on is filler, so the walk stops instead of decoding what may be
// gigabytes of it (the sizes in a damaged header are not to be trusted).
bool streamCutShort(const Filter& filter) {
  return filter.coder->bytesPastEnd() > ArithmeticCoder::kCompleteStreamOverread;
}
void reportCutShort() { std::printf("truncated  \n"); }

// Decodes and drops the entry's bytes, keeping the stream in step.
bool discardEntry(Filter& filter, int32_t size) {
  for (int32_t i = 0; i < size; ++i) {
    progressCounter(i);
    filter.decode();
    if (streamCutShort(filter)) {
      reportCutShort();
      return false;
    }
  }
  std::printf("skipped    \n");
  return true;
}

bool compareEntry(Filter& filter, std::FILE* file, int32_t size) {
  bool differs = false;
  for (int32_t i = 0; i < size; ++i) {
    progressCounter(i);
    int fileByte = differs ? -1 : std::getc(file);
    if (fileByte == EOF) fileByte = -1;
    int archiveByte = filter.decode();
    if (streamCutShort(filter)) {
      if (!differs) reportCutShort();
      return false;
    }
    if (fileByte != archiveByte && !differs) {
      std::printf("differ at %d: file=%d archive=%d\n", i, fileByte, archiveByte);
      differs = true;
    }
  }
  if (!differs) {
    if (std::getc(file) != EOF)
      std::printf("file is longer\n");
    else
      std::printf("identical  \n");
  }
  return true;
}

// The file being extracted, so that an entry that cannot be restored leaves no
// partial file behind.
std::FILE* pendingOutput = nullptr;
std::string pendingOutputName;

// A text entry that cannot be restored (its dictionary is missing, or its stream
// is damaged) ends the run: the partial output is removed first.
void textEntryFailed(const char* message) {
  if (pendingOutput) {
    std::fclose(pendingOutput);
    std::remove(pendingOutputName.c_str());
    pendingOutput = nullptr;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message);
  endProcess(1);
}

bool writeEntry(Filter& filter, std::FILE* out, const std::string& name, int32_t size) {
  pendingOutput = out;
  pendingOutputName = name;
  bool complete = true;
  for (int32_t i = 0; i < size; ++i) {
    progressCounter(i);
    int c = filter.decode();
    // Only filler follows a cut: the file keeps what was decoded before it and
    // is reported as truncated, never as extracted.
    if (streamCutShort(filter)) {
      complete = false;
      break;
    }
    if (std::putc(c & 255, out) == EOF) failWithSystemError(name.c_str(), errno);
  }
  pendingOutput = nullptr;
  if (std::fclose(out) != 0) failWithSystemError(name.c_str(), errno);
  if (complete)
    std::printf("extracted  \n");
  else
    reportCutShort();
  return complete;
}

// Returns false when the archive turned out to be cut short inside this entry.
bool extractEntry(Run& run, const HeaderEntry& entry) {
  bool unsafe;
  std::string target = extractionName(entry.name, unsafe);
  bool skip = false;
  std::FILE* existing = nullptr;
  int openError = 0;
  if (unsafe) {
    reportError("%s: name has a \"..\" component; not extracted\n", entry.name.c_str());
    skip = true;
  } else {
    if (target.size() != entry.name.size() && !run.slashNoticePrinted) {
      reportError("vokra: leading '/' removed from stored names\n");
      run.slashNoticePrinted = true;
    }
    bool notRegular;
    existing = openRegularFile(target.c_str(), openError, notRegular);
    if (notRegular) {
      reportError("%s: not a regular file; not extracted\n", target.c_str());
      skip = true;
    }
  }

  codingState.filterType = 0;
  codingState.filterType = run.coder->codeByte(0);
  std::unique_ptr<Filter> filter = makeFilter(nullptr, run.coder);
  filter->entryLength = entry.size;

  if (skip) return discardEntry(*filter, entry.size);
  if (existing) {
    bool complete = compareEntry(*filter, existing, entry.size);
    std::fclose(existing);
    return complete;
  }
  if (std::FILE* out = createNewFile(target.c_str()))
    return writeEntry(*filter, out, target, entry.size);
  reportSystemError(target.c_str(), errno);
  return discardEntry(*filter, entry.size);
}

[[noreturn]] void endRun(Run& run, off_t streamCursor, int32_t sizeTotal, bool namesGiven,
                         bool walkedAllEntries) {
  seekTo(run, streamCursor);
  run.coder->flush();
  if (run.mode == RunMode::Create) {
    if (std::fflush(run.archive) != 0) failWithSystemError(run.archiveName, errno);
    checkArchiveWrites(run);
  }
  if (run.mode == RunMode::ExtractCompare) {
    // A read error would otherwise pass as the end of the archive.
    if (std::ferror(run.archive)) failWithSystemError(run.archiveName, errno ? errno : EIO);
    if (namesGiven) std::printf("No more files to extract\n");
  }

  if (fseeko(run.archive, 0, SEEK_END) != 0) failWithSystemError(run.archiveName, errno);
  int64_t archiveSize = int64_t(positionOf(run));
  if (run.mode == RunMode::Create)
    std::printf("%d -> %" PRId64, sizeTotal, archiveSize);
  else
    std::printf("%" PRId64 " -> %d", archiveSize, sizeTotal);
  int64_t elapsed = monotonicMillis() - startMillis();
  if (archiveSize > 0 && sizeTotal > 0 && elapsed > 0)
    std::printf(" (%1.4f bpc) in %1.2f sec (%1.3f KB/sec)", double(archiveSize) * 8 / sizeTotal,
                double(elapsed) / 1000, sizeTotal * 0.001 * 1000 / double(elapsed));
  std::printf("\n");

  if (std::fclose(run.archive) != 0 && run.mode == RunMode::Create)
    failWithSystemError(run.archiveName, errno);
  // A stream cut short is found only after every entry was decoded, so the files
  // extracted before stay; the ones at the end hold wrong data.
  if (run.mode == RunMode::ExtractCompare && walkedAllEntries) {
    if (run.coder->bytesPastEnd() > ArithmeticCoder::kCompleteStreamOverread)
      fail("Archive %s is truncated: its coded stream ends early, so the data decoded last "
           "is wrong\n",
           run.archiveName);
    if (!run.coder->decodedStreamIsComplete())
      fail("Archive %s is truncated or damaged: its coded stream does not end where its last "
           "entry does\n",
           run.archiveName);
  }
  endProcess(0);
}

}  // namespace

void walkArchive(const char* archiveName, std::FILE* archive, RunMode mode, bool namesGiven) {
  Run run{archiveName, archive, mode, nullptr};
  if (mode == RunMode::ExtractCompare) setTextFailureHandler(textEntryFailed);

  const char* firstLine = readLine(archive);
  if (!firstLine || !hasMagic(firstLine)) fail("%s: not a vokra file\n", archiveName);
  int level = levelOfFirstLine(firstLine);
  if (level < 0)
    fail("%s: the archive header names no memory level 0 to 9 (damaged archive)\n", archiveName);
  codingState.modelMemory = modelMemoryForLevel(level);
  historyBuffer.create(codingState.modelMemory);
  off_t headerCursor = positionOf(run);

  if (mode == RunMode::ExtractCompare) {
    int c;
    while ((c = std::getc(archive)) != kHeaderTerminator)
      if (c == EOF) fail("Archive %s is incomplete\n", archiveName);
  } else if (fseeko(archive, 0, SEEK_END) != 0) {
    failWithSystemError(archiveName, errno);
  }

  ArithmeticCoder coder(mode == RunMode::Create ? ArithmeticCoder::Compress
                                                : ArithmeticCoder::Decompress,
                        archive);
  run.coder = &coder;
  off_t streamCursor = positionOf(run);

  int32_t sizeTotal = 0;
  bool walkedAllEntries = false;
  for (;;) {
    seekTo(run, headerCursor);
    const char* line = readLine(archive);
    if (!line) {
      walkedAllEntries = true;
      break;
    }
    HeaderEntry entry = parseEntryLine(line);
    sizeTotal = int32_t(uint32_t(sizeTotal) + uint32_t(entry.size));
    headerCursor = positionOf(run);
    seekTo(run, streamCursor);

    std::printf("%d\t%s: ", entry.size, entry.name.c_str());
    if (entry.size < 0 || sizeTotal < 0) break;
    bool complete = true;
    if (mode == RunMode::Create)
      compressEntry(run, entry, streamCursor);
    else
      complete = extractEntry(run, entry);
    streamCursor = positionOf(run);
    if (!complete) {
      // Cut short: the end of the run reports the truncated archive.
      walkedAllEntries = true;
      break;
    }
  }
  endRun(run, streamCursor, sizeTotal, namesGiven, walkedAllEntries);
}

}  // namespace vokra
