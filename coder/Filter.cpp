// The identity filter and the failures every filter shares.
#include "coder/Filter.h"

#include <cerrno>
#include <cstring>

namespace vokra {

// Copies input unchanged to the filter's stream and turns a short input or a failed write into a
// thrown failure. errno is saved first, before another call can change it.
void Filter::inputEndedEarly(std::FILE* input, int32_t bytesRead, int32_t length) const {
  int error = errno;
  if (std::ferror(input)) failWithSystemError(inputName, error);
  fail("%s: file is shorter than when it was listed (%d of %d bytes); archive not completed\n",
       inputName.c_str(), bytesRead, length);
}

void temporaryWriteFailed(int error) { failWithSystemError("temporary file", error); }

void IdentityFilter::encode(std::FILE* input, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    int c = std::getc(input);
    // i bytes were read before this one; the call does not return, so EOF never reaches putc.
    if (c == EOF) inputEndedEarly(input, i, length);
    if (std::putc(c, stream) == EOF) temporaryWriteFailed(errno);
  }
}

}  // namespace vokra
