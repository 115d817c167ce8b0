// The shared checks of reading an archive.
#include "archive/restore/ReadState.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "archive/restore/NamePatterns.h"
#include "platform/Platform.h"

namespace vokra {

// The pointer leads into run.found, so it holds just as long as that trailer is unchanged. Null
// covers three cases: no valid trailer, an index past its entries, and an entry stored without
// metadata.
const TrailerEntry* storedMetadata(const ReadState& run) {
  if (run.found.state != TrailerState::Valid) return nullptr;
  const std::vector<TrailerEntry>& entries = run.found.trailer.entries;
  if (run.entryIndex >= entries.size() || !entries[run.entryIndex].hasMetadata) return nullptr;
  return &entries[run.entryIndex];
}

// Directories keep the sticky bit as well: 01777 stays 01777 for a directory but becomes 0777 for
// a file, and 04755 becomes 0755 for both.
unsigned restoredMode(uint32_t mode, bool directory) { return mode & (directory ? 01777u : 0777u); }

bool isSelected(ReadState& run, const std::string& name) {
  const std::vector<std::string>& selection = run.settings.selection;
  if (selection.empty()) return !matchesAnyPattern(name, run.settings.exclusions);
  bool any = false;
  // The loop goes on after a match so that every selecting name that fits is marked used; stopping
  // early would report the others as unmatched.
  for (size_t i = 0; i < selection.size(); ++i) {
    std::string s = selection[i];
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    // The '/' after the prefix keeps the match at a component boundary: "src/" is cut to "src" and
    // selects "src/a.c" but not "srcs/a.c".
    if (name == s ||
        (name.size() > s.size() && name.compare(0, s.size(), s) == 0 && name[s.size()] == '/')) {
      run.selectionUsed[i] = true;
      any = true;
    }
  }
  // Exclusion is tested after the marking, so a selecting name whose entries are all excluded
  // still counts as matched.
  return any && !matchesAnyPattern(name, run.settings.exclusions);
}

void reportUnmatchedSelection(ReadState& run) {
  if (run.selectionReported) return;
  run.selectionReported = true;
  std::string unmatched;
  for (size_t i = 0; i < run.settings.selection.size(); ++i)
    if (!run.selectionUsed[i]) {
      const Notice notice{NoticeCode::NotInArchive, run.settings.selection[i]};
      run.reporter.notice(notice);
      unmatched += noticeText(notice);
      run.result.unmatched = true;
    }
  bool any = false;
  for (bool used : run.selectionUsed) any = any || used;
  // With names "a" and "b", one match gives a notice for the other and the run goes on; no match
  // gives both notices and ends the run with their joined texts. Without a selection,
  // selectionUsed is empty and nothing fails.
  if (!any && !run.selectionUsed.empty()) failAsTold(run, Status::Selection, unmatched);
}

void failAsTold(ReadState& run, Status status, std::string message) {
  // Set before the throw, so whoever takes the failure's message into the result can see it was
  // already shown.
  run.result.messageReported = true;
  throw Failure{status, std::move(message)};
}

bool readMetadata(std::FILE* file, TrailerEntry& metadata) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return false;
  metadata.hasMetadata = true;
  metadata.mode = uint32_t(st.st_mode);
  metadata.mtime = nanosecondsOf(st.st_mtim);
  return true;
}

Verdict verdictOf(ReadState& run, const HeaderEntry& entry, uint64_t sum) {
  if (run.found.state != TrailerState::Valid) return Verdict::Unverified;
  const std::vector<TrailerEntry>& entries = run.found.trailer.entries;
  // An entry the valid trailer doesn't list fails this test too and counts as damaged.
  if (run.entryIndex < entries.size() && entries[run.entryIndex].checksum == sum)
    return Verdict::Verified;
  // A stream that fails its checksum was told already.
  if (!run.streamDamaged) run.reporter.notice(Notice{NoticeCode::ChecksumMismatch, entry.name});
  ++run.result.damaged;
  return Verdict::Damaged;
}

void reportDamaged(const ReadState& run, Reporter& reporter) {
  reporter.entryDone(entryEventOf(run, EntryStatus::Damaged));
}

void reportCutShort(const ReadState& run, Reporter& reporter) {
  // An archive whose trailer holds is whole, not cut: it is damaged.
  reporter.entryDone(entryEventOf(
      run, run.found.state == TrailerState::Valid ? EntryStatus::Damaged : EntryStatus::Truncated));
}

EntryEvent entryEventOf(const ReadState& run, EntryStatus status) {
  EntryEvent event;
  event.status = status;
  // An entry not walked yet leaves name and size at their defaults.
  if (run.entryIndex < run.result.entries.size()) {
    event.name = run.result.entries[run.entryIndex].name;
    event.size = run.result.entries[run.entryIndex].size;
  }
  return event;
}

void tellUnreachable(ReadState& run, EntryEvent done, const std::string& name, int error) {
  // ELOOP is how a symbolic link in the path shows itself. `done` is a copy, so the caller's event
  // keeps its status.
  done.status = error == ELOOP ? EntryStatus::Skipped : EntryStatus::NotExtracted;
  run.reporter.entryDone(done);
  run.reporter.notice(error == ELOOP ? Notice{NoticeCode::ThroughSymbolicLink, name}
                                     : Notice{NoticeCode::SystemError, name, {}, {}, error});
  ++run.result.skipped;
}

void tellNotMade(ReadState& run, EntryEvent done, const std::string& name, int error) {
  done.status = EntryStatus::NotExtracted;
  run.reporter.entryDone(done);
  run.reporter.notice(Notice{NoticeCode::SystemError, name, {}, {}, error});
  ++run.result.skipped;
}

bool nameIsTaken(int dirFd, const std::string& leaf) {
  struct stat st;
  // Without AT_SYMLINK_NOFOLLOW, a dangling link would fail the lookup and its name would look
  // free.
  return fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace vokra
