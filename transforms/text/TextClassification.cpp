// What file classification asks of the text transform.
#include "transforms/text/TextClassification.h"

#include "transforms/text/ZelCodec.h"

namespace vokra {

// Starts from the default option word and scans the catalog before the analysis, which counts its
// hits against the sample words found there; the adjusted options stay in zel.options.
int32_t analyzeTextForClassification(ZelCodec& zel, ByteSource& file, int64_t size) {
  zel.options = kMode3Defaults;
  zel.catalog.scan(zel.directory(), zel.charsets);
  int32_t recordDistance = 0;
  uint32_t result = zel.analyzer.analyze(file, size, kAnalysisSliceLength, kAnalysisSliceCount,
                                         &recordDistance, zel.options, zel.catalog, zel.charsets);
  zel.releaseWords();
  return int32_t(result);
}

}  // namespace vokra
