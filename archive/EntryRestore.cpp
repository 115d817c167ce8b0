// Restoring the entries and items of an archive.
#include "archive/EntryRestore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "archive/MetadataRestore.h"
#include "archive/RecordCoding.h"
#include "platform/FileAccess.h"
#include "platform/OutputFile.h"
#include "platform/Platform.h"
#include "platform/StoredName.h"
#include "platform/SparseWriter.h"

namespace vokra {

// Decodes and drops the entry's bytes, keeping the stream in step.
bool discardEntry(WalkState& run, const HeaderEntry& entry, Filter& filter, const char* result) {
  Reporter& reporter = filter.reporter();
  Checksum sum;
  for (int32_t i = 0; i < entry.size; ++i) {
    reportProgress(reporter, i);
    sum.add(uint8_t(filter.decode()));
    if (streamCutShort(filter)) {
      reportCutShort(run, reporter);
      return false;
    }
  }
  if (verdictOf(run, entry, sum.value()) == Verdict::Damaged)
    reportDamaged(reporter);
  else
    reporter.text(result);
  return true;
}

namespace {

bool compareEntry(WalkState& run, const HeaderEntry& entry, Filter& filter, std::FILE* file) {
  Reporter& reporter = filter.reporter();
  Checksum sum;
  bool differs = false;
  for (int32_t i = 0; i < entry.size; ++i) {
    reportProgress(reporter, i);
    int fileByte = differs ? -1 : std::getc(file);
    if (fileByte == EOF) fileByte = -1;
    int archiveByte = filter.decode();
    sum.add(uint8_t(archiveByte));
    if (streamCutShort(filter)) {
      if (!differs) reportCutShort(run, reporter);
      return false;
    }
    if (fileByte != archiveByte && !differs) {
      reporter.textf("differ at %d: file=%d archive=%d\n", i, fileByte, archiveByte);
      ++run.result.differing;
      differs = true;
    }
  }
  if (verdictOf(run, entry, sum.value()) == Verdict::Damaged) {
    if (!differs) reportDamaged(reporter);
  } else if (!differs) {
    if (std::getc(file) != EOF) {
      reporter.text("file is longer\n");
      ++run.result.differing;
    } else {
      reportIdenticalBytes(run, fileno(file), reporter);
    }
  }
  return true;
}

// Writes the entry's bytes under a temporary name beside the target, which is
// given the target's name only when the entry is whole and its checksum (when
// the archive has one) matches.  A text entry that cannot be restored (its
// dictionary is missing, or its stream is damaged) ends the run.
bool writeEntry(WalkState& run, const HeaderEntry& entry, Filter& filter, OutputFile& out,
                const std::string& shownName) {
  Reporter& reporter = filter.reporter();
  Checksum sum;
  // Whole blocks of zeros are left as holes.
  SparseWriter sparse(fileno(out.file()));
  for (int32_t i = 0; i < entry.size; ++i) {
    reportProgress(reporter, i);
    int c = filter.decode();
    // Only filler follows a cut: the entry is reported as truncated and left out.
    if (streamCutShort(filter)) {
      out.discard();
      reportCutShort(run, reporter);
      return false;
    }
    sum.add(uint8_t(c));
    if (!sparse.put(uint8_t(c))) failWithSystemError(shownName, errno);
  }
  if (!sparse.finish()) failWithSystemError(shownName, errno);
  if (verdictOf(run, entry, sum.value()) == Verdict::Damaged) {
    out.discard();
    reportDamaged(reporter);
    return true;
  }
  commitWritten(run, out, shownName, reporter);
  return true;
}

// The entry's bytes to the run's sink (standard output): they cannot be taken
// back, so a checksum that fails afterwards fails the run.
bool writeToSink(WalkState& run, const HeaderEntry& entry, Filter& filter) {
  Reporter& reporter = filter.reporter();
  Checksum sum;
  for (int32_t i = 0; i < entry.size; ++i) {
    reportProgress(reporter, i);
    int c = filter.decode();
    if (streamCutShort(filter)) {
      reportCutShort(run, reporter);
      return false;
    }
    sum.add(uint8_t(c));
    if (std::putc(c & 255, run.settings.sink) == EOF) failWithSystemError("standard output", errno);
  }
  if (verdictOf(run, entry, sum.value()) == Verdict::Damaged)
    reportDamaged(reporter);
  else
    reporter.text("written    \n");
  return true;
}

}  // namespace

void reportIdenticalBytes(WalkState& run, int fd, Reporter& reporter) {
  const std::string difference = metadataDifference(run, fd, storedMetadata(run));
  if (difference.empty()) {
    reporter.text("identical  \n");
    return;
  }
  reporter.textf("differs in %s\n", difference.c_str());
  ++run.result.differing;
}

void commitWritten(WalkState& run, OutputFile& out, const std::string& shownName,
                   Reporter& reporter) {
  if (const TrailerEntry* stored = storedMetadata(run)) {
    restoreMetadata(run, fileno(out.file()), stored->extended, shownName);
    if (!out.setModeAndTime(restoredMode(stored->mode, false), stored->mtime))
      failWithSystemError(shownName, errno);
  }
  if (!out.commit()) {
    int error = errno;
    reporter.text("not extracted\n");
    run.reporter.notice(systemErrorText(shownName, error));
    ++run.result.skipped;
    return;
  }
  reporter.text("extracted  \n");
}

void resolveDestination(WalkState& run, const std::string& name, EntryDestination& d) {
  bool unsafe;
  std::string problem;
  d.target = extractionName(name, unsafe, problem);
  d.kind = EntryDestination::Skip;
  int resolveError = 0;
  if (unsafe) {
    run.reporter.noticef("%s: name %s; not extracted\n", shownName(name).c_str(), problem.c_str());
    ++run.result.skipped;
    return;
  }
  if (d.target.size() != name.size() && !run.slashNoticePrinted) {
    run.reporter.notice("vokra: leading '/' removed from stored names\n");
    run.slashNoticePrinted = true;
  }
  // Every directory of the name is looked up beneath the extraction directory,
  // never through a symbolic link.
  std::string leaf;
  d.parent.fd = openParentBeneath(run.settings.directory, d.target, leaf, &run.createdDirectories);
  if (d.parent.fd == -1) {
    resolveError = errno;
    if (resolveError == ELOOP) {
      run.reporter.noticef("%s: the name passes through a symbolic link; not extracted\n",
                           shownName(d.target).c_str());
      ++run.result.skipped;
      return;
    }
  } else {
    // A link at the name is never followed, not even to compare: one that
    // leads somewhere is not a regular file here.
    int openError;
    bool notRegular;
    d.existing.file =
        openRegularFileAt(d.parent.fd, leaf.c_str(), openError, notRegular, false);
    struct stat st;
    if (!d.existing.file && openError == ELOOP && fstatat(d.parent.fd, leaf.c_str(), &st, 0) == 0) {
      run.reporter.noticef("%s: not a regular file; skipped\n", shownName(d.target).c_str());
      ++run.result.skipped;
      return;
    }
    if (notRegular) {
      run.reporter.noticef("%s: not a regular file; not extracted\n", shownName(d.target).c_str());
      ++run.result.skipped;
      return;
    }
    if (d.existing.file) {
      d.kind = EntryDestination::Compare;
      return;
    }
    if (nameIsTaken(d.parent.fd, leaf)) {
      // A dangling symbolic link: the name is taken, and never followed.
      resolveError = EEXIST;
      d.parent.close();
    }
  }
  // With a stored mode the file is private until it has that mode; without one
  // it is created as any new file is (the umask decides).
  const unsigned creationMode = storedMetadata(run) ? 0600 : 0666;
  if (d.parent.fd != -1 &&
      d.out.create(d.parent.fd, leaf, run.settings.directory + d.target, creationMode)) {
    d.kind = EntryDestination::Write;
    return;
  }
  run.reporter.notice(systemErrorText(d.target, d.parent.fd == -1 ? resolveError : errno));
  ++run.result.skipped;
}

bool extractEntry(WalkState& run, const HeaderEntry& entry) {
  if (run.settings.testOnly) {
    std::unique_ptr<Filter> filter =
        startRecord(*run.codec, entry.size, nullptr, run.settings.scratchBound);
    return discardEntry(run, entry, *filter, "tested     \n");
  }
  if (run.settings.sink) {
    std::unique_ptr<Filter> filter =
        startRecord(*run.codec, entry.size, nullptr, run.settings.scratchBound);
    return writeToSink(run, entry, *filter);
  }
  EntryDestination d;
  resolveDestination(run, entry.name, d);
  std::unique_ptr<Filter> filter =
      startRecord(*run.codec, entry.size, nullptr, run.settings.scratchBound);
  switch (d.kind) {
    case EntryDestination::Compare:
      return compareEntry(run, entry, *filter, d.existing.file);
    case EntryDestination::Write:
      return writeEntry(run, entry, *filter, d.out, d.target);
    case EntryDestination::Skip:
      break;
  }
  return discardEntry(run, entry, *filter);
}

namespace {

// A symbolic link of the trailer: made where its name is free, never followed;
// an existing one is compared.
void restoreLink(WalkState& run, const TrailerItem& item, const std::string& target) {
  run.reporter.textf("link\t%s -> %s: ", shownName(item.name).c_str(),
                     shownName(item.target).c_str());
  std::string leaf;
  Directory parent;
  parent.fd = openParentBeneath(run.settings.directory, target, leaf, &run.createdDirectories);
  if (parent.fd == -1) {
    run.reporter.text(errno == ELOOP ? "skipped    \n" : "not extracted\n");
    run.reporter.notice(errno == ELOOP
                            ? shownName(target) + ": the name passes through a symbolic link; not extracted\n"
                            : systemErrorText(target, errno));
    ++run.result.skipped;
    return;
  }
  struct stat st;
  if (fstatat(parent.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    std::string existing(item.target.size() + 1, '\0');
    ssize_t n = S_ISLNK(st.st_mode)
                    ? readlinkat(parent.fd, leaf.c_str(), existing.data(), existing.size())
                    : -1;
    if (n == ssize_t(item.target.size()) && existing.compare(0, size_t(n), item.target) == 0) {
      run.reporter.text("identical  \n");
    } else {
      run.reporter.text("differs\n");
      ++run.result.differing;
    }
    return;
  }
  if (symlinkat(item.target.c_str(), parent.fd, leaf.c_str()) != 0) {
    run.reporter.text("not extracted\n");
    run.reporter.notice(systemErrorText(target, errno));
    ++run.result.skipped;
    return;
  }
  restoreMetadataAt(run, parent.fd, leaf, item.extended, target);
  struct timespec times[2];
  modificationTimes(item.mtime, times);
  utimensat(parent.fd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
  run.reporter.text("extracted  \n");
}

}  // namespace

// Directories are made where missing and links restored; then every directory
// this run made gets its stored mode and time, innermost first (so that its own
// files are in it).
void restoreItems(WalkState& run) {
  if (run.found.state != TrailerState::Valid || run.settings.testOnly || run.settings.sink) return;
  const std::vector<TrailerItem>& items = run.found.trailer.items;
  for (const TrailerItem& item : items) {
    if (!isSelected(run, item.name)) continue;
    bool unsafe;
    std::string problem;
    std::string target = extractionName(item.name, unsafe, problem);
    if (target == ".") continue;
    if (unsafe) {
      run.reporter.noticef("%s: name %s; not extracted\n", shownName(item.name).c_str(),
                           problem.c_str());
      ++run.result.skipped;
      continue;
    }
    if (item.kind == TrailerItem::SymbolicLink) {
      restoreLink(run, item, target);
      continue;
    }
    if (item.kind == TrailerItem::HardLink) {
      restoreHardLink(run, item, target);
      continue;
    }
    if (item.kind == TrailerItem::Special) {
      restoreSpecial(run, item, target);
      continue;
    }
    if (item.kind != TrailerItem::Directory) continue;  // a later kind
    std::string leaf;
    Directory dir;
    dir.fd =
        openParentBeneath(run.settings.directory, target + "/.", leaf, &run.createdDirectories);
    if (dir.fd == -1 && errno == ELOOP) {
      run.reporter.noticef("%s: the name passes through a symbolic link; not extracted\n",
                           shownName(target).c_str());
      ++run.result.skipped;
    }
  }
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    bool unsafe;
    std::string target = extractionName(it->name, unsafe);
    if (it->kind != TrailerItem::Directory || unsafe) continue;
    bool made = false;
    for (const std::string& d : run.createdDirectories) made = made || d == target;
    if (!made) continue;
    std::string leaf;
    Directory dir;
    dir.fd = openParentBeneath(run.settings.directory, target + "/.", leaf);
    if (dir.fd < 0) continue;
    restoreMetadata(run, dir.fd, it->extended, target);
    struct timespec times[2];
    modificationTimes(it->mtime, times);
    fchmod(dir.fd, mode_t(restoredMode(it->mode, true)));
    futimens(dir.fd, times);
  }
}

}  // namespace vokra
