// The library's streaming writer: entries given one after the other, each of
// a size told first and its bytes in chunks of any size.  A classic archive's
// entries are coded into one session as each entry completes; the archive
// (header, coded stream, checksum trailer) goes to the caller's write function
// when it is finished, since the header, which lists every entry, comes first.
// A parallel archive's segments are cut by the segment plan as the entries
// are added, each coded by its own session as soon as its bytes are there and
// the plan holds it final, and handed to the write function in order behind
// the first line; the index follows at the finish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/PublicApi.h"
#include "archive/format/ArchiveHeader.h"
#include "archive/format/ContainerIndex.h"
#include "archive/format/Trailer.h"
#include "archive/parallel/SegmentPlan.h"
#include "archive/stream/Session.h"
#include "archive/stream/StreamWriter.h"
#include "platform/ByteSink.h"

namespace vokra {

class EntryWriter {
 public:
  // The write function's answer: 0 when all n bytes were taken.
  using WriteFunction = int (*)(void* user, const void* data, size_t n);

  // Throws ApiError (VOKRA_ERROR_MEMORY_LIMIT for a level beyond the limit).
  // Threads other than 1: a parallel archive.
  // `dictionaries`: the text transform's dictionary directory.
  EntryWriter(const ApiSettings& settings, const std::string& dictionaries, WriteFunction write,
              void* user);
  EntryWriter(const EntryWriter&) = delete;
  EntryWriter& operator=(const EntryWriter&) = delete;

  // Each throws ApiError; a wrong order of calls or a bad name is
  // VOKRA_ERROR_PARAM and changes nothing.
  void add(const std::string& name, uint64_t size);
  void write(const uint8_t* data, size_t n);
  void finish();

 private:
  void requireUsable(const char* function) const;
  void codeEntry();
  void hand(const uint8_t* data, size_t n, const char* function = "vokra_writer_finish");
  void addPart(const std::string& name, uint64_t size);
  void writePart(const uint8_t* data, size_t n);
  void codeSettledSegments(bool all, const char* function);
  void codeSegment(const std::vector<ContainerPart>& parts, const char* function);

  ApiSettings settings_;
  WriteFunction write_;
  void* user_;
  ApiReporter reporter_;
  std::string dictionaries_;
  std::unique_ptr<Session> codec_;  // made at the first entry
  MemorySink coded_;
  std::unique_ptr<StreamWriter> stream_;
  std::vector<HeaderEntry> entries_;
  Trailer trailer_;
  uint64_t total_ = 0;                  // bytes of all entries added
  std::optional<std::vector<uint8_t>> pending_;  // the open entry's bytes so far
  bool failed_ = false, finished_ = false;
  // A parallel archive: its index so far, the plan of its segments, the
  // entries' bytes not yet coded (those from heldStart_ on, counted in the
  // bytes of all entries one after the other), the open entry's bytes still
  // to come, the segments coded and the bytes handed out.
  bool parallel_ = false;
  ContainerIndex index_;
  std::optional<SegmentPlanner> planner_;
  std::vector<uint8_t> held_;
  uint64_t heldStart_ = 0, received_ = 0, entryLeft_ = 0;
  size_t segmentsCoded_ = 0;
  uint64_t handed_ = 0;
};

}  // namespace vokra
