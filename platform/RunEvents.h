// The events a run reports to its Reporter, as values: the start of an entry's
// line, the transform a record was coded with, an entry's outcome, a line of a
// listing, a notice and the run's summary.  The caller turns them into its own
// texts (the command line into the console's lines).  A notice's words are
// here too, in noticeText(), because the library's messages repeat them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vokra {

// What an entry's or an item's line is about.
enum class EntryHeadKind : int {
  File = 0,      // an entry: its size and name
  SymbolicLink,  // an item: its name and target
  HardLink,      // an item: its name and the entry it links to
  Special,       // an item: a FIFO or a device (its kind from `mode`)
  Directory,     // an item (listings only)
  Other,         // an item of a kind this version does not know (listings only)
};

// The start of the line of an entry or an item that is coded, restored,
// compared or tested; its end is the EntryEvent that follows.
struct EntryHead {
  EntryHead() = default;
  EntryHead(EntryHeadKind kind_, std::string name_, int64_t size_ = 0, std::string target_ = {},
            uint32_t mode_ = 0)
      : kind(kind_), name(std::move(name_)), size(size_), target(std::move(target_)), mode(mode_) {}
  EntryHeadKind kind = EntryHeadKind::File;
  std::string name;
  int64_t size = 0;    // File
  std::string target;  // SymbolicLink, HardLink
  uint32_t mode = 0;   // Special: the stored mode with its file type
};

// How a record of an entry was coded, when a transform was tried.
enum class TransformOutcome : int {
  Applied = 0,  // the record holds the transform's output (`coded` bytes of it)
  KeptPlain,    // the trial coded the plain bytes smaller (`transformed` > `plain`)
  FailedAt,     // decoding the output back gave `decoded` for `original` at `at`
  ShortRead,    // decoding the output back read `read` of its `coded` bytes
};

enum class TransformKind : int { X86 = 0, BinaryText, Text };

struct TransformEvent {
  TransformOutcome outcome = TransformOutcome::Applied;
  TransformKind kind = TransformKind::Text;
  int typeByte = 0;         // the record's type byte of the transform
  int64_t coded = 0;        // Applied, ShortRead: the transform's output bytes
  int64_t read = 0;         // ShortRead
  int64_t at = 0;           // FailedAt: the offset in the entry
  int original = 0;         // FailedAt
  int decoded = 0;          // FailedAt
  int64_t transformed = 0;  // KeptPlain: the trial's coded sizes
  int64_t plain = 0;
};

enum class EntryStatus : int {
  Compressed = 0,  // coded into a classic archive: `codedSize` bytes
  Added,           // coded into a parallel archive's segments (the whole line)
  Extracted,
  NotExtracted,       // a notice says why
  Identical,          // compared: the same bytes and metadata
  Differs,            // compared: an item that is not the same
  DiffersInMetadata,  // compared: the same bytes, but `difference`
  DiffersAt,          // compared: the first differing byte, at `at`
  Longer,             // compared: the file is longer than the entry
  NotSameFile,        // compared: a hard link to another file
  Written,            // to standard output
  Tested,
  Skipped,  // a notice says why
  Damaged,
  Truncated,
};

// How an existing file's metadata differs from the stored one (its bytes being
// the same).
struct MetadataDifference {
  bool mode = false;  // the permission bits
  uint32_t fileMode = 0, archiveMode = 0;
  bool time = false;  // the modification time, in nanoseconds since the epoch
  int64_t fileTime = 0, archiveTime = 0;
  bool owner = false;
  uint32_t fileUid = 0, fileGid = 0, archiveUid = 0, archiveGid = 0;
  bool any() const { return mode || time || owner; }
};

// The end of an entry's or an item's line.
struct EntryEvent {
  EntryEvent() = default;
  EntryEvent(std::string name_, int64_t size_, EntryStatus status_)
      : name(std::move(name_)), size(size_), status(status_) {}
  std::string name;
  int64_t size = 0;
  EntryStatus status = EntryStatus::Extracted;
  int64_t codedSize = 0;          // Compressed
  uint64_t at = 0;                // DiffersAt
  int fileByte = -1;              // DiffersAt: -1 where the file has ended
  int archiveByte = -1;           // DiffersAt
  MetadataDifference difference;  // DiffersInMetadata
};

// One line of a listing: an entry, or an item of the trailer or index.
struct ListedEntry {
  EntryHeadKind kind = EntryHeadKind::File;
  std::string name;
  std::string target;        // SymbolicLink, HardLink
  int64_t size = 0;          // File
  bool hasMetadata = false;  // File: mode and time are stored (items always have them)
  uint32_t mode = 0;
  int64_t mtime = 0;  // nanoseconds since the epoch
  bool ownerStored = false;
  uint32_t uid = 0, gid = 0;
  std::string user, group;              // empty where only the ids were stored
  std::vector<std::string> attributes;  // the names of the stored extended attributes
  uint32_t major = 0, minor = 0;        // Special: a device's numbers
};

enum class SummaryKind : int {
  Created = 0,  // an archive (or a filter stream) was written
  Read,         // an archive was extracted, compared or tested
  Listed,       // an archive was listed
};

// The closing line of a run.
struct RunSummary {
  SummaryKind kind = SummaryKind::Created;
  int64_t archiveSize = 0;  // Created, Read
  int64_t total = 0;        // the entries' bytes
  int64_t elapsedMillis = 0;
  bool parallel = false;  // segments and threads are told
  size_t segments = 0;
  int threads = 0;
  // Listed:
  size_t entries = 0;
  int level = 0;
  int64_t memoryNeeded = 0;  // bytes for extraction (a parallel archive's: a thread's)
  bool checksums = false;
};

enum class NoticeCode : int {
  SystemError = 0,         // name, error
  NotRegularFile,          // name
  NotRegularLeftOut,       // name
  NotRegularSkipped,       // name
  NotRegularNotExtracted,  // name
  FileChanged,             // name
  UnstorableName,          // name
  NameTooLong,             // name (its start is told)
  LinkTargetTooLong,       // name
  SocketIgnored,           // name
  AttributesNotStored,     // name, error
  NoChecksums,             // archive
  StreamDamaged,           // archive
  ChecksumMismatch,        // name
  SegmentDamaged,          // archive, segment, detail
  ThreadsFitted,           // level, perThread, budget, limitGiven, threads, requested
  UnsafeName,              // name, detail (the problem)
  LeadingSlashRemoved,
  ThroughSymbolicLink,  // name
  LinkTargetClimbs,     // name
  UnknownSpecial,       // name
  NotRestored,          // name, the owner's or the attributes' failure
  NotInArchive,         // name (a name given to select entries)
  DotDotLeftOut,        // name: given for a new archive, it has a ".." component
  LeadingPartsRemoved,  // detail: "'/'", "'../'" or "'/' and '../'"
  NameLineTooLong,      // name (the line's start), figure: the longest line
};

// A notice: something the run tells and goes on from (standard error of the
// console).
struct Notice {
  Notice() = default;
  explicit Notice(NoticeCode code_, std::string name_ = {}, std::string archive_ = {},
                  std::string detail_ = {}, int error_ = 0)
      : code(code_),
        name(std::move(name_)),
        archive(std::move(archive_)),
        detail(std::move(detail_)),
        error(error_) {}
  NoticeCode code = NoticeCode::SystemError;
  std::string name;     // an entry's, item's or file's name
  std::string archive;  // the archive's name as the caller gave it
  std::string detail;   // a problem or a list of what failed, as found
  int error = 0;        // errno
  size_t segment = 0;   // counted from 0
  int level = 0;
  int64_t perThread = 0;  // bytes
  int64_t budget = 0;     // bytes
  bool limitGiven = false;
  int threads = 0;
  int requested = 0;
  int64_t figure = 0;  // NameLineTooLong
  // NotRestored: the owner that could not be given, and the extended
  // attributes that could not be set (the first one's name and error).
  bool ownerFailed = false;
  uint32_t uid = 0, gid = 0;
  int ownerError = 0;
  int attributesFailed = 0;
  std::string attribute;
  int attributeError = 0;
};

// The notice's words: one or more complete lines.
std::string noticeText(const Notice& notice);

}  // namespace vokra
