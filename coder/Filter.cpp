// The identity filter and the failures every filter shares.
#include "coder/Filter.h"

namespace vokra {

Filter::Filter(FilterSetup setup) : setup_(std::move(setup)) {
  // The pointer leads into this object itself, which is one reason a Filter must not be copied.
  if (!setup_.reporter) setup_.reporter = &silent_;
}

void Filter::inputEndedEarly(int32_t bytesRead, int32_t length) const {
  fail("%s: file is shorter than when it was listed (%d of %d bytes); archive not completed\n",
       setup_.name.c_str(), bytesRead, length);
}

void IdentityFilter::encode(ByteSource& input, int32_t length, ByteSink& encoded) {
  for (int32_t i = 0; i < length; ++i) {
    int c = input.get();
    // inputEndedEarly throws, so the -1 is never stored as a byte.
    if (c < 0) inputEndedEarly(i, length);
    encoded.put(c);
  }
}

}  // namespace vokra
