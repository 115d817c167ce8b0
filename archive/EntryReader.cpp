// The entry reader: the header's entries and the trailer's items in order,
// each entry's record decoded by the one decode loop when it is read or
// passed over.
#include "archive/EntryReader.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "archive/stream/RecordCoding.h"
#include "archive/stream/StreamReader.h"
#include "platform/ScratchBuffer.h"
#include "primitives/Primitives.h"
#include "transforms/text/ZelFilter.h"

namespace vokra {

namespace {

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
  std::vector<uint8_t>& bytes;
  explicit KeepingSink(std::vector<uint8_t>& b) : bytes(b) {}
  void take(const uint8_t* b, size_t n) override { bytes.insert(bytes.end(), b, b + n); }
};

}  // namespace

EntryReader::EntryReader(std::FILE* archive, int ownedFd, std::string name,
                         const ApiSettings& settings, const std::string& dictionaries)
    : archive_(archive),
      ownedFd_(ownedFd),
      name_(std::move(name)),
      settings_(settings),
      dictionaries_(dictionaries) {
  // The archive is the reader's from here on, also when the reader is not
  // made.
  try {
    summary_ = summarizeArchive(archive_, name_);
    if (summary_.parallel)
      failApi(VOKRA_ERROR_UNSUPPORTED,
              name_ + ": a parallel archive; the entry reader reads classic archives");
    checkMemoryLimit(summary_.level, settings_.memoryLimit, name_);
    const int64_t streamStart = summary_.streamStart;
    trailer_ = findTrailer(archive_, streamStart);
    if (trailer_.state == TrailerState::Damaged)
      failApi(VOKRA_ERROR_CORRUPT, name_ + ": the archive is damaged: " + trailer_.problem);
    if (trailer_.state == TrailerState::Valid) {
      uint64_t headerSum = 0;
      if (!checksumOfFile(archive_, 0, streamStart, headerSum))
        failApi(VOKRA_ERROR_IO, systemErrorText(name_, errno ? errno : EIO));
      if (headerSum != trailer_.trailer.headerChecksum)
        failApi(VOKRA_ERROR_CORRUPT,
                name_ + ": the archive is damaged: its header does not match the header checksum");
      if (trailer_.trailer.entries.size() != summary_.sizes.size())
        failApi(VOKRA_ERROR_CORRUPT,
                formatText("%s: the archive is damaged: its trailer lists %zu entries and its "
                           "header %zu",
                           name_.c_str(), trailer_.trailer.entries.size(), summary_.sizes.size()));
      streamLength_ = trailer_.start - streamStart;
    }
    reporter_ = std::make_unique<ApiReporter>(settings_, summary_.totalSize);
    stream_ = std::make_unique<FileStreamSource>(archive_, streamStart, name_);
  } catch (...) {
    release();
    throw;
  }
}

void EntryReader::release() {
  stream_.reset();
  std::fclose(archive_);
  if (ownedFd_ >= 0) ::close(ownedFd_);
}

EntryReader::~EntryReader() { release(); }

void EntryReader::requireUsable() const {
  if (broken_) throw *broken_;
}

bool EntryReader::atFile() const { return index_ >= 1 && index_ <= summary_.sizes.size(); }

bool EntryReader::next(vokra_entry& entry) {
  requireUsable();
  if (atFile() && !decoded_) decodeCurrent(false);
  bytes_.clear();
  bytes_.shrink_to_fit();
  given_ = 0;
  decoded_ = false;
  entryFailure_.reset();
  const size_t files = summary_.sizes.size();
  const std::vector<TrailerItem>& items = trailer_.trailer.items;
  if (index_ <= files + items.size()) ++index_;
  if (index_ > files + items.size()) return false;
  target_.clear();
  if (index_ <= files) {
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
  entry.name = entryName_.c_str();
  entry.target = target_.c_str();
  return true;
}

void EntryReader::decodeCurrent(bool keep) {
  const std::string& name = summary_.names[index_ - 1];
  const int32_t size = summary_.sizes[index_ - 1];
  decoded_ = true;
  DecodedEntry decoded;
  const auto cutError = [&] {
    const bool checked = trailer_.state == TrailerState::Valid;
    return ApiError{
        checked ? VOKRA_ERROR_CORRUPT : VOKRA_ERROR_TRUNCATED,
        name_ + (checked ? ": the archive is damaged: its coded stream ends inside \""
                         : ": the archive is truncated: its coded stream ends inside \"") +
            name + "\""};
  };
  try {
    if (!codec_) {
      codec_ = std::make_unique<Codec>(summary_.level, reporter_.get(), settings_.memoryLimit);
      codec_->text().directoryOverride = dictionaries_;
      MemoryAccount::Binding booking(codec_->memory());
      codec_->startDecoding(*stream_, streamLength_);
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
    broken_ = ApiError{VOKRA_ERROR_IO, name_ + ": the archive cannot be read on"};
    throw;
  }
  if (broken_) {
    bytes_.clear();
    throw *broken_;
  }
  if (keep && trailer_.state == TrailerState::Valid &&
      decoded.checksum != trailer_.trailer.entries[index_ - 1].checksum) {
    bytes_.clear();
    entryFailure_ = ApiError{VOKRA_ERROR_CORRUPT, name_ + ": the archive is damaged: the entry \"" +
                                                      name + "\" does not match its checksum"};
    throw *entryFailure_;
  }
}

bool EntryReader::read(uint8_t* buffer, size_t capacity, size_t& got) {
  got = 0;
  requireUsable();
  if (index_ == 0 || index_ > summary_.sizes.size() + trailer_.trailer.items.size())
    refuse("vokra_reader_read", "no current entry (vokra_reader_next first)");
  if (!atFile()) return false;
  if (entryFailure_) throw *entryFailure_;
  if (!decoded_) decodeCurrent(true);
  if (given_ == bytes_.size()) return false;
  got = std::min(capacity, bytes_.size() - given_);
  if (got > 0) std::memcpy(buffer, bytes_.data() + given_, got);
  given_ += got;
  return true;
}

void EntryReader::skip() {
  requireUsable();
  if (atFile() && !decoded_) decodeCurrent(false);
  given_ = bytes_.size();
}

}  // namespace vokra
