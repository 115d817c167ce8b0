// The filter stream's writer: segments read ahead, coded on worker threads
// and framed in order.
#include "archive/filter/FilterStreamWriter.h"

#include <atomic>
#include <optional>
#include <vector>

#include "archive/filter/FilterStreamLayout.h"
#include "archive/parallel/SegmentPlan.h"
#include "archive/parallel/SegmentWork.h"
#include "platform/OrderedWork.h"
#include "platform/Platform.h"

namespace vokra {

namespace {

// Cuts the input into segments, codes them in parallel and writes the stream start, a frame with
// coded bytes for each segment, and an end frame. The start goes out before the work begins. Then
// another reads up to one segment into next, prepare swaps it into slot i % window, code fills in
// the checksum and coded bytes, and finish writes them in index order while it adds up the count,
// total and chained checksum. Those sums make the end frame, which is reached only when no step
// threw.
struct SegmentJob {
  std::vector<uint8_t> bytes, coded;
  uint64_t checksum = 0;
  uint32_t length = 0;
  std::optional<Failure> failure;
  std::vector<Notice> notices;
};

void release(std::vector<uint8_t>& bytes) { std::vector<uint8_t>().swap(bytes); }

}  // namespace

RunResult writeFilterStream(ByteSource& input, ByteSink& output,
                            const FilterStreamSettings& settings) {
  RunResult result;
  Reporter& reporter = *settings.reporter;
  std::vector<int64_t> peaks;
  std::optional<Failure> failure = failureOf([&] {
    const uint64_t segmentSize = settings.segmentSize ? settings.segmentSize : kDefaultSegmentSize;
    // A thread's window holds its segments' bytes and their coded bytes, about
    // as many again at most.
    const ThreadPlan threads = planThreads(settings.name.c_str(), settings.level, settings.threads,
                                           SIZE_MAX, settings.memory, reporter,
                                           windowBytesFor(segmentSize));
    StreamHeader header;
    header.level = uint8_t(settings.level);
    // Narrowed to 32 bits, like the segment length and coded size later, so the segment size must
    // be below 2^32.
    header.segmentSize = uint32_t(segmentSize);
    const std::vector<uint8_t> start = encodeStreamStart(header);
    output.write(start.data(), start.size());

    const size_t window = size_t(threads.threads) * kSegmentsPerThread;
    std::vector<SegmentJob> jobs(window);
    std::vector<WorkerReporter> reporters(size_t(threads.threads));
    peaks.assign(size_t(threads.threads), 0);
    std::atomic<bool> cancelled{false};
    for (WorkerReporter& r : reporters) r.cancelled = &cancelled;

    std::vector<uint8_t> next;
    uint64_t read = 0;
    auto another = [&] {
      next.resize(segmentSize);
      // A short read makes a shorter last segment: input of 2.5 segment sizes gives two full
      // segments and a half one. An exact multiple gives no empty segment at the end, and empty
      // input gives a stream with no segments at all.
      next.resize(input.read(next.data(), next.size()));
      read += next.size();
      if (next.empty()) release(next);
      return !next.empty();
    };
    auto prepare = [&](size_t i) {
      SegmentJob& job = jobs[i % window];
      job = SegmentJob();
      // Kept apart from the bytes because code frees those before finish needs their length for
      // the frame.
      job.length = uint32_t(next.size());
      job.bytes.swap(next);
    };
    auto code = [&](size_t i, int worker) {
      SegmentJob& job = jobs[i % window];
      WorkerReporter& workerReporter = reporters[size_t(worker)];
      workerReporter.startSegment();
      job.failure = failureOf([&] {
        SegmentSession session;
        session.level = settings.level;
        session.memoryLimit = threads.perSession;
        session.reporter = &workerReporter;
        session.name = segmentName(settings.name.c_str(), i);
        session.tryTransforms = settings.tryTransforms;
        job.checksum = checksumOf(job.bytes.data(), job.bytes.size());
        job.coded = encodeSegment(job.bytes, session);
        peaks[size_t(worker)] = std::max(peaks[size_t(worker)], session.peak);
        // The limit follows the stream's segment size, even for a shorter last segment. The
        // failure is stored in the job and thrown by finish.
        if (job.coded.size() > kMaxCodedBytes(segmentSize))
          fail("%s: codes to more bytes than a segment may have\n", session.name.c_str());
      });
      release(job.bytes);
      job.notices = workerReporter.takeNotices();
    };

    Checksum chain;
    EndFrame end;
    auto finish = [&](size_t i) {
      SegmentJob& job = jobs[i % window];
      passOn(job.notices, reporter);
      // Thrown before anything of this segment is written or counted, so the output stops behind
      // the last good segment.
      if (job.failure) throw *job.failure;
      SegmentFrame frame;
      frame.number = i;
      frame.bytes = job.length;
      frame.coded = uint32_t(job.coded.size());
      frame.checksum = job.checksum;
      frame.codedChecksum = checksumOf(job.coded.data(), job.coded.size());
      const std::vector<uint8_t> bytes = encodeSegmentFrame(frame);
      output.write(bytes.data(), bytes.size());
      // The coded bytes must directly follow their frame, as the reader takes the next frame.coded
      // bytes for them.
      output.write(job.coded.data(), job.coded.size());
      release(job.coded);
      // The chain depends on order; finish runs in index order, so the result is the same for any
      // number of threads.
      chainSegmentChecksum(chain, job.checksum);
      ++end.segments;
      end.total += job.length;
    };

    OrderedWork work;
    work.count = OrderedWork::kOpenCount;
    work.threads = threads.threads;
    work.window = window;
    work.another = another;
    work.prepare = prepare;
    work.work = code;
    work.finish = finish;
    work.tick = [&] { reporter.streamProgress(read, output.position()); };
    runOrderedWork(work, [&] { cancelled = true; });

    // Complete only once runOrderedWork has returned and the last finish is done.
    end.checksum = chain.value();
    const std::vector<uint8_t> bytes = encodeEndFrame(end);
    output.write(bytes.data(), bytes.size());
    output.flush();
    reporter.streamProgress(read, output.position());
    printParallelSummary(reporter, true, int64_t(output.position()), int64_t(end.total),
                         settings.startMillis, size_t(end.segments), threads.threads);
  });
  if (failure) takeFailure(result, *failure);
  result.peakMemory = peakOfSessions(peaks);
  return result;
}

}  // namespace vokra
