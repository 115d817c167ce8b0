// Reading a classic archive: its header and trailer, the decoding of every
// entry in order, and the console report.
#include "archive/classic/ClassicReader.h"

#include <sys/types.h>

#include <cerrno>
#include <optional>
#include <string>

#include "archive/format/ArchiveHeader.h"
#include "archive/stream/Session.h"
#include "archive/restore/EntryRestore.h"
#include "archive/restore/ReadState.h"
#include "archive/format/Trailer.h"
#include "platform/FileAccess.h"
#include "platform/Platform.h"
#include "transforms/text/ZelFilter.h"

namespace vokra {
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
  void notice(const Notice& n) override { to_.notice(n); }
  void entryShown(const EntryHead& head) override {
    if (muted) return;
    to_.entryShown(head);
    lineOpen = true;
  }
  void transformTried(const TransformEvent& event) override {
    if (muted) return;
    to_.transformTried(event);
    lineOpen =
        event.outcome == TransformOutcome::Applied || event.outcome == TransformOutcome::KeptPlain;
  }
  void entryDone(const EntryEvent& event) override {
    if (muted) return;
    to_.entryDone(event);
    lineOpen = false;
  }
  void progress(int64_t done) override { to_.progress(done); }
  void entryStarted(const std::string& name, int64_t size) override {
    to_.entryStarted(name, size);
  }
  bool muted = false;
  bool lineOpen = false;  // an entry's line has begun and not ended

 private:
  Reporter& to_;
};

Notice streamDamage(const ReadState& run) {
  return Notice{NoticeCode::StreamDamaged, {}, run.archiveName};
}

void endRun(ReadState& run, int32_t sizeTotal, bool walkedAllEntries, int64_t startMillis) {
  restoreItems(run);
  reportUnmatchedSelection(run);

  reportSummary(run.reporter, false, run.archive.size(), sizeTotal, startMillis);
  // A stream cut short is found only after every entry was decoded, so the files
  // extracted before stay; the ones at the end hold wrong data.
  if (walkedAllEntries) {
    const ArithmeticCoder& coder = run.session->coder();
    const bool outOfStep = coder.bytesPastEnd() > ArithmeticCoder::kCompleteStreamOverread ||
                           !coder.decodedStreamIsComplete();
    // An archive whose trailer holds is whole: what went wrong is damage.
    if (outOfStep && run.streamDamaged)
      failAsTold(run, Status::Corrupt, noticeText(streamDamage(run)));
    if (outOfStep && run.found.state == TrailerState::Valid)
      fail(Status::Corrupt,
           "Archive %s is damaged: its coded stream does not decode to its entries\n",
           run.archiveName);
    if (coder.bytesPastEnd() > ArithmeticCoder::kCompleteStreamOverread)
      fail(Status::Truncated,
          "Archive %s is truncated: its coded stream ends early, so the data decoded last "
          "is wrong\n",
          run.archiveName);
    if (!coder.decodedStreamIsComplete())
      fail(Status::Truncated,
          "Archive %s is truncated or damaged: its coded stream does not end where its last "
          "entry does\n",
          run.archiveName);
    if (run.found.state == TrailerState::Valid &&
        run.found.trailer.entries.size() != run.result.entries.size())
      fail(Status::Corrupt,
           "Archive %s is damaged: its trailer lists %zu entries and its header %zu\n",
           run.archiveName, run.found.trailer.entries.size(), run.result.entries.size());
  }
  if (run.streamDamaged) failAsTold(run, Status::Corrupt, noticeText(streamDamage(run)));
  if (run.result.damaged > 0)
    fail(Status::Corrupt, "Archive %s is damaged: %d %s failed %s checksum\n", run.archiveName,
         int(run.result.damaged), run.result.damaged == 1 ? "entry" : "entries",
         run.result.damaged == 1 ? "its" : "their");
}

// The header's checksum, checked against the archive's trailer, which is found
// first.  Returns the length of the coded stream the decoder may read.
int64_t checkHeaderAndTrailer(ReadState& run, int64_t streamStart) {
  uint64_t headerSum = 0;
  if (!checksumOfSource(run.archive, 0, streamStart, headerSum))
    failWithSystemError(run.archiveName, EIO);
  run.found = findTrailer(run.archive, int64_t(streamStart));
  switch (run.found.state) {
    case TrailerState::Absent:
      run.reporter.notice(Notice{NoticeCode::NoChecksums, {}, run.archiveName});
      return INT64_MAX;
    case TrailerState::Damaged:
      fail(Status::Corrupt, "Archive %s is damaged: %s\n", run.archiveName,
           run.found.problem.c_str());
    case TrailerState::Valid:
      break;
  }
  if (run.found.trailer.headerChecksum != headerSum)
    fail(Status::Corrupt, "Archive %s is damaged: its header does not match the header checksum\n",
         run.archiveName);
  // Entries are checked one by one as well; a stream that fails its checksum
  // fails the run even where every entry decodes to its checksum.
  uint64_t streamSum = 0;
  if (!checksumOfSource(run.archive, streamStart, run.found.start, streamSum))
    failWithSystemError(run.archiveName, EIO);
  run.streamDamaged = streamSum != run.found.trailer.streamChecksum;
  // Told once, here: the entries that then fail their checksums say only
  // "damaged" on their own lines.
  if (run.streamDamaged) run.reporter.notice(streamDamage(run));
  return run.found.start - int64_t(streamStart);
}

// Every name of the header and every item is matched with the names that
// select entries before anything is decoded, so that a name that selects
// nothing is told at once.
void matchSelection(ReadState& run, const std::vector<HeaderEntry>& entries) {
  for (const HeaderEntry& entry : entries) isSelected(run, entry.name);
  if (run.found.state == TrailerState::Valid)
    for (const TrailerItem& item : run.found.trailer.items) isSelected(run, item.name);
  reportUnmatchedSelection(run);
}

void walkEntries(ReadState& run, SessionReporter& session, int64_t startMillis,
                 int64_t memoryLimit) {
  int level = readLevelLine(run.archive, run.archiveName);
  if (memoryLimit > 0 && memoryForLevel(level) > memoryLimit)
    failMemoryLimit(run.archiveName, level, memoryForLevel(level), memoryLimit);
  run.session.emplace(level, &session, memoryLimit);
  MemoryAccount::Binding booking(run.session->memory());
  run.session->text().directoryOverride = run.settings.dictionaryDirectory;
  const std::vector<HeaderEntry> entries = readEntryLines(run.archive, run.archiveName);
  const int64_t streamStart = int64_t(run.archive.position());
  run.streamStart = streamStart;
  const int64_t streamLength = checkHeaderAndTrailer(run, streamStart);
  if (!run.settings.selection.empty()) matchSelection(run, entries);
  if (!run.archive.seek(uint64_t(streamStart))) failWithSystemError(run.archiveName, EIO);
  run.session->startDecoding(run.archive, streamLength);

  int32_t sizeTotal = 0;
  bool walkedAllEntries = true;
  for (const HeaderEntry& entry : entries) {
    sizeTotal = int32_t(uint32_t(sizeTotal) + uint32_t(entry.size));
    run.result.entries.push_back(entry);
    // An entry the names after the archive leave out is decoded silently.
    const bool shown = isSelected(run, entry.name);
    if (shown) {
      run.reporter.entryStarted(entry.name, entry.size);
      session.entryShown(EntryHead{EntryHeadKind::File, entry.name, entry.size});
    }
    if (entry.size < 0 || sizeTotal < 0) {
      walkedAllEntries = false;
      break;
    }
    bool complete = true;
    if (!shown) {
      session.muted = true;
      complete = extractEntry(run, entry, false);
      session.muted = false;
    } else if (!run.streamDamaged) {
      complete = extractEntry(run, entry, true);
    } else if (std::optional<Failure> failure =
                   failureOf([&] { complete = extractEntry(run, entry, true); })) {
      // From a stream told to be damaged, a text entry that cannot be restored
      // is one more damaged entry (its line told why), and its record was
      // taken whole from the coder: the walk goes on.
      if (!isTextRestoreStatus(failure->status)) throw *failure;
      ++run.result.damaged;
      if (session.lineOpen) reportDamaged(run, session);
    }
    ++run.entryIndex;
    if (!complete) {
      run.result.truncated = true;
      // Cut short: the end of the run reports the truncated archive.
      break;
    }
  }
  endRun(run, sizeTotal, walkedAllEntries, startMillis);
}

}  // namespace

RunResult readClassicArchive(const char* archiveName, ByteSource& archive,
                             const RunSettings& settings) {
  RunResult result;
  SessionReporter session(*settings.reporter);
  ReadState run{archiveName, archive, *settings.reporter, settings, result, std::nullopt};
  run.selectionUsed.assign(settings.selection.size(), false);
  if (std::optional<Failure> failure = failureOf(
          [&] { walkEntries(run, session, settings.startMillis, settings.memoryLimit); })) {
    takeFailure(result, *failure);
  }
  result.peakMemory = run.session ? run.session->memory().peak() : baseRunMemory();
  return result;
}

}  // namespace vokra
