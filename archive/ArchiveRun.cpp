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
#include "archive/MetadataCapture.h"
#include "archive/EntryRestore.h"
#include "archive/RecordCoding.h"
#include "archive/RunState.h"
#include "archive/Trailer.h"
#include "platform/FileAccess.h"
#include "platform/FileWindow.h"
#include "platform/OutputFile.h"
#include "platform/Platform.h"
#include "transforms/text/ZelFilter.h"
#include "platform/StoredName.h"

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

// The run's reporter as the session sees it: the session's own texts (the
// sizes of a JPEG, ...) are dropped while an entry the names after the
// archive leave out is decoded.
class SessionReporter : public Reporter {
 public:
  explicit SessionReporter(Reporter& to) : to_(to) {}
  void text(std::string_view s) override {
    if (muted || s.empty()) return;
    to_.text(s);
    lineOpen = s.back() != '\n';
  }
  void notice(std::string_view s) override { to_.notice(s); }
  void progress(int64_t done) override { to_.progress(done); }
  void entryStarted(const std::string& name, int64_t size) override {
    to_.entryStarted(name, size);
  }
  bool muted = false;
  bool lineOpen = false;  // an entry's line has begun and not ended

 private:
  Reporter& to_;
};

std::string streamDamageText(const WalkState& run) {
  return formatText("Archive %s is damaged: its coded stream does not match its checksum\n",
                    run.archiveName);
}

void seekTo(const WalkState& run, off_t position) {
  if (fseeko(run.archive, position, SEEK_SET) != 0) failWithSystemError(run.archiveName, errno);
}

off_t positionOf(const WalkState& run) {
  off_t p = ftello(run.archive);
  if (p < 0) failWithSystemError(run.archiveName, errno);
  return p;
}

void checkArchiveWrites(WalkState& run) {
  if (run.streamSink) run.streamSink->flush();
  if (std::ferror(run.archive)) failWithSystemError(run.archiveName, errno ? errno : EIO);
}

// The entry's bytes for coding: its file opened again and checked against its
// measured identity, or (without inputs) its name opened now.  A file that can
// no longer be opened, or is not the one measured, has changed.
struct EntryInput {
  std::FILE* file = nullptr;  // the file itself, for its metadata
  std::optional<FileWindowSource> bytes;  // exactly the entry's bytes (zeros for missing ones)
  bool changed = false;
  ~EntryInput() {
    if (file) std::fclose(file);
  }
};

const CodingInput* measuredInputOf(const WalkState& run) {
  const std::vector<CodingInput>* inputs = run.settings.inputs;
  return inputs && run.entryIndex < inputs->size() ? &(*inputs)[run.entryIndex] : nullptr;
}

void openEntryInput(WalkState& run, const HeaderEntry& entry, EntryInput& in) {
  const CodingInput* measured = measuredInputOf(run);
  const std::string path = measured ? measured->path : run.settings.directory + entry.name;
  int error;
  bool notRegular;
  in.file = openRegularFile(path.c_str(), error, notRegular);
  if (!in.file && !measured) {
    if (notRegular) fail("%s: not a regular file\n", shownName(entry.name).c_str());
    failWithSystemError(entry.name, error);
  }
  int fd = -1;
  if (in.file) {
    InputIdentity now;
    in.changed = measured && (!identityOf(fileno(in.file), now) || !(now == measured->identity));
    fd = fcntl(fileno(in.file), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) failWithSystemError(entry.name, errno);
  } else {
    run.reporter.notice(notRegular ? shownName(entry.name) + ": not a regular file\n"
                                   : systemErrorText(entry.name, error));
    in.changed = true;
  }
  in.bytes.emplace(fd, measured ? measured->offset : 0, entry.size, entry.name, true, true);
}

void compressEntry(WalkState& run, const HeaderEntry& entry, off_t streamCursor) {
  EntryInput input;
  openEntryInput(run, entry, input);
  Codec& codec = *run.codec;
  const FilterType type = classifyFile(entry.name.c_str(), &*input.bytes, entry.size, codec.text());
  input.bytes->rewind();
  TrailerEntry checked;
  checked.checksum = compressRecord(codec, type, *input.bytes, entry.size, entry.name,
                                    run.settings.tryTransforms, run.settings.scratchBound);
  if (run.settings.storeMetadata && input.file && readMetadata(input.file, checked))
    checked.extended = captureMetadata(fileno(input.file), entry.name, run.reporter);
  run.written.entries.push_back(checked);
  // Written to while it was read, or not the file that was measured.
  const CodingInput* measured = measuredInputOf(run);
  InputIdentity after;
  if (measured && input.file &&
      (!identityOf(fileno(input.file), after) || !(after == measured->identity)))
    input.changed = true;
  if (input.bytes->padded() > 0) input.changed = true;
  checkArchiveWrites(run);
  run.reporter.textf(" -> %4" PRId64 "   \n", int64_t(positionOf(run) - streamCursor));
  if (input.changed) {
    run.result.changed.push_back(uint32_t(run.entryIndex));
    if (run.settings.reportChanges)
      run.reporter.noticef("%s: file changed as we read it\n", shownName(entry.name).c_str());
  }
}

void endRun(WalkState& run, off_t streamCursor, int32_t sizeTotal, bool walkedAllEntries,
            int64_t startMillis) {
  seekTo(run, streamCursor);
  run.codec->flush();
  if (run.mode == RunMode::Create) {
    run.streamSink->flush();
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
    const bool outOfStep = coder.bytesPastEnd() > ArithmeticCoder::kCompleteStreamOverread ||
                           !coder.decodedStreamIsComplete();
    // An archive whose trailer holds is whole: what went wrong is damage.
    if (outOfStep && run.streamDamaged) failAsTold(run, streamDamageText(run));
    if (outOfStep && run.found.state == TrailerState::Valid)
      fail("Archive %s is damaged: its coded stream does not decode to its entries\n",
           run.archiveName);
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
  if (run.streamDamaged) failAsTold(run, streamDamageText(run));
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
      fail("Archive %s is damaged: %s\n", run.archiveName, run.found.problem.c_str());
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
  // Told once, here: the entries that then fail their checksums say only
  // "damaged" on their own lines.
  if (run.streamDamaged) run.reporter.notice(streamDamageText(run));
  return run.found.start - int64_t(streamStart);
}

// Every name of the header and every item is matched with the names that
// select entries before anything is decoded, so that a name that selects
// nothing is told at once.
void matchSelection(WalkState& run, off_t headerCursor) {
  seekTo(run, headerCursor);
  while (const char* line = readLine(run.archive)) isSelected(run, parseEntryLine(line).name);
  if (run.found.state == TrailerState::Valid)
    for (const TrailerItem& item : run.found.trailer.items) isSelected(run, item.name);
  reportUnmatchedSelection(run);
}

void walkEntries(WalkState& run, SessionReporter& session, int64_t startMillis,
                 int64_t memoryLimit) {
  int level = readLevelLine(run.archive, run.archiveName);
  if (memoryLimit > 0 && memoryForLevel(level) > memoryLimit)
    throw Failure{
        Status::OutOfMemory,
        formatText("%s: level %d needs about %" PRId64 " MB of memory, more than the "
                   "limit of %" PRId64 " MB; a higher limit can be set with --memory\n",
                   run.archiveName, level, memoryForLevel(level) >> 20, memoryLimit >> 20)};
  run.codec.emplace(level, &session, memoryLimit);
  MemoryAccount::Binding booking(run.codec->memory());
  off_t headerCursor = positionOf(run);
  seekStreamStart(run);
  off_t streamCursor = positionOf(run);
  run.streamStart = int64_t(streamCursor);
  const int64_t streamLength = checkHeaderAndTrailer(run, streamCursor);
  if (run.mode == RunMode::ExtractCompare && !run.settings.selection.empty())
    matchSelection(run, headerCursor);
  seekTo(run, streamCursor);
  // The coded stream is read and written in blocks at its own place, while the
  // walk moves the archive to the header and back; blocks of a page, so that
  // an archive being written grows steadily.
  constexpr size_t kStreamBlock = 4096;
  std::optional<FileStreamSink> sink;
  std::optional<FileStreamSource> source;
  if (run.mode == RunMode::Create) {
    sink.emplace(run.archive, int64_t(streamCursor), run.archiveName, kStreamBlock);
    run.streamSink = &*sink;
    run.codec->startEncoding(*sink);
  } else {
    source.emplace(run.archive, int64_t(streamCursor), run.archiveName, kStreamBlock);
    run.codec->startDecoding(*source, streamLength);
  }
  // Where the archive stands now (only what is written goes through it: the
  // decoder's source reads the stream at its own place).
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
      session.textf("%d\t%s: ", entry.size, shownName(entry.name).c_str());
    }
    if (entry.size < 0 || sizeTotal < 0) break;
    bool complete = true;
    if (run.mode == RunMode::Create) {
      compressEntry(run, entry, streamCursor);
    } else if (!shown) {
      session.muted = true;
      SilentReporter silent;
      std::unique_ptr<Filter> filter =
          startRecord(*run.codec, entry.size, &silent, run.settings.scratchBound);
      complete = discardEntry(run, entry, *filter, "");
      session.muted = false;
    } else if (!run.streamDamaged) {
      complete = extractEntry(run, entry);
    } else if (std::optional<Failure> failure =
                   failureOf([&] { complete = extractEntry(run, entry); })) {
      // From a stream told to be damaged, a text entry that cannot be restored
      // is one more damaged entry (its line told why), and its record was
      // taken whole from the coder: the walk goes on.
      if (failure->message.rfind(kTextRestoreFailure, 0) != 0) throw *failure;
      ++run.result.damaged;
      if (session.lineOpen) reportDamaged(session);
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
  SessionReporter session(*settings.reporter);
  WalkState run{archiveName, archive, mode, *settings.reporter, settings, result, std::nullopt};
  run.selectionUsed.assign(settings.selection.size(), false);
  if (std::optional<Failure> failure = failureOf(
          [&] { walkEntries(run, session, settings.startMillis, settings.memoryLimit); })) {
    result.status = failure->status;
    result.message = failure->message;
  }
  result.peakMemory = run.codec ? run.codec->memory().peak() : baseRunMemory();
  if (run.archive) std::fclose(run.archive);
  return result;
}

}  // namespace vokra
