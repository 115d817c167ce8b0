// The identity filter, the coding of unfiltered records and filter creation.
#include "coder/Filter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Platform.h"
#include "archive/FilterChoice.h"
#include "transforms/x86/X86Filter.h"
#include "transforms/text/ZelFilter.h"

namespace vokra {

namespace {
std::string inputName;
}  // namespace

void setInputName(const char* name) { inputName = name ? name : ""; }

void inputEndedEarly(std::FILE* input, int32_t bytesRead, int32_t length) {
  int error = errno;
  std::fflush(stdout);
  if (std::ferror(input))
    std::fprintf(stderr, "%s: %s\n", inputName.c_str(), std::strerror(error));
  else
    std::fprintf(stderr,
                 "%s: file is shorter than when it was listed (%d of %d bytes); "
                 "archive not completed\n",
                 inputName.c_str(), bytesRead, length);
  std::exit(1);
}

void temporaryWriteFailed(int error) {
  std::fflush(stdout);
  std::fprintf(stderr, "temporary file: %s\n", std::strerror(error));
  std::exit(1);
}

void IdentityFilter::encode(std::FILE* input, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    int c = std::getc(input);
    if (c == EOF) inputEndedEarly(input, i, length);
    if (std::putc(c, stream) == EOF) temporaryWriteFailed(errno);
  }
}

void compressUnfiltered(ArithmeticCoder& coder, std::FILE* input, int32_t length) {
  codingState.filterType = 0;
  coder.codeByte(0);
  for (int32_t i = 0; i < length; ++i) {
    progressCounter(i);
    int c = std::getc(input);
    if (c == EOF) inputEndedEarly(input, i, length);
    coder.codeByte(c);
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
