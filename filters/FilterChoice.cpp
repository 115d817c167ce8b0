// Filter choice and verification.
// Not built yet: every file is classified as type 0 and coded unfiltered.
#include "filters/FilterChoice.h"

namespace vokra {

void classifyFile(const char*) { codingState.filterType = 0; }

void compressWithTrial(Filter& filter, std::FILE* input, int32_t length) {
  compressUnfiltered(*filter.coder, input, length);
}

}  // namespace vokra
