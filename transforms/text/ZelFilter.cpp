// The text transform's Filter: trial encoding, verification and decompression.
#include "transforms/text/ZelFilter.h"

#include "transforms/text/ZelEncoder.h"

namespace vokra {

namespace {

// Bounds of a valid stream's length for a text of n bytes: n * kMaxExpansion +
// kMaxOverhead.  An encoded text byte takes at most a few stream bytes (a
// marker, an escape, a swapped space) and every line break at most a few bits
// of side channel; the header holds two dictionary names of at most 255 bytes.
// The bounds are far above that on purpose: they only keep a damaged length
// from running the copy over the rest of the archive.
constexpr int64_t kMaxExpansion = 16;
constexpr int64_t kMaxOverhead = 65536;

}  // namespace

ZelFilter::ZelFilter(ZelCodec& zel, FilterSetup setup, int64_t scratchBound,
                     MemoryCharge* charge)
    : Filter(std::move(setup)),
      zel_(zel),
      decoder_(zel),
      hasReporter_(setup.reporter != nullptr),
      scratchBound_(scratchBound),
      charge_(charge) {
  zel_.decoderPhase = 0;
  zel_.currentFilter = this;
}

ZelFilter::~ZelFilter() {
  zel_.releaseWords();
  zel_.decoderPhase = 0;
  if (zel_.currentFilter == this) zel_.currentFilter = nullptr;
}

void ZelFilter::encode(ByteSource& input, int32_t length, ByteSink& encoded) {
  ZelEncoder encoder(zel_);
  encodeFailed_ = !encoder.encode(input, length, encoded);
}

void ZelFilter::fail(const std::string& reason, Status status) {
  if (!failure_.empty()) return;
  failure_ = reason;
  if (!verifying()) throw Failure{status, kTextRestoreFailure + reason + "\n"};
}

void ZelFilter::startDecoding() {
  firstCall_ = false;
  zel_.decoderPhase = 2;
  ByteSource* source = verifying() ? &encodedSource() : nullptr;
  int32_t* consumed = consumedCounter();
  if (!source) {
    if (!copyRecordFromCoder()) return;
    source = &private_->source();
    consumed = nullptr;
  } else if (encodeFailed_) {
    // The trial encoding could not be made (its messages are reported); there
    // is nothing to verify.
    return;
  }
  if (!decoder_.start(*source, consumed)) {
    fail(decoder_.failureReason(), decoder_.failureStatus());
    return;
  }
  zel_.decoderPhase = 1;
}

// Decompression: copies the whole stream out of the coder first, so that the
// record is always taken in full and the side channel at its end can be read
// before the body.  Leaves the copy at its start; false (after the failure)
// when the stream's length is damage.
bool ZelFilter::copyRecordFromCoder() {
  private_ = std::make_unique<ScratchBuffer>(scratchBound_, charge_);
  ByteSink& copy = private_->sink();
  ArithmeticCoder& coder = this->coder();
  uint32_t total = 0;
  for (int i = 0; i < 4; ++i) {
    int c = coder.codeByte(0);
    ++*consumedCounter();
    total = total << 8 | uint32_t(c);
    copy.put(c);
  }
  // A length below the 4 bytes just read, or one that does not fit, is damage;
  // copying stops once the archive has ended.  A valid stream is never longer
  // than kMaxExpansion times its text plus its header and side channel, so a
  // longer length of an entry whose size the header gives is damage too.
  const bool fits = total >= 4 && total <= 0x7FFFFFFFu;
  if (fits && entryLength() >= 0 &&
      int64_t(total) > int64_t(entryLength()) * kMaxExpansion + kMaxOverhead) {
    console().text("File is corrupted!\n");
    zel_.corrupt = true;
    fail("the text stream is longer than an entry of its size can need");
    return false;
  }
  if (fits) {
    Reporter& progress = console();
    for (uint32_t i = 0; i < total - 4; ++i) {
      reportProgress(progress, int32_t(i));
      copy.put(coder.codeByte(0));
      ++*consumedCounter();
      if (coder.bytesPastEnd() > 16) break;
    }
  }
  // A copy the scratch file could not take (a full temporary directory) has
  // thrown as such, not been taken for a damaged stream.
  return true;
}

int ZelFilter::decode() {
  if (firstCall_) startDecoding();
  int c = decoder_.next();
  if (!decoder_.failureReason().empty()) fail(decoder_.failureReason(), decoder_.failureStatus());
  // In decompression the entry's size says how much text the stream holds; a
  // stream that runs out first is damaged (a valid one never does).
  if (c < 0 && !verifying()) fail("the text stream holds less text than its entry");
  return c;
}

void ZelFilter::releaseTrialState() { zel_.releaseWords(); }

}  // namespace vokra
