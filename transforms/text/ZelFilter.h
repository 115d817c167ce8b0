// The word-replacing text transform as a Filter (types 2 and 3): encode writes
// the ZEL stream of a text file; decode returns the text one byte per call,
// reading the stream from the verification source or, in decompression, from a
// private copy of the whole record (its side channel lies at its end) in a
// scratch buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "coder/Filter.h"
#include "platform/ScratchBuffer.h"
#include "transforms/text/ZelCodec.h"
#include "transforms/text/ZelDecoder.h"

namespace vokra {

// The start of the message of a text entry that cannot be restored.
constexpr const char* kTextRestoreFailure = "Cannot restore a text file: ";

// Whether a failure raised while an entry is decoded is that of a text entry
// that cannot be restored: of the parts that decode an entry, only this filter
// raises these statuses.
constexpr bool isTextRestoreStatus(Status status) {
  return status == Status::Dictionary || status == Status::Truncated || status == Status::Corrupt;
}

class ZelFilter : public Filter {
 public:
  // A text filter on the session's text-transform state: resets the decoder's
  // phase and makes the new filter the current one of that state.  The
  // transform's own messages go to zel.reporter; the filter's go to the
  // setup's reporter when it has one, else to zel.reporter as well.  The copy
  // of a record in decompression is kept in memory up to scratchBound bytes
  // (ScratchBuffer), charged to `charge` (the session's memory account) when
  // given.
  ZelFilter(ZelCodec& zel, FilterSetup setup,
            int64_t scratchBound = ScratchBuffer::kDefaultMemoryBound,
            MemoryCharge* charge = nullptr);
  ~ZelFilter() override;
  ZelFilter(const ZelFilter&) = delete;
  ZelFilter& operator=(const ZelFilter&) = delete;

  void encode(ByteSource& input, int32_t length, ByteSink& encoded) override;
  // In decompression, a text entry that cannot be restored throws
  // Failure{Status::Dictionary (a missing dictionary), Status::Truncated (a
  // stream that ends early) or Status::Corrupt, "Cannot restore a text file:
  // <reason>\n"}, always after the entry's whole record has been taken from
  // the coder.  A scratch file that cannot be
  // written throws "temporary file: <system message>\n".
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
  // Corrupt unless the decoder says otherwise.
  void fail(const std::string& reason, Status status = Status::Corrupt);
  Reporter& console() { return hasReporter_ ? reporter() : *zel_.reporter; }

  ZelCodec& zel_;
  ZelDecoder decoder_;
  bool hasReporter_;
  int64_t scratchBound_;
  MemoryCharge* charge_;
  std::unique_ptr<ScratchBuffer> private_;  // decompression: the copy of the record
  bool firstCall_ = true;
  bool encodeFailed_ = false;
  std::string failure_;
};

}  // namespace vokra
