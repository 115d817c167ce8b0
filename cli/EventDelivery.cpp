// The C interface's events back into a TextReporter's: each kind's struct
// copied into the platform's event values.
#include "cli/EventDelivery.h"

#include <cstdint>
#include <string>

namespace vokra {

namespace {

// The event's strings are never null; a null one is taken as "" all the same.
std::string textOf(const char* s) { return s ? s : ""; }

// The kind is cast, not mapped, so the numbers of the C interface must equal those of
// EntryHeadKind. The same holds for the other enum casts below.
EntryHead headOf(const vokra_line_start& l) {
  return EntryHead(EntryHeadKind(l.kind), textOf(l.name), l.size, textOf(l.target), l.mode);
}

TransformEvent transformOf(const vokra_transform& t) {
  TransformEvent e;
  e.outcome = TransformOutcome(t.outcome);
  e.kind = TransformKind(t.kind);
  e.typeByte = t.type_byte;
  e.coded = t.coded;
  e.read = t.read;
  e.at = t.at;
  e.original = t.original;
  e.decoded = t.decoded;
  e.transformed = t.transformed;
  e.plain = t.plain;
  return e;
}

// The meaning of c.figure depends on the status in c.code: the coded size for Compressed, the
// position of the first difference for DiffersAt. For another status it is ignored and both fields
// keep their defaults.
EntryEvent entryOf(const vokra_event& c) {
  EntryEvent e(textOf(c.name), c.size, EntryStatus(c.code));
  if (e.status == EntryStatus::Compressed) e.codedSize = c.figure;
  if (e.status == EntryStatus::DiffersAt) e.at = uint64_t(c.figure);
  // Without a detail struct the bytes and the metadata difference keep their default values.
  if (const vokra_entry_detail* d = c.detail) {
    e.fileByte = d->file_byte;
    e.archiveByte = d->archive_byte;
    MetadataDifference& m = e.difference;
    // The C flags are integers, and whatever is not 0 counts as true.
    m.mode = d->mode_differs != 0;
    m.fileMode = d->file_mode;
    m.archiveMode = d->archive_mode;
    m.time = d->time_differs != 0;
    m.fileTime = d->file_time;
    m.archiveTime = d->archive_time;
    m.owner = d->owner_differs != 0;
    m.fileUid = d->file_uid;
    m.fileGid = d->file_gid;
    m.archiveUid = d->archive_uid;
    m.archiveGid = d->archive_gid;
  }
  return e;
}

ListedEntry listedOf(const vokra_listed& l) {
  ListedEntry e;
  e.kind = EntryHeadKind(l.kind);
  e.name = textOf(l.name);
  e.target = textOf(l.target);
  e.size = l.size;
  e.hasMetadata = l.has_metadata != 0;
  e.mode = l.mode;
  e.mtime = l.mtime;
  e.ownerStored = l.owner_stored != 0;
  e.uid = l.uid;
  e.gid = l.gid;
  e.user = textOf(l.user);
  e.group = textOf(l.group);
  // A null array leaves the list empty, whatever attribute_count says.
  if (l.attributes)
    for (size_t i = 0; i < l.attribute_count; ++i) e.attributes.push_back(textOf(l.attributes[i]));
  e.major = l.major;
  e.minor = l.minor;
  return e;
}

RunSummary summaryOf(const vokra_summary& s) {
  RunSummary r;
  r.kind = SummaryKind(s.kind);
  r.archiveSize = s.archive_size;
  r.total = s.total;
  r.elapsedMillis = s.elapsed_millis;
  r.parallel = s.parallel != 0;
  r.segments = size_t(s.segments);
  r.threads = s.threads;
  r.entries = size_t(s.entries);
  r.level = s.level;
  r.memoryNeeded = s.memory_needed;
  r.checksums = s.checksums != 0;
  return r;
}

}  // namespace

// The generic fields size, figure and text are read according to the kind, and the larger kinds
// bring a struct of their own, which is tested before it is dereferenced.
void deliverEvent(TextReporter& to, const vokra_event& e) {
  switch (e.kind) {
    case VOKRA_EVENT_ENTRY_DONE:
      to.entryDone(entryOf(e));
      break;
    case VOKRA_EVENT_NOTICE:
      // The notice is already worded, so it goes straight to noticeText; notice() would need the
      // Notice value to make the words from.
      to.noticeText(textOf(e.text));
      break;
    case VOKRA_EVENT_ENTRY_STARTED:
      to.entryStarted(textOf(e.name), e.size);
      break;
    case VOKRA_EVENT_PROGRESS:
      to.progress(e.figure);
      break;
    case VOKRA_EVENT_STREAM_PROGRESS:
      // Here size and figure are the two counts of the stream's progress, not an entry's size and
      // result.
      to.streamProgress(uint64_t(e.size), uint64_t(e.figure));
      break;
    case VOKRA_EVENT_ENTRY_SHOWN:
      if (e.line) to.entryShown(headOf(*e.line));
      break;
    case VOKRA_EVENT_TRANSFORM:
      if (e.transform) to.transformTried(transformOf(*e.transform));
      break;
    case VOKRA_EVENT_LISTED:
      if (e.listed) to.listed(listedOf(*e.listed));
      break;
    case VOKRA_EVENT_SUMMARY:
      if (e.summary) to.summary(summaryOf(*e.summary));
      break;
    case VOKRA_EVENT_TEXT:
      to.text(textOf(e.text));
      break;
    case VOKRA_EVENT_NAMES_WANTED:
      to.namesWanted();
      break;
    default:  // a kind of a later version
      break;
  }
}

extern "C" void deliverEventTo(void* reporter, const vokra_event* e) {
  // The void pointer must have been made from a TextReporter pointer. One made from a derived
  // class's pointer without that conversion may point elsewhere in the object, and static_cast
  // cannot correct it.
  if (reporter && e) deliverEvent(*static_cast<TextReporter*>(reporter), *e);
}

}  // namespace vokra
