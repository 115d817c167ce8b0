// The word-replacing text transform as a Filter (types 2 and 3): encode writes
// the ZEL stream of a text file; decode returns the text one byte per call,
// reading the stream from `stream` (verification) or, in decompression, from a
// private copy of the whole coded stream (its side channel lies at its end).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "coder/Filter.h"
#include "transforms/text/ZelDecoder.h"

namespace vokra {

class ZelFilter : public Filter {
 public:
  ZelFilter();
  ~ZelFilter() override;
  void encode(std::FILE* input, int32_t length) override;
  int decode() override;
  // The word table is needed again only by the next file's load.
  void releaseTrialState() override;

  // Why this entry cannot be restored (a missing dictionary or a damaged
  // stream); empty while all is well.
  const std::string& failure() const { return failure_; }

 private:
  void startDecoding();
  void fail(const std::string& reason);

  ZelDecoder decoder_;
  std::FILE* private_ = nullptr;  // decompression: the copy of the coded stream
  bool firstCall_ = true;
  bool encodeFailed_ = false;
  std::string failure_;
};

// Creates the text filter; resets the text decoder's phase and makes the new
// filter the current one of the text decoder.
std::unique_ptr<Filter> makeZelFilter();

// Called when a text entry cannot be restored during decompression, after its
// whole record has been taken from the coder.  The default prints the message
// on standard error and ends the program with status 1; the archiver may install
// its own (for example to remove the partial output first).
using TextFailureHandler = void (*)(const char* message);
void setTextFailureHandler(TextFailureHandler handler);

}  // namespace vokra
