// Restoring the entries and items of an archive.
#include "archive/restore/EntryRestore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/restore/MetadataRestore.h"
#include "archive/stream/RecordCoding.h"
#include "platform/FileAccess.h"
#include "platform/OutputFile.h"
#include "platform/Platform.h"
#include "platform/StoredName.h"
#include "platform/ByteSink.h"
#include "platform/SparseWriter.h"

namespace vokra {

namespace {

// An archive entry is decoded into one EntryDestination, which drops the bytes, passes them to a
// sink, compares them with an existing file or writes a new one. extractEntry has destinationFor
// choose it, decodeEntry fill it, and finish tell the reporter how the entry ended. An existing
// file is compared and not overwritten; a new one gets its name in commitWritten. ReadState
// carries the settings, the counters and the list of directories made. restoreItems belongs after
// the entries, because files written later would change the directory times it sets.
void reportIdenticalBytes(ReadState& run, int fd, Reporter& reporter) {
  EntryEvent done = entryEventOf(run, EntryStatus::Identical);
  done.difference = metadataDifference(run, fd, storedMetadata(run));
  if (done.difference.any()) {
    done.status = EntryStatus::DiffersInMetadata;
    ++run.result.differing;
  }
  reporter.entryDone(done);
}

// Metadata, mode and time are set while the file still has its temporary name, so the target's
// name never shows a file without them. A failure to set mode or time ends the run, but a failed
// commit costs this entry only: it is counted as skipped and the run goes on.
void commitWritten(ReadState& run, OutputFile& out, const std::string& shownName,
                   Reporter& reporter) {
  if (const TrailerEntry* stored = storedMetadata(run)) {
    restoreMetadata(run, fileno(out.file()), stored->extended, shownName);
    if (!out.setModeAndTime(restoredMode(stored->mode, false), stored->mtime))
      failWithSystemError(shownName, errno);
  }
  if (!out.commit()) {
    // Saved first, because the reporter's own output may change errno before the notice is built.
    int error = errno;
    reporter.entryDone(entryEventOf(run, EntryStatus::NotExtracted));
    run.reporter.notice(Notice{NoticeCode::SystemError, shownName, {}, {}, error});
    ++run.result.skipped;
    return;
  }
  reporter.entryDone(entryEventOf(run, EntryStatus::Extracted));
}

// How the line of an entry that did not end whole ends.
void reportUnwhole(const ReadState& run, Reporter& texts, EntryEnding ending) {
  if (ending == EntryEnding::Damaged)
    reportDamaged(run, texts);
  else
    reportCutShort(run, texts);
}

// Takes entries that are tested, skipped or not selected. The bytes go nowhere, but the ending is
// still judged, so a skipped entry that turns out damaged is reported as damaged and not with
// status_.
class DroppedEntry final : public EntryDestination {
 public:
  DroppedEntry(ReadState& run, Reporter& texts, EntryStatus status)
      : EntryDestination(run, texts, Drop), status_(status) {}
  void take(const uint8_t*, size_t) override {}
  void finish(EntryEnding ending) override {
    if (ending == EntryEnding::Whole)
      texts_.entryDone(entryEventOf(run_, status_));
    else
      reportUnwhole(run_, texts_, ending);
  }

 private:
  EntryStatus status_;
};

// Bytes that cannot be taken back: a checksum that fails afterwards fails the
// run.
class OutputEntry final : public EntryDestination {
 public:
  OutputEntry(ReadState& run, Reporter& texts, ByteSink& output)
      : EntryDestination(run, texts, Output), output_(output) {}
  void take(const uint8_t* bytes, size_t n) override { output_.write(bytes, n); }
  void finish(EntryEnding ending) override {
    // Flushed for every ending, since the bytes of a damaged or cut entry have been handed on as
    // well and stay in the output.
    output_.flush();
    if (ending == EntryEnding::Whole)
      texts_.entryDone(entryEventOf(run_, EntryStatus::Written));
    else
      reportUnwhole(run_, texts_, ending);
  }

 private:
  ByteSink& output_;
};

// An existing regular file; the first difference is told at once.
class ComparedEntry final : public EntryDestination {
 public:
  ComparedEntry(ReadState& run, Reporter& texts, InputFile&& existing, int64_t size,
                std::string target)
      : EntryDestination(run, texts, Compare, std::move(target)), size_(size) {
    // The open file changes hands here; clearing the source leaves this object as its one holder.
    existing_.file = existing.file;
    existing.file = nullptr;
  }
  int fd() const override { return fileno(existing_.file); }
  void take(const uint8_t*, size_t) override {}
  // Reads on from where the last call stopped, so the calls must follow the order of the entry's
  // bytes. *available is below n when the existing file ends early. The pointer holds until the
  // next call, which reuses the buffer.
  const uint8_t* expected(size_t n, size_t* available) override {
    buffer_.resize(n);
    *available = std::fread(buffer_.data(), 1, n, existing_.file);
    return buffer_.data();
  }
  void differs(uint64_t at, int fileByte, int archiveByte) override {
    noteDifference({true, at, fileByte, archiveByte});
    tell();
  }
  // Only remembers the difference, and the first one wins; its line is printed by differs or, at
  // the latest, by finish.
  void noteDifference(const Difference& d) override {
    if (!difference_.found) difference_ = d;
  }
  // The order of the tests decides what is said: a difference already found outranks damage, and
  // the length is looked at only when the entry is whole and all its bytes agreed. With an entry
  // of 100 bytes, a file of 120 that starts with the same 100 is reported as Longer.
  void finish(EntryEnding ending) override {
    if (difference_.found) {
      tell();
    } else if (ending != EntryEnding::Whole) {
      reportUnwhole(run_, texts_, ending);
    } else if (struct stat st; fstat(fd(), &st) == 0 && int64_t(st.st_size) > size_) {
      texts_.entryDone(entryEventOf(run_, EntryStatus::Longer));
      ++run_.result.differing;
    } else {
      reportIdenticalBytes(run_, fd(), texts_);
    }
  }

 private:
  // differs and finish may both come here for one entry; told_ keeps it to one line and one count
  // in differing.
  void tell() {
    if (told_) return;
    told_ = true;
    EntryEvent done = entryEventOf(run_, EntryStatus::DiffersAt);
    done.at = difference_.at;
    done.fileByte = difference_.fileByte;
    done.archiveByte = difference_.archiveByte;
    texts_.entryDone(done);
    ++run_.result.differing;
  }
  InputFile existing_;
  int64_t size_;
  std::vector<uint8_t> buffer_;
  Difference difference_;
  bool told_ = false;
};

// A new file, written under a temporary name beside the target and given the
// target's name only when the entry is whole and its checksum (when the
// archive has one) matches; whole blocks of zeros are left as holes.
class WrittenEntry final : public EntryDestination {
 public:
  WrittenEntry(ReadState& run, Reporter& texts, std::string target)
      : EntryDestination(run, texts, Write, std::move(target)) {}
  // Makes the file (see OutputFile::create); false with errno set.
  bool create(int dirFd, const std::string& leaf, const std::string& path, unsigned mode) {
    return out_.create(dirFd, leaf, path, mode);
  }
  int fd() const override { return fileno(out_.file()); }
  void take(const uint8_t* bytes, size_t n) override {
    if (!sparse().write(bytes, n)) failWithSystemError(target(), errno);
  }
  // An entry without bytes never called take, so its writer is first made here.
  void complete() override {
    if (!sparse().finish()) failWithSystemError(target(), errno);
  }
  // An entry that is not whole is discarded before it is reported, so its partial bytes never
  // appear under the target's name.
  void finish(EntryEnding ending) override {
    if (ending != EntryEnding::Whole) {
      out_.discard();
      reportUnwhole(run_, texts_, ending);
      return;
    }
    commitWritten(run_, out_, target(), texts_);
  }

 private:
  // Made at the first bytes: the parts of a parallel archive are written
  // without it.
  SparseWriter& sparse() {
    if (!sparse_) sparse_.emplace(fileno(out_.file()));
    return *sparse_;
  }
  OutputFile out_;
  std::optional<SparseWriter> sparse_;
};

}  // namespace

std::unique_ptr<EntryDestination> droppedEntry(ReadState& run, Reporter& texts,
                                               EntryStatus status) {
  return std::make_unique<DroppedEntry>(run, texts, status);
}

namespace {

// An entry of a parallel archive's segment: its bytes go to its part's sink.
class PartEntry final : public EntryDestination {
 public:
  // Drop is only the kind given to the base class; the bytes are forwarded to part_. A whole part
  // ends without an event of its own.
  PartEntry(ReadState& run, Reporter& texts, EntrySink& part)
      : EntryDestination(run, texts, Drop), part_(part) {}
  void take(const uint8_t* bytes, size_t n) override { part_.take(bytes, n); }
  void complete() override { part_.complete(); }
  void finish(EntryEnding ending) override {
    if (ending != EntryEnding::Whole) reportUnwhole(run_, texts_, ending);
  }

 private:
  EntrySink& part_;
};

}  // namespace

// The settings are tried in a fixed order: parts, then testOnly, then output, and only after these
// is the file system touched. A name that cannot be written still yields a destination, a dropping
// one, so the caller can decode the entry in every case.
std::unique_ptr<EntryDestination> destinationFor(ReadState& run, const std::string& name,
                                                 int64_t size, Reporter& texts) {
  if (run.settings.parts)
    return std::make_unique<PartEntry>(run, texts, run.settings.parts->sinkFor(run.entryIndex));
  if (run.settings.testOnly) return droppedEntry(run, texts, EntryStatus::Tested);
  if (run.settings.output) return std::make_unique<OutputEntry>(run, texts, *run.settings.output);
  bool unsafe;
  std::string problem;
  const std::string target = extractionName(name, unsafe, problem);
  auto skipped = [&] {
    ++run.result.skipped;
    return droppedEntry(run, texts, EntryStatus::Skipped);
  };
  // Keeps the reason why there is no usable parent directory, as errno may have changed by the
  // time the notice at the end is made.
  int resolveError = 0;
  if (unsafe) {
    run.reporter.notice(Notice{NoticeCode::UnsafeName, name, {}, problem});
    return skipped();
  }
  // A target shorter than the stored name has lost its leading slash; this is told once a run, not
  // once an entry.
  if (target.size() != name.size() && !run.slashNoticePrinted) {
    run.reporter.notice(Notice{NoticeCode::LeadingSlashRemoved});
    run.slashNoticePrinted = true;
  }
  // Every directory of the name is looked up beneath the extraction directory,
  // never through a symbolic link.
  std::string leaf;
  Directory parent;
  parent.fd = openParentBeneath(run.settings.directory, target, leaf, &run.createdDirectories);
  if (parent.fd == -1) {
    resolveError = errno;
    // Only a symbolic link on the way is handled here. Other errors, such as a missing permission,
    // fall through to the SystemError notice at the end.
    if (resolveError == ELOOP) {
      run.reporter.notice(Notice{NoticeCode::ThroughSymbolicLink, target});
      return skipped();
    }
  } else {
    // A link at the name is never followed, not even to compare: one that
    // leads somewhere is not a regular file here.
    int openError;
    bool notRegular;
    InputFile existing;
    existing.file = openRegularFileAt(parent.fd, leaf.c_str(), openError, notRegular, false);
    struct stat st;
    // fstatat with flags 0 follows the link, so success means that it leads to something. A
    // dangling link fails here and is caught by nameIsTaken below.
    if (!existing.file && openError == ELOOP && fstatat(parent.fd, leaf.c_str(), &st, 0) == 0) {
      run.reporter.notice(Notice{NoticeCode::NotRegularSkipped, target});
      return skipped();
    }
    if (notRegular) {
      run.reporter.notice(Notice{NoticeCode::NotRegularNotExtracted, target});
      return skipped();
    }
    if (existing.file)
      return std::make_unique<ComparedEntry>(run, texts, std::move(existing), size, target);
    if (nameIsTaken(parent.fd, leaf)) {
      // A dangling symbolic link: the name is taken, and never followed.
      resolveError = EEXIST;
      // The code below relies on the descriptor being -1 after this: it bars the creation and
      // makes the notice give EEXIST instead of errno.
      parent.close();
    }
  }
  // With a stored mode the file is private until it has that mode; without one
  // it is created as any new file is (the umask decides).
  const unsigned creationMode = storedMetadata(run) ? 0600 : 0666;
  auto written = std::make_unique<WrittenEntry>(run, texts, target);
  if (parent.fd != -1 &&
      written->create(parent.fd, leaf, run.settings.directory + target, creationMode))
    return written;
  run.reporter.notice(
      Notice{NoticeCode::SystemError, target, {}, {}, parent.fd == -1 ? resolveError : errno});
  return skipped();
}

// An entry that is not shown is decoded all the same, with a silent reporter and a dropping
// destination. The result says whether all its bytes could be decoded, not whether they were
// right: a damaged entry returns true, one cut short returns false.
bool extractEntry(ReadState& run, const HeaderEntry& entry, bool shown) {
  SilentReporter silent;
  Reporter& texts = shown ? run.session->reporter() : silent;
  std::unique_ptr<EntryDestination> destination =
      shown ? destinationFor(run, entry.name, entry.size, texts)
            : droppedEntry(run, texts, EntryStatus::Tested);
  std::unique_ptr<Filter> filter = startRecord(*run.session, entry.size, shown ? nullptr : &silent,
                                               run.settings.scratchBound);
  const DecodedEntry decoded = decodeEntry(*filter, entry.size, *destination);
  EntryEnding ending = EntryEnding::CutShort;
  // The checksum is judged only when every byte arrived; otherwise the ending stays CutShort. Just
  // Verdict::Damaged makes the entry damaged, and any other verdict lets it count as whole.
  if (decoded.complete)
    ending = verdictOf(run, entry, decoded.checksum) == Verdict::Damaged ? EntryEnding::Damaged
                                                                         : EntryEnding::Whole;
  destination->finish(ending);
  return decoded.complete;
}

namespace {

// A symbolic link of the trailer: made where its name is free, never followed;
// an existing one is compared.
void restoreLink(ReadState& run, const TrailerItem& item, const std::string& target) {
  run.reporter.entryShown(EntryHead{EntryHeadKind::SymbolicLink, item.name, 0, item.target});
  EntryEvent done{item.name, 0, EntryStatus::Extracted};
  std::string leaf;
  Directory parent;
  parent.fd = openParentBeneath(run.settings.directory, target, leaf, &run.createdDirectories);
  if (parent.fd == -1) {
    tellUnreachable(run, done, target, errno);
    return;
  }
  struct stat st;
  // Looks at the name itself without following it, so a dangling link counts as existing too.
  if (fstatat(parent.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // One byte more than the stored target, to tell a longer one from an equal one. For a stored
    // "lib" and an existing "lib64", readlinkat fills 4 bytes, and 4 is not 3; a buffer of 3 would
    // have made them look alike.
    std::string existing(item.target.size() + 1, '\0');
    // Anything but a link gives -1, which matches no length, so a file or directory at the name is
    // reported as Differs and left in place.
    ssize_t n = S_ISLNK(st.st_mode)
                    ? readlinkat(parent.fd, leaf.c_str(), existing.data(), existing.size())
                    : -1;
    if (n == ssize_t(item.target.size()) && existing.compare(0, size_t(n), item.target) == 0) {
      done.status = EntryStatus::Identical;
    } else {
      done.status = EntryStatus::Differs;
      ++run.result.differing;
    }
    run.reporter.entryDone(done);
    return;
  }
  // symlinkat does not replace a name, so one that appeared since the check above makes it fail
  // with EEXIST.
  if (symlinkat(item.target.c_str(), parent.fd, leaf.c_str()) != 0) {
    tellNotMade(run, done, target, errno);
    return;
  }
  restoreMetadataAt(run, parent.fd, leaf, item.extended, target);
  struct timespec times[2];
  modificationTimes(item.mtime, times);
  // Without the flag the time would be set on the file the link points to.
  utimensat(parent.fd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
  run.reporter.entryDone(done);
}

}  // namespace

// Directories are made where missing and links restored; then every directory
// this run made gets its stored mode and time, innermost first (so that its own
// files are in it).
void restoreItems(ReadState& run) {
  // Items are used only from a valid trailer, and only by a run that extracts into the file
  // system.
  if (run.found.state != TrailerState::Valid || run.settings.testOnly || run.settings.output || run.settings.parts) return;
  const std::vector<TrailerItem>& items = run.found.trailer.items;
  for (const TrailerItem& item : items) {
    if (!isSelected(run, item.name)) continue;
    bool unsafe;
    std::string problem;
    std::string target = extractionName(item.name, unsafe, problem);
    // The extraction directory itself is neither made nor given a stored mode or time.
    if (target == ".") continue;
    if (unsafe) {
      run.reporter.notice(Notice{NoticeCode::UnsafeName, item.name, {}, problem});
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
    // The added "/." makes the whole target the parent to be opened: for "a/b" the path is
    // "a/b/.", so b itself is made where missing and not just a.
    dir.fd =
        openParentBeneath(run.settings.directory, target + "/.", leaf, &run.createdDirectories);
    if (dir.fd == -1 && errno == ELOOP) {
      run.reporter.notice(Notice{NoticeCode::ThroughSymbolicLink, target});
      ++run.result.skipped;
    }
  }
  // Walking backwards reaches "a/b" before "a" when the outer directory is listed first. The other
  // way round, a stored mode for "a" without search permission would keep "a/b" from being opened.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    bool unsafe;
    std::string target = extractionName(it->name, unsafe);
    if (it->kind != TrailerItem::Directory || unsafe) continue;
    bool made = false;
    // A directory that was there before the run is not in this list and keeps its own mode and
    // time.
    for (const std::string& d : run.createdDirectories) made = made || d == target;
    if (!made) continue;
    std::string leaf;
    Directory dir;
    dir.fd = openParentBeneath(run.settings.directory, target + "/.", leaf);
    if (dir.fd < 0) continue;
    restoreMetadata(run, dir.fd, it->extended, target);
    struct timespec times[2];
    modificationTimes(it->mtime, times);
    // Both calls use the open descriptor, so the time can still be set after the new mode has
    // taken away access by name.
    fchmod(dir.fd, mode_t(restoredMode(it->mode, true)));
    futimens(dir.fd, times);
  }
}

}  // namespace vokra
