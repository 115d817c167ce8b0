// The entry reader: the header's entries and the trailer's items in order,
// each entry's record decoded by the one decode loop when it is read or
// passed over.
#include "archive/EntryReader.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "archive/parallel/SegmentDecoder.h"
#include "archive/parallel/SegmentWork.h"
#include "archive/stream/RecordCoding.h"
#include "archive/stream/StreamReader.h"
#include "platform/Platform.h"
#include "platform/ScratchBuffer.h"
#include "primitives/Primitives.h"
#include "transforms/text/ZelFilter.h"

namespace vokra {

namespace {

// Reports a misuse by the caller. Nothing is stored in broken_, so the reader stays usable
// afterwards.
void refuse(const char* function, const std::string& what) {
  failApi(VOKRA_ERROR_PARAM, std::string(function) + ": " + what);
}

int kindOf(TrailerItem::Kind kind) {
  switch (kind) {
    case TrailerItem::Directory:
      return VOKRA_ENTRY_DIRECTORY;
    case TrailerItem::SymbolicLink:
      return VOKRA_ENTRY_SYMLINK;
    case TrailerItem::HardLink:
      return VOKRA_ENTRY_HARDLINK;
    case TrailerItem::Special:
      break;
  }
  return VOKRA_ENTRY_SPECIAL;
}

// An entry's bytes kept in memory.
struct KeepingSink final : EntrySink {
  // A reference, so decoded bytes land directly in the caller's vector, which must outlive the
  // sink.
  std::vector<uint8_t>& bytes;
  explicit KeepingSink(std::vector<uint8_t>& b) : bytes(b) {}
  void take(const uint8_t* b, size_t n) override { bytes.insert(bytes.end(), b, b + n); }
};

}  // namespace

EntryReader::EntryReader(std::unique_ptr<ByteSource> archive, std::string name,
                         const ApiSettings& settings, const std::string& dictionaries)
    : archive_(std::move(archive)),
      name_(std::move(name)),
      settings_(settings),
      dictionaries_(dictionaries) {
  // A Failure raised while the archive is examined leaves the constructor as VOKRA_ERROR_IO with
  // its own message.
  try {
    summary_ = summarizeArchive(*archive_, name_);
    checkMemoryLimit(summary_.level, settings_.memoryLimit, name_);
    if (summary_.parallel) {
      const ContainerIndex& index = summary_.index;
      // Turns the index round: for each entry, the (segment, part) pairs that hold its bytes, in
      // segment order. An entry that is part 2 of segment 0 and part 0 of segment 1 gets {0,2},
      // {1,0}. readParts walks this list with nextPart_.
      partsOf_.resize(index.entries.size());
      for (size_t s = 0; s < index.segments.size(); ++s)
        for (size_t i = 0; i < index.segments[s].parts.size(); ++i)
          partsOf_[index.segments[s].parts[i].entry].push_back({s, i});
      reporter_ = std::make_unique<ApiReporter>(settings_, summary_.totalSize);
      return;
    }
    const int64_t streamStart = summary_.streamStart;
    trailer_ = findTrailer(*archive_, streamStart);
    if (trailer_.state == TrailerState::Damaged)
      failApi(VOKRA_ERROR_CORRUPT, name_ + ": the archive is damaged: " + trailer_.problem);
    if (trailer_.state == TrailerState::Valid) {
      uint64_t headerSum = 0;
      if (!checksumOfSource(*archive_, 0, streamStart, headerSum))
        failApi(VOKRA_ERROR_IO, systemErrorText(name_, EIO));
      if (headerSum != trailer_.trailer.headerChecksum)
        failApi(VOKRA_ERROR_CORRUPT,
                name_ + ": the archive is damaged: its header does not match the header checksum");
      // Equal counts are what allow next and decodeCurrent to index the trailer's entries with the
      // same position as the header's sizes.
      if (trailer_.trailer.entries.size() != summary_.sizes.size())
        failApi(VOKRA_ERROR_CORRUPT,
                formatText("%s: the archive is damaged: its trailer lists %zu entries and its "
                           "header %zu",
                           name_.c_str(), trailer_.trailer.entries.size(), summary_.sizes.size()));
      // The coded stream ends where the trailer begins, so the decoder is given that length and
      // does not take trailer bytes for coded data.
      streamLength_ = trailer_.start - streamStart;
    }
    reporter_ = std::make_unique<ApiReporter>(settings_, summary_.totalSize);
    // The coded stream is read from here on, by the session.
    if (!archive_->seek(uint64_t(streamStart)))
      failApi(VOKRA_ERROR_IO, systemErrorText(name_, EIO));
  } catch (const Failure& readError) {
    failApi(VOKRA_ERROR_IO, readError.message);
  }
}

EntryReader::~EntryReader() = default;

// A stored broken_ is final: next, read and skip all start here and throw the same error again.
void EntryReader::requireUsable() const {
  if (broken_) throw *broken_;
}

// index_ counts from 1, files first and trailer items after them. With 3 files and 2 items, 0 is
// before the first entry, 1 to 3 are files, 4 and 5 are items and 6 is the end.
bool EntryReader::atFile() const { return index_ >= 1 && index_ <= files(); }

size_t EntryReader::files() const {
  return summary_.parallel ? summary_.index.entries.size() : summary_.sizes.size();
}

const std::vector<TrailerItem>& EntryReader::items() const {
  return summary_.parallel ? summary_.index.items : trailer_.trailer.items;
}

bool EntryReader::next(vokra_entry& entry) {
  requireUsable();
  // Without segments, all records share one coded stream, so an unread entry must still be decoded
  // to bring the coder to the next record. Segments are decoded independently and need no such
  // step.
  if (atFile() && !decoded_ && !summary_.parallel) decodeCurrent(false);
  bytes_.clear();
  // Clearing alone would keep the capacity, and one large entry would hold its memory for the rest
  // of the walk.
  bytes_.shrink_to_fit();
  given_ = 0;
  decoded_ = false;
  nextPart_ = 0;
  // A failure of a single entry ends with that entry, unlike broken_, so the walk can go on past
  // it.
  entryFailure_.reset();
  const size_t files = this->files();
  const std::vector<TrailerItem>& items = this->items();
  // The position stops one past the last item, so further calls keep returning false.
  if (index_ <= files + items.size()) ++index_;
  if (index_ > files + items.size()) return false;
  target_.clear();
  if (index_ <= files && summary_.parallel) {
    const ContainerEntry& stored = summary_.index.entries[index_ - 1];
    entryName_ = stored.name;
    entry.size = stored.size;
    entry.kind = VOKRA_ENTRY_FILE;
    // Without stored metadata, mode and mtime_ns are left as the caller passed them in.
    if (stored.hasMetadata) {
      entry.mode = stored.mode;
      entry.mtime_ns = stored.mtime;
    }
  } else if (index_ <= files) {
    entryName_ = summary_.names[index_ - 1];
    entry.size = uint64_t(summary_.sizes[index_ - 1]);
    entry.kind = VOKRA_ENTRY_FILE;
    if (trailer_.state == TrailerState::Valid) {
      const TrailerEntry& stored = trailer_.trailer.entries[index_ - 1];
      if (stored.hasMetadata) {
        entry.mode = stored.mode;
        entry.mtime_ns = stored.mtime;
      }
    }
  } else {
    const TrailerItem& item = items[index_ - files - 1];
    entryName_ = item.name;
    target_ = item.target;
    entry.kind = kindOf(item.kind);
    entry.mode = item.mode;
    entry.mtime_ns = item.mtime;
  }
  // Both pointers refer to strings owned by the reader, which the next successful call overwrites.
  // For a file the target is an empty string, not null.
  entry.name = entryName_.c_str();
  entry.target = target_.c_str();
  return true;
}

void EntryReader::decodeCurrent(bool keep) {
  const std::string& name = summary_.names[index_ - 1];
  const int32_t size = summary_.sizes[index_ - 1];
  // Set before any decoding: the coder cannot go back, so a failed record must not be started a
  // second time.
  decoded_ = true;
  DecodedEntry decoded;
  // With a valid trailer the stream's extent is known, so an early end means damage; without one
  // the archive is taken as truncated.
  const auto cutError = [&] {
    const bool checked = trailer_.state == TrailerState::Valid;
    return ApiError{
        checked ? VOKRA_ERROR_CORRUPT : VOKRA_ERROR_TRUNCATED,
        name_ + (checked ? ": the archive is damaged: its coded stream ends inside \""
                         : ": the archive is truncated: its coded stream ends inside \"") +
            name + "\""};
  };
  try {
    // The session is made for the first entry that needs decoding and kept for the following ones,
    // because its coder and models carry on from record to record.
    if (!codec_) {
      codec_ = std::make_unique<Session>(summary_.level, reporter_.get(), settings_.memoryLimit);
      codec_->text().directoryOverride = dictionaries_;
      MemoryAccount::Binding booking(codec_->memory());
      codec_->startDecoding(*archive_, streamLength_);
    }
    MemoryAccount::Binding booking(codec_->memory());
    reporter_->entryStarted(name, size);
    std::unique_ptr<Filter> filter =
        startRecord(*codec_, size, nullptr, ScratchBuffer::kMemoryOnly);
    DroppingSink dropping;
    KeepingSink keeping(bytes_);
    // Grown as the bytes come beyond the first MiB: a damaged header's size
    // costs nothing before the coded stream backs it.
    if (keep) bytes_.reserve(std::min(size_t(size), size_t(1) << 20));
    decoded = decodeEntry(*filter, size, keep ? static_cast<EntrySink&>(keeping) : dropping);
    // Both tests are needed: the loop may have stopped early, or it may have delivered every byte
    // while the coder was already reading past the end.
    if (!decoded.complete || streamCutShort(*filter)) broken_ = cutError();
  } catch (const ApiError& e) {
    broken_ = e;
  } catch (const Failure& f) {
    broken_ = apiErrorOf(f, settings_.memoryLimit > 0);
    // A text record restored from the filler behind a cut fails for the cut.
    if (isTextRestoreStatus(f.status) && codec_ &&
        codec_->coder().bytesPastEnd() > ArithmeticCoder::kCompleteStreamOverread)
      broken_ = cutError();
  } catch (...) {
    // This call passes on the original exception, while later calls get the stored error, since
    // the stream's position is no longer known.
    broken_ = ApiError{VOKRA_ERROR_IO, name_ + ": the archive cannot be read on"};
    throw;
  }
  if (broken_) {
    bytes_.clear();
    throw *broken_;
  }
  // Only an entry being read is compared with its checksum. A mismatch goes to entryFailure_ and
  // not broken_, because the record was decoded to its end and the stream is still in step for the
  // next one.
  if (keep && trailer_.state == TrailerState::Valid &&
      decoded.checksum != trailer_.trailer.entries[index_ - 1].checksum) {
    bytes_.clear();
    entryFailure_ = ApiError{VOKRA_ERROR_CORRUPT, name_ + ": the archive is damaged: the entry \"" +
                                                      name + "\" does not match its checksum"};
    throw *entryFailure_;
  }
}

// Returns true while bytes remain and false at the end: an entry of 10 bytes read with capacity 4
// gives 4, 4, 2 and then false. A capacity of 0 before the end gives true with got 0.
bool EntryReader::read(uint8_t* buffer, size_t capacity, size_t& got) {
  got = 0;
  requireUsable();
  if (index_ == 0 || index_ > files() + items().size())
    refuse("vokra_reader_read", "no current entry (vokra_reader_next first)");
  // Directories, links and special items have no contents and are at their end at once.
  if (!atFile()) return false;
  if (entryFailure_) throw *entryFailure_;
  if (summary_.parallel) return readParts(buffer, capacity, got);
  // The first read decodes the whole entry into bytes_, so its checksum is tested before a single
  // byte is handed out.
  if (!decoded_) decodeCurrent(true);
  if (given_ == bytes_.size()) return false;
  got = std::min(capacity, bytes_.size() - given_);
  if (got > 0) std::memcpy(buffer, bytes_.data() + given_, got);
  given_ += got;
  return true;
}

void EntryReader::skip() {
  requireUsable();
  if (summary_.parallel) {
    // Nothing is decoded for what is not read.
    if (atFile()) nextPart_ = partsOf_[index_ - 1].size();
  } else if (atFile() && !decoded_) {
    decodeCurrent(false);
  }
  // Counts what is buffered as given, so a read after skip reports the end of the entry.
  given_ = bytes_.size();
}

bool EntryReader::readParts(uint8_t* buffer, size_t capacity, size_t& got) {
  const std::vector<std::pair<size_t, size_t>>& parts = partsOf_[index_ - 1];
  // A loop and not a single test, because a part may be empty and the next one must then be
  // fetched before the end can be told.
  while (given_ == bytes_.size()) {
    if (nextPart_ == parts.size()) return false;
    const auto [segment, part] = parts[nextPart_];
    decodeSegment(segment);
    // The failure stays with the segment: other entries in it fail the same way without another
    // decode, and entries in other segments can still be read.
    if (segmentFailure_) {
      bytes_.clear();
      entryFailure_ = ApiError{segmentFailure_->code, segmentFailure_->message + "; the entry \"" +
                                                          entryName_ + "\" lies in it"};
      throw *entryFailure_;
    }
    bytes_.swap(segmentParts_[part]);
    // The swap left the used-up buffer of the previous part in this slot; exchanging it with an
    // empty vector frees its memory. A part can thus be taken only once, which suffices as the
    // reader only moves forward.
    std::vector<uint8_t>().swap(segmentParts_[part]);
    given_ = 0;
    ++nextPart_;
  }
  got = std::min(capacity, bytes_.size() - given_);
  if (got > 0) std::memcpy(buffer, bytes_.data() + given_, got);
  given_ += got;
  return true;
}

namespace {

// The parts of one segment: those of the current entry and the entries after
// it kept, each no longer than the index says, the others dropped.
class SegmentParts final : public EntrySinks {
 public:
  // firstKept is a zero-based entry number. If the segment holds entries 3, 5 and 6 and entry 5 is
  // current, the bytes of 3 are dropped and those of 5 and 6 kept. The sinks point into bytes,
  // which must not be resized while they are in use.
  SegmentParts(const ContainerSegment& segment, uint32_t firstKept,
               std::vector<std::vector<uint8_t>>& bytes) {
    bytes.assign(segment.parts.size(), {});
    for (size_t i = 0; i < segment.parts.size(); ++i)
      sinks_.emplace_back(*this, segment.parts[i].entry >= firstKept ? &bytes[i] : nullptr,
                          segment.parts[i].length);
  }
  EntrySink& sinkFor(size_t part) override {
    if (part < sinks_.size()) return sinks_[part];
    return beyond_;  // more entries than the index says: found by the checks
  }
  bool overrun = false;

 private:
  struct Part final : EntrySink {
    Part(SegmentParts& owner, std::vector<uint8_t>* kept, uint32_t length)
        : owner(owner), kept(kept), left(length) {}
    void take(const uint8_t* b, size_t n) override {
      // Tested before anything is stored, so a part never grows beyond its length in the index.
      // The flag is set before fail so that decodeSegment can name this cause whatever the check
      // reports.
      if (n > left) {
        owner.overrun = true;
        fail("its contents do not match the index\n");
      }
      left -= n;
      if (kept) kept->insert(kept->end(), b, b + n);
    }
    SegmentParts& owner;
    std::vector<uint8_t>* kept;
    size_t left;
  };
  std::vector<Part> sinks_;
  DroppingSink beyond_;
};

}  // namespace

void EntryReader::decodeSegment(size_t s) {
  // Neighbouring entries often share a segment; its parts, or its failure, are reused instead of
  // decoding it again.
  if (segment_ == s) return;
  const ContainerSegment& segment = summary_.index.segments[s];
  segmentParts_.clear();
  segmentFailure_.reset();
  // No segment counts as loaded while the work runs, so an exception cannot leave half-filled
  // parts that look like a finished segment.
  segment_ = SIZE_MAX;
  try {
    // The segment's bytes are read into memory and decoded from there; a
    // segment of the index lies within the archive.
    std::vector<uint8_t> coded(size_t(segment.length));
    if (!archive_->readAt(segment.offset, coded.data(), coded.size()))
      failApi(VOKRA_ERROR_IO, systemErrorText(name_, EIO));
    MemorySource window(coded, name_);
    SegmentParts parts(segment, uint32_t(index_ - 1), segmentParts_);
    RunSettings decoding;
    decoding.reporter = reporter_.get();
    decoding.memoryLimit = settings_.memoryLimit;
    decoding.dictionaryDirectory = dictionaries_;
    decoding.startMillis = monotonicMillis();
    decoding.parts = &parts;
    int64_t peak = 0;
    const SegmentCheck check =
        vokra::decodeSegment(window, summary_.index, s, name_.c_str(), decoding, peak);
    // An overrun takes precedence over the problem the check found.
    const std::string problem =
        parts.overrun ? "its contents do not match the index" : check.problem;
    if (!problem.empty())
      segmentFailure_ =
          ApiError{VOKRA_ERROR_CORRUPT, segmentName(name_.c_str(), s) + " is damaged: " + problem};
    // A missing dictionary is not damage.
    if (!parts.overrun && check.decoding.status != Status::Ok) {
      const ApiError decoder = apiErrorOf(check.decoding, false);
      // Replaces the damage message set above, so that the caller learns a dictionary is needed.
      if (decoder.code == VOKRA_ERROR_DICTIONARY) segmentFailure_ = decoder;
    }
  } catch (const ApiError& e) {
    broken_ = e;
  } catch (const Failure& f) {
    // Exceptions, such as a failed read or exhausted memory, break the whole reader; findings
    // about the segment's contents only set segmentFailure_.
    broken_ = apiErrorOf(f, settings_.memoryLimit > 0);
  }
  if (broken_) {
    segmentParts_.clear();
    throw *broken_;
  }
  // Recorded after a failed check too, which is what lets the early return above keep
  // segmentFailure_ for the next entry.
  segment_ = s;
  if (segmentFailure_) segmentParts_.clear();
}

}  // namespace vokra
