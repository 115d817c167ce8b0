// The console's texts of a run's events.
#include "cli/ConsoleTexts.h"

#include <sys/stat.h>

#include <cinttypes>
#include <ctime>

#include "platform/Platform.h"
#include "platform/StoredName.h"

namespace vokra {

namespace {

// The tests look at the file type bits of the mode, and a type that is none of the three, such as
// a socket, gets the general word.
const char* specialKind(uint32_t mode) {
  return S_ISFIFO(mode)  ? "fifo"
         : S_ISCHR(mode) ? "char device"
         : S_ISBLK(mode) ? "block device"
                         : "special";
}

// Text leaves the switch for the shared return, so a value outside the enumerators is also
// labelled "text".
const char* transformLabel(TransformKind kind) {
  switch (kind) {
    case TransformKind::X86:
      return "x86";
    case TransformKind::BinaryText:
      return "binary+text";
    case TransformKind::Text:
      break;
  }
  return "text";
}

// "rwxr-x---" style permission bits with the kind in front.
std::string modeText(uint32_t mode) {
  std::string s = S_ISDIR(mode)    ? "d"
                  : S_ISLNK(mode)  ? "l"
                  : S_ISFIFO(mode) ? "p"
                  : S_ISCHR(mode)  ? "c"
                  : S_ISBLK(mode)  ? "b"
                                   : "-";
  const char* bits = "rwxrwxrwx";
  // The mask starts at the owner's read bit and moves one bit right per letter, down to execute
  // for others. Mode 0750 gives "rwxr-x---". The setuid, setgid and sticky bits are not shown
  // here.
  for (int i = 0; i < 9; ++i) s += (mode & (0400u >> i)) ? bits[i] : '-';
  return s;
}

// The time in UTC, to the second.
std::string timeText(int64_t nanoseconds) {
  time_t seconds = time_t(splitNanoseconds(nanoseconds).seconds);
  struct tm t;
  char buffer[32];
  // gmtime_r returns null when the year does not fit its field, and strftime returns 0 when the
  // text does not fit the buffer; in both cases the buffer must not be used.
  if (!gmtime_r(&seconds, &t) || std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &t) == 0)
    return "?";
  return buffer;
}

// "user/group  " (the ids where no name was stored), or nothing when no owner
// is stored.
std::string ownerText(const ListedEntry& e) {
  if (!e.ownerStored) return "";
  // User and group fall back to their ids separately, so a stored user name with no group name
  // gives a mix such as "ann/100". The two spaces at the end set the owner apart from the time in
  // listedText.
  return (e.user.empty() ? std::to_string(e.uid) : e.user) + "/" +
         (e.group.empty() ? std::to_string(e.gid) : e.group) + "  ";
}

// " (attributes: user.a, system.posix_acl_access)", or nothing.
std::string attributesText(const ListedEntry& e) {
  std::string s;
  // An empty s marks the first attribute, which opens the parenthesis; later ones are joined by
  // commas. The closing one is added only if something was opened.
  for (const std::string& a : e.attributes) s += (s.empty() ? " (attributes: " : ", ") + a;
  return s.empty() ? s : s + ")";
}

// The mask drops the file type but keeps setuid, setgid and sticky along with the permissions:
// 0100644 becomes "0644".
std::string octal(uint32_t mode) { return formatText("%04o", unsigned(mode & 07777)); }

// The time in UTC, to the nanosecond.
std::string preciseTimeText(int64_t nanoseconds) {
  const SplitTime t = splitNanoseconds(nanoseconds);
  const time_t seconds = time_t(t.seconds);
  struct tm utc;
  char text[32];
  // A time that cannot be written as a date is given as its raw nanosecond count, so that two
  // different times still read differently in a difference report.
  if (!gmtime_r(&seconds, &utc) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc) == 0)
    return std::to_string(nanoseconds) + " ns";
  // The fraction is padded to nine digits, so 5 nanoseconds read ".000000005" and not ".5".
  return text + formatText(".%09ld", long(t.nanoseconds));
}

// "mode 0600 (archive 0644), time ... (archive ...), owner 1:1 (archive 0:0)".
std::string differenceText(const MetadataDifference& d) {
  // Only the parts whose flag is set are added, always in the order mode, time, owner, with the
  // file's value first and the archive's in parentheses. With no flag set the text is empty.
  std::string differences;
  auto add = [&](const std::string& what) {
    differences += (differences.empty() ? "" : ", ") + what;
  };
  if (d.mode) add("mode " + octal(d.fileMode) + " (archive " + octal(d.archiveMode) + ")");
  if (d.time)
    add("time " + preciseTimeText(d.fileTime) + " (archive " + preciseTimeText(d.archiveTime) +
        ")");
  if (d.owner)
    add("owner " + std::to_string(d.fileUid) + ":" + std::to_string(d.fileGid) + " (archive " +
        std::to_string(d.archiveUid) + ":" + std::to_string(d.archiveGid) + ")");
  return differences;
}

// Only exactly 1 takes the singular, so zero reads "0 entries".
const char* plural(size_t n, const char* one, const char* more) { return n == 1 ? one : more; }

}  // namespace

// The text has no line end: Console::text holds it until a later text, such as one from
// entryDoneText, completes the line. Names pass through shownName before they are printed, and so
// do link targets.
std::string entryHeadText(const EntryHead& h) {
  const std::string name = shownName(h.name);
  switch (h.kind) {
    case EntryHeadKind::SymbolicLink:
      return "link\t" + name + " -> " + shownName(h.target) + ": ";
    case EntryHeadKind::HardLink:
      return "hardlink\t" + name + " link to " + shownName(h.target) + ": ";
    case EntryHeadKind::Special:
      return std::string(specialKind(h.mode)) + "\t" + name + ": ";
    case EntryHeadKind::File:
    case EntryHeadKind::Directory:
    case EntryHeadKind::Other:
      // Files, directories and other kinds share the plain form below, the size and the name.
      break;
  }
  return formatText("%" PRId64 "\t%s: ", h.size, name.c_str());
}

// The first two outcomes end in a space because the entry's line goes on after them. The two
// failures end the line themselves, since the entry is skipped.
std::string transformText(const TransformEvent& e) {
  switch (e.outcome) {
    case TransformOutcome::Applied:
      return formatText("-> %" PRId64 " (%s) ", e.coded, transformLabel(e.kind));
    case TransformOutcome::KeptPlain:
      return formatText("(%s larger on trial: %" PRId64 " > %" PRId64 ", kept plain) ",
                        transformLabel(e.kind), e.transformed, e.plain);
    case TransformOutcome::FailedAt:
      return formatText("filter %d failed at %" PRId64 ": %d -> %d, skipping\n", e.typeByte, e.at,
                        e.original, e.decoded);
    case TransformOutcome::ShortRead:
      return formatText("filter %d reads %" PRId64 "/%" PRId64 " bytes, skipping\n", e.typeByte,
                        e.read, e.coded);
  }
  // Every enumerator returns inside the switch; this is reached only by a value outside them, and
  // adds nothing to the line.
  return "";
}

// Most results finish the line that entryHeadText began, so each ends with a line end, without
// which Console would keep holding the line.
std::string entryDoneText(const EntryEvent& e) {
  switch (e.status) {
    case EntryStatus::Compressed:
      return formatText(" -> %4" PRId64 "   \n", e.codedSize);
    case EntryStatus::Added:
      // This result carries its own size and name, so it forms a whole line without a head before
      // it.
      return formatText("%" PRId64 "\t%s\n", e.size, shownName(e.name).c_str());
    case EntryStatus::Extracted:
      return "extracted  \n";
    case EntryStatus::NotExtracted:
      return "not extracted\n";
    case EntryStatus::Identical:
      return "identical  \n";
    case EntryStatus::Differs:
      return "differs\n";
    case EntryStatus::DiffersInMetadata:
      return "differs in " + differenceText(e.difference) + "\n";
    case EntryStatus::DiffersAt:
      return formatText("differ at %" PRIu64 ": file=%d archive=%d\n", e.at, e.fileByte,
                        e.archiveByte);
    case EntryStatus::Longer:
      return "file is longer\n";
    case EntryStatus::NotSameFile:
      return "differs: not the same file\n";
    case EntryStatus::Written:
      return "written    \n";
    case EntryStatus::Tested:
      return "tested     \n";
    case EntryStatus::Skipped:
      return "skipped    \n";
    case EntryStatus::Damaged:
      return "damaged    \n";
    case EntryStatus::Truncated:
      return "truncated  \n";
  }
  return "\n";
}

std::string listedText(const ListedEntry& e) {
  std::string name = shownName(e.name), kind;
  switch (e.kind) {
    case EntryHeadKind::File:
      // Without metadata there is no mode, owner or time to show, so the line is only the size,
      // right-aligned in 12 columns, and the name.
      if (!e.hasMetadata) return formatText("%12" PRId64 "  %s\n", e.size, name.c_str());
      kind = formatText("%" PRId64, e.size);
      break;
    case EntryHeadKind::Directory:
      kind = "dir";
      break;
    case EntryHeadKind::SymbolicLink:
      kind = "link";
      name += " -> " + shownName(e.target);
      break;
    case EntryHeadKind::HardLink:
      kind = "hardlink";
      name += " link to " + shownName(e.target);
      break;
    case EntryHeadKind::Special:
      // A fifo has no device numbers, while the other special kinds show theirs: a block device
      // with major 8 and minor 1 becomes "blk 8,1".
      kind = S_ISFIFO(e.mode) ? "fifo"
                              : (S_ISCHR(e.mode)   ? "chr "
                                 : S_ISBLK(e.mode) ? "blk "
                                                   : "? ") +
                                    std::to_string(e.major) + "," + std::to_string(e.minor);
      break;
    // The kind stays empty here, and its column is filled with blanks so that the rest of the line
    // keeps its place.
    case EntryHeadKind::Other:
      break;
  }
  // The owner text is empty or ends with its own spaces, so the format puts no separator between
  // it and the time.
  return formatText("%12s  %s  %s%s  %s%s\n", kind.c_str(), modeText(e.mode).c_str(),
                    ownerText(e).c_str(), timeText(e.mtime).c_str(), name.c_str(),
                    attributesText(e).c_str());
}

std::string summaryText(const RunSummary& s) {
  if (s.kind == SummaryKind::Listed) {
    // The memory figure is shifted down by 20 bits to whole units of 1,048,576 bytes, rounding
    // down: 1,572,864 bytes show as 1 MB.
    if (s.parallel)
      return formatText("%zu %s, %" PRId64
                        " bytes; level %d, parallel archive of %zu %s, extraction "
                        "needs about %" PRId64 " MB a thread; checksums present\n",
                        s.entries, plural(s.entries, "entry", "entries"), s.total, s.level,
                        s.segments, plural(s.segments, "segment", "segments"),
                        s.memoryNeeded >> 20);
    return formatText(
        "%zu %s, %" PRId64 " bytes; level %d, extraction needs about %" PRId64 " MB; %s\n",
        s.entries, plural(s.entries, "entry", "entries"), s.total, s.level, s.memoryNeeded >> 20,
        s.checksums ? "checksums present" : "no checksums (cannot be verified)");
  }
  // The arrow follows the direction of the run: the total comes first for a new archive, and the
  // archive size comes first when one was read.
  std::string text = s.kind == SummaryKind::Created
                         ? formatText("%" PRId64 " -> %" PRId64, s.total, s.archiveSize)
                         : formatText("%" PRId64 " -> %" PRId64, s.archiveSize, s.total);
  // The total and the time are divisors and must not be zero. For 1,000,000 bytes, an archive of
  // 250,000 and 2000 ms this adds "(2.0000 bpc) in 2.00 sec (500.000 KB/sec)". The ratio is
  // archive bits per byte of content in both directions.
  if (s.archiveSize > 0 && s.total > 0 && s.elapsedMillis > 0)
    text += formatText(" (%1.4f bpc) in %1.2f sec (%1.3f KB/sec)",
                       double(s.archiveSize) * 8 / double(s.total), double(s.elapsedMillis) / 1000,
                       double(s.total) * 0.001 * 1000 / double(s.elapsedMillis));
  // Both branches supply the line end that the text has lacked so far.
  if (s.parallel)
    return text + formatText(", %zu %s on %d %s\n", s.segments,
                             plural(s.segments, "segment", "segments"), s.threads,
                             plural(size_t(s.threads), "thread", "threads"));
  return text + "\n";
}

}  // namespace vokra
