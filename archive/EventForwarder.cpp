// The run's events as vokra_events: each Reporter event's values copied into
// the C structs of its kind, which live for the callback only.
#include "archive/EventForwarder.h"

#include <cstddef>
#include <vector>

namespace vokra {

namespace {

// The C interface's codes are the events' own, value for value.
struct Tie {
  // Plain ints, so that enumerators of different types and the C constants fit one table; the
  // enumerators are cast where the table is written.
  int ours, theirs;
};
// N is deduced from the braced list, so a table may have any number of rows. Being constexpr, it
// runs inside the static_asserts below, and one unequal pair stops the build. Only the rows given
// are compared: a new enumerator is checked once it has a row here.
template <size_t N>
constexpr bool tied(const Tie (&ties)[N]) {
  for (const Tie& t : ties)
    if (t.ours != t.theirs) return false;
  return true;
}

// sendEntryDone hands on int(event.status) with no mapping of its own, so these rows are what
// makes the cast right. Renumbering either side alone fails here, not in a caller's callback.
static_assert(tied({{int(EntryStatus::Compressed), VOKRA_ENTRY_COMPRESSED},
                    {int(EntryStatus::Added), VOKRA_ENTRY_ADDED},
                    {int(EntryStatus::Extracted), VOKRA_ENTRY_EXTRACTED},
                    {int(EntryStatus::NotExtracted), VOKRA_ENTRY_NOT_EXTRACTED},
                    {int(EntryStatus::Identical), VOKRA_ENTRY_IDENTICAL},
                    {int(EntryStatus::Differs), VOKRA_ENTRY_DIFFERS},
                    {int(EntryStatus::DiffersInMetadata), VOKRA_ENTRY_DIFFERS_IN_METADATA},
                    {int(EntryStatus::DiffersAt), VOKRA_ENTRY_DIFFERS_AT},
                    {int(EntryStatus::Longer), VOKRA_ENTRY_LONGER},
                    {int(EntryStatus::NotSameFile), VOKRA_ENTRY_NOT_SAME_FILE},
                    {int(EntryStatus::Written), VOKRA_ENTRY_WRITTEN},
                    {int(EntryStatus::Tested), VOKRA_ENTRY_TESTED},
                    {int(EntryStatus::Skipped), VOKRA_ENTRY_SKIPPED},
                    {int(EntryStatus::Damaged), VOKRA_ENTRY_DAMAGED},
                    {int(EntryStatus::Truncated), VOKRA_ENTRY_TRUNCATED}}));
// The same holds for int(n.code) in sendNotice: the number the caller sees is the enumerator's
// own.
static_assert(tied({{int(NoticeCode::SystemError), VOKRA_NOTICE_SYSTEM_ERROR},
                    {int(NoticeCode::NotRegularFile), VOKRA_NOTICE_NOT_REGULAR_FILE},
                    {int(NoticeCode::NotRegularLeftOut), VOKRA_NOTICE_NOT_REGULAR_LEFT_OUT},
                    {int(NoticeCode::NotRegularSkipped), VOKRA_NOTICE_NOT_REGULAR_SKIPPED},
                    {int(NoticeCode::NotRegularNotExtracted),
                     VOKRA_NOTICE_NOT_REGULAR_NOT_EXTRACTED},
                    {int(NoticeCode::FileChanged), VOKRA_NOTICE_FILE_CHANGED},
                    {int(NoticeCode::UnstorableName), VOKRA_NOTICE_UNSTORABLE_NAME},
                    {int(NoticeCode::NameTooLong), VOKRA_NOTICE_NAME_TOO_LONG},
                    {int(NoticeCode::LinkTargetTooLong), VOKRA_NOTICE_LINK_TARGET_TOO_LONG},
                    {int(NoticeCode::SocketIgnored), VOKRA_NOTICE_SOCKET_IGNORED},
                    {int(NoticeCode::AttributesNotStored), VOKRA_NOTICE_ATTRIBUTES_NOT_STORED},
                    {int(NoticeCode::NoChecksums), VOKRA_NOTICE_NO_CHECKSUMS},
                    {int(NoticeCode::StreamDamaged), VOKRA_NOTICE_STREAM_DAMAGED},
                    {int(NoticeCode::ChecksumMismatch), VOKRA_NOTICE_CHECKSUM_MISMATCH},
                    {int(NoticeCode::SegmentDamaged), VOKRA_NOTICE_SEGMENT_DAMAGED},
                    {int(NoticeCode::ThreadsFitted), VOKRA_NOTICE_THREADS_FITTED},
                    {int(NoticeCode::UnsafeName), VOKRA_NOTICE_UNSAFE_NAME},
                    {int(NoticeCode::LeadingSlashRemoved), VOKRA_NOTICE_LEADING_SLASH_REMOVED},
                    {int(NoticeCode::ThroughSymbolicLink), VOKRA_NOTICE_THROUGH_SYMBOLIC_LINK},
                    {int(NoticeCode::LinkTargetClimbs), VOKRA_NOTICE_LINK_TARGET_CLIMBS},
                    {int(NoticeCode::UnknownSpecial), VOKRA_NOTICE_UNKNOWN_SPECIAL},
                    {int(NoticeCode::NotRestored), VOKRA_NOTICE_NOT_RESTORED},
                    {int(NoticeCode::NotInArchive), VOKRA_NOTICE_NOT_IN_ARCHIVE},
                    {int(NoticeCode::DotDotLeftOut), VOKRA_NOTICE_DOT_DOT_LEFT_OUT},
                    {int(NoticeCode::LeadingPartsRemoved), VOKRA_NOTICE_LEADING_PARTS_REMOVED},
                    {int(NoticeCode::NameLineTooLong), VOKRA_NOTICE_NAME_LINE_TOO_LONG}}));
// entryShown casts head.kind straight into the line's kind, which depends on these equalities.
static_assert(tied({{int(EntryHeadKind::File), VOKRA_ITEM_FILE},
                    {int(EntryHeadKind::SymbolicLink), VOKRA_ITEM_SYMBOLIC_LINK},
                    {int(EntryHeadKind::HardLink), VOKRA_ITEM_HARD_LINK},
                    {int(EntryHeadKind::Special), VOKRA_ITEM_SPECIAL},
                    {int(EntryHeadKind::Directory), VOKRA_ITEM_DIRECTORY},
                    {int(EntryHeadKind::Other), VOKRA_ITEM_OTHER}}));
// transformTried passes the outcome by a cast in the same way.
static_assert(tied({{int(TransformOutcome::Applied), VOKRA_TRANSFORM_APPLIED},
                    {int(TransformOutcome::KeptPlain), VOKRA_TRANSFORM_KEPT_PLAIN},
                    {int(TransformOutcome::FailedAt), VOKRA_TRANSFORM_FAILED_AT},
                    {int(TransformOutcome::ShortRead), VOKRA_TRANSFORM_SHORT_READ}}));
// vokra_transform's kind: 0 x86, 1 binary with text, 2 text.
static_assert(tied({{int(TransformKind::X86), 0},
                    {int(TransformKind::BinaryText), 1},
                    {int(TransformKind::Text), 2}}));
// For the cast of s.kind in summary.
static_assert(tied({{int(SummaryKind::Created), VOKRA_SUMMARY_CREATED},
                    {int(SummaryKind::Read), VOKRA_SUMMARY_READ},
                    {int(SummaryKind::Listed), VOKRA_SUMMARY_LISTED}}));

// An event of the kind with nothing else set: its strings "", its pointers
// null.
vokra_event blankEvent(int kind) {
  // The empty braces zero every member, so a sender sets just what its kind uses, and a code, size
  // or figure it leaves alone reads 0. The two strings set next are literals, whose pointers stay
  // good after the struct is returned by value.
  vokra_event e{};
  e.kind = kind;
  e.name = "";
  e.text = "";
  return e;
}

}  // namespace

// A free function that takes fn and user itself, so it serves callers that have no EventForwarder;
// EventForwarder::notice goes through it too.
void sendNotice(vokra_event_fn fn, void* user, const Notice& n, const std::string& text) {
  if (!fn) return;
  vokra_event e = blankEvent(VOKRA_EVENT_NOTICE);
  e.code = int(n.code);
  // A notice without a name of its own goes out under its archive's name: with name "" and archive
  // "a.vk", e.name is "a.vk".
  e.name = (n.name.empty() ? n.archive : n.name).c_str();
  e.error = n.error;
  // Borrowed, not copied: text has to stay alive until fn returns.
  e.text = text.c_str();
  fn(user, &e);
}

// The detail struct and the event are locals here, so a callback that wants to keep any of it must
// copy it before returning.
void sendEntryDone(vokra_event_fn fn, void* user, const EntryEvent& event) {
  if (!fn) return;
  const MetadataDifference& d = event.difference;
  // Filled for every status, so e.detail is never null in this event; whether a mode, time or
  // owner pair means a difference is told by its _differs member. Designated initialisers must
  // stand in the order the struct declares its members, so a new one has to go in at its declared
  // place.
  const vokra_entry_detail detail{.file_byte = event.fileByte,
                                  .archive_byte = event.archiveByte,
                                  .mode_differs = d.mode,
                                  .file_mode = d.fileMode,
                                  .archive_mode = d.archiveMode,
                                  .time_differs = d.time,
                                  .file_time = d.fileTime,
                                  .archive_time = d.archiveTime,
                                  .owner_differs = d.owner,
                                  .file_uid = d.fileUid,
                                  .file_gid = d.fileGid,
                                  .archive_uid = d.archiveUid,
                                  .archive_gid = d.archiveGid};
  vokra_event e = blankEvent(VOKRA_EVENT_ENTRY_DONE);
  e.code = int(event.status);
  e.name = event.name.c_str();
  e.size = event.size;
  // What figure means depends on the status. Compressed with a codedSize of 400 gives 400,
  // DiffersAt with at 17 gives 17, and Extracted gives 0, so a reader has to look at e.code first.
  e.figure = event.status == EntryStatus::Compressed  ? event.codedSize
             : event.status == EntryStatus::DiffersAt ? int64_t(event.at)
                                                      : 0;
  e.detail = &detail;
  fn(user, &e);
}

// send calls fn_ without testing it, so each method that uses send has to leave first when fn_ is
// null.
void EventForwarder::text(std::string_view s) {
  if (!fn_) return;
  // A string_view need not end in a null character, but the event's text is read as a C string.
  // The copy supplies the end and lives until send has returned.
  const std::string note(s);
  vokra_event e = blankEvent(VOKRA_EVENT_TEXT);
  e.text = note.c_str();
  send(e);
}

void EventForwarder::notice(const Notice& n) {
  // sendNotice tests for null as well; the test here spares making the words when nobody listens.
  // A string made by noticeText in the argument list lives until the whole call is over, so e.text
  // holds during the callback.
  if (fn_) sendNotice(fn_, user_, n, noticeText(n));
}

void EventForwarder::entryShown(const EntryHead& head) {
  if (!fn_) return;
  // The name and target pointers lead into head's own strings, and e.line points to this local, so
  // both last only as long as the call.
  const vokra_line_start line{.kind = int(head.kind),
                              .name = head.name.c_str(),
                              .size = head.size,
                              .target = head.target.c_str(),
                              .mode = head.mode};
  vokra_event e = blankEvent(VOKRA_EVENT_ENTRY_SHOWN);
  // The same pointer as line.name, so a callback that looks only at the event's name still finds
  // the entry.
  e.name = head.name.c_str();
  e.line = &line;
  send(e);
}

// Nothing here sets a name, so the event's name stays "" and does not say which entry was tried.
void EventForwarder::transformTried(const TransformEvent& t) {
  if (!fn_) return;
  const vokra_transform transform{.outcome = int(t.outcome),
                                  .kind = int(t.kind),
                                  .type_byte = t.typeByte,
                                  .coded = t.coded,
                                  .read = t.read,
                                  .at = t.at,
                                  .original = t.original,
                                  .decoded = t.decoded,
                                  .transformed = t.transformed,
                                  .plain = t.plain};
  vokra_event e = blankEvent(VOKRA_EVENT_TRANSFORM);
  e.transform = &transform;
  send(e);
}

// No test of fn_ is needed here: sendEntryDone returns at once when it is null.
void EventForwarder::entryDone(const EntryEvent& event) { sendEntryDone(fn_, user_, event); }

void EventForwarder::listed(const ListedEntry& entry) {
  if (!fn_) return;
  // The C struct wants an array of char pointers, so one is built beside the entry's strings. It
  // is declared at function level because listed.attributes points into it until send returns.
  std::vector<const char*> attributes;
  attributes.reserve(entry.attributes.size());
  // By reference on purpose: with a copy in the loop, each pointer would lead to a string already
  // destroyed.
  for (const std::string& a : entry.attributes) attributes.push_back(a.c_str());
  // With no attributes, data() may be null and the count is 0, so the array is to be read by
  // attribute_count alone; there is no null pointer at its end.
  const vokra_listed listed{.kind = int(entry.kind),
                            .name = entry.name.c_str(),
                            .target = entry.target.c_str(),
                            .size = entry.size,
                            .has_metadata = entry.hasMetadata,
                            .mode = entry.mode,
                            .mtime = entry.mtime,
                            .owner_stored = entry.ownerStored,
                            .uid = entry.uid,
                            .gid = entry.gid,
                            .user = entry.user.c_str(),
                            .group = entry.group.c_str(),
                            .attributes = attributes.data(),
                            .attribute_count = attributes.size(),
                            .major = entry.major,
                            .minor = entry.minor};
  vokra_event e = blankEvent(VOKRA_EVENT_LISTED);
  e.name = entry.name.c_str();
  e.listed = &listed;
  send(e);
}

void EventForwarder::summary(const RunSummary& s) {
  if (!fn_) return;
  // Must outlive send, since e.summary points to it.
  const vokra_summary summary{.kind = int(s.kind),
                              .archive_size = s.archiveSize,
                              .total = s.total,
                              .elapsed_millis = s.elapsedMillis,
                              .parallel = s.parallel,
                              .segments = s.segments,
                              .threads = s.threads,
                              .entries = s.entries,
                              .level = s.level,
                              .memory_needed = s.memoryNeeded,
                              .checksums = s.checksums};
  vokra_event e = blankEvent(VOKRA_EVENT_SUMMARY);
  e.summary = &summary;
  send(e);
}

void EventForwarder::progress(int64_t done) {
  if (!fn_) return;
  vokra_event e = blankEvent(VOKRA_EVENT_PROGRESS);
  // The position travels in figure; size stays 0.
  e.figure = done;
  send(e);
}

// One event carries both counts: bytes in as size, bytes out as figure. In 1000 and out 250 arrive
// as size 1000 and figure 250. Counts up to 2^63 - 1 pass the casts unchanged.
void EventForwarder::streamProgress(uint64_t in, uint64_t out) {
  if (!fn_) return;
  vokra_event e = blankEvent(VOKRA_EVENT_STREAM_PROGRESS);
  e.size = int64_t(in);
  e.figure = int64_t(out);
  send(e);
}

void EventForwarder::namesWanted() {
  // The kind is the whole message. The temporary event lives until send, and so the callback, has
  // returned.
  if (fn_) send(blankEvent(VOKRA_EVENT_NAMES_WANTED));
}

// The size goes on as given, and the name is borrowed from the caller for the length of the
// callback.
void EventForwarder::entryStarted(const std::string& name, int64_t size) {
  if (!fn_) return;
  vokra_event e = blankEvent(VOKRA_EVENT_ENTRY_STARTED);
  e.name = name.c_str();
  e.size = size;
  send(e);
}

}  // namespace vokra
