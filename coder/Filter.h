// The per-file transform interface: every file's record in the coded stream is
// produced and consumed through a Filter.  encode writes the complete encoded
// form to a sink; decode returns the next byte of the unfiltered file, taking
// encoded bytes from the verification source when the filter was made with one
// or from the coder (decompression), and counts them in bytesConsumed().
// Failures (an input that ends early, a scratch file that cannot be written,
// a damaged text stream) are thrown as Failure values for the archive library
// to return.
#pragma once

#include <cstdint>
#include <string>

#include "coder/ArithmeticCoder.h"
#include "coder/FilterType.h"
#include "platform/ByteSink.h"
#include "platform/ByteSource.h"
#include "platform/Outcome.h"

namespace vokra {

// What a filter is made with.
struct FilterSetup {
  // The session's coder: decompression takes the encoded bytes from it.
  ArithmeticCoder* coder = nullptr;
  // Receives the filter's console texts and progress (a silent one when null).
  Reporter* reporter = nullptr;
  // The name of the entry, for messages.
  std::string name;
  // In decompression, the entry's size from the archive header (-1 when not
  // known): a filter that reads a length from its own stream bounds it by what
  // an entry of this size can need, so a damaged length cannot make it decode
  // far more than the header vouches for.
  int32_t entryLength = -1;
  // Verification: where decode reads the encoded bytes that encode wrote (it
  // is read from its position when decoding starts); null in decompression.
  ByteSource* encoded = nullptr;
};

class Filter {
 public:
  explicit Filter(FilterSetup setup);
  virtual ~Filter() = default;
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // Writes the encoded form of the first `length` bytes of input to `encoded`.
  virtual void encode(ByteSource& input, int32_t length, ByteSink& encoded) = 0;
  virtual int decode() = 0;
  // Called once the trial output has been checked, before the record is coded:
  // frees what only encode and the verifying decode use, so that it is not
  // held while the model tables fill.
  virtual void releaseTrialState() {}

  ArithmeticCoder& coder() const { return *setup_.coder; }
  Reporter& reporter() const { return *setup_.reporter; }
  const std::string& name() const { return setup_.name; }
  int32_t entryLength() const { return setup_.entryLength; }
  // Encoded bytes decode has taken so far.
  int32_t bytesConsumed() const { return bytesConsumed_; }

  // Throws the failure of an input that gives fewer bytes than the size the
  // archive header records for it (it was shortened after it was measured),
  // saying how many of the expected bytes it held.  Storing stand-in bytes
  // instead would make an archive that restores wrong data.  (A read error is
  // the input's own failure.)
  [[noreturn]] void inputEndedEarly(int32_t bytesRead, int32_t length) const;

 protected:
  // True when decode reads the verification source.
  bool verifying() const { return setup_.encoded != nullptr; }
  ByteSource& encodedSource() const { return *setup_.encoded; }
  // The next encoded byte: from the verification source (-1 at its end), else
  // decoded.
  int nextEncodedByte() {
    ++bytesConsumed_;
    if (setup_.encoded) return setup_.encoded->get();
    return setup_.coder->codeByte(0);
  }
  // The count of bytesConsumed(), for filters that take encoded bytes on
  // their own.
  int32_t* consumedCounter() { return &bytesConsumed_; }

 private:
  FilterSetup setup_;
  SilentReporter silent_;
  int32_t bytesConsumed_ = 0;
};

class IdentityFilter : public Filter {
 public:
  using Filter::Filter;
  void encode(ByteSource& input, int32_t length, ByteSink& encoded) override;
  int decode() override { return nextEncodedByte(); }
};

}  // namespace vokra
