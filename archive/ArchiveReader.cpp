// Reading any archive: the first line picks the reader.
#include "archive/ArchiveReader.h"

#include <optional>

#include "archive/classic/ClassicReader.h"
#include "archive/parallel/ParallelReader.h"
#include "archive/parallel/SegmentWork.h"

namespace vokra {

// Detection runs inside failureOf, so a failure there comes back as a result whose peak is just
// the base memory. Otherwise the flag picks the parallel or classic reader, which gets the same
// source and settings.
RunResult readArchive(const char* archiveName, ByteSource& archive, const RunSettings& settings) {
  bool container = false;
  if (std::optional<Failure> failure =
          failureOf([&] { container = readContainerLine(archive, archiveName); })) {
    RunResult result;
    takeFailure(result, *failure);
    result.peakMemory = baseRunMemory();
    return result;
  }
  if (container) return readParallelArchive(archiveName, archive, settings);
  return readClassicArchive(archiveName, archive, settings);
}

}  // namespace vokra
