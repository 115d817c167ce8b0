// The one-entry archive in memory: header, one session's coded stream and the
// checksum trailer, written into and read from the caller's buffers.
#include "archive/MemoryArchive.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <memory>
#include <string>

#include "archive/format/ArchiveHeader.h"
#include "archive/stream/Classification.h"
#include "archive/stream/Session.h"
#include "archive/stream/RecordCoding.h"
#include "archive/stream/StreamReader.h"
#include "archive/format/Trailer.h"
#include "platform/ByteSink.h"
#include "platform/ByteSource.h"
#include "platform/ScratchBuffer.h"
#include "primitives/Primitives.h"
#include "transforms/text/ZelFilter.h"

namespace vokra {

namespace {

// What the caller calls the archive in messages.
constexpr const char* kBufferName = "buffer";

// The caller's bytes as an archive to read (n may be 0).
MemorySource readerOf(const uint8_t* bytes, size_t n) {
  return MemorySource(std::span<const uint8_t>(bytes, n), kBufferName);
}

// The archive's bytes, put straight into the caller's buffer; once that is
// full, the rest is counted (in a scratch block of its own) but kept nowhere,
// so that the size needed is known.
class OutputSink final : public ByteSink {
 public:
  OutputSink(uint8_t* dst, size_t capacity) : ByteSink(kBufferName), dst_(dst) {
    if (capacity > 0)
      setBlock(dst, capacity);
    else
      overflow();
  }
  bool overflowed() const { return overflowed_; }
  const uint8_t* bytes() const { return dst_; }

 private:
  void makeRoom() override { overflow(); }
  void drain() override {}
  void overflow() {
    overflowed_ = true;
    setBlock(scratch_, sizeof scratch_);
  }
  uint8_t* dst_;
  uint8_t scratch_[4096];
  bool overflowed_ = false;
};

// The header: the first line of the level, the entry's line, the terminator.
std::vector<uint8_t> headerOf(int level, int32_t length) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&text, &size);
  if (!f) failApi(VOKRA_ERROR_OUT_OF_MEMORY, systemErrorText(kBufferName, errno));
  const bool written = writeFirstLine(f, char('0' + level)) &&
                       writeEntryLine(f, length, kBufferEntryName) && writeTerminator(f);
  const int error = errno;
  std::fclose(f);
  std::vector<uint8_t> bytes(text, text + size);
  std::free(text);
  if (!written) failApi(VOKRA_ERROR_OUT_OF_MEMORY, systemErrorText(kBufferName, error));
  return bytes;
}

// The first line, the entry's line and the terminator (about 30 bytes), and
// the trailer of one entry without metadata (about 60), with room to spare.
constexpr size_t kOverhead = 1024;

}  // namespace

size_t oneEntryBound(size_t n) {
  if (n > size_t(INT32_MAX)) return 0;
  return n + n / 8 + kOverhead;
}

size_t encodeOneEntry(uint8_t* dst, size_t capacity, const uint8_t* src, size_t n,
                      const ApiSettings& settings, const std::string& dictionaries,
                      ApiReporter& reporter) {
  if (n > size_t(INT32_MAX))
    failApi(VOKRA_ERROR_TOO_LARGE,
            formatText("%s: %zu bytes are more than a classic archive holds (2 GiB less a byte)",
                       kBufferName, n));
  checkMemoryLimit(settings.level, settings.memoryLimit, kBufferName);
  MemorySource in(std::span<const uint8_t>(src, n), kBufferName);
  const int32_t length = int32_t(n);
  const std::vector<uint8_t> header = headerOf(settings.level, length);
  OutputSink out(dst, capacity);
  out.write(header.data(), header.size());

  Trailer trailer;
  trailer.headerChecksum = checksumOf(header.data(), header.size());
  {
    Session session(settings.level, &reporter, settings.memoryLimit);
    MemoryAccount::Binding booking(session.memory());
    session.text().directoryOverride = dictionaries;
    session.startEncoding(out);
    reporter.entryStarted(kBufferEntryName, length);
    const FilterType type = classifyFile(kBufferEntryName, &in, length, session.text());
    TrailerEntry entry;
    entry.checksum = compressRecord(session, type, in, length, kBufferEntryName, false,
                                    ScratchBuffer::kMemoryOnly);
    trailer.entries.push_back(entry);
    session.flush();
    out.flush();
  }
  const size_t streamEnd = size_t(out.position());
  if (!out.overflowed())
    trailer.streamChecksum = checksumOf(out.bytes() + header.size(), streamEnd - header.size());
  const std::vector<uint8_t> bytes = encodeTrailer(trailer);
  out.write(bytes.data(), bytes.size());
  out.flush();
  return size_t(out.position());
}

namespace {

// The summary of an archive that must be classic and hold one entry.
ArchiveSummary oneEntrySummary(ByteSource& in) {
  ArchiveSummary summary = summarizeArchive(in, kBufferName);
  if (summary.parallel || summary.entries != 1)
    failApi(VOKRA_ERROR_UNSUPPORTED,
            formatText("%s: a %s archive of %llu entries, not one entry", kBufferName,
                       summary.parallel ? "parallel" : "classic",
                       static_cast<unsigned long long>(summary.entries)));
  return summary;
}

}  // namespace

uint64_t oneEntrySize(const uint8_t* src, size_t n) {
  MemorySource in = readerOf(src, n);
  return oneEntrySummary(in).totalSize;
}

size_t decodeOneEntry(uint8_t* dst, size_t capacity, const uint8_t* src, size_t n,
                      const ApiSettings& settings, const std::string& dictionaries,
                      ApiReporter& reporter) {
  MemorySource in = readerOf(src, n);
  const ArchiveSummary summary = oneEntrySummary(in);
  const uint64_t size = summary.totalSize;
  if (size > capacity)
    failApi(VOKRA_ERROR_DST_TOO_SMALL,
            formatText("%s: its entry of %llu bytes does not fit the %zu bytes given", kBufferName,
                       static_cast<unsigned long long>(size), capacity));
  checkMemoryLimit(summary.level, settings.memoryLimit, kBufferName);

  // The checksums first: a damaged archive is not decoded at all.
  const int64_t streamStart = summary.streamStart;
  const FoundTrailer found = findTrailer(in, streamStart);
  if (found.state == TrailerState::Damaged)
    failApi(VOKRA_ERROR_CORRUPT, formatText("%s: the archive is damaged: %s", kBufferName,
                                            found.problem.c_str()));
  const bool checked = found.state == TrailerState::Valid;
  if (checked) {
    if (checksumOf(src, size_t(streamStart)) != found.trailer.headerChecksum)
      failApi(VOKRA_ERROR_CORRUPT,
              formatText("%s: the archive is damaged: its header does not match the header "
                         "checksum",
                         kBufferName));
    if (checksumOf(src + streamStart, size_t(found.start - streamStart)) !=
        found.trailer.streamChecksum)
      failApi(VOKRA_ERROR_CORRUPT,
              formatText("%s: the archive is damaged: its coded stream does not match its "
                         "checksum",
                         kBufferName));
    if (found.trailer.entries.size() != 1)
      failApi(VOKRA_ERROR_CORRUPT,
              formatText("%s: the archive is damaged: its trailer lists %zu entries and its "
                         "header 1",
                         kBufferName, found.trailer.entries.size()));
  }
  const int64_t streamLength = checked ? found.start - streamStart : INT64_MAX;

  Session session(summary.level, &reporter, settings.memoryLimit);
  MemoryAccount::Binding booking(session.memory());
  session.text().directoryOverride = dictionaries;
  MemorySource stream(std::span<const uint8_t>(src + streamStart, n - size_t(streamStart)),
                      kBufferName);
  session.startDecoding(stream, streamLength);
  const int32_t length = int32_t(size);
  reporter.entryStarted(kBufferEntryName, length);
  std::unique_ptr<Filter> filter = startRecord(session, length, nullptr, ScratchBuffer::kMemoryOnly);
  // The caller's buffer is the entry's sink.
  struct IntoBuffer final : EntrySink {
    uint8_t* at = nullptr;
    void take(const uint8_t* bytes, size_t n) override {
      if (n > 0) std::memcpy(at, bytes, n);
      at += n;
    }
  } into;
  into.at = dst;
  DecodedEntry decoded;
  try {
    decoded = decodeEntry(*filter, length, into);
  } catch (const Failure& failure) {
    // A text record that cannot be restored after the decoder ran past the
    // end of the input was restored from filler (a dictionary name of
    // garbage, say): the cut below is what the caller is told.
    if (!isTextRestoreStatus(failure.status) || !streamCutShort(*filter)) throw;
  }
  const ArithmeticCoder& coder = session.coder();
  const bool cut = coder.bytesPastEnd() > ArithmeticCoder::kCompleteStreamOverread;
  if (cut && !checked)
    failApi(VOKRA_ERROR_TRUNCATED,
            formatText("%s: the archive is truncated: its coded stream ends early", kBufferName));
  if (cut || !coder.decodedStreamIsComplete() ||
      (checked && decoded.checksum != found.trailer.entries[0].checksum))
    failApi(VOKRA_ERROR_CORRUPT,
            formatText("%s: the archive is damaged: its coded stream does not decode to its "
                       "entry",
                       kBufferName));
  return size_t(size);
}

}  // namespace vokra
