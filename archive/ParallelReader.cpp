// The parallel archive's reader: the index, the decoding of segments on worker
// threads into their entries' destinations, and the entries' ends in order.
#include "archive/ParallelReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/ContainerIndex.h"
#include "archive/EntryRestore.h"
#include "archive/RunState.h"
#include "archive/SegmentWork.h"
#include "platform/FileWindow.h"
#include "platform/OrderedWork.h"
#include "platform/Platform.h"
#include "platform/StoredName.h"

namespace vokra {

namespace {

// The first byte where an existing file differs from an entry.
struct Difference {
  // While this is false the other fields mean nothing. compareAt sets all four together and reads
  // no further, so `at` is the lowest differing byte of its part.
  bool found = false;
  // Counted from the start of the entry, not of the part.
  uint64_t at = 0;
  int fileByte = -1;  // -1: the file ends there
  int archiveByte = 0;
};

// Where the bytes of one part go.
struct PartTarget {
  // Discard is what parts keep when they need no destination: those of unselected entries and of
  // entries that are skipped.
  enum Kind { Discard, Write, Compare, Spool } kind = Discard;
  // Borrowed from the entry's destination, which stays open until endEntry; never closed through
  // the target.
  int fd = -1;          // Write, Compare: the entry's file
  uint64_t offset = 0;  // of the part within its entry
  uint64_t length = 0;
  Difference difference;  // Compare
};

// The state of one segment on its way through the run: prepare fills the targets and the spool,
// decode adds the outcome, and finish reads it all. A failure is thrown by finish and ends the
// run; a problem only marks this segment's selected entries as damaged, and the run goes on.
struct SegmentJob {
  std::vector<PartTarget> targets;
  std::FILE* spool = nullptr;      // the sink's bytes of this segment
  std::optional<Failure> failure;  // the run cannot go on (a write failed)
  std::string problem;             // the segment is damaged: how
  std::string notices;
  // Closes the spool of a segment that finish never got to, for example after another segment's
  // failure. A copied job would close the same stream twice.
  ~SegmentJob() {
    if (spool) std::fclose(spool);
  }
};

// One entry across all its segments. The destination is made at the part with offset 0 and dropped
// at the entry's last part; damage from one segment sticks until then.
struct EntryJob {
  bool selected = false;
  bool damaged = false;
  std::unique_ptr<EntryDestination> destination;
  Difference difference;  // the first of its parts'
};

bool allZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Writes n bytes at `offset` of a file that has its full length already,
// passing over every aligned block of zeros, which so stays a hole; the blocks
// that hold data are written in runs.
bool writeSkippingZeroBlocks(int fd, const uint8_t* p, size_t n, uint64_t offset) {
  constexpr size_t kBlock = 4096;
  auto blockEnd = [&](size_t i) { return std::min(n, i + kBlock - size_t((offset + i) % kBlock)); };
  size_t i = 0;
  while (i < n) {
    size_t end = blockEnd(i);
    if (allZero(p + i, end - i)) {
      i = end;
      continue;
    }
    while (end < n) {
      const size_t next = blockEnd(end);
      if (allZero(p + end, next - end)) break;
      end = next;
    }
    if (!writeAt(fd, p + i, end - i, int64_t(offset + i))) return false;
    i = end;
  }
  return true;
}

// Compares n decoded bytes with the file's bytes at `offset`.
bool compareAt(PartTarget& t, const uint8_t* p, size_t n, uint64_t offset) {
  // False means that reading failed; a difference is no failure and is left in the target. pread
  // does not move the descriptor's position, so threads comparing different parts of one file do
  // not disturb each other.
  uint8_t buffer[65536];
  // Once a difference is known, later calls for the same part return at once without reading.
  while (n > 0 && !t.difference.found) {
    const size_t want = std::min(n, sizeof buffer);
    ssize_t got = pread(t.fd, buffer, want, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    for (size_t i = 0; i < want; ++i) {
      // Bytes beyond what pread returned count as -1, which no archive byte equals. A file of 40
      // bytes against an entry of 100 equal so far thus differs at 40, with file=-1.
      const int fileByte = i < size_t(got) ? buffer[i] : -1;
      if (fileByte != p[i]) {
        t.difference = {true, offset + i, fileByte, p[i]};
        break;
      }
    }
    p += want;
    n -= want;
    offset += want;
  }
  return true;
}

// The sink a segment's decoder writes every entry's bytes to, one part after
// the other, which hands each part's bytes to its target.
WriteFunction scatterTo(SegmentJob& job, const std::string& archiveName) {
  size_t part = 0;
  uint64_t position = 0;
  return [&job, &archiveName, part, position](const uint8_t* p, size_t n) mutable {
    while (n > 0) {
      while (part < job.targets.size() && position == job.targets[part].length) {
        ++part;
        position = 0;
      }
      if (part == job.targets.size()) {
        job.problem = "its contents do not match the index";  // more bytes than its parts
        return false;
      }
      PartTarget& t = job.targets[part];
      const size_t take = size_t(std::min<uint64_t>(n, t.length - position));
      const uint64_t at = t.offset + position;
      bool ok = true;
      switch (t.kind) {
        case PartTarget::Write:
          // The file has its full size already: blocks of zeros stay holes.
          ok = writeSkippingZeroBlocks(t.fd, p, take, at);
          if (!ok && !job.failure)
            job.failure = Failure{Status::Error, systemErrorText(archiveName, errno)};
          break;
        case PartTarget::Compare:
          ok = compareAt(t, p, take, at);
          break;
        case PartTarget::Spool:
          ok = std::fwrite(p, 1, take, job.spool) == take;
          if (!ok && !job.failure)
            job.failure = Failure{Status::Error, systemErrorText("tmpfile", errno)};
          break;
        case PartTarget::Discard:
          break;
      }
      if (!ok) return false;
      position += take;
      p += take;
      n -= take;
    }
    return true;
  };
}

class ContainerRun {
 public:
  ContainerRun(const char* archiveName, std::FILE* archive, const RunSettings& settings,
               RunResult& result)
      : run_{archiveName, archive,     RunMode::ExtractCompare, *settings.reporter, settings,
             result,      std::nullopt} {}

  void walk();
  // One per worker, in bytes as walkArchive gives them; walkContainer reads them even when walk
  // has thrown.
  std::vector<int64_t> peaks;

 private:
  void prepare(size_t segment);
  void decode(size_t segment, int worker);
  void finish(size_t segment);
  void startEntry(uint32_t entry);
  void restoreSpooled(uint32_t entry, SegmentJob& job, uint64_t at);
  void endEntry(uint32_t entry);

  WalkState run_;  // the archive, the settings, the reporter and the result
  ContainerIndex index_;
  ThreadPlan threads_;
  // With needed_ = {2, 5}, k = 1 means jobs_[1] and segment 5 of the index.
  std::vector<size_t> needed_;  // the segments to decode, in order
  std::vector<SegmentJob> jobs_;
  std::vector<EntryJob> entries_;
  std::vector<WorkerReporter> reporters_;
  // Set by the callback given to runOrderedWork; each worker's reporter holds a pointer to it.
  std::atomic<bool> cancelled_{false};
  // Bytes of selected entries: those in finished segments, and the whole sizes together.
  uint64_t finished_ = 0, total_ = 0;
  // Set at the first damaged segment and never cleared, so the sink receives an unbroken beginning
  // of the data.
  bool sinkBroken_ = false;
  size_t openEntries_ = 0;  // destinations prepared and not yet finished
  // Asked before a segment is prepared, not while its entries are opened: 2047 open entries and a
  // segment that starts 100 more make 2147.
  static constexpr size_t kMostOpenEntries = 2048;
};

void ContainerRun::walk() {
  const int64_t dataStart = int64_t(ftello(run_.archive));
  FoundIndex found = findIndex(run_.archive, dataStart);
  if (found.state == IndexState::Absent)
    fail("Archive %s is truncated or damaged: its index is missing\n", run_.archiveName);
  if (found.state == IndexState::Damaged)
    fail("Archive %s is damaged: %s\n", run_.archiveName, found.problem.c_str());
  index_ = std::move(found.index);

  // The walk's state holds the entries' modes and times and the items, as a
  // single-stream archive's trailer does.
  run_.found.state = TrailerState::Valid;
  for (const ContainerEntry& e : index_.entries)
    run_.found.trailer.entries.push_back(trailerEntryOf(e));
  run_.found.trailer.items = index_.items;
  run_.selectionUsed.assign(run_.settings.selection.size(), false);

  entries_.resize(index_.entries.size());
  for (size_t i = 0; i < index_.entries.size(); ++i) {
    const ContainerEntry& e = index_.entries[i];
    entries_[i].selected = isSelected(run_, e.name);
    if (entries_[i].selected) total_ += e.size;
    run_.result.entries.push_back({int32_t(std::min<uint64_t>(e.size, INT32_MAX)), e.name});
  }
  // A name that selects nothing is told before anything is decoded.
  for (const TrailerItem& item : index_.items) isSelected(run_, item.name);
  reportUnmatchedSelection(run_);
  for (size_t s = 0; s < index_.segments.size(); ++s) {
    bool any = false;
    for (const ContainerPart& part : index_.segments[s].parts)
      any = any || entries_[part.entry].selected;
    if (any) needed_.push_back(s);
  }
  threads_ = planThreads(run_.archiveName, index_.level, run_.settings.threads, needed_.size(),
                         run_.settings.parallelMemory, run_.reporter);
  jobs_.resize(needed_.size());
  reporters_ = std::vector<WorkerReporter>(size_t(threads_.threads));
  peaks.assign(size_t(threads_.threads), 0);
  for (WorkerReporter& r : reporters_) r.cancelled = &cancelled_;

  run_.reporter.entryStarted(run_.archiveName, int64_t(total_));
  OrderedWork work;
  work.count = needed_.size();
  work.threads = threads_.threads;
  work.window = size_t(threads_.threads) * 2;
  work.prepare = [this](size_t k) { prepare(k); };
  // Segments of many small files would otherwise keep thousands open.
  work.mayPrepare = [this] { return openEntries_ < kMostOpenEntries; };
  work.work = [this](size_t k, int worker) { decode(k, worker); };
  work.finish = [this](size_t k) { finish(k); };
  work.tick = [this] { reportParallelProgress(run_.reporter, finished_, reporters_, total_); };
  runOrderedWork(work, [this] { cancelled_ = true; });

  restoreItems(run_);
  reportUnmatchedSelection(run_);
  if (fseeko(run_.archive, 0, SEEK_END) != 0) failWithSystemError(run_.archiveName, errno);
  printParallelSummary(run_.reporter, false, int64_t(ftello(run_.archive)), int64_t(total_),
                       run_.settings.startMillis, needed_.size(), threads_.threads);
  if (run_.result.damaged > 0)
    fail("Archive %s is damaged: %d %s in damaged segments\n", run_.archiveName,
         int(run_.result.damaged), run_.result.damaged == 1 ? "entry lies" : "entries lie");
}

void ContainerRun::startEntry(uint32_t entry) {
  EntryJob& e = entries_[entry];
  // Without a destination prepare chooses Spool when there is a sink and Discard otherwise.
  if (run_.settings.testOnly || run_.settings.sink) return;
  run_.entryIndex = entry;
  e.destination = std::make_unique<EntryDestination>();
  // Counted for each kind of destination, a skipped one too; endEntry takes it back.
  ++openEntries_;
  EntryDestination& d = *e.destination;
  resolveDestination(run_, index_.entries[entry].name, d);
  // The whole size at once: parts arrive in any order, and zeros need no write.
  if (d.kind == EntryDestination::Write &&
      ftruncate(fileno(d.out.file()), off_t(index_.entries[entry].size)) != 0)
    failWithSystemError(d.target, errno);
}

// An entry lying whole in one segment is spooled with the segment and
// restored when the segment is finished, one entry after the other, so that a
// segment of any number of entries holds no descriptor per entry; only an entry
// that spans segments is open from its first part to its last.
void ContainerRun::prepare(size_t k) {
  SegmentJob& job = jobs_[k];
  const ContainerSegment& segment = index_.segments[needed_[k]];
  const bool files = !run_.settings.testOnly && !run_.settings.sink;
  bool spooled = false;
  for (const ContainerPart& part : segment.parts) {
    EntryJob& e = entries_[part.entry];
    const bool whole = part.offset == 0 && part.length == index_.entries[part.entry].size;
    if (e.selected && files && part.offset == 0 && !whole) startEntry(part.entry);
    PartTarget t;
    t.offset = part.offset;
    t.length = part.length;
    if (e.selected && (run_.settings.sink || (files && whole))) {
      t.kind = PartTarget::Spool;
      spooled = true;
    } else if (e.destination && e.destination->kind == EntryDestination::Write) {
      t.kind = PartTarget::Write;
      t.fd = fileno(e.destination->out.file());
    } else if (e.destination && e.destination->kind == EntryDestination::Compare) {
      t.kind = PartTarget::Compare;
      t.fd = fileno(e.destination->existing.file);
    }
    job.targets.push_back(t);
  }
  if (spooled) {
    job.spool = createTemporaryFile();
    if (!job.spool) failWithSystemError("tmpfile", errno);
  }
}

void ContainerRun::restoreSpooled(uint32_t entry, SegmentJob& job, uint64_t at) {
  startEntry(entry);
  EntryJob& e = entries_[entry];
  EntryDestination& d = *e.destination;
  if (d.kind == EntryDestination::Skip) return;
  PartTarget t;
  t.fd = d.kind == EntryDestination::Write ? fileno(d.out.file()) : fileno(d.existing.file);
  uint8_t buffer[65536];
  const uint64_t size = index_.entries[entry].size;
  for (uint64_t done = 0; done < size;) {
    const size_t n = size_t(std::min<uint64_t>(sizeof buffer, size - done));
    if (!readAt(fileno(job.spool), buffer, n, int64_t(at + done)))
      failWithSystemError("tmpfile", errno ? errno : EIO);
    if (d.kind == EntryDestination::Compare) {
      if (!compareAt(t, buffer, n, done)) failWithSystemError(d.target, errno);
    } else if (!writeSkippingZeroBlocks(t.fd, buffer, n, done)) {
      failWithSystemError(d.target, errno);
    }
    done += n;
  }
  e.difference = t.difference;
}

void ContainerRun::decode(size_t k, int worker) {
  SegmentJob& job = jobs_[k];
  const size_t s = needed_[k];
  const ContainerSegment& segment = index_.segments[s];
  WorkerReporter& reporter = reporters_[size_t(worker)];
  reporter.startSegment();
  const std::string name = segmentName(run_.archiveName, s);
  std::optional<Failure> failure = failureOf([&] {
    std::FILE* window =
        openFileWindow(fileno(run_.archive), int64_t(segment.offset), int64_t(segment.length));
    if (!window) failWithSystemError(run_.archiveName, errno);
    uint64_t sum = 0;
    const bool read = checksumOfFile(window, 0, int64_t(segment.length), sum);
    if (!read || sum != segment.checksum) {
      std::fclose(window);
      if (!read) failWithSystemError(run_.archiveName, errno ? errno : EIO);
      job.problem = "its bytes do not match their checksum";
      return;
    }
    std::rewind(window);
    RunSettings decoding;
    decoding.reporter = &reporter;
    decoding.memoryLimit = threads_.perSession;
    decoding.dictionaryDirectory = run_.settings.dictionaryDirectory;
    decoding.startMillis = monotonicMillis();
    decoding.testOnly = run_.settings.testOnly;
    std::FILE* sink = nullptr;
    if (!run_.settings.testOnly) {
      sink = openWriteFunction(scatterTo(job, name));
      if (!sink) {
        std::fclose(window);
        failWithSystemError("tmpfile", errno);
      }
      decoding.sink = sink;
    }
    RunResult r = walkArchive(name.c_str(), window, RunMode::ExtractCompare, decoding);
    if (sink && std::fclose(sink) != 0 && !job.failure)
      job.failure = Failure{Status::Error, systemErrorText(name, errno)};
    peaks[size_t(worker)] = std::max(peaks[size_t(worker)], r.peakMemory);
    if (job.failure || !job.problem.empty()) return;
    // Memory or a cancellation ends the run.  Any other failure of the
    // segment's decoder (its bytes are the ones written, but they do not
    // decode to their checksums, or a text entry's dictionary is missing)
    // costs the entries of this segment only.
    if (r.status == Status::OutOfMemory || r.status == Status::Cancelled)
      throw Failure{r.status, r.message};
    if (r.status != Status::Ok) {
      std::string message = r.message;
      while (!message.empty() && message.back() == '\n') message.pop_back();
      job.problem = r.damaged > 0 ? "its contents do not match their checksums"
                                  : "it does not decode (" + message + ")";
      return;
    }
    bool matches = !r.truncated && r.damaged == 0 && r.entries.size() == segment.parts.size();
    for (size_t i = 0; matches && i < r.entries.size(); ++i)
      matches = uint32_t(r.entries[i].size) == segment.parts[i].length &&
                r.entries[i].name == index_.entries[segment.parts[i].entry].name;
    if (!matches) job.problem = "its contents do not match the index";
  });
  if (failure && !job.failure) job.failure = failure;
  job.notices = reporter.takeNotices();
}

void ContainerRun::endEntry(uint32_t entry) {
  EntryJob& e = entries_[entry];
  const ContainerEntry& stored = index_.entries[entry];
  run_.entryIndex = entry;
  // The damaged segment was told; the entry's own line says "damaged".
  run_.reporter.textf("%" PRIu64 "\t%s: ", stored.size, shownName(stored.name).c_str());
  if (e.damaged) {
    ++run_.result.damaged;
    if (e.destination && e.destination->kind == EntryDestination::Write)
      e.destination->out.discard();
    reportDamaged(run_.reporter);
  } else if (run_.settings.testOnly) {
    run_.reporter.text("tested     \n");
  } else if (run_.settings.sink) {
    run_.reporter.text("written    \n");
  } else {
    EntryDestination& d = *e.destination;
    switch (d.kind) {
      case EntryDestination::Skip:
        run_.reporter.text("skipped    \n");
        break;
      case EntryDestination::Write:
        commitWritten(run_, d.out, d.target, run_.reporter);
        break;
      case EntryDestination::Compare: {
        struct stat st;
        if (e.difference.found) {
          run_.reporter.textf("differ at %" PRIu64 ": file=%d archive=%d\n", e.difference.at,
                              e.difference.fileByte, e.difference.archiveByte);
          ++run_.result.differing;
        } else if (fstat(fileno(d.existing.file), &st) == 0 && uint64_t(st.st_size) > stored.size) {
          run_.reporter.text("file is longer\n");
          ++run_.result.differing;
        } else {
          reportIdenticalBytes(run_, fileno(d.existing.file), run_.reporter);
        }
        break;
      }
    }
  }
  if (e.destination) --openEntries_;
  e.destination.reset();
}

void ContainerRun::finish(size_t k) {
  SegmentJob& job = jobs_[k];
  const size_t s = needed_[k];
  const ContainerSegment& segment = index_.segments[s];
  if (!job.notices.empty()) run_.reporter.notice(job.notices);
  if (job.failure) throw *job.failure;
  const bool bad = !job.problem.empty();
  if (bad) {
    std::string problem = job.problem;
    if (problem.back() != '\n') problem += '\n';
    run_.reporter.noticef("%s is damaged: %s", segmentName(run_.archiveName, s).c_str(),
                          problem.c_str());
  }
  if (job.spool && std::fflush(job.spool) != 0) failWithSystemError("tmpfile", errno);
  if (run_.settings.sink && !sinkBroken_) {
    if (bad) {
      // What follows would not join on: the sink gets nothing more.
      sinkBroken_ = true;
    } else {
      const off_t length = ftello(job.spool);
      if (length < 0) failWithSystemError("tmpfile", errno);
      copyFileStart(job.spool, uint64_t(length), run_.settings.sink, "standard output");
    }
  }
  uint64_t spooled = 0;  // where the next spooled part starts
  for (size_t i = 0; i < segment.parts.size(); ++i) {
    const ContainerPart& part = segment.parts[i];
    EntryJob& e = entries_[part.entry];
    if (!e.selected) continue;
    finished_ += part.length;
    if (bad || (run_.settings.sink && sinkBroken_)) e.damaged = true;
    const PartTarget& t = job.targets[i];
    if (t.kind == PartTarget::Spool) {
      if (!run_.settings.sink && !e.damaged) restoreSpooled(part.entry, job, spooled);
      spooled += part.length;
    }
    if (t.difference.found && !e.difference.found) e.difference = t.difference;
    if (part.offset + part.length == index_.entries[part.entry].size) endEntry(part.entry);
  }
  if (job.spool) {
    std::fclose(job.spool);
    job.spool = nullptr;
  }
  job.targets.clear();
}

}  // namespace

RunResult walkContainer(const char* archiveName, std::FILE* archive, const RunSettings& settings) {
  RunResult result;
  std::vector<int64_t> peaks;
  {
    // The run's block ends before the archive is closed; leaving it drops the destinations of
    // entries that were not finished.
    ContainerRun run(archiveName, archive, settings, result);
    if (std::optional<Failure> failure = failureOf([&] { run.walk(); })) {
      result.status = failure->status;
      result.message = failure->message;
    }
    peaks = run.peaks;
  }
  std::fclose(archive);
  result.peakMemory = peakOfSessions(peaks);
  return result;
}

RunResult readArchive(const char* archiveName, std::FILE* archive, const RunSettings& settings) {
  bool container = false;
  if (std::optional<Failure> failure =
          failureOf([&] { container = readContainerLine(archive, archiveName); })) {
    // The archive is closed on all three ways out: here, or by the function it is handed to below.
    std::fclose(archive);
    RunResult result;
    result.status = failure->status;
    result.message = failure->message;
    // No session has run, so only the base amount is reported.
    result.peakMemory = baseRunMemory();
    return result;
  }
  if (container) return walkContainer(archiveName, archive, settings);
  return walkArchive(archiveName, archive, RunMode::ExtractCompare, settings);
}

}  // namespace vokra
