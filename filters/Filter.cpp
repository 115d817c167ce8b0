// The identity filter, the coding of unfiltered records and filter creation.
#include "filters/Filter.h"

#include "archiver/Platform.h"
#include "filters/FilterChoice.h"
#include "filters/X86Filter.h"
#include "text/ZelFilter.h"

namespace vokra {

// Picks a filter for a file and codes its record. The choice travels in the shared
// codingState.filterType: makeFilter reads it to build the filter and compress reads it again to
// pick the coding path, so it must stay the same between the two calls.
void IdentityFilter::encode(std::FILE* input, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    int c = std::getc(input);
    if (c == EOF) break;
    std::putc(c, stream);
  }
}

void compressUnfiltered(ArithmeticCoder& coder, std::FILE* input, int32_t length) {
  // Reset here so that the shared state agrees with the type byte 0 coded next, whatever type was
  // set before.
  codingState.filterType = 0;
  coder.codeByte(0);
  for (int32_t i = 0; i < length; ++i) {
    progressCounter(i);
    int c = std::getc(input);
    coder.codeByte(c == EOF ? 0 : c);
  }
}

void Filter::compress(std::FILE* input, int32_t length) {
  if (codingState.filterType == 0)
    compressUnfiltered(*coder, input, length);
  else
    compressWithTrial(*this, input, length);
}

std::unique_ptr<Filter> makeFilter(const char* name, ArithmeticCoder* coder) {
  if (name) classifyFile(name);
  // With a null coder the call only classifies the named file and makes no filter.
  if (!coder) return nullptr;
  std::unique_ptr<Filter> f;
  switch (codingState.filterType) {
    case 1:
      f = std::make_unique<X86Filter>();
      break;
    case 2:
    case 3:
      f = makeZelFilter();
      break;
    default:
      f = std::make_unique<IdentityFilter>();
  }
  f->coder = coder;
  return f;
}

}  // namespace vokra
