// The header of a new archive and the classification order of its names.
#include "archive/classic/ArchiveWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "archive/format/ArchiveHeader.h"
#include "archive/classic/ClassicWriter.h"
#include "archive/stream/Classification.h"
#include "archive/classic/FileOrder.h"
#include "archive/stream/StreamWriter.h"
#include "archive/restore/ReadState.h"
#include "platform/ByteSink.h"
#include "platform/FileAccess.h"

namespace vokra {

ArchiveWriter::ArchiveWriter(const char* archiveName, char levelDigit, Reporter& reporter,
                             std::string directory)
    : name_(archiveName),
      levelDigit_(levelDigit),
      reporter_(reporter),
      directory_(std::move(directory)) {
  if (!output_.createNew(archiveName)) failWithSystemError(archiveName, errno);
}

ArchiveWriter::~ArchiveWriter() = default;

void ArchiveWriter::identity(uint64_t& device, uint64_t& inode) const {
  output_.identity(device, inode);
}

void ArchiveWriter::sizeLimitReached() {
  fail(Status::TooLarge, "File sizes must total less than 2 gigabytes\n");
}

namespace {

// The path by which a measured file is opened again for coding, which may
// happen after the run has left the directory its name is relative to (-C).
std::string pathForReopening(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

}  // namespace

MeasuredInput measureInput(const std::string& directory, const std::string& name,
                           Reporter& reporter, int32_t& leftOut) {
  MeasuredInput measured;
  if (nameHasUnstorableByte(name)) {
    reporter.notice(Notice{NoticeCode::UnstorableName, name});
    ++leftOut;
    return measured;
  }
  int error;
  bool notRegular;
  std::FILE* f = openRegularFile((directory + name).c_str(), error, notRegular);
  if (!f) {
    ++leftOut;
    if (notRegular)
      reporter.notice(Notice{NoticeCode::NotRegularLeftOut, name});
    else
      reporter.notice(Notice{NoticeCode::SystemError, name, {}, {}, error});
    return measured;
  }
  // The identity is kept instead of the open file, which is closed once the
  // file is listed: any number of files can be listed, and the coding step
  // opens each again and checks it.
  const bool known = identityOf(fileno(f), measured.input.identity) &&
                     readMetadata(f, measured.metadata);
  int statError = errno;
  measured.file.reset(f);
  if (!known) {
    ++leftOut;
    reporter.notice(Notice{NoticeCode::SystemError, name, {}, {}, statError});
    return measured;
  }
  measured.stored = true;
  measured.size = measured.input.identity.size;
  measured.input.path = pathForReopening(directory + name);
  return measured;
}

MeasuredInput measureEntry(const std::string& directory, const std::string& path,
                           const std::string& name, const HardLinks& links,
                           std::vector<TrailerItem>& items, Reporter& reporter, int32_t& leftOut) {
  MeasuredInput measured = measureInput(directory, path, reporter, leftOut);
  if (!measured.stored) return measured;
  if (TrailerItem link = links.linkTo(fileno(measured.file.get()), name);
      link.kind == TrailerItem::HardLink) {
    items.push_back(std::move(link));
    measured.stored = false;
  }
  return measured;
}

bool entryLineFitsOrReport(int32_t size, const std::string& name, Reporter& reporter,
                           int32_t& leftOut) {
  if (entryLineFits(size, name)) return true;
  reporter.notice(Notice{NoticeCode::NameTooLong, name});
  ++leftOut;
  return false;
}

void ArchiveWriter::add(const std::string& path, const std::string& storedName) {
  const std::string& name = storedName.empty() ? path : storedName;
  MeasuredInput measured =
      measureEntry(directory_, path, name, links_, items_, reporter_, leftOut_);
  if (!measured.stored) return;
  const int64_t size = measured.size;
  // A size of 2 GiB or more, or a total that reaches it, is an error.
  if (size > INT32_MAX) sizeLimitReached();
  if (!entryLineFitsOrReport(int32_t(size), name, reporter_, leftOut_)) return;
  if (int64_t(sizeTotal_) + size > INT32_MAX) sizeLimitReached();
  sizeTotal_ += int32_t(size);
  entries_.push_back({int32_t(size), name});
  links_.remember(fileno(measured.file.get()), name);
  inputs_.push_back(std::move(measured.input));
}

RunResult ArchiveWriter::finish(const RunSettings& settings) {
  RunSettings coding = settings;
  coding.inputs = &inputs_;
  coding.items = &items_;
  // Nothing was written through the output's own stream: the archive is
  // written at its descriptor from its first byte, in the stream's blocks.
  DescriptorSink archive(fileno(output_.file()), name_, StreamWriter::kBlock);
  RunResult result = writeClassicArchive(name_, archive, levelDigit_, entries_, coding);
  if (result.status == Status::Ok && !output_.commit()) {
    result.status = systemErrorStatus(errno);
    result.message = systemErrorText(name_, errno);
  }
  return result;
}

std::vector<std::string> namesInStorageOrder(const std::vector<std::string>& names,
                                             Reporter& reporter) {
  // One text-transform state for the whole list: the order key carries the
  // option word the latest analysis left.
  ZelCodec zel;
  zel.reporter = &reporter;
  std::vector<KeyedName> list;
  for (const std::string& name : names) {
    FilterType type = FilterType::None;
    struct stat st;
    if (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      // Left out at the measuring step; it sorts as an unfiltered file.
    } else {
      int error;
      bool notRegular;
      std::FILE* f = openRegularFile(name.c_str(), error, notRegular);
      type = classifyFile(name.c_str(), f, zel);
      if (f) std::fclose(f);
    }
    list.push_back({name, fileOrderKey(typeByte(type), int32_t(zel.options))});
  }
  sortInFileOrder(list);
  std::vector<std::string> sorted;
  for (KeyedName& k : list) sorted.push_back(std::move(k.name));
  return sorted;
}

}  // namespace vokra
