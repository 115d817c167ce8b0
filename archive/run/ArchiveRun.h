// What a run over an archive is given and what it gives back, and the memory
// figures and summary line of a run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include <vector>

#include "archive/format/ArchiveHeader.h"
#include "archive/format/Trailer.h"
#include "platform/ScratchBuffer.h"
#include "platform/FileAccess.h"
#include "platform/Outcome.h"
#include "primitives/Primitives.h"

namespace vokra {

class ByteSink;
class EntrySinks;

// How a run ended.  The message (complete lines) is for standard error; the
// peak memory is the largest total the run's session held.
struct RunResult {
  Status status = Status::Ok;
  std::string message;
  int64_t peakMemory = 0;
  std::vector<HeaderEntry> entries;  // the entries walked, in header order
  int32_t skipped = 0;               // entries not extracted (unsafe name, not a file, ...)
  int32_t differing = 0;             // entries that differ from the existing file
  int32_t damaged = 0;               // entries whose checksum does not match
  int32_t unrestored = 0;            // entries and items whose owner or attributes failed
  bool truncated = false;            // an entry was cut short
  bool unmatched = false;            // a selecting name matched no entry
  bool messageReported = false;      // the message was given to the reporter already
  // Create mode: the entries (header order) whose file changed while it was
  // read; their records hold the bytes that were coded.
  std::vector<uint32_t> changed;
};

// The failure a run ended with, as its result's status and message.
inline void takeFailure(RunResult& result, const Failure& failure) {
  result.status = failure.status;
  result.message = failure.message;
}

// Create mode: a file to code, as it was measured.  It is not kept open from
// measuring to coding: it is opened again, and a file whose identity is not
// the measured one any more, before or after it is read, has changed.
struct CodingInput {
  std::string path;        // opened for coding
  InputIdentity identity;  // when it was measured
  int64_t offset = 0;      // where the entry's bytes start within the file
};

struct RunSettings {
  Reporter* reporter = nullptr;  // never null
  // A level whose memory (memoryForLevel) exceeds this is refused before any
  // table is made, and no session may hold more (0: no limit).
  int64_t memoryLimit = 0;
  int64_t startMillis = 0;  // the run's start on the monotonic clock, for the summary
  // Stored names are opened (create) or extracted (extract) beneath this
  // directory (ends in '/'; empty: the current directory).
  std::string directory;
  // Extraction decodes every entry and writes or compares nothing.
  bool testOnly = false;
  // Extraction writes the selected entries' bytes here, one after the other,
  // instead of to files (checked against their checksums as they are written).
  ByteSink* output = nullptr;
  // Extraction hands each entry's bytes to the sink this gives for the
  // entry's index in the header, instead of to files (the parts of a
  // parallel archive's segment).
  EntrySinks* parts = nullptr;
  // Create mode: the inputs in header order, each opened only while it is
  // coded (null: the entries' names are opened beneath directory, unchecked).
  const std::vector<CodingInput>* inputs = nullptr;
  // Create mode: a file that changed while it was read is told in a notice
  // "NAME: file changed as we read it" (else the caller tells it).
  bool reportChanges = true;
  // Create mode: each file's mode and modification time go into the trailer
  // (entries given in memory have none).
  bool storeMetadata = true;
  // Create mode: a text entry keeps its transform only when the transform codes
  // it smaller than the plain text on a trial (off: the classic choice).
  bool tryTransforms = false;
  // What a filter's trial output and a text record's copy may hold in memory
  // before they move to an unlinked temporary file (ScratchBuffer::kMemoryOnly:
  // never, for callers that must not touch the disk).
  int64_t scratchBound = ScratchBuffer::kDefaultMemoryBound;
  // Create mode: the directories and symbolic links to store in the trailer.
  const std::vector<TrailerItem>* items = nullptr;
  // Parallel archives: the threads (0: one per processor), the segment size
  // (0: the default) and the memory all sessions together may have (0: three
  // quarters of physical memory).
  int threads = 0;
  uint64_t segmentSize = 0;
  int64_t parallelMemory = 0;
  // Extract mode: owners are restored (names first, the stored ids where a
  // name is unknown here) and compared; extended attributes outside user.*
  // are restored whenever the process runs as root.
  bool restoreOwners = false;
  // Extract mode: the names that select entries (exact names, or directories
  // that contain them); none selects every entry.
  std::vector<std::string> selection;
  // The text transform's dictionaries (ends in '/'; empty: dictionaryDirectory()).
  std::string dictionaryDirectory;
  // Extract mode: patterns of names that are neither extracted nor compared
  // (see NamePatterns.h), whether selected or not.
  std::vector<std::string> exclusions;
};

// About how much memory a session of the level takes at most (its tables, the
// history ring and the models' tables), for the check against a memory limit.
int64_t memoryForLevel(int level);
// Throws Failure{Status::MemoryLimit}: the archive's level needs `needed` bytes,
// more than `limit`.
[[noreturn]] void failMemoryLimit(const char* archiveName, int level, int64_t needed,
                                  int64_t limit);

// Runs step(); a failure it throws (a Failure, or memory that could not be had)
// comes back as a value instead.
template <typename Step>
std::optional<Failure> failureOf(Step&& step) {
  try {
    step();
    return std::nullopt;
  } catch (const Failure& failure) {
    return failure;
  } catch (const OutOfMemory&) {
  } catch (const std::bad_alloc&) {
  }
  return Failure{Status::OutOfMemory, "Out of memory\n"};
}

// The summary of a run that wrote (created) or read an archive of
// archiveSize bytes holding total bytes, begun at startMillis; a classic
// archive's, or with segments and threads a parallel archive's.
RunSummary runSummary(bool created, int64_t archiveSize, int64_t total, int64_t startMillis);
void reportSummary(Reporter& reporter, bool created, int64_t archiveSize, int64_t total,
                   int64_t startMillis);

// The memory a run holds before it has a session: the shared tables and the
// random generator's words (a session counts them too).
int64_t baseRunMemory();

}  // namespace vokra
