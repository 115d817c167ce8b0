// The per-file transform interface: every file's record in the coded stream is
// produced and consumed through a Filter.  encode writes the complete encoded
// form to `stream`; decode returns the next byte of the unfiltered file, taking
// encoded bytes from `stream` when set (verification) or from the coder
// (decompression), and counts them in bytesConsumed.
//
// Filter types, stored as the first byte of every record: 0 none, 1 x86,
// 2 text ("binary+text"), 3 text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "coder/ArithmeticCoder.h"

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

  // Codes one file's record (type byte and payload) into the archive stream, in
  // create mode.  The input is open at its start; the type is codingState.filterType.
  void compress(std::FILE* input, int32_t length);

  ArithmeticCoder* coder = nullptr;
  std::FILE* stream = nullptr;
  int32_t bytesConsumed = 0;
  // In decompression, the entry's size from the archive header (-1 when not
  // known): a filter that reads a length from its own stream bounds it by what
  // an entry of this size can need, so a damaged length cannot make it decode
  // far more than the header vouches for.
  int32_t entryLength = -1;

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

// Codes the type byte 0 and then the file's bytes unchanged, with the progress
// counter.  Ends the run (inputEndedEarly) when the input gives fewer than
// length bytes.
void compressUnfiltered(ArithmeticCoder& coder, std::FILE* input, int32_t length);

// The name of the file being compressed, for messages; set by the per-file loop
// before Filter::compress.
void setInputName(const char* name);

// Ends the run with status 1 when an input file gives fewer bytes than the size
// the archive header records for it (it was shortened after it was measured) or
// cannot be read: a read error prints the system's message, a short file says
// how many of the expected bytes it held.  Storing stand-in bytes instead would
// make an archive that restores wrong data.
[[noreturn]] void inputEndedEarly(std::FILE* input, int32_t bytesRead, int32_t length);

// Ends the run with status 1 after a failed write to a filter's temporary file,
// with the system's message.
[[noreturn]] void temporaryWriteFailed(int error);

// With a name, classifies the file first (setting codingState.filterType).
// Without a coder returns nullptr; with one, a new filter for filterType.
std::unique_ptr<Filter> makeFilter(const char* name, ArithmeticCoder* coder);

}  // namespace vokra
