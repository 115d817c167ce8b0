// The run's events through the C interface and back: every kind of event a
// Reporter is given, handed on as a vokra_event and delivered again to a
// TextReporter, comes out as the same texts, notices and progress calls as
// when the reporter is given it directly.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/EventForwarder.h"
#include "cli/EventDelivery.h"
#include "platform/RunEvents.h"

namespace vokra {
namespace {

// Keeps everything it is given in order: texts, notices and progress calls.
class Recorder : public TextReporter {
 public:
  // Each logged line begins with the call that made it, so a notice that comes back as a plain
  // text makes the logs unequal even when the words are the same.
  void text(std::string_view s) override { log.push_back("text " + std::string(s)); }
  void noticeText(std::string_view s) override { log.push_back("notice " + std::string(s)); }
  void progress(int64_t done) override { log.push_back("progress " + std::to_string(done)); }
  void streamProgress(uint64_t in, uint64_t out) override {
    log.push_back("stream " + std::to_string(in) + " " + std::to_string(out));
  }
  void entryStarted(const std::string& name, int64_t size) override {
    log.push_back("started " + name + " " + std::to_string(size));
  }
  // Compared as a whole vector, so a lost, doubled or reordered call fails the test as much as a
  // changed figure does.
  std::vector<std::string> log;
};

// The report is a function rather than a stored event because it runs twice, once on the recorder
// and once on the forwarder. It must therefore send the same thing on both calls.
struct Case {
  std::string what;
  std::function<void(Reporter&)> report;
};

// An entry's outcome with every figure set, so that a figure lost on the way
// shows in the status that prints it.
EntryEvent outcome(EntryStatus status) {
  EntryEvent e("dir/f\tg", 70000, status);
  e.codedSize = 1234;
  // Above the 32-bit range: an offset cut to 32 bits would come back as 705032704.
  e.at = 5000000000ull;
  e.fileByte = 65;
  e.archiveByte = 200;
  MetadataDifference& d = e.difference;
  // The modes differ only in the read bits of group and others, so a lost low digit would make
  // them look equal.
  d.mode = true, d.fileMode = 0100600, d.archiveMode = 0100644;
  d.time = true, d.fileTime = 1700000000123456789, d.archiveTime = -1;
  // The archive's uid does not fit a signed 32-bit number; passed through one it would print as
  // -294967296.
  d.owner = true, d.fileUid = 1000, d.fileGid = 100, d.archiveUid = 4000000000u, d.archiveGid = 7;
  return e;
}

std::vector<Case> entryCases() {
  std::vector<Case> cases;
  // The loop runs between two named enumerators, so a status added outside them is not covered
  // until a bound moves. The lambda takes s by value because it runs long after the loop has
  // ended.
  for (int s = int(EntryStatus::Compressed); s <= int(EntryStatus::Truncated); ++s)
    cases.push_back({"entry status " + std::to_string(s),
                     [s](Reporter& r) { r.entryDone(outcome(EntryStatus(s))); }});
  cases.push_back({"a file that ended before the first difference", [](Reporter& r) {
                     EntryEvent e = outcome(EntryStatus::DiffersAt);
                     // A byte read from a file lies in 0 to 255, so -1 is free to mean that the
                     // file had no byte there. The sign has to survive the trip.
                     e.fileByte = -1;
                     r.entryDone(e);
                   }});
  cases.push_back({"a file whose time alone differs", [](Reporter& r) {
                     EntryEvent e = outcome(EntryStatus::DiffersInMetadata);
                     // The figures of mode and owner stay filled in while their flags are cleared,
                     // so the flags themselves must be carried and cannot be inferred from figures
                     // that are not zero.
                     e.difference.mode = e.difference.owner = false;
                     r.entryDone(e);
                   }});
  for (int k = int(EntryHeadKind::File); k <= int(EntryHeadKind::Other); ++k)
    cases.push_back({"entry line of kind " + std::to_string(k), [k](Reporter& r) {
                       // Every kind gets the same awkward values: a line break in the name, a
                       // backslash in the target, a size beyond 32 bits and the mode of a
                       // character device.
                       r.entryShown(EntryHead(EntryHeadKind(k), "a\nb", 123456789012, "../t\\u",
                                              S_IFCHR | 0600));
                     }});
  cases.push_back({"a block device's line", [](Reporter& r) {
                     // The loop above uses S_IFCHR throughout, so the block device type needs a
                     // case of its own.
                     r.entryShown(EntryHead(EntryHeadKind::Special, "b", 0, {}, S_IFBLK | 0660));
                   }});
  for (int o = int(TransformOutcome::Applied); o <= int(TransformOutcome::ShortRead); ++o)
    for (int k = int(TransformKind::X86); k <= int(TransformKind::Text); ++k)
      cases.push_back({"transform outcome " + std::to_string(o) + " of kind " + std::to_string(k),
                       [o, k](Reporter& r) {
                         TransformEvent t;
                         t.outcome = TransformOutcome(o), t.kind = TransformKind(k);
                         // All eight figures differ from one another, so two fields exchanged on
                         // the way show wherever the text prints either.
                         t.typeByte = 3, t.coded = 4000000000, t.read = 17, t.at = 99;
                         t.original = 65, t.decoded = 66, t.transformed = 9, t.plain = 8;
                         r.transformTried(t);
                       }});
  return cases;
}

// Mode and time are set whatever the argument is, so the two plain file cases differ in the
// hasMetadata flag alone.
ListedEntry listedFile(bool metadata) {
  ListedEntry e;
  e.name = "docs/read me";
  e.size = 3000000000;
  e.hasMetadata = metadata;
  e.mode = 0100640;
  e.mtime = 1600000000999999999;
  return e;
}

std::vector<Case> listingCases() {
  std::vector<Case> cases = {
      {"a listed file without metadata", [](Reporter& r) { r.listed(listedFile(false)); }},
      {"a listed file with metadata", [](Reporter& r) { r.listed(listedFile(true)); }},
      {"a listed file with owner ids only",
       [](Reporter& r) {
         ListedEntry e = listedFile(true);
         // The names of user and group stay empty here, which leaves only the ids to report.
         e.ownerStored = true, e.uid = 1000, e.gid = 4000000000u;
         r.listed(e);
       }},
      {"a listed link",
       [](Reporter& r) {
         ListedEntry e;
         e.kind = EntryHeadKind::SymbolicLink, e.name = "l", e.target = "../x\ty";
         e.mode = S_IFLNK | 0777, e.mtime = 86400000000000;
         r.listed(e);
       }},
      {"a listed hard link and a directory",
       [](Reporter& r) {
         ListedEntry e;
         e.kind = EntryHeadKind::HardLink, e.name = "h", e.target = "f", e.mode = 0100644;
         r.listed(e);
         // The same object is used again, so the target is emptied; otherwise the directory would
         // still carry the hard link's "f". Two events in one case also show that nothing of the
         // first clings to the second.
         e.kind = EntryHeadKind::Directory, e.name = "d", e.target = {}, e.mode = S_IFDIR | 0755;
         r.listed(e);
       }},
      {"a listed device with owner names and attributes",
       [](Reporter& r) {
         ListedEntry e;
         e.kind = EntryHeadKind::Special, e.name = "dev/tty9", e.mode = S_IFCHR | 0620;
         e.ownerStored = true, e.uid = 0, e.gid = 5, e.user = "root", e.group = "tty";
         e.attributes = {"user.a", "security.selinux", "system.posix_acl_access"};
         e.major = 4, e.minor = 9;
         r.listed(e);
       }},
  };
  for (int k = int(SummaryKind::Created); k <= int(SummaryKind::Listed); ++k)
    for (bool parallel : {false, true})
      cases.push_back({"summary kind " + std::to_string(k) + (parallel ? ", parallel" : ""),
                       [k, parallel](Reporter& r) {
                         RunSummary s;
                         s.kind = SummaryKind(k), s.archiveSize = 12345, s.total = 5000000000;
                         s.elapsedMillis = 1500, s.parallel = parallel, s.segments = 3;
                         s.threads = 2, s.entries = 1, s.level = 7;
                         // Cut to 32 bits, 4294967296 would become 0. The cast comes before the
                         // shift because shifting a 32-bit int by 32 is undefined. The checksums
                         // flag can be true only in the serial case named "summary kind 2".
                         s.memoryNeeded = int64_t(1) << 32, s.checksums = k == 2 && !parallel;
                         r.summary(s);
                       }});
  return cases;
}

std::vector<Case> noticeAndProgressCases() {
  // Returns a function that holds the code and the fill step by value and builds a fresh Notice at
  // each call, so what fill changes in the direct run cannot leak into the forwarded one.
  auto notice = [](NoticeCode code, std::function<void(Notice&)> fill = {}) {
    return [code, fill](Reporter& r) {
      Notice n(code, "dir/name", "a.vk", "'/' and '../'", EACCES);
      // An empty std::function tests false; calling it would throw std::bad_function_call.
      if (fill) fill(n);
      r.notice(n);
    };
  };
  return {
      {"a system error", notice(NoticeCode::SystemError)},
      {"a file that changed", notice(NoticeCode::FileChanged)},
      {"an archive without checksums",
       notice(NoticeCode::NoChecksums, [](Notice& n) { n.name.clear(); })},
      {"a damaged segment", notice(NoticeCode::SegmentDamaged, [](Notice& n) { n.segment = 4; })},
      {"threads fitted", notice(NoticeCode::ThreadsFitted,
                                [](Notice& n) {
                                  // The figures agree with each other: 7 GiB of budget at 3 GiB a
                                  // thread leaves room for 2 whole threads of the 8 requested.
                                  n.level = 8, n.perThread = int64_t(3) << 30,
                                  n.budget = int64_t(7) << 30;
                                  n.limitGiven = true, n.threads = 2, n.requested = 8;
                                })},
      {"an owner not restored", notice(NoticeCode::NotRestored,
                                       [](Notice& n) {
                                         // Both halves of the notice are set, each with its own
                                         // error. With the EACCES that the builder puts in, three
                                         // different error numbers are present, so taking one for
                                         // another shows.
                                         n.ownerFailed = true, n.uid = 7, n.gid = 8,
                                         n.ownerError = EPERM;
                                         n.attributesFailed = 1, n.attribute = "user.x",
                                         n.attributeError = ENOTSUP;
                                       })},
      {"a name with '..' left out", notice(NoticeCode::DotDotLeftOut)},
      {"leading parts removed", notice(NoticeCode::LeadingPartsRemoved)},
      {"a line of names too long",
       notice(NoticeCode::NameLineTooLong, [](Notice& n) { n.figure = 70000; })},
      {"a note of a model", [](Reporter& r) { r.text("JPEG 640x480 "); }},
      {"a note of whole lines", [](Reporter& r) { r.text("no dictionary\nat all\n"); }},
      {"progress",
       [](Reporter& r) {
         r.progress(Reporter::kProgressStep);
         r.progress(int64_t(1) << 40);
       }},
      {"stream progress",
       [](Reporter& r) {
         r.streamProgress(0, 0);
         // Both figures lie above INT64_MAX. They come back only if the delivery treats the
         // event's figures as unsigned again.
         r.streamProgress(UINT64_MAX, 12345678901234567890ull);
       }},
      {"an entry started", [](Reporter& r) { r.entryStarted("big file", int64_t(1) << 33); }},
      {"an empty entry started", [](Reporter& r) { r.entryStarted("", 0); }},
      {"names wanted", [](Reporter& r) { r.namesWanted(); }},
  };
}

TEST(EventDelivery, EveryEventComesBackAsItWasSent) {
  std::vector<Case> cases = entryCases();
  for (const std::vector<Case>& more : {listingCases(), noticeAndProgressCases()})
    cases.insert(cases.end(), more.begin(), more.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder direct, delivered;
    c.report(direct);
    // The recorder travels as the callback's user pointer: the case calls the forwarder, the
    // forwarder makes a vokra_event, and deliverEventTo turns that into calls on `delivered`.
    EventForwarder forwarder(deliverEventTo, &delivered);
    c.report(forwarder);
    // Two empty logs would be equal, so a case that reports nothing has to stop here instead of
    // passing.
    ASSERT_FALSE(direct.log.empty());
    EXPECT_EQ(delivered.log, direct.log);
  }
}

// What a caller of the C interface reads in the event itself.
TEST(EventDelivery, EventsCarryTheirCodesNamesAndFigures) {
  struct Seen {
    int kind, code;
    std::string name;
    int64_t size, figure;
    int error;
    // EXPECT_EQ on the two vectors compares row by row through this operator.
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  EventForwarder forwarder(
      [](void* user, const vokra_event* e) {
        // The lambda captures nothing, so that it converts to a plain function pointer; the vector
        // arrives through `user`. The name is copied into a string, so a row does not depend on
        // how long the event's pointer stays valid.
        static_cast<std::vector<Seen>*>(user)->push_back(
            {e->kind, e->code, e->name, e->size, e->figure, e->error});
      },
      &seen);
  forwarder.notice(Notice(NoticeCode::SystemError, "f", "a.vk", {}, ENOENT));
  // This notice has no entry name, and the expected row shows the archive's name in its place.
  forwarder.notice(Notice(NoticeCode::StreamDamaged, {}, "a.vk"));
  forwarder.entryStarted("f", 9);
  EntryEvent compressed("f", 9, EntryStatus::Compressed);
  // The event has one general figure whose meaning follows the code: the coded size 4 for a
  // compressed entry, the offset 3 for one that differs.
  compressed.codedSize = 4;
  forwarder.entryDone(compressed);
  EntryEvent differs("f", 9, EntryStatus::DiffersAt);
  differs.at = 3;
  forwarder.entryDone(differs);
  // outcome() fills in both the coded size and the offset, yet the expected figure is 0, because
  // an extracted entry reports neither.
  forwarder.entryDone(outcome(EntryStatus::Extracted));
  forwarder.streamProgress(10, 20);
  const std::vector<Seen> expected = {
      {VOKRA_EVENT_NOTICE, VOKRA_NOTICE_SYSTEM_ERROR, "f", 0, 0, ENOENT},
      {VOKRA_EVENT_NOTICE, VOKRA_NOTICE_STREAM_DAMAGED, "a.vk", 0, 0, 0},
      {VOKRA_EVENT_ENTRY_STARTED, 0, "f", 9, 0, 0},
      {VOKRA_EVENT_ENTRY_DONE, VOKRA_ENTRY_COMPRESSED, "f", 9, 4, 0},
      {VOKRA_EVENT_ENTRY_DONE, VOKRA_ENTRY_DIFFERS_AT, "f", 9, 3, 0},
      {VOKRA_EVENT_ENTRY_DONE, VOKRA_ENTRY_EXTRACTED, "dir/f\tg", 70000, 0, 0},
      {VOKRA_EVENT_STREAM_PROGRESS, 0, "", 10, 20, 0},
  };
  EXPECT_EQ(seen, expected);
}

// A kind of a later version, and an event without the struct of its kind,
// reach the reporter as nothing; a forwarder without a callback hands on
// nothing.
TEST(EventDelivery, UnknownOrIncompleteEventsAreIgnored) {
  Recorder r;
  for (int kind : {0, 12, -1, int(VOKRA_EVENT_ENTRY_SHOWN), int(VOKRA_EVENT_TRANSFORM),
                   int(VOKRA_EVENT_LISTED), int(VOKRA_EVENT_SUMMARY)}) {
    // Value initialisation makes every pointer null, so the four known kinds in the list arrive
    // without the struct they need.
    vokra_event e{};
    e.kind = kind;
    // Set so that an event taken by mistake has something to print and leaves a trace in the log.
    e.name = e.text = "x";
    deliverEvent(r, e);
  }
  deliverEventTo(&r, nullptr);
  EXPECT_TRUE(r.log.empty());
  EventForwarder silent(nullptr, nullptr);
  // Nothing is compared here: the cases pass by running to the end without a call through the null
  // callback.
  for (const Case& c : noticeAndProgressCases()) c.report(silent);
}

}  // namespace
}  // namespace vokra
