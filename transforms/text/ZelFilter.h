// The word-replacing text transform as a Filter (types 2 and 3): encode writes
// the ZEL stream of a text file; decode returns the text one byte per call,
// reading the stream from `stream` (verification) or, in decompression, from a
// private copy of the whole coded stream (its side channel lies at its end).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "coder/Filter.h"
#include "transforms/text/ZelCodec.h"
#include "transforms/text/ZelDecoder.h"

namespace vokra {

// The start of the message of a text entry that cannot be restored.
constexpr const char* kTextRestoreFailure = "Cannot restore a text file: ";

class ZelFilter : public Filter {
 public:
  // A text filter on the session's text-transform state: resets the decoder's
  // phase and makes the new filter the current one of that state.  The
  // transform's own messages go to zel.reporter; the filter's go to `reporter`
  // when it is set, else to zel.reporter as well.
  explicit ZelFilter(ZelCodec& zel);
  ~ZelFilter() override;
  ZelFilter(const ZelFilter&) = delete;
  ZelFilter& operator=(const ZelFilter&) = delete;

  void encode(std::FILE* input, int32_t length) override;
  // In decompression, a text entry that cannot be restored (a missing
  // dictionary or a damaged stream) throws Failure{Status::Error,
  // "Cannot restore a text file: <reason>\n"}, always after the entry's whole
  // record has been taken from the coder.  A temporary file that cannot be
  // made throws "ZEL tmpfile: <system message>\n".
  int decode() override;
  // The word table is needed again only by the next file's load.
  void releaseTrialState() override;

  // Why this entry cannot be restored (a missing dictionary or a damaged
  // stream); empty while all is well.  In verification nothing is thrown and
  // this is how the failure shows.
  const std::string& failure() const { return failure_; }

 private:
  void startDecoding();
  bool copyRecordFromCoder();
  void fail(const std::string& reason);
  Reporter& console() { return reporter ? *reporter : *zel_.reporter; }

  ZelCodec& zel_;
  ZelDecoder decoder_;
  std::FILE* private_ = nullptr;  // decompression: the copy of the coded stream
  bool firstCall_ = true;
  bool encodeFailed_ = false;
  std::string failure_;
};

}  // namespace vokra
