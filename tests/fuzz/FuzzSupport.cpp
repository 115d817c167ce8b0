// Shared fuzz harness helpers.
#include "FuzzSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>

#include "archive/format/ArchiveHeader.h"
#include "archive/format/LineReader.h"
#include "platform/OutputFile.h"

namespace vokra::fuzz {

namespace {
int previousDirectory = -1;
// The scratch directory is base/up/x: base and up hold nothing else, so a
// write that climbs out of x shows there.
std::string scratchBase;
// Descriptors open once the scratch directory is entered: a run that keeps
// more (an output it never dealt with, an unnamed file) is a fault.
size_t openDescriptors = 0;

size_t countOpenDescriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// The names of a directory but "." and "..".
std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

}  // namespace

bool isTemporaryOutputName(const std::string& name) {
  // ".NAME.vokra-PID-N" with this process's PID (a stored name may hold
  // ".vokra-" too).
  const size_t at = name.rfind(".vokra-");
  if (name.empty() || name[0] != '.' || at == std::string::npos) return false;
  char* end = nullptr;
  const long pid = std::strtol(name.c_str() + at + 7, &end, 10);
  if (pid != long(getpid()) || *end != '-') return false;
  const char* counter = end + 1;
  return *counter && std::strspn(counter, "0123456789") == std::strlen(counter);
}

namespace {

// Nothing beside the scratch directory, nothing under a temporary output's
// name within it, no temporary name registered and no descriptor left open.
void checkWhatTheRunLeft(const std::vector<std::string>& names) {
  if (entriesOf(scratchBase) != std::vector<std::string>{"up"} ||
      entriesOf(scratchBase + "/up") != std::vector<std::string>{"x"})
    std::abort();  // written outside the scratch directory
  for (const std::string& n : names)
    if (isTemporaryOutputName(n)) std::abort();  // a temporary file remains
  if (pendingOutputCount() != 0 || countOpenDescriptors() > openDescriptors) std::abort();
}
}  // namespace

void leaveScratchDirectory() {
  if (previousDirectory < 0 || fchdir(previousDirectory) != 0) std::abort();
  close(previousDirectory);
  previousDirectory = -1;
}

const std::string& enterScratchDirectory() {
  static std::string dir;
  if (previousDirectory < 0) previousDirectory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (previousDirectory < 0) std::abort();
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vokra-fuzz-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) std::abort();
    scratchBase = buf.data();
    dir = scratchBase + "/up/x";
    if (mkdir((scratchBase + "/up").c_str(), 0700) != 0 || mkdir(dir.c_str(), 0700) != 0)
      std::abort();
  }
  if (chdir(dir.c_str()) != 0) std::abort();
  openDescriptors = countOpenDescriptors();
  return dir;
}

int64_t clearCurrentDirectory() {
  int64_t total = 0;
  DIR* d = opendir(".");
  if (!d) std::abort();
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.push_back(e->d_name);
  }
  closedir(d);
  checkWhatTheRunLeft(names);
  // Extraction makes the directories of stored names: they go too, with the
  // files in them counted.
  for (const std::string& n : names) {
    std::error_code error;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(n, error))) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(n, error)) {
        if (isTemporaryOutputName(e.path().filename().string())) std::abort();
        if (e.is_regular_file(error) && !e.is_symlink(error)) total += int64_t(e.file_size(error));
      }
      if (std::filesystem::remove_all(n, error) == static_cast<std::uintmax_t>(-1) || error)
        std::abort();
      continue;
    }
    struct stat st;
    if (lstat(n.c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += st.st_size;
    if (unlink(n.c_str()) != 0) std::abort();
  }
  return total;
}

HeaderSummary summarizeHeader(const uint8_t* data, size_t size) {
  HeaderSummary s;
  MemorySource f(std::span<const uint8_t>(data, size));
  const char* first = readLine(f);
  if (first && hasMagic(first)) {
    s.level = levelOfFirstLine(first);
    const uint64_t afterFirst = f.position();
    // The level character is the last one the line reader kept: the last byte
    // before the first line feed that is not a carriage return.
    if (const void* lf = std::memchr(data, '\n', size)) {
      size_t end = size_t(static_cast<const uint8_t*>(lf) - data);
      while (end > 0 && data[end - 1] == '\r') --end;
      if (end > 0) s.levelOffset = end - 1;
    }
    bool terminated = false;
    for (size_t i = size_t(afterFirst); i < size; ++i)
      if (data[i] == kHeaderTerminator) {
        terminated = true;
        break;
      }
    s.complete = s.level >= 0 && terminated;
    int32_t total = 0;
    while (const char* line = readLine(f)) {
      HeaderEntry e = parseEntryLine(line);
      total = int32_t(uint32_t(total) + uint32_t(e.size));
      if (e.size < 0 || total < 0) break;
      ++s.entries;
      s.totalSize = total;
    }
  }
  return s;
}

const std::string& startUpWithEmptyScratchDirectory() {
  const std::string& dir = enterScratchDirectory();
  // Deletes whatever the current directory holds, so it must stay between entering and leaving.
  clearCurrentDirectory();
  leaveScratchDirectory();
  return dir;
}

std::optional<std::vector<uint8_t>> smallArchiveOf(const uint8_t* data, size_t size,
                                                   int64_t maxDecoded) {
  const HeaderSummary header = summarizeHeader(data, size);
  if (header.totalSize > maxDecoded) return std::nullopt;
  std::vector<uint8_t> archive(data, data + size);
  if (header.levelOffset < size) {
    uint8_t& c = archive[header.levelOffset];
    if (c >= '2' && c <= '9') c = uint8_t('0' + (c & 1));
  }
  return archive;
}

}  // namespace vokra::fuzz
