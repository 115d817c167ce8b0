// The archiver's runs, as the command line makes them: a new archive from
// names given or read from a descriptor (directories with everything beneath
// them, exclusions, another working directory), an existing archive or filter
// stream file extracted, compared, tested, written out or listed, and filter
// streams between descriptors.  The C interface's vokra_run (RunApi.cpp) is
// this with a C request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/run/ArchiveRun.h"
#include "platform/Outcome.h"

namespace vokra {

struct ArchiverRequest {
  enum class Mode { Create, Read, List, Filter };
  Mode mode = Mode::Create;
  std::string archive;  // the path, or with a descriptor the name messages use
  int archiveFd = -1;   // Read, List: a seekable file; Create: written out there
  std::vector<std::string> names;
  int namesFd = -1;  // Create without names: read from here, one a line
  std::vector<std::string> excludes;
  std::string directory;  // empty: the current one
  int level = 0;
  bool parallel = false;
  int threads = 0;  // 0: one per processor
  uint64_t segmentSize = 0;
  int64_t memoryLimit = 0;
  int64_t parallelMemory = 0;
  bool tryTransforms = false;
  bool testOnly = false;
  int outputFd = -1;
  int inputFd = -1;
  bool decompress = false;
  bool restoreOwners = false;
  std::string listName;
  int64_t startMillis = 0;
  std::string dictionaryDirectory;  // empty: the default
};

struct ArchiverOutcome {
  RunResult run;
  int32_t leftOut = 0;  // names not stored
};

// Makes the run; its failure comes back in the outcome, never thrown.
ArchiverOutcome runArchiver(const ArchiverRequest& request, Reporter& reporter);

}  // namespace vokra
