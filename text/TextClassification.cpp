// Text analysis for file classification.
// Not built yet: no file is text.
#include "text/TextClassification.h"

namespace vokra {

int32_t analyzeTextForClassification(std::FILE*) { return 0; }

int32_t currentTextOptionWord() { return 0; }

}  // namespace vokra
