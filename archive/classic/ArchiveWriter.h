// Making a new classic archive: each named file is measured and listed, and
// the archive (see ClassicWriter.h) is then written under a temporary name
// beside its own.  Only a complete archive gets its name, and it never
// replaces an existing file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/format/ArchiveHeader.h"
#include "archive/run/ArchiveRun.h"
#include "archive/classic/MetadataCapture.h"
#include "archive/format/Trailer.h"
#include "platform/Outcome.h"
#include "platform/OutputFile.h"

namespace vokra {

class ArchiveWriter {
 public:
  // Starts the archive of the level digit.  Throws Failure with the system's
  // message (EEXIST when the name exists).
  // Names are opened beneath directory (ends in '/'; empty: the current one).
  ArchiveWriter(const char* archiveName, char levelDigit, Reporter& reporter,
                std::string directory = std::string());
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // The measuring step: a name that the header can hold and that opens as a
  // regular file gets its entry line; every other name is reported and left
  // out; another name of a file listed before becomes a hard-link item.
  // Throws Failure when the sizes reach 2 GiB.  The file is stored as
  // storedName when one is given.
  void add(const std::string& name, const std::string& storedName = std::string());
  // A directory or symbolic link, stored in the trailer.
  void addItem(TrailerItem item) { items_.push_back(std::move(item)); }

  // Writes the archive of every listed file and gives it its name; after a
  // failure no archive is left.
  RunResult finish(const RunSettings& settings);

 private:
  [[noreturn]] void sizeLimitReached();

  const char* name_;
  char levelDigit_;
  OutputFile output_;
  Reporter& reporter_;
  std::string directory_;
  std::vector<HeaderEntry> entries_;  // the header's entries
  std::vector<CodingInput> inputs_;   // the listed files, as they were measured
  std::vector<TrailerItem> items_;
  HardLinks links_;
  int32_t sizeTotal_ = 0;
  int32_t leftOut_ = 0;

 public:
  // Names reported and left out so far.
  int32_t leftOut() const { return leftOut_; }
  // No file and no item was added: the archive would hold nothing.
  bool holdsNothing() const { return inputs_.empty() && items_.empty(); }
  // Device and inode of the archive being written (0, 0 when unknown).
  void identity(uint64_t& device, uint64_t& inode) const;
};

// A name given for a new archive, opened, measured and closed again: whether it
// is a regular file that can be stored (when not, it is reported and counted
// in leftOut), its path, identity, mode and modification time.  Opened
// beneath directory (see above).
struct MeasuredInput {
  bool stored = false;
  int64_t size = 0;
  CodingInput input;
  TrailerEntry metadata;  // the mode and time
  // The file, open while the writer lists it (its owner, attributes and links
  // are read from it), and closed then: no file stays open until it is coded.
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file;
};
MeasuredInput measureInput(const std::string& directory, const std::string& name,
                           Reporter& reporter, int32_t& leftOut);
// measureInput for the entry `name`, but another name of a file listed before
// becomes a hard-link item in `items` instead of an entry (stored is false then).
MeasuredInput measureEntry(const std::string& directory, const std::string& path,
                           const std::string& name, const HardLinks& links,
                           std::vector<TrailerItem>& items, Reporter& reporter, int32_t& leftOut);
// Whether the header's line for the entry fits; when not, reported and counted.
bool entryLineFitsOrReport(int32_t size, const std::string& name, Reporter& reporter,
                           int32_t& leftOut);

// Command-line names in the order they are stored: classified first, then
// grouped by filter type (text, then executables, then the rest), names of one
// group in the order given.  The text analysis reports to the reporter.
std::vector<std::string> namesInStorageOrder(const std::vector<std::string>& names,
                                             Reporter& reporter);

}  // namespace vokra
