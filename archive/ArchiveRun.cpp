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
#include "archive/EntryRestore.h"
#include "archive/RecordCoding.h"
#include "archive/RunState.h"
#include "archive/Trailer.h"
#include "platform/FileAccess.h"
#include "platform/OutputFile.h"
#include "platform/Platform.h"

namespace vokra {

int64_t memoryForLevel(int level) {
  // Measured: about 92 bytes per byte of model memory and 20 MB besides.
  return int64_t(96) * modelMemoryForLevel(level) + (int64_t(20) << 20);
}

void reportSummary(Reporter& reporter, bool created, int64_t archiveSize, int64_t total,
                   int64_t startMillis) {
  if (created)
    reporter.textf("%" PRId64 " -> %" PRId64, total, archiveSize);
  else
    reporter.textf("%" PRId64 " -> %" PRId64, archiveSize, total);
  const int64_t elapsed = monotonicMillis() - startMillis;
  if (archiveSize > 0 && total > 0 && elapsed > 0)
    reporter.textf(" (%1.4f bpc) in %1.2f sec (%1.3f KB/sec)",
                   double(archiveSize) * 8 / double(total), double(elapsed) / 1000,
                   double(total) * 0.001 * 1000 / double(elapsed));
}

int64_t baseRunMemory() { return kProbabilityTableBytes + (64 * 4 + 64); }

namespace {

void seekTo(const WalkState& run, off_t position) {
  if (fseeko(run.archive, position, SEEK_SET) != 0) failWithSystemError(run.archiveName, errno);
}

off_t positionOf(const WalkState& run) {
  off_t p = ftello(run.archive);
  if (p < 0) failWithSystemError(run.archiveName, errno);
  return p;
}

void checkArchiveWrites(WalkState& run) {
  ArithmeticCoder& coder = run.codec->coder();
  if (coder.writeFailed()) failWithSystemError(run.archiveName, coder.writeError());
  if (std::ferror(run.archive)) failWithSystemError(run.archiveName, errno ? errno : EIO);
}

// The entry's input: the file opened when it was measured (never looked up by
// name again), else opened now.
std::FILE* inputOf(WalkState& run, const HeaderEntry& entry) {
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

void compressEntry(WalkState& run, const HeaderEntry& entry, off_t streamCursor) {
  InputFile input{inputOf(run, entry)};
  Codec& codec = *run.codec;
  const FilterType type = classifyFile(entry.name.c_str(), input.file, codec.text());
  // A file shorter than its entry fails while it is coded, with its own message.
  TrailerEntry checked;
  checksumOfFile(input.file, entry.size, checked.checksum);
  if (run.settings.storeMetadata) readMetadata(input.file, checked);
  run.written.entries.push_back(checked);
  std::rewind(input.file);
  compressRecord(codec, type, input.file, entry.size, entry.name, run.settings.tryTransforms);
  checkArchiveWrites(run);
  run.reporter.textf(" -> %4" PRId64 "   \n", int64_t(positionOf(run) - streamCursor));
}

void endRun(WalkState& run, off_t streamCursor, int32_t sizeTotal, bool walkedAllEntries,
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
    restoreItems(run);
    reportUnmatchedSelection(run);
  }

  if (fseeko(run.archive, 0, SEEK_END) != 0) failWithSystemError(run.archiveName, errno);
  reportSummary(run.reporter, run.mode == RunMode::Create, int64_t(positionOf(run)), sizeTotal,
                startMillis);
  run.reporter.text("\n");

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

// Moves to the start of the coded stream: behind the header's terminator when
// reading, at the end of the file when creating.
void seekStreamStart(const WalkState& run) {
  if (run.mode == RunMode::ExtractCompare) {
    skipToStream(run.archive, run.archiveName);
  } else if (fseeko(run.archive, 0, SEEK_END) != 0) {
    failWithSystemError(run.archiveName, errno);
  }
}

// The header's checksum: kept for the trailer (create mode), or checked against
// the archive's trailer (extract mode), which is found first.  Returns the
// length of the coded stream the decoder may read.
int64_t checkHeaderAndTrailer(WalkState& run, off_t streamStart) {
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

void walkEntries(WalkState& run, int64_t startMillis, int64_t memoryLimit) {
  int level = readLevelLine(run.archive, run.archiveName);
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
  endRun(run, streamCursor, sizeTotal, walkedAllEntries, startMillis);
}

}  // namespace

RunResult walkArchive(const char* archiveName, std::FILE* archive, RunMode mode,
                      const RunSettings& settings) {
  RunResult result;
  WalkState run{archiveName, archive, mode, *settings.reporter, settings, result, std::nullopt};
  run.selectionUsed.assign(settings.selection.size(), false);
  if (std::optional<Failure> failure =
          failureOf([&] { walkEntries(run, settings.startMillis, settings.memoryLimit); })) {
    result.status = failure->status;
    result.message = failure->message;
  }
  result.peakMemory = run.codec ? run.codec->memory().peak() : baseRunMemory();
  if (run.archive) std::fclose(run.archive);
  return result;
}

}  // namespace vokra
