// Writing a classic archive: header, coded stream, trailer.
#include "archive/classic/ClassicWriter.h"

#include <fcntl.h>

#include <cerrno>
#include <optional>

#include "archive/stream/Session.h"
#include "archive/classic/MetadataCapture.h"
#include "archive/restore/ReadState.h"
#include "archive/stream/StreamWriter.h"
#include "archive/format/Trailer.h"
#include "platform/ByteSource.h"
#include "platform/FileAccess.h"
#include "platform/StoredName.h"

namespace vokra {

namespace {

// The entry's bytes for coding: its file opened again and checked against its
// measured identity, or (without inputs) its name opened now.  A file that can
// no longer be opened, or is not the one measured, has changed.
struct EntryInput {
  std::FILE* file = nullptr;              // the file itself, for its metadata
  std::optional<FileWindowSource> bytes;  // exactly the entry's bytes (zeros for missing ones)
  bool changed = false;
  ~EntryInput() {
    if (file) std::fclose(file);
  }
};

void openEntryInput(const CodingInput* measured, const RunSettings& settings,
                    const HeaderEntry& entry, EntryInput& in) {
  const std::string path = measured ? measured->path : settings.directory + entry.name;
  int error;
  bool notRegular;
  in.file = openRegularFile(path.c_str(), error, notRegular);
  if (!in.file && !measured) {
    if (notRegular) fail("%s: not a regular file\n", shownName(entry.name).c_str());
    failWithSystemError(entry.name, error);
  }
  int fd = -1;
  if (in.file) {
    InputIdentity now;
    in.changed = measured && (!identityOf(fileno(in.file), now) || !(now == measured->identity));
    fd = fcntl(fileno(in.file), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) failWithSystemError(entry.name, errno);
  } else {
    settings.reporter->notice(notRegular
                                  ? Notice{NoticeCode::NotRegularFile, entry.name}
                                  : Notice{NoticeCode::SystemError, entry.name, {}, {}, error});
    in.changed = true;
  }
  in.bytes.emplace(fd, measured ? measured->offset : 0, entry.size, entry.name, true, true);
}

// One entry's record, its line's end (" -> coded size") and its trailer entry.
void codeEntry(StreamWriter& stream, const RunSettings& settings, const HeaderEntry& entry,
               size_t index, Trailer& written, RunResult& result) {
  Reporter& reporter = *settings.reporter;
  const std::vector<CodingInput>* inputs = settings.inputs;
  const CodingInput* measured = inputs && index < inputs->size() ? &(*inputs)[index] : nullptr;
  const int64_t start = stream.position();
  EntryInput input;
  openEntryInput(measured, settings, entry, input);
  TrailerEntry checked;
  checked.checksum = stream.code(entry.name, entry.size, *input.bytes, settings.tryTransforms,
                                 settings.scratchBound);
  if (settings.storeMetadata && input.file && readMetadata(input.file, checked))
    checked.extended = captureMetadata(fileno(input.file), entry.name, reporter);
  written.entries.push_back(checked);
  // Written to while it was read, or not the file that was measured.
  InputIdentity after;
  if (measured && input.file &&
      (!identityOf(fileno(input.file), after) || !(after == measured->identity)))
    input.changed = true;
  if (input.bytes->padded() > 0) input.changed = true;
  EntryEvent done{entry.name, entry.size, EntryStatus::Compressed};
  done.codedSize = stream.position() - start;
  reporter.entryDone(done);
  if (input.changed) {
    result.changed.push_back(uint32_t(index));
    if (settings.reportChanges) reporter.notice(Notice{NoticeCode::FileChanged, entry.name});
  }
}

}  // namespace

RunResult writeClassicArchive(const char* archiveName, ByteSink& out, char levelDigit,
                              const std::vector<HeaderEntry>& entries,
                              const RunSettings& settings) {
  RunResult result;
  result.entries = entries;
  std::optional<Session> session;
  if (std::optional<Failure> failure = failureOf([&] {
        const int level = levelDigit - '0';
        const int64_t limit = settings.memoryLimit;
        if (limit > 0 && memoryForLevel(level) > limit)
          failMemoryLimit(archiveName, level, memoryForLevel(level), limit);
        session.emplace(level, settings.reporter, limit);
        MemoryAccount::Binding booking(session->memory());
        session->text().directoryOverride = settings.dictionaryDirectory;
        Trailer written;
        const std::string header = headerText(levelDigit, entries);
        Checksum headerSum;
        headerSum.add(header.data(), header.size());
        written.headerChecksum = headerSum.value();
        // Flushed at once: a header that cannot be written fails the run
        // before any entry is coded.
        out.write(header.data(), header.size());
        out.flush();

        StreamWriter stream(*session, out);
        int32_t sizeTotal = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
          const HeaderEntry& entry = entries[i];
          sizeTotal = int32_t(uint32_t(sizeTotal) + uint32_t(entry.size));
          settings.reporter->entryStarted(entry.name, entry.size);
          settings.reporter->entryShown(EntryHead{EntryHeadKind::File, entry.name, entry.size});
          codeEntry(stream, settings, entry, i, written, result);
        }
        written.streamChecksum = stream.finish();
        if (settings.items) written.items = *settings.items;
        const std::vector<uint8_t> trailer = encodeTrailer(written);
        out.write(trailer.data(), trailer.size());
        out.flush();
        reportSummary(*settings.reporter, true, int64_t(out.position()), sizeTotal,
                      settings.startMillis);
      })) {
    takeFailure(result, *failure);
  }
  result.peakMemory = session ? session->memory().peak() : baseRunMemory();
  return result;
}

}  // namespace vokra
