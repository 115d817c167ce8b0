// The streaming writer: each entry held until complete, coded at once into
// the session's coded stream in memory, and the archive handed out at finish.
#include "archive/EntryWriter.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "archive/parallel/SegmentWork.h"
#include "platform/ByteSource.h"
#include "platform/ScratchBuffer.h"
#include "primitives/Primitives.h"

namespace vokra {

namespace {

// Takes an archive's entries through add and write calls and passes the coded archive to the
// caller's write function. With one thread, an entry's bytes gather in pending_, codeEntry adds
// them to the single stream in coded_, and finish hands out header, stream and trailer. With
// another thread setting, bytes gather in held_, the planner divides the entries into segments,
// and codeSettledSegments codes and hands out each one once it is settled, leaving the last and
// the index to finish. An entry must be complete before the next add or finish. A failure while
// coding or handing out sets failed_, after which requireUsable refuses further calls.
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
  checkMemoryLimit(settings.level, settings.memoryLimit, kOutputName);
  // A thread count of 0 also selects the parallel format. Segments are still coded one after the
  // other here, inside the caller's own add, write or finish call.
  if (settings.threads != 1) {
    parallel_ = true;
    index_.level = uint8_t(settings.level);
    index_.segmentSize = settings.segmentSize ? settings.segmentSize : kDefaultSegmentSize;
    planner_.emplace(index_.segmentSize);
  }
}

void EntryWriter::requireUsable(const char* function) const {
  // Tested first because a finish that fails leaves both flags set, and the failure is what the
  // caller should hear of.
  if (failed_) refuse(function, "the writer failed before; it can only be freed");
  if (finished_) refuse(function, "the archive is finished");
}

void EntryWriter::add(const std::string& name, uint64_t size) {
  requireUsable("vokra_writer_add");
  if (parallel_) return addPart(name, size);
  // pending_ holds a value only while an entry is open: codeEntry resets it once the last byte is
  // coded, so a complete entry never stops the next add.
  if (pending_)
    refuse("vokra_writer_add",
           formatText("the entry \"%s\" has %zu of its %d bytes", entries_.back().name.c_str(),
                      pending_->size(), entries_.back().size));
  checkStorable(name);
  const uint64_t limit = uint64_t(INT32_MAX);
  // The size is tested alone first so that the sum cannot wrap: total_ never passes the limit
  // here. With total_ at 2147483000, an entry of 647 bytes just fits and one of 648 is refused.
  if (size > limit || total_ + size > limit)
    failApi(VOKRA_ERROR_TOO_LARGE,
            formatText("%s: %llu bytes more make %llu, more than a classic archive holds "
                       "(2 GiB less a byte)",
                       name.c_str(), static_cast<unsigned long long>(size),
                       static_cast<unsigned long long>(total_ + size)));
  if (!entryLineFits(int32_t(size), name))
    refuse("vokra_writer_add", "\"" + name + "\": the name is too long for a header line");
  // Reserved before entries_ and total_ change, so that running out of memory here leaves the
  // writer as it was and still usable.
  std::vector<uint8_t> bytes;
  bytes.reserve(size_t(size));
  entries_.push_back({int32_t(size), name});
  total_ += size;
  pending_ = std::move(bytes);
  reporter_.setTotal(total_);
  // An empty entry is coded at once, since no write would ever complete it: write returns early
  // when given no bytes.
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
  if (parallel_) return writePart(data, n);
  if (!pending_) refuse("vokra_writer_write", "no entry is open (vokra_writer_add first)");
  const HeaderEntry& entry = entries_.back();
  const size_t room = size_t(entry.size) - pending_->size();
  if (n > room)
    refuse("vokra_writer_write",
           formatText("%zu bytes are more than the %zu left of the entry \"%s\"", n, room,
                      entry.name.c_str()));
  // The refusals above stay outside this block, so a call with a wrong size can be corrected and
  // repeated. From here on a failure may leave the entry half held or half coded, which cannot be
  // undone.
  try {
    pending_->insert(pending_->end(), data, data + n);
    if (pending_->size() == size_t(entry.size)) codeEntry();
  } catch (...) {
    failed_ = true;
    throw;
  }
}

// Session and stream are made at the first entry and shared by those that follow, so entries are
// coded in the order they were added and trailer_.entries runs parallel to entries_. The caller
// must have the whole entry in pending_, and must set failed_ if this throws.
void EntryWriter::codeEntry() {
  if (!codec_) {
    codec_ = std::make_unique<Session>(settings_.level, &reporter_, settings_.memoryLimit);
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

void EntryWriter::hand(const uint8_t* data, size_t n, const char* function) {
  // In pieces of at most 1 MiB, so that the callback never sees a size it
  // cannot take in one write.
  constexpr size_t kPiece = size_t(1) << 20;
  // A block of 2.5 MiB goes out as 1 MiB, 1 MiB and 0.5 MiB; an empty one causes no call at all.
  while (n > 0) {
    const size_t piece = std::min(n, kPiece);
    if (write_(user_, data, piece) != 0)
      failApi(VOKRA_ERROR_IO, std::string(function) + ": the write function failed");
    // Advanced only for pieces the callback accepted. It is the position in the archive, which
    // codeSegment records as a segment's offset, and its being 0 means that the container line is
    // still to be written.
    handed_ += piece;
    data += piece;
    n -= piece;
  }
}

void EntryWriter::finish() {
  requireUsable("vokra_writer_finish");
  if (parallel_) {
    if (entryLeft_ > 0)
      refuse("vokra_writer_finish", formatText("the entry \"%s\" lacks %llu of its bytes",
                                               index_.entries.back().name.c_str(),
                                               static_cast<unsigned long long>(entryLeft_)));
    try {
      // Set before the work starts, so that no entry can be added once finishing has begun, even
      // if it fails.
      finished_ = true;
      // No entry lacks bytes at this point, so the last segment, held back until now, has all of
      // its bytes too.
      codeSettledSegments(true, "vokra_writer_finish");
      // Still 0 only if no segment was handed out, as codeSegment writes the line ahead of the
      // first one.
      if (handed_ == 0) {
        const std::string line = containerLineText();
        hand(reinterpret_cast<const uint8_t*>(line.data()), line.size());
      }
      // Encoded last because codeSegment adds each segment's offset, length and checksum to index_
      // as it goes.
      const std::vector<uint8_t> index = encodeIndex(index_);
      hand(index.data(), index.size());
      reporter_.finished();
    } catch (...) {
      failed_ = true;
      throw;
    }
    return;
  }
  if (pending_)
    refuse("vokra_writer_finish",
           formatText("the entry \"%s\" has %zu of its %d bytes", entries_.back().name.c_str(),
                      pending_->size(), entries_.back().size));
  try {
    finished_ = true;
    if (!codec_) {
      // No entries at all: the stream of a session that coded nothing.
      codec_ = std::make_unique<Session>(settings_.level, &reporter_, settings_.memoryLimit);
      codec_->text().directoryOverride = dictionaries_;
    }
    {
      MemoryAccount::Binding booking(codec_->memory());
      if (!stream_) stream_ = std::make_unique<StreamWriter>(*codec_, coded_);
      trailer_.streamChecksum = stream_->finish();
    }
    // The header names every entry and comes first in the archive, so it can be built only now;
    // this is why the coded stream waits in memory.
    const std::string header = headerText(char('0' + settings_.level), entries_);
    // The trailer carries this checksum, so it must be set before encodeTrailer.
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

void EntryWriter::addPart(const std::string& name, uint64_t size) {
  if (entryLeft_ > 0)
    refuse("vokra_writer_add", formatText("the entry \"%s\" lacks %llu of its bytes",
                                          index_.entries.back().name.c_str(),
                                          static_cast<unsigned long long>(entryLeft_)));
  checkStorable(name);
  // A part is never longer than the largest segment: its entry line is
  // checked with the longest size it can have.
  if (!entryLineFits(int32_t(std::min<uint64_t>(size, kLargestSegmentSize)), name))
    refuse("vokra_writer_add", "\"" + name + "\": the name is too long for a header line");
  ContainerEntry entry;
  entry.name = name;
  entry.size = size;
  index_.entries.push_back(std::move(entry));
  total_ += size;
  reporter_.setTotal(total_);
  // The planner needs only the size, so the segments of an entry are laid out before its first
  // byte arrives.
  planner_->add(size);
  entryLeft_ = size;
  try {
    // The new entry may have opened a further segment, which makes the former last one final; its
    // bytes are already here, so it can be coded without waiting for a write.
    codeSettledSegments(false, "vokra_writer_add");
  } catch (...) {
    failed_ = true;
    throw;
  }
}

void EntryWriter::writePart(const uint8_t* data, size_t n) {
  if (entryLeft_ == 0) refuse("vokra_writer_write", "no entry is open (vokra_writer_add first)");
  if (n > entryLeft_)
    refuse("vokra_writer_write",
           formatText("%zu bytes are more than the %llu left of the entry \"%s\"", n,
                      static_cast<unsigned long long>(entryLeft_),
                      index_.entries.back().name.c_str()));
  try {
    // A segment at a time, so that a large chunk is not held whole.
    while (n > 0) {
      // With a segment size of 1000, a chunk of 2500 bytes is taken as 1000, 1000 and 500, and
      // segments completed on the way leave held_ before more is copied in.
      const size_t piece = size_t(std::min<uint64_t>(n, index_.segmentSize));
      held_.insert(held_.end(), data, data + piece);
      // received_ counts all bytes taken so far and heldStart_ those already coded and dropped;
      // held_ contains exactly the bytes between the two.
      received_ += piece;
      entryLeft_ -= piece;
      data += piece;
      n -= piece;
      codeSettledSegments(false, "vokra_writer_write");
    }
  } catch (...) {
    failed_ = true;
    throw;
  }
}

// A segment is coded when all its bytes are there and it is final: not the
// plan's last (a later entry may still join the last), or `all`.
void EntryWriter::codeSettledSegments(bool all, const char* function) {
  const std::vector<std::vector<ContainerPart>>& segments = planner_->segments();
  // With three segments planned and two coded, the third waits for `all`, because 2 + 1 is not
  // below 3.
  while (segmentsCoded_ < segments.size() && (all || segmentsCoded_ + 1 < segments.size())) {
    const std::vector<ContainerPart>& parts = segments[segmentsCoded_];
    uint64_t bytes = 0;
    for (const ContainerPart& part : parts) bytes += part.length;
    // With 1500 bytes received and 1000 already dropped, a segment of 600 must wait, and so must
    // those after it, since segments go out in plan order.
    if (received_ - heldStart_ < bytes) return;
    codeSegment(parts, function);
    ++segmentsCoded_;
    held_.erase(held_.begin(), held_.begin() + std::ptrdiff_t(bytes));
    heldStart_ += bytes;
  }
}

// One segment: a classic archive of its parts, without metadata (the index
// keeps it), coded by its own session as the command line codes it.
void EntryWriter::codeSegment(const std::vector<ContainerPart>& parts, const char* function) {
  if (handed_ == 0) {
    const std::string line = containerLineText();
    hand(reinterpret_cast<const uint8_t*>(line.data()), line.size(), function);
  }
  // A new session for each segment keeps it independent of the others, so that a reader can decode
  // it alone.
  Session session(settings_.level, &reporter_, settings_.memoryLimit);
  session.text().directoryOverride = dictionaries_;
  MemoryAccount::Binding booking(session.memory());
  MemorySink coded(kOutputName);
  std::vector<HeaderEntry> entries;
  Trailer trailer;
  {
    StreamWriter stream(session, coded);
    // Relies on held_ beginning with this segment's first byte and on the parts following one
    // another there in plan order.
    size_t at = 0;
    for (const ContainerPart& part : parts) {
      const std::string& name = index_.entries[part.entry].name;
      entries.push_back({int32_t(part.length), name});
      MemorySource in(std::span<const uint8_t>(held_.data() + at, part.length), name);
      reporter_.entryStarted(name, int64_t(part.length));
      TrailerEntry checked;
      checked.checksum =
          stream.code(name, int32_t(part.length), in, false, ScratchBuffer::kMemoryOnly);
      trailer.entries.push_back(checked);
      at += part.length;
    }
    trailer.streamChecksum = stream.finish();
  }
  coded.flush();
  const std::string header = headerText(char('0' + settings_.level), entries);
  trailer.headerChecksum = checksumOf(header.data(), header.size());
  const std::vector<uint8_t> end = encodeTrailer(trailer);
  const std::vector<uint8_t>& stream = coded.bytes();
  // Covers the segment as it lies in the archive, so the order must be that of the hand calls
  // below.
  Checksum sum;
  sum.add(header.data(), header.size());
  sum.add(stream.data(), stream.size());
  sum.add(end.data(), end.size());
  ContainerSegment segment;
  // Must be read before the hand calls below, which move handed_ past this segment.
  segment.offset = handed_;
  segment.length = header.size() + stream.size() + end.size();
  segment.checksum = sum.value();
  segment.parts = parts;
  hand(reinterpret_cast<const uint8_t*>(header.data()), header.size(), function);
  hand(stream.data(), stream.size(), function);
  hand(end.data(), end.size(), function);
  index_.segments.push_back(std::move(segment));
}

}  // namespace vokra
