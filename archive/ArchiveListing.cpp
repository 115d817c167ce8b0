// The listing of an archive.
#include "archive/ArchiveListing.h"

#include <string>
#include <vector>

#include "archive/format/ArchiveHeader.h"
#include "archive/format/ContainerIndex.h"
#include "archive/parallel/SegmentWork.h"
#include "archive/format/Trailer.h"
#include "platform/Platform.h"

namespace vokra {

namespace {

// One entry's line: size, and mode, owner and time when stored, name.
ListedEntry listedOf(EntryHeadKind kind, const std::string& name, uint32_t mode, int64_t mtime,
                     const ExtendedMetadata& m) {
  ListedEntry listed;
  listed.kind = kind;
  listed.name = name;
  listed.hasMetadata = true;
  listed.mode = mode;
  listed.mtime = mtime;
  // The owner fields are copied even when the metadata holds none, so whoever reads the entry must
  // check ownerStored before using uid, gid, user or group.
  listed.ownerStored = m.present;
  listed.uid = m.uid;
  listed.gid = m.gid;
  listed.user = m.user;
  listed.group = m.group;
  // Only the attributes' names are taken; their values are not part of a listing.
  for (const ExtendedAttribute& a : m.attributes) listed.attributes.push_back(a.name);
  return listed;
}

void listEntry(Reporter& reporter, int64_t size, const std::string& name,
               const TrailerEntry* metadata) {
  ListedEntry listed;
  if (metadata)
    listed =
        listedOf(EntryHeadKind::File, name, metadata->mode, metadata->mtime, metadata->extended);
  else
    listed.name = name;
  // Set after the branch, because the assignment from listedOf replaces the whole struct and would
  // wipe a size stored earlier.
  listed.size = size;
  reporter.listed(listed);
}

EntryHeadKind kindOf(TrailerItem::Kind kind) {
  switch (kind) {
    case TrailerItem::SymbolicLink:
      return EntryHeadKind::SymbolicLink;
    case TrailerItem::HardLink:
      return EntryHeadKind::HardLink;
    case TrailerItem::Special:
      return EntryHeadKind::Special;
    case TrailerItem::Directory:
      return EntryHeadKind::Directory;
  }
  // A kind that matches none of the cases above is still listed, as Other, instead of failing the
  // run.
  return EntryHeadKind::Other;
}

// Serves both framings. Items carry no size, so that field keeps its default, and they do not
// count towards the summary's entries or total.
void listItems(Reporter& reporter, const std::vector<TrailerItem>& items) {
  for (const TrailerItem& item : items) {
    ListedEntry listed =
        listedOf(kindOf(item.kind), item.name, item.mode, item.mtime, item.extended);
    listed.target = item.target;
    listed.major = item.major;
    listed.minor = item.minor;
    reporter.listed(listed);
  }
}

// A parallel archive's entries and items, from its index.
void listContainer(const char* archiveName, ByteSource& archive, Reporter& reporter) {
  // The search is given the position reached after readContainerLine, so this must run after that
  // call on the same source.
  FoundIndex found = findIndex(archive, int64_t(archive.position()));
  // Without the index there are no entries to list, so its absence ends the run, whereas a classic
  // archive without a trailer can still be listed.
  if (found.state == IndexState::Absent)
    fail(Status::Truncated, "Archive %s is truncated or damaged: its index is missing\n",
         archiveName);
  if (found.state == IndexState::Damaged)
    fail(Status::Corrupt, "Archive %s is damaged: %s\n", archiveName, found.problem.c_str());
  const ContainerIndex& index = found.index;
  uint64_t total = 0;
  for (const ContainerEntry& e : index.entries) {
    total += e.size;
    // This copy lives for one pass of the loop, long enough for the pointer handed to listEntry,
    // which must not be kept.
    const TrailerEntry t = trailerEntryOf(e);
    listEntry(reporter, int64_t(e.size), e.name, t.hasMetadata ? &t : nullptr);
  }
  listItems(reporter, index.items);
  RunSummary summary;
  summary.kind = SummaryKind::Listed;
  summary.entries = index.entries.size();
  summary.total = int64_t(total);
  summary.level = int(index.level);
  summary.parallel = true;
  summary.segments = index.segments.size();
  summary.memoryNeeded = memoryForLevel(index.level);
  summary.checksums = true;
  reporter.summary(summary);
}

void listEntries(const char* archiveName, ByteSource& archive, Reporter& reporter) {
  if (readContainerLine(archive, archiveName)) {
    listContainer(archiveName, archive, reporter);
    return;
  }
  // The level line, the entry lines and the trailer search follow each other on one source: each
  // starts from the position the step before it left.
  const int level = readLevelLine(archive, archiveName);
  const std::vector<HeaderEntry> entries = readEntryLines(archive, archiveName);
  FoundTrailer found = findTrailer(archive, int64_t(archive.position()));
  // Checked before the first entry is reported, so a damaged trailer yields an error and no
  // partial listing. An absent one is accepted: entries then show name and size only.
  if (found.state == TrailerState::Damaged)
    fail(Status::Corrupt, "Archive %s is damaged: %s\n", archiveName, found.problem.c_str());
  const bool valid = found.state == TrailerState::Valid;

  int64_t total = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const HeaderEntry& e = entries[i];
    total += e.size;
    // Trailer entries pair with header entries by index, not by name. With three header entries
    // and two in the trailer, i = 2 fails the bounds test, which must come before the indexing,
    // and the third is listed without metadata.
    const bool has =
        valid && i < found.trailer.entries.size() && found.trailer.entries[i].hasMetadata;
    listEntry(reporter, e.size, e.name, has ? &found.trailer.entries[i] : nullptr);
  }
  if (valid) listItems(reporter, found.trailer.items);
  RunSummary summary;
  summary.kind = SummaryKind::Listed;
  summary.entries = entries.size();
  summary.total = total;
  summary.level = level;
  summary.memoryNeeded = memoryForLevel(level);
  summary.checksums = valid;
  reporter.summary(summary);
}

}  // namespace

RunResult listArchive(const char* archiveName, ByteSource& archive, const RunSettings& settings) {
  RunResult result;
  result.peakMemory = baseRunMemory();
  // A failure becomes the result's status and message; lines already reported stay reported.
  if (std::optional<Failure> failure =
          failureOf([&] { listEntries(archiveName, archive, *settings.reporter); })) {
    takeFailure(result, *failure);
  }
  return result;
}

}  // namespace vokra
