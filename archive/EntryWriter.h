// The library's streaming writer: entries given one after the other, each of
// a size told first and its bytes in chunks of any size, coded into one
// session as each entry completes; the classic archive (header, coded stream,
// checksum trailer) goes to the caller's write function when it is finished,
// since the header, which lists every entry, comes first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/PublicApi.h"
#include "archive/format/ArchiveHeader.h"
#include "archive/format/Trailer.h"
#include "archive/stream/Codec.h"
#include "archive/stream/StreamWriter.h"
#include "platform/ByteSink.h"

namespace vokra {

class EntryWriter {
 public:
  // The write function's answer: 0 when all n bytes were taken.
  using WriteFunction = int (*)(void* user, const void* data, size_t n);

  // Throws ApiError (VOKRA_ERROR_UNSUPPORTED for more than one thread,
  // VOKRA_ERROR_MEMORY_LIMIT for a level beyond the limit).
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
  void hand(const uint8_t* data, size_t n);

  ApiSettings settings_;
  WriteFunction write_;
  void* user_;
  ApiReporter reporter_;
  std::string dictionaries_;
  std::unique_ptr<Codec> codec_;  // made at the first entry
  MemorySink coded_;
  std::unique_ptr<StreamWriter> stream_;
  std::vector<HeaderEntry> entries_;
  Trailer trailer_;
  uint64_t total_ = 0;                  // bytes of all entries added
  std::optional<std::vector<uint8_t>> pending_;  // the open entry's bytes so far
  bool failed_ = false, finished_ = false;
};

}  // namespace vokra
