// The streaming writer: each entry held until complete, coded at once into
// the session's coded stream in memory, and the archive handed out at finish.
#include "archive/EntryWriter.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/ByteSource.h"
#include "platform/ScratchBuffer.h"
#include "primitives/Primitives.h"

namespace vokra {

namespace {

void refuse(const char* function, const std::string& what) {
  failApi(VOKRA_ERROR_PARAM, std::string(function) + ": " + what);
}

// What the caller calls the archive in messages.
constexpr const char* kOutputName = "writer";

}  // namespace

EntryWriter::EntryWriter(const ApiSettings& settings, const std::string& dictionaries,
                         WriteFunction write, void* user)
    : settings_(settings),
      write_(write),
      user_(user),
      reporter_(settings, 0),
      dictionaries_(dictionaries),
      coded_(kOutputName) {
  if (settings.threads != 1)
    failApi(VOKRA_ERROR_UNSUPPORTED,
            "vokra_writer_create: the writer makes classic archives; VOKRA_PARAM_THREADS must be 1");
  checkMemoryLimit(settings.level, settings.memoryLimit, kOutputName);
}

void EntryWriter::requireUsable(const char* function) const {
  if (failed_) refuse(function, "the writer failed before; it can only be freed");
  if (finished_) refuse(function, "the archive is finished");
}

void EntryWriter::add(const std::string& name, uint64_t size) {
  requireUsable("vokra_writer_add");
  if (pending_)
    refuse("vokra_writer_add",
           formatText("the entry \"%s\" has %zu of its %d bytes", entries_.back().name.c_str(),
                      pending_->size(), entries_.back().size));
  checkStorable(name);
  const uint64_t limit = uint64_t(INT32_MAX);
  if (size > limit || total_ + size > limit)
    failApi(VOKRA_ERROR_TOO_LARGE,
            formatText("%s: %llu bytes more make %llu, more than a classic archive holds "
                       "(2 GiB less a byte)",
                       name.c_str(), static_cast<unsigned long long>(size),
                       static_cast<unsigned long long>(total_ + size)));
  if (!entryLineFits(int32_t(size), name))
    refuse("vokra_writer_add", "\"" + name + "\": the name is too long for a header line");
  std::vector<uint8_t> bytes;
  bytes.reserve(size_t(size));
  entries_.push_back({int32_t(size), name});
  total_ += size;
  pending_ = std::move(bytes);
  reporter_.setTotal(total_);
  if (size == 0) {
    try {
      codeEntry();
    } catch (...) {
      failed_ = true;
      throw;
    }
  }
}

void EntryWriter::write(const uint8_t* data, size_t n) {
  requireUsable("vokra_writer_write");
  if (n == 0) return;
  if (!pending_) refuse("vokra_writer_write", "no entry is open (vokra_writer_add first)");
  const HeaderEntry& entry = entries_.back();
  const size_t room = size_t(entry.size) - pending_->size();
  if (n > room)
    refuse("vokra_writer_write",
           formatText("%zu bytes are more than the %zu left of the entry \"%s\"", n, room,
                      entry.name.c_str()));
  try {
    pending_->insert(pending_->end(), data, data + n);
    if (pending_->size() == size_t(entry.size)) codeEntry();
  } catch (...) {
    failed_ = true;
    throw;
  }
}

void EntryWriter::codeEntry() {
  if (!codec_) {
    codec_ = std::make_unique<Codec>(settings_.level, &reporter_, settings_.memoryLimit);
    codec_->text().directoryOverride = dictionaries_;
  }
  MemoryAccount::Binding booking(codec_->memory());
  if (!stream_) stream_ = std::make_unique<StreamWriter>(*codec_, coded_);
  const HeaderEntry& entry = entries_.back();
  MemorySource in(std::span<const uint8_t>(pending_->data(), pending_->size()), entry.name);
  reporter_.entryStarted(entry.name, entry.size);
  TrailerEntry coded;
  coded.checksum = stream_->code(entry.name, entry.size, in, false, ScratchBuffer::kMemoryOnly);
  trailer_.entries.push_back(coded);
  pending_.reset();
}

void EntryWriter::hand(const uint8_t* data, size_t n) {
  // In pieces of at most 1 MiB, so that the callback never sees a size it
  // cannot take in one write.
  constexpr size_t kPiece = size_t(1) << 20;
  while (n > 0) {
    const size_t piece = std::min(n, kPiece);
    if (write_(user_, data, piece) != 0)
      failApi(VOKRA_ERROR_IO, "vokra_writer_finish: the write function failed");
    data += piece;
    n -= piece;
  }
}

void EntryWriter::finish() {
  requireUsable("vokra_writer_finish");
  if (pending_)
    refuse("vokra_writer_finish",
           formatText("the entry \"%s\" has %zu of its %d bytes", entries_.back().name.c_str(),
                      pending_->size(), entries_.back().size));
  try {
    finished_ = true;
    if (!codec_) {
      // No entries at all: the stream of a session that coded nothing.
      codec_ = std::make_unique<Codec>(settings_.level, &reporter_, settings_.memoryLimit);
      codec_->text().directoryOverride = dictionaries_;
    }
    {
      MemoryAccount::Binding booking(codec_->memory());
      if (!stream_) stream_ = std::make_unique<StreamWriter>(*codec_, coded_);
      trailer_.streamChecksum = stream_->finish();
    }
    const std::string header = headerText(char('0' + settings_.level), entries_);
    trailer_.headerChecksum = checksumOf(header.data(), header.size());
    const std::vector<uint8_t> trailer = encodeTrailer(trailer_);
    hand(reinterpret_cast<const uint8_t*>(header.data()), header.size());
    const std::vector<uint8_t>& stream = coded_.bytes();
    hand(stream.data(), stream.size());
    hand(trailer.data(), trailer.size());
    reporter_.finished();
  } catch (...) {
    failed_ = true;
    throw;
  }
}

}  // namespace vokra
