// The per-file transform interface: every file's record in the coded stream is
// produced and consumed through a Filter.  encode writes the complete encoded
// form to `stream`; decode returns the next byte of the unfiltered file, taking
// encoded bytes from `stream` when set (verification) or from the coder
// (decompression), and counts them in bytesConsumed.  Failures (an input that
// ends early, a temporary file that cannot be written, a damaged text stream)
// are thrown as Failure values for the archive library to return.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "coder/ArithmeticCoder.h"
#include "coder/FilterType.h"
#include "platform/Outcome.h"

namespace vokra {

class Filter {
 public:
  virtual ~Filter() = default;
  virtual void encode(std::FILE* input, int32_t length) = 0;
  virtual int decode() = 0;
  // Called once the trial output has been checked, before the record is coded:
  // frees what only encode and the verifying decode use, so that it is not
  // held while the model tables fill.
  virtual void releaseTrialState() {}

  ArithmeticCoder* coder = nullptr;
  std::FILE* stream = nullptr;
  // Receives the filter's console texts and progress; never null once the
  // filter is made by the archive library.
  Reporter* reporter = nullptr;
  // The name of the file being compressed, for messages.
  std::string inputName;
  int32_t bytesConsumed = 0;
  // In decompression, the entry's size from the archive header (-1 when not
  // known): a filter that reads a length from its own stream bounds it by what
  // an entry of this size can need, so a damaged length cannot make it decode
  // far more than the header vouches for.
  int32_t entryLength = -1;

  // Throws the failure of an input file that gives fewer bytes than the size
  // the archive header records for it (it was shortened after it was measured)
  // or cannot be read: a read error gives the system's message, a short file
  // says how many of the expected bytes it held.  Storing stand-in bytes
  // instead would make an archive that restores wrong data.
  [[noreturn]] void inputEndedEarly(std::FILE* input, int32_t bytesRead, int32_t length) const;

 protected:
  // The next encoded byte: from stream when set (-1 at its end), else decoded.
  int nextEncodedByte() {
    ++bytesConsumed;
    if (stream) return std::getc(stream);
    return coder->codeByte(0);
  }
};

class IdentityFilter : public Filter {
 public:
  void encode(std::FILE* input, int32_t length) override;
  int decode() override { return nextEncodedByte(); }
};

// Throws the failure of a write to a filter's temporary file, with the
// system's message ("temporary file: ...").
[[noreturn]] void temporaryWriteFailed(int error);

}  // namespace vokra
