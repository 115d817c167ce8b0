// The listing of an archive.
#include "archive/ArchiveListing.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cinttypes>
#include <ctime>
#include <string>
#include <vector>

#include "archive/format/ArchiveHeader.h"
#include "archive/format/ContainerIndex.h"
#include "archive/format/LineReader.h"
#include "archive/parallel/SegmentWork.h"
#include "archive/format/Trailer.h"
#include "platform/Platform.h"
#include "platform/StoredName.h"

namespace vokra {

namespace {

// "rwxr-x---" style permission bits with the kind in front.
std::string modeText(uint32_t mode) {
  std::string s = S_ISDIR(mode)    ? "d"
                  : S_ISLNK(mode)  ? "l"
                  : S_ISFIFO(mode) ? "p"
                  : S_ISCHR(mode)  ? "c"
                  : S_ISBLK(mode)  ? "b"
                                   : "-";
  const char* bits = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) s += (mode & (0400u >> i)) ? bits[i] : '-';
  return s;
}

// The time in UTC, to the second.
std::string timeText(int64_t nanoseconds) {
  time_t seconds = time_t(splitNanoseconds(nanoseconds).seconds);
  struct tm t;
  char buffer[32];
  if (!gmtime_r(&seconds, &t) || std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &t) == 0)
    return "?";
  return buffer;
}

// "user/group  " (the ids where no name was stored), or nothing when no owner
// is stored.
std::string ownerText(const ExtendedMetadata& m) {
  if (!m.present) return "";
  return (m.user.empty() ? std::to_string(m.uid) : m.user) + "/" +
         (m.group.empty() ? std::to_string(m.gid) : m.group) + "  ";
}

// " (attributes: user.a, system.posix_acl_access)", or nothing.
std::string attributesText(const ExtendedMetadata& m) {
  std::string s;
  for (const ExtendedAttribute& a : m.attributes)
    s += (s.empty() ? " (attributes: " : ", ") + a.name;
  return s.empty() ? s : s + ")";
}

// One entry's line: size, mode, owner and time when stored, name.
void listEntry(Reporter& reporter, int64_t size, const std::string& name,
               const TrailerEntry* metadata) {
  if (metadata)
    reporter.textf("%12" PRId64 "  %s  %s%s  %s%s\n", size, modeText(metadata->mode).c_str(),
                   ownerText(metadata->extended).c_str(), timeText(metadata->mtime).c_str(),
                   shownName(name).c_str(), attributesText(metadata->extended).c_str());
  else
    reporter.textf("%12" PRId64 "  %s\n", size, shownName(name).c_str());
}

void listItems(Reporter& reporter, const std::vector<TrailerItem>& items) {
  for (const TrailerItem& item : items) {
    std::string name = shownName(item.name), kind;
    switch (item.kind) {
      case TrailerItem::Directory:
        kind = "dir";
        break;
      case TrailerItem::SymbolicLink:
        kind = "link";
        name += " -> " + shownName(item.target);
        break;
      case TrailerItem::HardLink:
        kind = "hardlink";
        name += " link to " + shownName(item.target);
        break;
      case TrailerItem::Special:
        kind = S_ISFIFO(item.mode)
                   ? "fifo"
                   : (S_ISCHR(item.mode)   ? "chr "
                      : S_ISBLK(item.mode) ? "blk "
                                           : "? ") +
                         std::to_string(item.major) + "," + std::to_string(item.minor);
        break;
    }
    reporter.textf("%12s  %s  %s%s  %s%s\n", kind.c_str(), modeText(item.mode).c_str(),
                   ownerText(item.extended).c_str(), timeText(item.mtime).c_str(), name.c_str(),
                   attributesText(item.extended).c_str());
  }
}

// A parallel archive's entries and items, from its index.
void listContainer(const char* archiveName, std::FILE* archive, Reporter& reporter) {
  FoundIndex found = findIndex(archive, int64_t(ftello(archive)));
  if (found.state == IndexState::Absent)
    fail(Status::Truncated, "Archive %s is truncated or damaged: its index is missing\n",
         archiveName);
  if (found.state == IndexState::Damaged)
    fail(Status::Corrupt, "Archive %s is damaged: %s\n", archiveName, found.problem.c_str());
  const ContainerIndex& index = found.index;
  uint64_t total = 0;
  for (const ContainerEntry& e : index.entries) {
    total += e.size;
    const TrailerEntry t = trailerEntryOf(e);
    listEntry(reporter, int64_t(e.size), e.name, t.hasMetadata ? &t : nullptr);
  }
  listItems(reporter, index.items);
  reporter.textf("%zu %s, %" PRIu64
                 " bytes; level %d, parallel archive of %zu %s, extraction "
                 "needs about %" PRId64 " MB a thread; checksums present\n",
                 index.entries.size(), index.entries.size() == 1 ? "entry" : "entries", total,
                 int(index.level), index.segments.size(),
                 index.segments.size() == 1 ? "segment" : "segments",
                 memoryForLevel(index.level) >> 20);
}

void listEntries(const char* archiveName, std::FILE* archive, Reporter& reporter) {
  if (readContainerLine(archive, archiveName)) {
    listContainer(archiveName, archive, reporter);
    return;
  }
  const int level = readLevelLine(archive, archiveName);
  std::vector<HeaderEntry> entries;
  while (const char* line = readLine(archive)) entries.push_back(parseEntryLine(line));
  if (fseeko(archive, 0, SEEK_SET) != 0) failWithSystemError(archiveName, errno);
  skipToStream(archive, archiveName);
  FoundTrailer found = findTrailer(archive, int64_t(ftello(archive)));
  if (found.state == TrailerState::Damaged)
    fail(Status::Corrupt, "Archive %s is damaged: %s\n", archiveName, found.problem.c_str());
  const bool valid = found.state == TrailerState::Valid;

  int64_t total = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const HeaderEntry& e = entries[i];
    total += e.size;
    const bool has =
        valid && i < found.trailer.entries.size() && found.trailer.entries[i].hasMetadata;
    listEntry(reporter, e.size, e.name, has ? &found.trailer.entries[i] : nullptr);
  }
  if (valid) listItems(reporter, found.trailer.items);
  reporter.textf("%zu %s, %" PRId64 " bytes; level %d, extraction needs about %" PRId64 " MB; %s\n",
                 entries.size(), entries.size() == 1 ? "entry" : "entries", total, level,
                 memoryForLevel(level) >> 20,
                 valid ? "checksums present" : "no checksums (cannot be verified)");
}

}  // namespace

RunResult listArchive(const char* archiveName, std::FILE* archive, const RunSettings& settings) {
  RunResult result;
  result.peakMemory = baseRunMemory();
  if (std::optional<Failure> failure =
          failureOf([&] { listEntries(archiveName, archive, *settings.reporter); })) {
    takeFailure(result, *failure);
  }
  std::fclose(archive);
  return result;
}

}  // namespace vokra
