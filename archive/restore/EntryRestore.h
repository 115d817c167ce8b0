// Restoring what a walk over an archive decodes: each entry is written to a new
// file (beside its name until it is whole and verified), compared with an
// existing one, written to the run's output, or decoded and dropped, each by
// its destination (an entry sink of the one decode loop); and the
// trailer's directories, links and special files are restored after the
// entries, with their owners and extended attributes.
#pragma once

#include <memory>
#include <string>

#include "archive/format/ArchiveHeader.h"
#include "archive/restore/ReadState.h"
#include "archive/stream/StreamReader.h"
#include "coder/Filter.h"

namespace vokra {

// How an entry's decoding ended: whole (its checksum held, or the archive has
// none), with a checksum that failed, or cut short by the end of the stream.
enum class EntryEnding { Whole, Damaged, CutShort };

// The first byte where an existing file differs from an entry.
struct Difference {
  bool found = false;
  uint64_t at = 0;
  int fileByte = -1;  // -1: the file ends there
  int archiveByte = 0;
};

// Where a selected entry's bytes go, and the end of its line: a new
// file (under a temporary name until it is committed), an existing regular
// file they are compared with, the run's output, or nowhere (the entry is
// tested, skipped or not selected).  The line's end (an EntryEvent) goes to
// the reporter it is made with.
class EntryDestination : public EntrySink {
 public:
  enum Kind { Drop, Write, Compare, Output };
  EntryDestination(ReadState& run, Reporter& texts, Kind kind, std::string target = {})
      : run_(run), texts_(texts), kind_(kind), target_(std::move(target)) {}
  Kind kind() const { return kind_; }
  // Write and Compare: the name the entry is extracted to, for messages.
  const std::string& target() const { return target_; }
  // Write and Compare: the file the entry's bytes go to or are compared with.
  virtual int fd() const { return -1; }
  // Compare: a difference found elsewhere (the parts of a parallel archive).
  virtual void noteDifference(const Difference&) {}
  // The entry's line ends (and a new file is committed or removed).
  virtual void finish(EntryEnding ending) = 0;

 protected:
  ReadState& run_;
  Reporter& texts_;

 private:
  Kind kind_;
  std::string target_;
};

// The destination of the selected entry `name` of `size` bytes
// (run.entryIndex is its index): dropped with "tested" when the run tests,
// the run's output when it has one, else resolved with the checks and
// notices of extraction (a skipped entry is counted, and dropped with
// "skipped").
std::unique_ptr<EntryDestination> destinationFor(ReadState& run, const std::string& name,
                                                 int64_t size, Reporter& texts);
// Decodes nothing and tells `status` as the line's end of a whole entry.
std::unique_ptr<EntryDestination> droppedEntry(ReadState& run, Reporter& texts, EntryStatus status);

// Decodes the entry into its destination; false when the archive turned out
// to be cut short inside it.  Shown: a selected entry; else its bytes and
// texts are dropped silently.
bool extractEntry(ReadState& run, const HeaderEntry& entry, bool shown);

// The trailer's directories, links and special files, once every entry is done.
void restoreItems(ReadState& run);

}  // namespace vokra
