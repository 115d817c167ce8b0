// Real Windows executables (32-bit and 64-bit PE DLLs and EXEs): with the x86
// transform they code smaller than without it at level 5, and the record
// extracts exactly through the filter pulling its bytes from the coder.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/stream/Session.h"
#include "archive/stream/RecordCoding.h"
#include "coder/ArithmeticCoder.h"
#include "coder/Filter.h"
#include "tests/helpers/StreamCoding.h"

namespace vokra {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kLevel = 5;

// One record (type byte and payload) coded through a fresh session; returns
// the flushed stream.  The console texts of the trial go to *notice.
Bytes codeRecord(const std::string& path, int32_t n, FilterType type, std::string* notice) {
  MemorySink archive;
  const Bytes data = test::readFile(path);
  MemorySource in(data);
  test::TextRecorder console;
  {
    Session session(kLevel, archive, &console);
    compressRecord(session, type, in, n, path);
    session.flush();
  }
  *notice = console.texts;
  return archive.take();
}

Bytes extractRecord(const Bytes& stream, size_t n, FilterType* type) {
  MemorySource archive(stream);
  Bytes out;
  {
    Session session(kLevel, archive);
    std::unique_ptr<Filter> filter = startRecord(session, int32_t(n));
    *type = session.context().state.filterType;
    for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(filter->decode()));
  }
  return out;
}

void checkTransformHelps(const std::string& path) {
  Bytes data = test::readFile(path);
  ASSERT_GT(data.size(), 1000u) << path;
  const int32_t n = int32_t(data.size());
  std::string notice;
  Bytes plain = codeRecord(path, n, FilterType::None, &notice);
  EXPECT_EQ(notice.find("->"), std::string::npos) << "no filter notice for type 0";
  Bytes filtered = codeRecord(path, n, FilterType::X86, &notice);
  EXPECT_EQ(notice.rfind("-> " + std::to_string(n + 8) + " (x86) ", 0), 0u) << notice;
  EXPECT_LT(filtered.size(), plain.size()) << path;
  std::printf("%s: %d bytes, level %d: %zu with the x86 transform, %zu without\n", path.c_str(), n,
              kLevel, filtered.size(), plain.size());
  FilterType type = FilterType::None;
  EXPECT_EQ(extractRecord(filtered, data.size(), &type), data) << path;
  EXPECT_EQ(type, FilterType::X86);
}

class PortableExecutables : public ::testing::Test {};

TEST_F(PortableExecutables, Committed32BitDll) {
  checkTransformHelps(std::string(VOKRA_SOURCE_DIR) + "/tests/data/x86/nsis-system-x86.dll");
}

TEST_F(PortableExecutables, Committed64BitDll) {
  checkTransformHelps(std::string(VOKRA_SOURCE_DIR) + "/tests/data/x86/nsis-system-amd64.dll");
}

// A 64-bit EXE of the Debian package nsis-common, when installed.
TEST_F(PortableExecutables, InstalledExecutables) {
  const char* candidates[] = {
      "/usr/share/nsis/Contrib/UIs/modern.exe",
  };
  int found = 0;
  for (const char* path : candidates) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) continue;
    std::fclose(f);
    ++found;
    SCOPED_TRACE(path);
    checkTransformHelps(path);
  }
  if (found == 0) GTEST_SKIP() << "nsis-common is not installed";
}

}  // namespace
}  // namespace vokra
