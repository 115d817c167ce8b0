// The words of a run's notices.
#include "platform/RunEvents.h"

#include <cinttypes>

#include "platform/Outcome.h"
#include "platform/StoredName.h"

namespace vokra {

namespace {

// "WHAT: the system's reason", without the line end.
std::string failureText(const std::string& what, int error) {
  std::string text = systemErrorText(what, error);
  // The line end goes so that more text can follow the reason on the same line.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Joins up to two failures into one line, owner first, separated by "; ". With both set it reads
// like "a: owner 0:0 not restored: REASON; extended attribute user.x and 2 more not restored:
// REASON".
std::string notRestoredText(const Notice& n) {
  std::string failure;
  if (n.ownerFailed)
    failure = failureText(
        "owner " + std::to_string(n.uid) + ":" + std::to_string(n.gid) + " not restored",
        n.ownerError);
  if (n.attributesFailed > 0) {
    std::string what = "extended attribute " + n.attribute;
    // Only one attribute is named, with its own error; the others are just counted.
    // attributesFailed = 3 gives "and 2 more", and 1 adds nothing.
    if (n.attributesFailed > 1) what += " and " + std::to_string(n.attributesFailed - 1) + " more";
    if (!failure.empty()) failure += "; ";
    failure += failureText(what + " not restored", n.attributeError);
  }
  return shownName(n.name) + ": " + failure + "\n";
}

}  // namespace

// Turns one notice into its complete text, line end included. The code selects which fields of the
// notice are read, so whoever raises a code must fill the fields its case uses: some print
// n.archive or n.detail and never the entry's name. s points into the local name, which therefore
// has to stay alive and unchanged until the return.
std::string noticeText(const Notice& n) {
  const std::string name = shownName(n.name);
  const char* s = name.c_str();
  switch (n.code) {
    case NoticeCode::SystemError:
      return systemErrorText(n.name, n.error);
    case NoticeCode::NotRegularFile:
      return formatText("%s: not a regular file\n", s);
    case NoticeCode::NotRegularLeftOut:
      return formatText("%s: not a regular file; left out\n", s);
    case NoticeCode::NotRegularSkipped:
      return formatText("%s: not a regular file; skipped\n", s);
    case NoticeCode::NotRegularNotExtracted:
      return formatText("%s: not a regular file; not extracted\n", s);
    case NoticeCode::FileChanged:
      return formatText("%s: file changed as we read it\n", s);
    case NoticeCode::UnstorableName:
      return formatText(
          "%s: name contains a line feed, carriage return or byte 26 that the "
          "archive header cannot hold; left out\n",
          s);
    case NoticeCode::NameTooLong:
      // The cut to 60 bytes is made on the stored name, before shownName, so the shown form is
      // never itself cut and may come out at a different length. The temporary string lives until
      // formatText has returned.
      return formatText("%s...: name too long for the archive header; left out\n",
                        shownName(n.name.substr(0, 60)).c_str());
    case NoticeCode::LinkTargetTooLong:
      return formatText("%s: link target too long; left out\n", s);
    case NoticeCode::SocketIgnored:
      return formatText("%s: socket ignored\n", s);
    case NoticeCode::AttributesNotStored:
      return systemErrorText(n.name + ": extended attributes not stored", n.error);
    case NoticeCode::NoChecksums:
      return formatText("%s: the archive holds no checksums; its contents cannot be verified\n",
                        n.archive.c_str());
    case NoticeCode::StreamDamaged:
      return formatText("Archive %s is damaged: its coded stream does not match its checksum\n",
                        n.archive.c_str());
    case NoticeCode::ChecksumMismatch:
      return formatText("%s: the stored data does not match its checksum; the archive is damaged\n",
                        s);
    case NoticeCode::SegmentDamaged: {
      // The detail may arrive with or without its line end, since a failure's message has one and
      // a bare problem does not. Exactly one is ensured here, and testing for empty first keeps
      // back() off an empty string.
      std::string problem = n.detail;
      if (problem.empty() || problem.back() != '\n') problem += '\n';
      // Segments are counted from 0 in the notice and from 1 in the text: index 0 is shown as
      // segment 1.
      return formatText("%s, segment %zu is damaged: %s", n.archive.c_str(), n.segment + 1,
                        problem.c_str());
    }
    case NoticeCode::ThreadsFitted:
      // The shifts by 20 turn bytes into units of 1048576, rounded down, so 1610612736 bytes print
      // as 1536 MB. n.threads is passed twice, once as what the budget holds and once as what is
      // used, and a third time to choose the singular or plural word.
      return formatText("vokra: level %d needs about %" PRId64 " MB a thread and %s (%" PRId64
                        " MB) holds %d: using %d %s instead of %d\n",
                        n.level, n.perThread >> 20,
                        n.limitGiven ? "the memory limit" : "three quarters of physical memory",
                        n.budget >> 20, n.threads, n.threads, n.threads == 1 ? "thread" : "threads",
                        n.requested);
    case NoticeCode::UnsafeName:
      return formatText("%s: name %s; not extracted\n", s, n.detail.c_str());
    case NoticeCode::LeadingSlashRemoved:
      // A remark about the run as a whole, so it names no entry and needs no formatting.
      return "vokra: leading '/' removed from stored names\n";
    case NoticeCode::ThroughSymbolicLink:
      return formatText("%s: the name passes through a symbolic link; not extracted\n", s);
    case NoticeCode::LinkTargetClimbs:
      return formatText("%s: the link's target has a \"..\" component; not extracted\n", s);
    case NoticeCode::UnknownSpecial:
      return formatText("%s: stored as a special file that is no FIFO or device; not extracted\n",
                        s);
    case NoticeCode::NotRestored:
      return notRestoredText(n);
    case NoticeCode::NotInArchive:
      return formatText("%s: not in the archive\n", s);
    case NoticeCode::DotDotLeftOut:
      return formatText("%s: name has a \"..\" component; left out\n", s);
    case NoticeCode::LeadingPartsRemoved:
      // The detail holds the removed part itself and is printed as given.
      return formatText("vokra: leading %s removed from stored names\n", n.detail.c_str());
    case NoticeCode::NameLineTooLong:
      // figure carries the limit that was exceeded, not the length of the name. As above, only the
      // first 60 bytes of the name are shown.
      return formatText("%s...: name longer than %" PRId64 " characters; left out\n",
                        shownName(n.name.substr(0, 60)).c_str(), n.figure);
  }
  // Reached only by a code without a case above, since each case returns. The switch has no
  // default, which lets a compiler's switch warning point out an enumerator added without its
  // text; until then the notice still prints, with its number.
  return formatText("%s: notice %d\n", s, int(n.code));
}

}  // namespace vokra
