// The filter stream's reader: frames read ahead, segments decoded on worker
// threads and written in order, and the listing from the frames alone.
#include "archive/filter/FilterStreamReader.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <optional>
#include <vector>

#include "archive/filter/FilterStreamLayout.h"
#include "archive/parallel/SegmentWork.h"
#include "platform/OrderedWork.h"

namespace vokra {

namespace {

// Decodes a framed stream, or lists it from its frames. FrameReader walks the frames in order and
// keeps a count, a byte total and a chained checksum, which the end frame must match. When
// decoding, runOrderedWork drives callbacks over a ring of jobs: another reads a frame and its
// coded bytes into next, prepare moves next into slot i % window, decode leaves bytes or a failure
// there, and finish writes or throws. Listing does the same frame walk but skips the coded bytes.
// In both, a thrown Failure ends up in the RunResult.
void release(std::vector<uint8_t>& bytes) { std::vector<uint8_t>().swap(bytes); }

// Reads a segment's coded bytes; false when the input ends first.  Memory
// grows with what arrives, not with what a (forged) frame promises.
bool readCoded(ByteSource& input, uint32_t length, std::vector<uint8_t>& coded) {
  constexpr size_t kPiece = size_t(1) << 20;
  coded.clear();
  coded.reserve(std::min<size_t>(length, size_t(64) << 20));
  while (coded.size() < length) {
    const size_t have = coded.size();
    // A length of 2.5 MiB is asked for as 1 MiB, 1 MiB and 0.5 MiB; a length of 0 reads nothing
    // and returns true.
    const size_t want = std::min<size_t>(length - have, kPiece);
    coded.resize(have + want);
    const size_t got = input.read(coded.data() + have, want);
    // Cuts off the zero bytes that resize added beyond what came. The short read below is then
    // taken as the end of the input, so read must fill a request whenever the bytes are there.
    coded.resize(have + got);
    if (got < want) return false;
  }
  return true;
}

// The first line and header; throws Failure when they are not a stream's.
StreamHeader readStreamStart(ByteSource& input, const std::string& name) {
  std::vector<uint8_t> start(kFilterStreamFirstLineBytes + kStreamHeaderBytes);
  // A short input leaves start short instead of padded with zeros, so parseStreamStart sees how
  // many bytes there really were.
  start.resize(input.read(start.data(), start.size()));
  StreamHeader header;
  Status kind = Status::Ok;
  const std::optional<std::string> problem = parseStreamStart(start, header, kind);
  VOKRA_CHECK(!problem, kind, "%s: %s\n", name.c_str(), problem->c_str());
  return header;
}

// Reads the frames one after the other, and says what is wrong with the
// stream where it stops.
class FrameReader {
 public:
  FrameReader(ByteSource& input, const StreamHeader& header, const std::string& name)
      : input_(input), header_(header), name_(name) {}

  enum Next { Segment, End, SegmentDamage, StreamDamage };
  // The next frame: a segment frame (in `segment`, the segments counted from
  // 0), the end frame, checked against the segments before it, or damage (the
  // failure in `problem`: Truncated where the stream is cut, else Corrupt) of
  // the frame of the next segment or of the stream's end.  Once End or damage
  // came, nothing more is read.
  Next next(SegmentFrame& segment, Failure& problem) {
    const int kind = input_.get();
    // segments_ is still the 0-based index of the segment about to be read, so damage found below
    // is put down to that segment.
    const std::string here = segmentName(name_.c_str(), size_t(segments_));
    if (kind == kSegmentFrameKind) {
      std::vector<uint8_t> bytes = frameBytes(kind, kSegmentFrameBytes);
      if (bytes.size() < kSegmentFrameBytes)
        return damage(problem, Status::Truncated,
                      here + ": the stream is cut short in its frame header\n", SegmentDamage);
      if (std::optional<std::string> bad = parseSegmentFrame(bytes, header_, segment))
        return damage(problem, Status::Corrupt, here + ": " + *bad + "\n", SegmentDamage);
      // A lost, repeated or swapped segment shows here: after segments 0 and 1, a frame numbered 3
      // fails, and the message calls it segment 4 because messages count from 1.
      if (segment.number != segments_)
        return damage(problem, Status::Corrupt,
                      formatText("%s: out of place (its frame is that of segment %" PRIu64 ")\n",
                                 here.c_str(), segment.number + 1),
                      SegmentDamage);
      // The counters move only once the frame has passed its checks. From here on the segment just
      // returned is segments() - 1, which both callers use to name it.
      ++segments_;
      total_ += segment.bytes;
      // The chain takes the checksum the frame states, not one computed from data, so the end
      // frame can be checked in a listing too, where nothing is decoded.
      chainSegmentChecksum(chain_, segment.checksum);
      return Segment;
    }
    if (kind == kEndFrameKind) {
      std::vector<uint8_t> bytes = frameBytes(kind, kEndFrameBytes);
      EndFrame end;
      if (bytes.size() < kEndFrameBytes)
        return damage(problem, Status::Truncated,
                      name_ + ": the stream is cut short in its end frame\n");
      if (std::optional<std::string> bad = parseEndFrame(bytes, end))
        return damage(problem, Status::Corrupt, name_ + ": " + *bad + "\n");
      // After two segments of 100 and 50 bytes the end frame must give 2 segments, a total of 150
      // and the same chained checksum.
      if (end.segments != segments_ || end.total != total_ || end.checksum != chain_.value())
        return damage(problem, Status::Corrupt,
                      name_ + ": its end frame does not match its segments\n");
      if (input_.get() >= 0)
        return damage(problem, Status::Corrupt, name_ + ": bytes follow the end of the stream\n");
      return End;
    }
    // The input ended just where a frame should start, so the segments before it are whole and the
    // failure belongs to the stream, not to a segment.
    if (kind < 0)
      return damage(problem, Status::Truncated,
                    formatText("%s: truncated after %" PRIu64 " %s (the end frame is missing)\n",
                               name_.c_str(), segments_, segments_ == 1 ? "segment" : "segments"));
    return damage(problem, Status::Corrupt, here + ": its frame header is damaged\n",
                  SegmentDamage);
  }

  uint64_t segments() const { return segments_; }
  uint64_t total() const { return total_; }

 private:
  // next() has already taken the kind byte from the input, so it is put back in front and only
  // size - 1 bytes are read. On a cut input the result is shorter than size, which is how the
  // callers notice: with 5 bytes left it holds 6.
  std::vector<uint8_t> frameBytes(int kind, size_t size) {
    std::vector<uint8_t> bytes(size);
    bytes[0] = uint8_t(kind);
    bytes.resize(1 + input_.read(bytes.data() + 1, size - 1));
    return bytes;
  }
  // The kind decides how readFilterStream reports the failure: SegmentDamage travels in a job of
  // its own, StreamDamage is thrown after the last job.
  static Next damage(Failure& problem, Status status, std::string message,
                     Next kind = StreamDamage) {
    problem = Failure{status, std::move(message)};
    return kind;
  }

  // The input, header and name are borrowed and must outlive the reader.
  ByteSource& input_;
  const StreamHeader& header_;
  const std::string& name_;
  uint64_t segments_ = 0, total_ = 0;
  Checksum chain_;
};

// One slot of the ring. Reading fills frame and coded, a worker fills bytes, failure and notices,
// and finish uses them up. A failure already set by the reading tells the worker to leave the slot
// alone.
struct SegmentJob {
  SegmentFrame frame;
  std::vector<uint8_t> coded, bytes;
  std::optional<Failure> failure;
  std::vector<Notice> notices;
};

}  // namespace

RunResult readFilterStream(ByteSource& input, ByteSink& output,
                           const FilterStreamSettings& settings) {
  RunResult result;
  Reporter& reporter = *settings.reporter;
  // Declared outside the guarded body so that the peaks gathered before a failure still reach the
  // result.
  std::vector<int64_t> peaks;
  std::optional<Failure> failure = failureOf([&] {
    const StreamHeader header = readStreamStart(input, settings.name);
    // A thread's window holds segments of up to the stream's segment size.
    const ThreadPlan threads = planThreads(settings.name.c_str(), header.level, settings.threads,
                                           SIZE_MAX, settings.memory, reporter,
                                           windowBytesFor(header.segmentSize));
    // The slot i % window is free again only after finish(i), so no more than window segments may
    // be under way. With 4 threads and 2 segments each, segment 8 reuses the slot of segment 0.
    const size_t window = size_t(threads.threads) * kSegmentsPerThread;
    std::vector<SegmentJob> jobs(window);
    std::vector<WorkerReporter> reporters(size_t(threads.threads));
    peaks.assign(size_t(threads.threads), 0);
    std::atomic<bool> cancelled{false};
    for (WorkerReporter& r : reporters) r.cancelled = &cancelled;

    FrameReader frames(input, header, settings.name);
    SegmentJob next;
    bool stopped = false;
    std::optional<Failure> ending;  // what is wrong behind the last segment
    // Returns true when next holds a job, even one that carries only a failure; that failure then
    // comes out in finish, after the segments before it were written. Once stopped is set, no call
    // touches the input again.
    auto another = [&] {
      if (stopped) return false;
      next = SegmentJob();
      Failure problem;
      switch (frames.next(next.frame, problem)) {
        case FrameReader::End:
          stopped = true;
          return false;
        case FrameReader::StreamDamage:
          stopped = true;
          ending = problem;
          return false;
        case FrameReader::SegmentDamage:
          // Damage where a segment's frame should be fails that segment.
          stopped = true;
          next.failure = problem;
          return true;
        case FrameReader::Segment:
          break;
      }
      if (!readCoded(input, next.frame.coded, next.coded)) {
        stopped = true;
        next.failure = Failure{Status::Truncated,
                               segmentName(settings.name.c_str(), size_t(frames.segments() - 1)) +
                                   ": the stream is cut short inside it\n"};
        // decode returns at once for a job that already failed and would not free these bytes.
        release(next.coded);
      }
      return true;
    };
    auto prepare = [&](size_t i) {
      SegmentJob& job = jobs[i % window];
      // Replacing the whole job also clears the failure and notices of the slot's last segment. A
      // moved-from optional still holds a value, so next is reset too.
      job = std::move(next);
      next = SegmentJob();
    };
    auto decode = [&](size_t i, int worker) {
      SegmentJob& job = jobs[i % window];
      if (job.failure) return;
      WorkerReporter& workerReporter = reporters[size_t(worker)];
      workerReporter.startSegment();
      SegmentSession session;
      session.level = header.level;
      session.memoryLimit = threads.perSession;
      session.reporter = &workerReporter;
      session.name = segmentName(settings.name.c_str(), i);
      // The coded bytes are checked before decoding, which tells damage in them from a decode that
      // gives the wrong bytes. The failure is stored rather than thrown, so that finish can raise
      // it in segment order.
      job.failure = failureOf([&] {
        VOKRA_CHECK(checksumOf(job.coded.data(), job.coded.size()) == job.frame.codedChecksum,
                    Status::Corrupt, "%s: its coded bytes do not match their checksum\n",
                    session.name.c_str());
        decodeSegment(job.coded, job.frame.bytes, session, job.bytes);
        VOKRA_CHECK(checksumOf(job.bytes.data(), job.bytes.size()) == job.frame.checksum,
                    Status::Corrupt, "%s: its bytes do not match their checksum\n",
                    session.name.c_str());
      });
      // The session lives outside the guarded body, so a failed decode still counts towards the
      // peak. Workers share no element of peaks.
      peaks[size_t(worker)] = std::max(peaks[size_t(worker)], session.peak);
      release(job.coded);
      if (job.failure) release(job.bytes);
      job.notices = workerReporter.takeNotices();
    };
    auto finish = [&](size_t i) {
      SegmentJob& job = jobs[i % window];
      // Notices go first, so those of a failing segment are still reported; the throw then comes
      // before any of its bytes are written.
      passOn(job.notices, reporter);
      if (job.failure) throw *job.failure;
      output.write(job.bytes.data(), job.bytes.size());
      output.flush();
      release(job.bytes);
    };

    OrderedWork work;
    work.count = OrderedWork::kOpenCount;
    work.threads = threads.threads;
    work.window = window;
    work.another = another;
    work.prepare = prepare;
    work.work = decode;
    work.finish = finish;
    work.tick = [&] { reporter.streamProgress(input.position(), output.position()); };
    runOrderedWork(work, [&] { cancelled = true; });
    // Raised only now, when the segments before the damage have been through finish.
    if (ending) throw *ending;
    output.flush();
    reporter.streamProgress(input.position(), output.position());
    printParallelSummary(reporter, false, int64_t(input.position()), int64_t(frames.total()),
                         settings.startMillis, size_t(frames.segments()), threads.threads);
  });
  if (failure) takeFailure(result, *failure);
  result.peakMemory = peakOfSessions(peaks);
  return result;
}

RunResult listFilterStream(ByteSource& input, const std::string& entryName,
                           const FilterStreamSettings& settings) {
  RunResult result;
  std::optional<Failure> failure = failureOf([&] {
    const StreamHeader header = readStreamStart(input, settings.name);
    FrameReader frames(input, header, settings.name);
    SegmentFrame frame;
    Failure problem;
    for (;;) {
      // Any damage throws, so the entry is listed only after End, when the end frame has confirmed
      // the total.
      const FrameReader::Next next = frames.next(frame, problem);
      VOKRA_CHECK(next != FrameReader::SegmentDamage && next != FrameReader::StreamDamage,
                  problem.status, "%s", problem.message.c_str());
      if (next == FrameReader::End) break;
      // The next frame starts right behind the coded bytes, so exactly this many must be passed; a
      // smaller count means the input ended inside the segment.
      const uint64_t skipped = input.skip(frame.coded);
      VOKRA_CHECK(skipped >= frame.coded, Status::Truncated,
                  "%s: the stream is cut short inside it\n",
                  segmentName(settings.name.c_str(), size_t(frames.segments() - 1)).c_str());
    }
    ListedEntry listed;
    listed.name = entryName;
    listed.size = int64_t(frames.total());
    settings.reporter->listed(listed);
  });
  if (failure) takeFailure(result, *failure);
  result.peakMemory = baseRunMemory();
  return result;
}

}  // namespace vokra
