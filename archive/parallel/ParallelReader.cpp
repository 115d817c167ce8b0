// The parallel archive's reader: the index, the decoding of segments on worker
// threads into their entries' destinations, and the entries' ends in order.
#include "archive/parallel/ParallelReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/format/ContainerIndex.h"
#include "archive/restore/EntryRestore.h"
#include "archive/restore/ReadState.h"
#include "archive/parallel/SegmentDecoder.h"
#include "archive/parallel/SegmentWork.h"
#include "archive/stream/StreamReader.h"
#include "platform/ByteSink.h"
#include "platform/SparseWriter.h"
#include "platform/OrderedWork.h"
#include "platform/Platform.h"

namespace vokra {

namespace {

struct SegmentJob;

// Where the bytes of one part go: written into its entry's file at the part's
// offset, compared with the file there, spooled with the segment, or nowhere.
// A part never takes more than its length: a segment whose entries are longer
// does not match the index.
class PartSink : public EntrySink {
 public:
  PartSink(SegmentJob& job, uint64_t offset, uint64_t length)
      : job_(job), offset_(offset), length_(length) {}
  void take(const uint8_t* bytes, size_t n) final;
  // Its bytes go to the segment's spool.
  virtual bool spools() const { return false; }
  Difference difference;  // Compare: the first of this part's

 protected:
  // n bytes at `at`, the offset of the first within the entry.
  virtual void place(const uint8_t* bytes, size_t n, uint64_t at) = 0;
  SegmentJob& job_;

 private:
  uint64_t offset_, length_, taken_ = 0;
};

struct SegmentJob : EntrySinks {
  std::vector<std::unique_ptr<PartSink>> parts;
  std::vector<uint8_t> spool;      // the spooled parts' bytes of this segment
  std::optional<Failure> failure;  // the run cannot go on (a write failed)
  std::string problem;             // the segment is damaged: how
  std::vector<Notice> notices;
  std::string name;  // for messages
  DroppingSink beyondParts;
  EntrySink& sinkFor(size_t entry) override {
    if (entry < parts.size()) return *parts[entry];
    return beyondParts;  // the header lists more entries than the index: told after the walk
  }
  [[noreturn]] void mismatch() {
    problem = "its contents do not match the index";
    throw Failure{Status::Corrupt, problem};
  }
  // A failure that ends the run, kept for the calling thread.
  [[noreturn]] void failWith(const std::string& name, int error) {
    if (!failure) failure = Failure{systemErrorStatus(error), systemErrorText(name, error)};
    throw *failure;
  }
};

void PartSink::take(const uint8_t* bytes, size_t n) {
  if (n > length_ - taken_) job_.mismatch();
  place(bytes, n, offset_ + taken_);
  taken_ += n;
}

class DroppedPart final : public PartSink {
 public:
  using PartSink::PartSink;
  void place(const uint8_t*, size_t, uint64_t) override {}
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

// Compares n decoded bytes with the file's bytes at `offset`; false when the
// file cannot be read.
bool compareAt(int fd, Difference& difference, const uint8_t* p, size_t n, uint64_t offset) {
  uint8_t buffer[65536];
  while (n > 0 && !difference.found) {
    const size_t want = std::min(n, sizeof buffer);
    ssize_t got = pread(fd, buffer, want, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    for (size_t i = 0; i < want; ++i) {
      const int fileByte = i < size_t(got) ? buffer[i] : -1;
      if (fileByte != p[i]) {
        difference = {true, offset + i, fileByte, p[i]};
        break;
      }
    }
    p += want;
    n -= want;
    offset += want;
  }
  return true;
}

// The file has its full size already: blocks of zeros stay holes.
class WrittenPart final : public PartSink {
 public:
  WrittenPart(SegmentJob& job, uint64_t offset, uint64_t length, int fd)
      : PartSink(job, offset, length), fd_(fd) {}
  void place(const uint8_t* bytes, size_t n, uint64_t at) override {
    if (!writeSkippingZeroBlocks(fd_, bytes, n, at)) job_.failWith(job_.name, errno);
  }

 private:
  int fd_;
};

class ComparedPart final : public PartSink {
 public:
  ComparedPart(SegmentJob& job, uint64_t offset, uint64_t length, const EntryDestination& d)
      : PartSink(job, offset, length), d_(d) {}
  void place(const uint8_t* bytes, size_t n, uint64_t at) override {
    if (!compareAt(d_.fd(), difference, bytes, n, at)) job_.failWith(d_.target(), errno);
  }

 private:
  const EntryDestination& d_;
};

class SpooledPart final : public PartSink {
 public:
  using PartSink::PartSink;
  bool spools() const override { return true; }
  void place(const uint8_t* bytes, size_t n, uint64_t) override {
    job_.spool.insert(job_.spool.end(), bytes, bytes + n);
  }
};

struct EntryJob {
  bool selected = false;
  bool damaged = false;
  std::unique_ptr<EntryDestination> destination;
  Difference difference;  // the first of its parts'
};

class ContainerRun {
 public:
  ContainerRun(const char* archiveName, ByteSource& archive, const RunSettings& settings,
               RunResult& result)
      : run_{archiveName, archive, *settings.reporter, settings, result, std::nullopt} {}

  void walk();
  std::vector<int64_t> peaks;

 private:
  void prepare(size_t segment);
  void decode(size_t segment, int worker);
  void finish(size_t segment);
  void startEntry(uint32_t entry);
  void restoreSpooled(uint32_t entry, SegmentJob& job, uint64_t at);
  void endEntry(uint32_t entry);

  ReadState run_;  // the archive, the settings, the reporter and the result
  ContainerIndex index_;
  ThreadPlan threads_;
  std::vector<size_t> needed_;  // the segments to decode, in order
  std::vector<SegmentJob> jobs_;
  std::vector<EntryJob> entries_;
  std::vector<WorkerReporter> reporters_;
  std::atomic<bool> cancelled_{false};
  uint64_t finished_ = 0, total_ = 0;
  bool sinkBroken_ = false;
  size_t openEntries_ = 0;  // destinations prepared and not yet finished
  static constexpr size_t kMostOpenEntries = 2048;
};

void ContainerRun::walk() {
  const int64_t dataStart = int64_t(run_.archive.position());
  FoundIndex found = findIndex(run_.archive, dataStart);
  if (found.state == IndexState::Absent)
    fail(Status::Truncated, "Archive %s is truncated or damaged: its index is missing\n",
         run_.archiveName);
  if (found.state == IndexState::Damaged)
    fail(Status::Corrupt, "Archive %s is damaged: %s\n", run_.archiveName, found.problem.c_str());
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
  // A segment's spooled bytes are at most the bytes of its parts.
  uint64_t largest = 0;
  for (size_t s : needed_) {
    uint64_t bytes = 0;
    for (const ContainerPart& part : index_.segments[s].parts) bytes += part.length;
    largest = std::max(largest, bytes);
  }
  threads_ = planThreads(run_.archiveName, index_.level, run_.settings.threads, needed_.size(),
                         run_.settings.parallelMemory, run_.reporter, windowBytesFor(largest));
  jobs_ = std::vector<SegmentJob>(needed_.size());
  reporters_ = std::vector<WorkerReporter>(size_t(threads_.threads));
  peaks.assign(size_t(threads_.threads), 0);
  for (WorkerReporter& r : reporters_) r.cancelled = &cancelled_;

  run_.reporter.entryStarted(run_.archiveName, int64_t(total_));
  OrderedWork work;
  work.count = needed_.size();
  work.threads = threads_.threads;
  work.window = size_t(threads_.threads) * kSegmentsPerThread;
  work.prepare = [this](size_t k) { prepare(k); };
  // Segments of many small files would otherwise keep thousands open.
  work.mayPrepare = [this] { return openEntries_ < kMostOpenEntries; };
  work.work = [this](size_t k, int worker) { decode(k, worker); };
  work.finish = [this](size_t k) { finish(k); };
  work.tick = [this] { reportParallelProgress(run_.reporter, finished_, reporters_, total_); };
  runOrderedWork(work, [this] { cancelled_ = true; });

  restoreItems(run_);
  reportUnmatchedSelection(run_);
  printParallelSummary(run_.reporter, false, run_.archive.size(), int64_t(total_),
                       run_.settings.startMillis, needed_.size(), threads_.threads);
  if (run_.result.damaged > 0)
    fail(Status::Corrupt, "Archive %s is damaged: %d %s in damaged segments\n", run_.archiveName,
         int(run_.result.damaged), run_.result.damaged == 1 ? "entry lies" : "entries lie");
}

void ContainerRun::startEntry(uint32_t entry) {
  EntryJob& e = entries_[entry];
  if (run_.settings.testOnly || run_.settings.output) return;
  run_.entryIndex = entry;
  const ContainerEntry& stored = index_.entries[entry];
  e.destination = destinationFor(run_, stored.name, int64_t(stored.size), run_.reporter);
  ++openEntries_;
  const EntryDestination& d = *e.destination;
  // The whole size at once: parts arrive in any order, and zeros need no write.
  if (d.kind() == EntryDestination::Write && ftruncate(d.fd(), off_t(stored.size)) != 0)
    failWithSystemError(d.target(), errno);
}

// An entry lying whole in one segment is spooled with the segment and
// restored when the segment is finished, one entry after the other, so that a
// segment of any number of entries holds no descriptor per entry; only an entry
// that spans segments is open from its first part to its last.
void ContainerRun::prepare(size_t k) {
  SegmentJob& job = jobs_[k];
  const ContainerSegment& segment = index_.segments[needed_[k]];
  job.name = segmentName(run_.archiveName, needed_[k]);
  const bool files = !run_.settings.testOnly && !run_.settings.output;
  for (const ContainerPart& part : segment.parts) {
    EntryJob& e = entries_[part.entry];
    const bool whole = part.offset == 0 && part.length == index_.entries[part.entry].size;
    if (e.selected && files && part.offset == 0 && !whole) startEntry(part.entry);
    const EntryDestination::Kind kind =
        e.destination ? e.destination->kind() : EntryDestination::Drop;
    std::unique_ptr<PartSink> sink;
    if (e.selected && (run_.settings.output || (files && whole))) {
      sink = std::make_unique<SpooledPart>(job, part.offset, part.length);
    } else if (kind == EntryDestination::Write) {
      sink = std::make_unique<WrittenPart>(job, part.offset, part.length, e.destination->fd());
    } else if (kind == EntryDestination::Compare) {
      sink = std::make_unique<ComparedPart>(job, part.offset, part.length, *e.destination);
    } else {
      sink = std::make_unique<DroppedPart>(job, part.offset, part.length);
    }
    job.parts.push_back(std::move(sink));
  }
}

void ContainerRun::restoreSpooled(uint32_t entry, SegmentJob& job, uint64_t at) {
  startEntry(entry);
  EntryJob& e = entries_[entry];
  EntryDestination& d = *e.destination;
  if (d.kind() != EntryDestination::Write && d.kind() != EntryDestination::Compare) return;
  const size_t size = size_t(index_.entries[entry].size);
  if (job.spool.size() < at || job.spool.size() - at < size)
    fail("%s is damaged: its contents do not match the index\n", job.name.c_str());
  const uint8_t* bytes = job.spool.data() + at;
  if (d.kind() == EntryDestination::Compare) {
    if (!compareAt(d.fd(), e.difference, bytes, size, 0)) failWithSystemError(d.target(), errno);
  } else if (!writeSkippingZeroBlocks(d.fd(), bytes, size, 0)) {
    failWithSystemError(d.target(), errno);
  }
}

void ContainerRun::decode(size_t k, int worker) {
  SegmentJob& job = jobs_[k];
  const size_t s = needed_[k];
  const ContainerSegment& segment = index_.segments[s];
  WorkerReporter& reporter = reporters_[size_t(worker)];
  reporter.startSegment();
  std::optional<Failure> failure = failureOf([&] {
    const std::unique_ptr<ByteSource> window =
        run_.archive.window(segment.offset, segment.length, run_.archiveName);
    if (!window) failWithSystemError(run_.archiveName, ESPIPE);
    RunSettings decoding;
    decoding.reporter = &reporter;
    decoding.memoryLimit = threads_.perSession;
    decoding.dictionaryDirectory = run_.settings.dictionaryDirectory;
    decoding.startMillis = monotonicMillis();
    decoding.testOnly = run_.settings.testOnly;
    if (!run_.settings.testOnly) decoding.parts = &job;
    const SegmentCheck check =
        decodeSegment(*window, index_, s, run_.archiveName, decoding, peaks[size_t(worker)]);
    if (!job.failure && job.problem.empty()) job.problem = check.problem;
  });
  if (failure && !job.failure) job.failure = failure;
  job.notices = reporter.takeNotices();
}

void ContainerRun::endEntry(uint32_t entry) {
  EntryJob& e = entries_[entry];
  const ContainerEntry& stored = index_.entries[entry];
  run_.entryIndex = entry;
  // The damaged segment was told; the entry's own line says "damaged".
  run_.reporter.entryShown(EntryHead{EntryHeadKind::File, stored.name, int64_t(stored.size)});
  const bool opened = e.destination != nullptr;
  if (!opened)
    e.destination = destinationFor(run_, stored.name, int64_t(stored.size), run_.reporter);
  if (e.damaged) {
    ++run_.result.damaged;
  } else if (e.difference.found) {
    e.destination->noteDifference(e.difference);
  }
  e.destination->finish(e.damaged ? EntryEnding::Damaged : EntryEnding::Whole);
  if (opened) --openEntries_;
  e.destination.reset();
}

void ContainerRun::finish(size_t k) {
  SegmentJob& job = jobs_[k];
  const size_t s = needed_[k];
  const ContainerSegment& segment = index_.segments[s];
  passOn(job.notices, run_.reporter);
  if (job.failure) throw *job.failure;
  const bool bad = !job.problem.empty();
  if (bad) {
    Notice damaged{NoticeCode::SegmentDamaged, {}, run_.archiveName, job.problem};
    damaged.segment = s;
    run_.reporter.notice(damaged);
  }
  if (run_.settings.output && !sinkBroken_) {
    if (bad) {
      // What follows would not join on: the sink gets nothing more.
      sinkBroken_ = true;
    } else {
      run_.settings.output->write(job.spool.data(), job.spool.size());
    }
  }
  uint64_t spooled = 0;  // where the next spooled part starts
  for (size_t i = 0; i < segment.parts.size(); ++i) {
    const ContainerPart& part = segment.parts[i];
    EntryJob& e = entries_[part.entry];
    if (!e.selected) continue;
    finished_ += part.length;
    if (bad || (run_.settings.output && sinkBroken_)) e.damaged = true;
    const PartSink& sink = *job.parts[i];
    if (sink.spools()) {
      if (!run_.settings.output && !e.damaged) restoreSpooled(part.entry, job, spooled);
      spooled += part.length;
    }
    if (sink.difference.found && !e.difference.found) e.difference = sink.difference;
    if (part.offset + part.length == index_.entries[part.entry].size) endEntry(part.entry);
  }
  std::vector<uint8_t>().swap(job.spool);
  job.parts.clear();
}

}  // namespace

RunResult readParallelArchive(const char* archiveName, ByteSource& archive,
                              const RunSettings& settings) {
  RunResult result;
  std::vector<int64_t> peaks;
  {
    ContainerRun run(archiveName, archive, settings, result);
    if (std::optional<Failure> failure = failureOf([&] { run.walk(); })) {
      takeFailure(result, *failure);
    }
    peaks = run.peaks;
  }
  result.peakMemory = peakOfSessions(peaks);
  return result;
}

}  // namespace vokra
