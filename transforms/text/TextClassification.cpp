// What file classification asks of the text transform.
#include "transforms/text/TextClassification.h"

#include "transforms/text/ZelCodec.h"

namespace vokra {

int32_t analyzeTextForClassification(std::FILE* file) {
  ZelCodec& z = zelCodec();
  z.options = kMode3Defaults;
  z.catalog.scan(z.directory(), z.charsets);
  int32_t recordDistance = 0;
  uint32_t result = z.analyzer.analyze(file, 10240, 5, &recordDistance, z.options, z.catalog, z.charsets);
  z.releaseWords();
  return int32_t(result);
}

int32_t currentTextOptionWord() { return int32_t(zelCodec().options); }

}  // namespace vokra
