// Making a new parallel archive: the named files are measured (any size), cut
// into segments by the segment plan, and the segments coded at once on worker
// threads, each by its own session as a complete classic archive in memory;
// the calling thread appends them in order to the archive, with at most two
// segments a thread coded or being coded ahead of the next to append, and the
// archive is written under a temporary name and gets its own only when its
// index is behind the last segment.  The bytes depend only on the files, the level
// and the segment size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/run/ArchiveRun.h"
#include "archive/format/ContainerIndex.h"
#include "archive/classic/MetadataCapture.h"
#include "archive/format/Trailer.h"
#include "platform/Outcome.h"
#include "platform/OutputFile.h"

namespace vokra {

class ParallelWriter {
 public:
  // Starts the archive (a name that exists is EEXIST); names are opened beneath
  // directory (ends in '/'; empty: the current one).  Throws Failure.
  ParallelWriter(const char* archiveName, char levelDigit, Reporter& reporter,
                 std::string directory = std::string());
  ~ParallelWriter();
  ParallelWriter(const ParallelWriter&) = delete;
  ParallelWriter& operator=(const ParallelWriter&) = delete;

  // Measures a file as ArchiveWriter::add does, but for the size limit: a file
  // may have any size; another name of a file listed before becomes a
  // hard-link item.
  void add(const std::string& name, const std::string& storedName = std::string());
  void addItem(TrailerItem item) { index_.items.push_back(std::move(item)); }
  // Codes the files (settings.threads, segmentSize, parallelMemory) and names
  // the archive; after a failure no archive is left.
  RunResult finish(const RunSettings& settings);

  int32_t leftOut() const { return leftOut_; }
  bool holdsNothing() const { return inputs_.empty() && index_.items.empty(); }
  void identity(uint64_t& device, uint64_t& inode) const;

 private:
  const char* name_;
  char levelDigit_;
  Reporter& reporter_;
  std::string directory_;
  OutputFile output_;
  ContainerIndex index_;
  std::vector<CodingInput> inputs_;  // per entry, as it was measured
  HardLinks links_;
  int32_t leftOut_ = 0;
};

}  // namespace vokra
