// The state of reading one archive, which the reader and the restoring of its
// entries share: the archive, the session, the trailer read, the entry
// being handled; and the small checks both ask of it (is an
// entry selected, does its checksum hold, is the stream cut short).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "archive/format/ArchiveHeader.h"
#include "archive/run/ArchiveRun.h"
#include "archive/stream/Session.h"
#include "archive/format/Trailer.h"
#include "coder/Filter.h"
#include "platform/ByteSource.h"
#include "platform/Outcome.h"
#include "platform/OutputFile.h"

namespace vokra {

struct ReadState {
  const char* archiveName;
  ByteSource& archive;
  Reporter& reporter;
  const RunSettings& settings;
  RunResult& result;
  std::optional<Session> session;
  ByteSink* streamSink = nullptr;  // create mode: the session's coded stream
  bool slashNoticePrinted = false;
  FoundTrailer found = {};  // the archive's trailer
  size_t entryIndex = 0;
  int64_t streamStart = 0;
  bool streamDamaged = false;
  std::vector<std::string> createdDirectories = {};  // made by this run, beneath the directory
  std::vector<bool> selectionUsed = {};              // per selection name: it matched
  bool selectionReported = false;                    // names that matched nothing were told
};

// The entry's metadata from the trailer, when it has it.
const TrailerEntry* storedMetadata(const ReadState& run);

// The permission bits to restore: never set-user-ID or set-group-ID.
unsigned restoredMode(uint32_t mode, bool directory);

// Whether the names after the archive select this entry (all do when none is
// given): the name itself, or a directory it is in; and no exclusion pattern
// leaves it out.
bool isSelected(ReadState& run, const std::string& name);

// Once every name of the archive was looked at (before anything is decoded):
// every selecting name that matched nothing is told in a notice, and the
// result says so; once in a run.  When the names select nothing at all, the
// run ends there (a failure already told).
void reportUnmatchedSelection(ReadState& run);

// A failure the run told as it found it: thrown with its status and message,
// which the result marks as told.
[[noreturn]] void failAsTold(ReadState& run, Status status, std::string message);

// The mode and time of an open file, as the trailer stores them (false when
// the file cannot be asked).
bool readMetadata(std::FILE* file, TrailerEntry& metadata);

// What an entry's checksum says about its decoded bytes; a damaged entry is
// reported (one line naming it) and counted.
enum class Verdict { Verified, Unverified, Damaged };
Verdict verdictOf(ReadState& run, const HeaderEntry& entry, uint64_t sum);
void reportDamaged(const ReadState& run, Reporter& reporter);

// The line's end of an entry in a stream cut short: "truncated", or
// "damaged" in an archive whose trailer holds (it is whole, not cut).
void reportCutShort(const ReadState& run, Reporter& reporter);

// The end of the current entry's line with `status`: the entry's name and size
// (when the run has walked it) and nothing else yet.
EntryEvent entryEventOf(const ReadState& run, EntryStatus status);

// The end of an item's line `done` whose name cannot be reached ("skipped"
// through a symbolic link, else "not extracted"), or whose file cannot be made
// ("not extracted"), with the notice of why; counted as skipped.
void tellUnreachable(ReadState& run, EntryEvent done, const std::string& name, int error);
void tellNotMade(ReadState& run, EntryEvent done, const std::string& name, int error);

struct Directory {
  int fd = -1;
  ~Directory() { close(); }
  void close() {
    closeDirectory(fd);
    fd = -1;
  }
};

// Whether something (a file, a link, dangling or not) has the name.
bool nameIsTaken(int dirFd, const std::string& leaf);

struct InputFile {
  std::FILE* file = nullptr;
  ~InputFile() {
    if (file) std::fclose(file);
  }
};

}  // namespace vokra
