// The parallel archive's writer: measuring, the coding of segments on worker
// threads and their assembly, in order, into the archive.
#include "archive/parallel/ParallelWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>

#include "archive/format/ArchiveHeader.h"
#include "archive/classic/ArchiveWriter.h"
#include "archive/classic/ClassicWriter.h"
#include "archive/restore/ReadState.h"
#include "archive/parallel/SegmentPlan.h"
#include "archive/parallel/SegmentWork.h"
#include "platform/ByteSink.h"
#include "platform/OrderedWork.h"
#include "platform/Platform.h"

namespace vokra {

ParallelWriter::ParallelWriter(const char* archiveName, char levelDigit, Reporter& reporter,
                               std::string directory)
    : name_(archiveName),
      levelDigit_(levelDigit),
      reporter_(reporter),
      directory_(std::move(directory)) {
  if (!output_.createNew(archiveName)) failWithSystemError(archiveName, errno);
}

ParallelWriter::~ParallelWriter() = default;

void ParallelWriter::identity(uint64_t& device, uint64_t& inode) const {
  output_.identity(device, inode);
}

void ParallelWriter::add(const std::string& path, const std::string& storedName) {
  const std::string& name = storedName.empty() ? path : storedName;
  MeasuredInput measured =
      measureEntry(directory_, path, name, links_, index_.items, reporter_, leftOut_);
  if (!measured.stored) return;
  // A part is never longer than the largest segment: its entry line is checked
  // with the longest size it can have.
  const int64_t lineSize = std::min<int64_t>(measured.size, int64_t(kLargestSegmentSize));
  if (!entryLineFitsOrReport(int32_t(lineSize), name, reporter_, leftOut_)) return;
  ContainerEntry entry;
  entry.name = name;
  entry.size = uint64_t(measured.size);
  entry.hasMetadata = true;
  entry.mode = measured.metadata.mode;
  entry.mtime = measured.metadata.mtime;
  entry.extended = captureMetadata(fileno(measured.file.get()), name, reporter_);
  index_.entries.push_back(std::move(entry));
  links_.remember(fileno(measured.file.get()), name);
  inputs_.push_back(std::move(measured.input));
}

namespace {

// One segment's coding: its archive in memory, or what went wrong.
struct SegmentJob {
  std::vector<uint8_t> coded;
  std::optional<Failure> failure;
  uint64_t checksum = 0;
  std::vector<Notice> notices;
  std::vector<uint32_t> changedEntries;  // entries whose file changed while a part was read
};

// Codes one segment into memory: a classic archive with an entry line per
// part, each part read through a window of its file; its checksum is that of
// the bytes as they are written.
void codeSegment(SegmentJob& job, const std::string& name, char levelDigit,
                 const std::vector<ContainerPart>& parts, const ContainerIndex& index,
                 const std::vector<CodingInput>& inputs, Reporter& reporter, int64_t memoryLimit,
                 const std::string& dictionaries, int64_t& peak) {
  // Each part is its file's bytes from the part's offset, opened only while
  // it is coded.
  std::vector<HeaderEntry> entries;
  std::vector<CodingInput> partInputs;
  for (const ContainerPart& part : parts) {
    entries.push_back({int32_t(part.length), index.entries[part.entry].name});
    partInputs.push_back(inputs[part.entry]);
    partInputs.back().offset = int64_t(part.offset);
  }
  MemorySink segment(name);
  RunSettings settings;
  settings.reporter = &reporter;
  settings.memoryLimit = memoryLimit;
  settings.dictionaryDirectory = dictionaries;
  settings.startMillis = monotonicMillis();
  settings.inputs = &partInputs;
  settings.reportChanges = false;  // told once per file, in order, by the caller
  settings.storeMetadata = false;  // the index keeps every entry's mode and time
  RunResult coding = writeClassicArchive(name.c_str(), segment, levelDigit, entries, settings);
  peak = std::max(peak, coding.peakMemory);
  if (coding.status != Status::Ok) throw Failure{coding.status, coding.message};
  segment.flush();
  for (uint32_t part : coding.changed) job.changedEntries.push_back(parts[part].entry);
  job.coded = segment.take();
  job.checksum = checksumOf(job.coded.data(), job.coded.size());
}

}  // namespace

RunResult ParallelWriter::finish(const RunSettings& settings) {
  RunResult result;
  std::vector<int64_t> peaks;
  std::optional<Failure> failure = failureOf([&] {
    std::vector<uint64_t> sizes;
    uint64_t total = 0;
    for (const ContainerEntry& e : index_.entries) {
      sizes.push_back(e.size);
      total += e.size;
    }
    const uint64_t segmentSize = settings.segmentSize ? settings.segmentSize : kDefaultSegmentSize;
    const std::vector<std::vector<ContainerPart>> plan = planSegments(sizes, segmentSize);
    const int level = levelDigit_ - '0';
    // A segment's coded bytes are about as many as its own, at most.
    uint64_t largest = 0;
    for (const std::vector<ContainerPart>& parts : plan) {
      uint64_t bytes = 0;
      for (const ContainerPart& part : parts) bytes += part.length;
      largest = std::max(largest, bytes);
    }
    const ThreadPlan threads = planThreads(name_, level, settings.threads, plan.size(),
                                           settings.parallelMemory, reporter_,
                                           windowBytesFor(largest));
    index_.level = uint8_t(level);
    index_.segmentSize = segmentSize;
    // The archive is written at its descriptor from its first byte.
    DescriptorSink out(fileno(output_.file()), name_);
    const std::string firstLine = containerLineText();
    out.write(firstLine.data(), firstLine.size());

    std::vector<SegmentJob> jobs(plan.size());
    std::vector<WorkerReporter> reporters(size_t(threads.threads));
    peaks.assign(size_t(threads.threads), 0);
    std::atomic<bool> cancelled{false};
    for (WorkerReporter& r : reporters) r.cancelled = &cancelled;

    auto code = [&](size_t i, int worker) {
      SegmentJob& job = jobs[i];
      WorkerReporter& reporter = reporters[size_t(worker)];
      reporter.startSegment();
      job.failure = failureOf([&] {
        codeSegment(job, segmentName(name_, i), levelDigit_, plan[i], index_, inputs_, reporter,
                    threads.perSession, settings.dictionaryDirectory, peaks[size_t(worker)]);
      });
      job.notices = reporter.takeNotices();
    };

    uint64_t finished = 0;
    std::vector<bool> toldChanged(index_.entries.size(), false);
    auto appendSegment = [&](size_t i) {
      SegmentJob& job = jobs[i];
      passOn(job.notices, reporter_);
      if (job.failure) throw *job.failure;
      const uint64_t offset = out.position();
      const uint64_t length = job.coded.size();
      out.write(job.coded.data(), job.coded.size());
      out.flush();  // the archive grows segment by segment
      std::vector<uint8_t>().swap(job.coded);
      index_.segments.push_back({offset, length, job.checksum, plan[i]});
      for (uint32_t entry : job.changedEntries)
        if (!toldChanged[entry]) {
          toldChanged[entry] = true;
          result.changed.push_back(entry);
          reporter_.notice(Notice{NoticeCode::FileChanged, index_.entries[entry].name});
        }
      for (const ContainerPart& part : plan[i]) {
        finished += part.length;
        const ContainerEntry& e = index_.entries[part.entry];
        if (part.offset + part.length == e.size)
          reporter_.entryDone(EntryEvent{e.name, int64_t(e.size), EntryStatus::Added});
      }
    };

    reporter_.entryStarted(name_, int64_t(total));
    OrderedWork work;
    work.count = plan.size();
    work.threads = threads.threads;
    work.window = size_t(threads.threads) * kSegmentsPerThread;
    work.work = code;
    work.finish = appendSegment;
    work.tick = [&] { reportParallelProgress(reporter_, finished, reporters, total); };
    runOrderedWork(work, [&] { cancelled = true; });

    const std::vector<uint8_t> index = encodeIndex(index_);
    out.write(index.data(), index.size());
    out.flush();
    const uint64_t archiveSize = out.position();
    if (!output_.commit()) failWithSystemError(name_, errno);
    printParallelSummary(reporter_, true, int64_t(archiveSize), int64_t(total),
                         settings.startMillis, plan.size(), threads.threads);
  });
  if (failure) takeFailure(result, *failure);
  // Each session counts the shared tables; they are there once.
  result.peakMemory = peakOfSessions(peaks);
  return result;
}

}  // namespace vokra
