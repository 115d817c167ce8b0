// The decoding and the checks of one segment of a parallel archive.
#include "archive/parallel/SegmentDecoder.h"

#include <algorithm>
#include <cerrno>

#include "archive/classic/ClassicReader.h"
#include "archive/format/Trailer.h"
#include "archive/parallel/SegmentWork.h"
#include "platform/Platform.h"

namespace vokra {

SegmentCheck decodeSegment(ByteSource& window, const ContainerIndex& index, size_t s,
                           const char* archiveName, const RunSettings& decoding, int64_t& peak) {
  SegmentCheck check;
  const ContainerSegment& segment = index.segments[s];
  uint64_t sum = 0;
  const bool read = checksumOfSource(window, 0, int64_t(segment.length), sum);
  if (!read || sum != segment.checksum) {
    if (!read) failWithSystemError(archiveName, EIO);
    check.problem = "its bytes do not match their checksum";
    return check;
  }
  if (!window.seek(0)) failWithSystemError(archiveName, ESPIPE);
  const std::string name = segmentName(archiveName, s);
  RunResult r = readClassicArchive(name.c_str(), window, decoding);
  peak = std::max(peak, r.peakMemory);
  // Memory or a cancellation ends the run.  Any other failure of the
  // segment's decoder (its bytes are the ones written, but they do not
  // decode to their checksums, or a text entry's dictionary is missing)
  // costs the entries of this segment only.
  if (r.status == Status::OutOfMemory || r.status == Status::MemoryLimit ||
      r.status == Status::Cancelled)
    throw Failure{r.status, r.message};
  if (r.status != Status::Ok) {
    std::string message = r.message;
    while (!message.empty() && message.back() == '\n') message.pop_back();
    check.problem = r.damaged > 0 ? "its contents do not match their checksums"
                                  : "it does not decode (" + message + ")";
    check.decoding = Failure{r.status, r.message};
    return check;
  }
  bool matches = !r.truncated && r.damaged == 0 && r.entries.size() == segment.parts.size();
  for (size_t i = 0; matches && i < r.entries.size(); ++i)
    matches = uint32_t(r.entries[i].size) == segment.parts[i].length &&
              r.entries[i].name == index.entries[segment.parts[i].entry].name;
  if (!matches) check.problem = "its contents do not match the index";
  return check;
}

}  // namespace vokra
