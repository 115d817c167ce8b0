// Fuzz harness: crafted stored names through the real extraction path.  A
// small valid archive of one entry is made once; each input then gives the
// entry's name and up to eight items (directories and symbolic links, with
// names and targets of any bytes, NUL included), and the archive is rebuilt
// with them (the header's line and checksum, the trailer's items) and
// extracted, listed and extracted once more (every name existing now) in the
// scratch directory, under unnamed or (inputs of odd length) temporary names.
// Nothing may be written outside the scratch directory,
// no temporary file or descriptor may remain (FuzzSupport checks both), and a
// run that fails says why.
//
// Input: chunks separated by the byte 0xFF.  The first is the entry's name
// (line breaks and the byte 26, which no header line can hold, are dropped);
// each further chunk is an item: its first byte's low bit picks a link (1) or
// a directory (0), and the rest is the name, then (for links) the byte 0xFE
// and the target.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "archive/ArchiveListing.h"
#include "archive/run/ArchiveRun.h"
#include "archive/classic/ClassicReader.h"
#include "archive/classic/ArchiveWriter.h"
#include "archive/format/Trailer.h"
#include "platform/ByteSource.h"
#include "platform/Outcome.h"
#include "platform/OutputFile.h"

using namespace vokra;

namespace {

constexpr size_t kMostItems = 8;

// The template: the first line, the stream and the trailer of an archive of
// one entry "e" of a few bytes.
std::string firstLine, entrySize, stream;
Trailer trailer;

void makeTemplate() {
  fuzz::enterScratchDirectory();
  std::FILE* f = std::fopen("e", "wb");
  if (!f || std::fputs("some bytes\n", f) < 0 || std::fclose(f) != 0) std::abort();
  SilentReporter reporter;
  {
    ArchiveWriter writer("t.vk", '0', reporter);
    writer.add("e");
    RunSettings settings;
    settings.reporter = &reporter;
    if (writer.finish(settings).status != Status::Ok) std::abort();
  }
  std::string bytes;
  f = std::fopen("t.vk", "rb");
  if (!f) std::abort();
  for (int c; (c = std::getc(f)) != EOF;) bytes += char(c);
  std::fclose(f);
  const size_t lineEnd = bytes.find('\n') + 1, terminator = bytes.find('\x1a');
  firstLine = bytes.substr(0, lineEnd);
  const std::string entryLine = bytes.substr(lineEnd, terminator - lineEnd);
  entrySize = entryLine.substr(0, entryLine.find('\t'));
  MemorySource source(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  FoundTrailer found = findTrailer(source, int64_t(terminator) + 1);
  if (found.state != TrailerState::Valid) std::abort();
  trailer = found.trailer;
  stream = bytes.substr(terminator + 1, size_t(found.start) - terminator - 1);
  fuzz::clearCurrentDirectory();
  fuzz::leaveScratchDirectory();
}

std::vector<std::string> chunksOf(const uint8_t* data, size_t size) {
  std::vector<std::string> chunks(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF) {
      if (chunks.size() > kMostItems) break;
      chunks.emplace_back();
    } else {
      chunks.back() += char(data[i]);
    }
  }
  return chunks;
}

std::vector<uint8_t> archiveWith(const std::vector<std::string>& chunks) {
  std::string name;
  for (char c : chunks[0])
    if (c != '\n' && c != '\r' && c != '\x1a') name += c;
  const std::string header = firstLine + entrySize + "\t" + name + "\r\n\x1a";
  Trailer t = trailer;
  t.headerChecksum = checksumOf(header.data(), header.size());
  t.items.clear();
  for (size_t i = 1; i < chunks.size() && !chunks[i].empty(); ++i) {
    TrailerItem item;
    const bool link = chunks[i][0] & 1;
    item.kind = link ? TrailerItem::SymbolicLink : TrailerItem::Directory;
    item.mode = link ? 0120777 : 040755;
    const std::string rest = chunks[i].substr(1);
    const size_t split = link ? rest.find('\xFE') : std::string::npos;
    item.name = rest.substr(0, split);
    if (split != std::string::npos) item.target = rest.substr(split + 1);
    if (item.name.size() + item.target.size() > 60000) continue;
    t.items.push_back(item);
  }
  const std::vector<uint8_t> encoded = encodeTrailer(t);
  std::vector<uint8_t> archive(header.begin(), header.end());
  archive.insert(archive.end(), stream.begin(), stream.end());
  archive.insert(archive.end(), encoded.begin(), encoded.end());
  return archive;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::startUpWithEmptyScratchDirectory();
  makeTemplate();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> archive = archiveWith(chunksOf(data, size));
  // Inputs of odd length extract as on a file system without unnamed files.
  OutputFile::useNamedFilesOnly(size % 2 == 1);
  fuzz::enterScratchDirectory();
  SilentReporter reporter;
  RunSettings settings;
  settings.reporter = &reporter;
  // Extracted into an empty directory, then again over what the first run made.
  for (int pass = 0; pass < 2; ++pass) {
    MemorySource source(archive, "archive");
    const RunResult r = readClassicArchive("archive", source, settings);
    if (r.status != Status::Ok && r.message.empty()) std::abort();
  }
  MemorySource source(archive, "archive");
  const RunResult listed = listArchive("archive", source, settings);
  if (listed.status != Status::Ok && listed.message.empty()) std::abort();
  fuzz::clearCurrentDirectory();
  fuzz::leaveScratchDirectory();
  return 0;
}
