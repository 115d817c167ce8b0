// Fuzz harness: the ZEL text decoder fed arbitrary streams, with the shipped
// dictionaries (Lexfold/ of the source tree) or with none, and the encoder and
// decoder together on arbitrary text.  The first byte chooses: bit 0 the
// shipped dictionaries, bit 1 a round trip (the rest is text to encode, then
// decode) instead of decoding the rest as a stream.  Decoding must end (at
// most kMaxOutput bytes are asked for) without a crash or an out-of-bounds
// access, whatever the stream says.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Platform.h"
#include "cli/StartUp.h"
#include "platform/ScratchBuffer.h"
#include "transforms/text/ZelCodec.h"
#include "transforms/text/ZelFilter.h"

using namespace vokra;

namespace {

constexpr size_t kMaxOutput = 1 << 16;
std::string shippedDirectory, emptyDirectory;

void decodeFrom(Filter& filter, size_t limit) {
  for (size_t i = 0; i < limit; ++i)
    if (filter.decode() < 0) break;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  startUp();
  shippedDirectory = std::string(VOKRA_SOURCE_DIR) + "/Lexfold/";
  emptyDirectory = fuzz::enterScratchDirectory() + "/no-dictionaries/";
  fuzz::leaveScratchDirectory();
  mkdir(emptyDirectory.c_str(), 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  // A fresh session's text-transform state for every input.
  auto z = std::make_unique<ZelCodec>();
  z->directoryOverride = (data[0] & 1) ? shippedDirectory : emptyDirectory;
  std::vector<uint8_t> body(data + 1, data + size);

  if (data[0] & 2) {
    // Encode the text into a scratch buffer, then decode it back as the trial
    // verification does.
    ScratchBuffer encoded(ScratchBuffer::kMemoryOnly);
    auto filter = std::make_unique<ZelFilter>(
        *z, FilterSetup{nullptr, nullptr, "fuzz", -1, &encoded.source()});
    MemorySource in(body);
    filter->encode(in, int32_t(body.size()), encoded.sink());
    encoded.source();
    decodeFrom(*filter, body.size());
  } else {
    MemorySource stream(body);
    auto filter =
        std::make_unique<ZelFilter>(*z, FilterSetup{nullptr, nullptr, "fuzz", -1, &stream});
    decodeFrom(*filter, kMaxOutput);
  }
  return 0;
}
