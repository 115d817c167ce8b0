// Test helpers: code a byte sequence through a coding session (Session: the real
// predictor and coder) as one raw stream (no archive header, no type bytes), and
// decode it back; code it through any BitModel; a reporter that keeps what a
// session printed; and the byte-file helpers such tests use.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "coder/BitModel.h"
#include "cli/ConsoleTexts.h"
#include "coder/FilterType.h"
#include "platform/Outcome.h"

namespace vokra::test {

using Bytes = std::vector<uint8_t>;

// Keeps the console texts of a session's events (the models' notes such as
// "JPEG 80x53 ", the ends of entry lines) and of its notices.
class TextRecorder : public TextReporter {
 public:
  void text(std::string_view s) override { texts.append(s); }
  void noticeText(std::string_view s) override { notices.append(s); }
  std::string texts, notices;
};

// A fresh session at the given level; every byte is coded with the filter type
// `type`.  The session's texts go to reporter (dropped when null).  Returns the
// coded stream (flushed).
Bytes compressStream(const Bytes& data, int level, FilterType type = FilterType::None,
                     Reporter* reporter = nullptr);

// Decodes n bytes from a stream made by compressStream with the same level and
// filter type.
Bytes decompressStream(const Bytes& stream, size_t n, int level, FilterType type = FilterType::None,
                       Reporter* reporter = nullptr);

// The same with the filter type given as its type byte value (filterTypeOf).
Bytes compressStream(const Bytes& data, int level, int filterType);
Bytes decompressStream(const Bytes& stream, size_t n, int level, int filterType);

// Codes data through an arithmetic coder on the given model (which is told
// every coded bit, as the predictor is); returns the coded stream (flushed).
Bytes compressStream(const Bytes& data, BitModel& model);

// Reads a whole file (empty vector if it cannot be read).
Bytes readFile(const std::string& path);

// A temporary file (std::tmpfile) holding data, positioned at its start.
std::FILE* fileWith(const Bytes& data);

// The whole content of an open file, read from its start.
Bytes fileContents(std::FILE* f);

}  // namespace vokra::test
