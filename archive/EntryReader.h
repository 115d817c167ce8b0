// The library's entry reader: the entries of an archive, one after the other,
// with their names, sizes and metadata, then its items.  In a classic
// archive an entry is decoded whole into memory at its first read and checked
// against its checksum before any of its bytes are given, and one that is not
// read is decoded without being kept when the next entry is asked for (the
// entries of one coded stream are decoded in order).  In a parallel archive
// the entries come from the index, and reading one decodes only the segments
// that hold its parts, one after the other; each segment is checked (its
// bytes, its parts' checksums, its match with the index) before any of its
// bytes are given, and the last one decoded is kept until the entries it
// holds are passed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/PublicApi.h"
#include "archive/format/Trailer.h"
#include "archive/stream/Session.h"
#include "platform/ByteSource.h"

namespace vokra {

class EntryReader {
 public:
  // The archive that `archive` reads from its start (a source as
  // readArchive takes, named `name` as messages name the archive), which is
  // the reader's from here on.  Throws ApiError: not an archive, damaged or
  // truncated where it can be seen without decoding, a level beyond the
  // memory limit.
  EntryReader(std::unique_ptr<ByteSource> archive, std::string name, const ApiSettings& settings,
              const std::string& dictionaries);
  ~EntryReader();
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // The next entry or item into *entry (whose struct_size the caller set);
  // false after the last.  Throws ApiError.
  bool next(vokra_entry& entry);
  // Up to capacity bytes of the current entry into buffer, their count into
  // got; false at its end (got 0).  Throws ApiError (VOKRA_ERROR_CORRUPT: the
  // entry does not match its checksum, or it lies in a damaged segment).
  bool read(uint8_t* buffer, size_t capacity, size_t& got);
  // Passes over the rest of the current entry.
  void skip();

 private:
  void requireUsable() const;
  bool atFile() const;
  size_t files() const;
  const std::vector<TrailerItem>& items() const;
  void decodeCurrent(bool keep);
  bool readParts(uint8_t* buffer, size_t capacity, size_t& got);
  void decodeSegment(size_t segment);

  std::unique_ptr<ByteSource> archive_;
  std::string name_;
  ApiSettings settings_;
  std::string dictionaries_;
  ArchiveSummary summary_;
  FoundTrailer trailer_;
  int64_t streamLength_ = INT64_MAX;
  std::unique_ptr<ApiReporter> reporter_;
  std::unique_ptr<Session> codec_;  // made at the first entry decoded
  size_t index_ = 0;              // the current entry or item, from 1 (0: none yet)
  bool decoded_ = false;          // the current entry's record was decoded
  std::vector<uint8_t> bytes_;    // its bytes, when read
  size_t given_ = 0;              // of them, given to the caller
  std::string entryName_, target_;
  std::optional<ApiError> entryFailure_;  // the current entry's, repeated
  std::optional<ApiError> broken_;  // a failure that leaves the stream out of step
  // A parallel archive: where each entry's parts lie (segment, place in it),
  // the next part of the current entry to give, and the last segment decoded
  // with the bytes of its parts (of the current entry and those after it) or
  // its failure.
  std::vector<std::vector<std::pair<size_t, size_t>>> partsOf_;
  size_t nextPart_ = 0;
  size_t segment_ = SIZE_MAX;
  std::vector<std::vector<uint8_t>> segmentParts_;
  std::optional<ApiError> segmentFailure_;
};

}  // namespace vokra
