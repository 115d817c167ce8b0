// The console's texts of events that the program's own tests cannot bring
// about (a transform that fails its check, an item of a later kind) or whose
// figures they cannot choose (owners, several failed attributes), and the
// names of item lines and notices, which are shown escaped like every other
// stored name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "cli/ConsoleTexts.h"
#include "platform/RunEvents.h"

namespace vokra {
namespace {

// Keeps the texts of the events it is given, lines and notices in one.
class Texts : public TextReporter {
 public:
  // Appending keeps the order of the calls, so an event that reports in several pieces, or two
  // events in a row, leave one joined string to compare.
  void text(std::string_view s) override { all.append(s); }
  void noticeText(std::string_view s) override { all.append(s); }
  std::string all;
};

// Fields not set here keep the defaults of TransformEvent, so each case fills in the figures that
// its own text shows.
TransformEvent transform(TransformOutcome outcome, TransformKind kind) {
  TransformEvent e;
  e.outcome = outcome;
  e.kind = kind;
  return e;
}

// Each case sends its events through the Reporter interface and compares the whole text, including
// trailing spaces and whether a line feed ends it.
TEST(ConsoleTexts, EventsTheProgramsTestsDoNotReach) {
  struct Case {
    const char* what;
    std::function<void(Reporter&)> report;
    std::string expected;
  };
  // The wording of an error belongs to the C library, so the expected text is built from the same
  // call instead of being spelled out.
  const std::string denied = std::strerror(EPERM);
  const Case cases[] = {
      {"a transform that decodes another byte",
       [](Reporter& r) {
         TransformEvent e = transform(TransformOutcome::FailedAt, TransformKind::X86);
         // The two bytes are printed as decimal numbers, 65 and 66, not as the characters A and B.
         e.typeByte = 3, e.at = 17, e.original = 65, e.decoded = 66;
         r.transformTried(e);
       },
       "filter 3 failed at 17: 65 -> 66, skipping\n"},
      {"a transform that reads too little of its output",
       [](Reporter& r) {
         TransformEvent e = transform(TransformOutcome::ShortRead, TransformKind::Text);
         e.typeByte = 1, e.read = 9, e.coded = 10;
         r.transformTried(e);
       },
       "filter 1 reads 9/10 bytes, skipping\n"},
      {"a transform that lost its trial",
       [](Reporter& r) {
         TransformEvent e = transform(TransformOutcome::KeptPlain, TransformKind::BinaryText);
         // The expected text ends in a space without a line feed, so whatever is reported next
         // continues the same line.
         e.transformed = 9, e.plain = 8;
         r.transformTried(e);
       },
       "(binary+text larger on trial: 9 > 8, kept plain) "},
      {"a hard link whose names hold a tab and a backslash",
       [](Reporter& r) {
         // The names hold a real tab and a single backslash. The output has a backslash and a t
         // for the first, and two backslashes for the second, while the tab after "hardlink" stays
         // a real one as the separator.
         r.entryShown(EntryHead(EntryHeadKind::HardLink, "a\tb", 0, "c\\d"));
         // This adds only the verdict and the line feed, completing the line that entryShown
         // began.
         r.entryDone(EntryEvent("a\tb", 0, EntryStatus::NotSameFile));
       },
       "hardlink\ta\\tb link to c\\\\d: differs: not the same file\n"},
      {"a FIFO whose name holds a line feed",
       [](Reporter& r) {
         // The file type bits in the mode make this special entry a "fifo"; the permission bits
         // 0644 do not show.
         r.entryShown(EntryHead(EntryHeadKind::Special, "p\nq", 0, {}, S_IFIFO | 0644));
         r.entryDone(EntryEvent("p\nq", 0, EntryStatus::Extracted));
       },
       "fifo\tp\\nq: extracted  \n"},
      {"a file that ends before the first difference",
       [](Reporter& r) {
         EntryEvent e("f", 9, EntryStatus::DiffersAt);
         // No byte has the value -1, so it can mark that the file ended before offset 5.
         e.at = 5, e.fileByte = -1, e.archiveByte = 65;
         r.entryDone(e);
       },
       "differ at 5: file=-1 archive=65\n"},
      {"a file of another mode and owner",
       [](Reporter& r) {
         EntryEvent e("f", 9, EntryStatus::DiffersInMetadata);
         // Only the permission bits are shown: 0100600 carries the regular file type as well, yet
         // prints as 0600.
         e.difference.mode = true, e.difference.fileMode = 0100600, e.difference.archiveMode = 0644;
         // The archive's owner is left unset and prints as 0:0.
         e.difference.owner = true, e.difference.fileUid = 1, e.difference.fileGid = 2;
         r.entryDone(e);
       },
       "differs in mode 0600 (archive 0644), owner 1:2 (archive 0:0)\n"},
      {"an item of a later kind in a listing",
       [](Reporter& r) {
         ListedEntry e;
         // No time is set, so the listing shows the epoch, and the space before the mode stays
         // blank.
         e.kind = EntryHeadKind::Other, e.name = "x", e.mode = 0100644, e.hasMetadata = true;
         r.listed(e);
       },
       "              -rw-r--r--  1970-01-01 00:00:00  x\n"},
      {"the listing of a parallel archive of one entry",
       [](Reporter& r) {
         RunSummary s;
         s.kind = SummaryKind::Listed, s.parallel = true, s.entries = 1, s.total = 5, s.level = 2;
         // 40 << 20 is 41943040 bytes and prints as 40 MB, so a MB here is 2^20 bytes.
         s.segments = 1, s.memoryNeeded = int64_t(40) << 20, s.checksums = true;
         r.summary(s);
       },
       "1 entry, 5 bytes; level 2, parallel archive of 1 segment, extraction needs about 40 MB "
       "a thread; checksums present\n"},
      {"a parallel archive read at once",
       [](Reporter& r) {
         RunSummary s;
         s.kind = SummaryKind::Read, s.archiveSize = 5, s.total = 100, s.parallel = true;
         // Singular and plural follow each count separately: "2 segments" but "1 thread".
         s.segments = 2, s.threads = 1;
         r.summary(s);
       },
       "5 -> 100, 2 segments on 1 thread\n"},
      {"an owner and two attributes not restored",
       [](Reporter& r) {
         Notice n(NoticeCode::NotRestored, "d/f");
         n.ownerFailed = true, n.uid = 7, n.gid = 8, n.ownerError = EPERM;
         // The count includes the attribute that is named, so 2 failures read as "user.a and 1
         // more".
         n.attributesFailed = 2, n.attribute = "user.a", n.attributeError = EPERM;
         r.notice(n);
       },
       "d/f: owner 7:8 not restored: " + denied +
           "; extended attribute user.a and 1 more not "
           "restored: " +
           denied + "\n"},
      {"a socket whose name holds a carriage return",
       [](Reporter& r) { r.notice(Notice(NoticeCode::SocketIgnored, "d/s\rt")); },
       "d/s\\rt: socket ignored\n"},
      {"a damaged segment whose problem has no line end",
       [](Reporter& r) {
         Notice n(NoticeCode::SegmentDamaged, {}, "a.vk", "its contents do not match the index");
         // Segments are counted from 0 in the notice and from 1 in the text, so 2 prints as
         // segment 3.
         n.segment = 2;
         r.notice(n);
       },
       "a.vk, segment 3 is damaged: its contents do not match the index\n"},
      {"threads fitted to the memory limit",
       [](Reporter& r) {
         Notice n(NoticeCode::ThreadsFitted);
         // One thread of 300 MB fits into 500 MB, while two would need 600 MB.
         n.level = 5, n.perThread = int64_t(300) << 20, n.budget = int64_t(500) << 20;
         n.limitGiven = true, n.threads = 1, n.requested = 4;
         r.notice(n);
       },
       "vokra: level 5 needs about 300 MB a thread and the memory limit (500 MB) holds 1: using "
       "1 thread instead of 4\n"},
  };
  for (const Case& c : cases) {
    // A new reporter for each case is needed because its string only grows; a shared one would put
    // earlier texts in front of later ones.
    Texts texts;
    c.report(texts);
    EXPECT_EQ(texts.all, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace vokra
