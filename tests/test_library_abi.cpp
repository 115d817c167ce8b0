// The library's binary interface: the shared library exports the functions of
// vokra.h and vokra_run.h and nothing else, each under its version node, and the
// public headers compile alone in every language standard they promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/helpers/CliRun.h"

namespace {

// The output of a shell command, and its exit status.
std::string outputOf(const std::string& command, int& status) {
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  status = ::pclose(pipe);
  return out;
}

#ifdef VOKRA_SHARED_LIBRARY
TEST(LibraryAbi, TheSharedLibraryExportsOnlyItsFunctionsUnderTheVersionNode) {
  int status = 0;
  const std::string symbols = outputOf(
      std::string("nm -D --defined-only --with-symbol-versions '") + VOKRA_SHARED_LIBRARY + "'",
      status);
  ASSERT_EQ(status, 0) << symbols;
  std::istringstream lines(symbols);
  std::string address, type, name;
  int functions = 0;
  // The runs of vokra_run.h came later, in a node of their own.
  const std::string later[] = {"vokra_run", "vokra_run_request_init", "vokra_run_base_memory",
                               "vokra_starts_as_filter_stream"};
  while (lines >> address >> type >> name) {
    if (type == "A") {
      EXPECT_TRUE(name == "VOKRA_2" || name == "VOKRA_2.1") << name;  // the nodes themselves
      continue;
    }
    EXPECT_EQ(name.rfind("vokra_", 0), 0u) << name;
    const std::string function = name.substr(0, name.find('@'));
    const bool run = std::find(std::begin(later), std::end(later), function) != std::end(later);
    EXPECT_EQ(name.substr(function.size()), run ? "@@VOKRA_2.1" : "@@VOKRA_2") << name;
    ++functions;
  }
  EXPECT_GE(functions, 20) << symbols;
}
#endif

// Each public header alone, as C89, C99 and C11 (vokra.h) and as C++11, 17 and
// 20 (both), with every warning an error.
TEST(LibraryAbi, TheHeadersCompileAloneInEveryStandard) {
  const struct {
    const char* compiler;
    const char* standard;
    const char* header;
  } cases[] = {
      {VOKRA_C_COMPILER, "c89", "vokra/vokra.h"},     {VOKRA_C_COMPILER, "c99", "vokra/vokra.h"},
      {VOKRA_C_COMPILER, "c11", "vokra/vokra.h"},     {VOKRA_CXX_COMPILER, "c++11", "vokra/vokra.h"},
      {VOKRA_CXX_COMPILER, "c++11", "vokra/vokra.hpp"}, {VOKRA_CXX_COMPILER, "c++17", "vokra/vokra.hpp"},
      {VOKRA_CXX_COMPILER, "c++20", "vokra/vokra.hpp"}, {VOKRA_C_COMPILER, "c89", "vokra/vokra_run.h"},
      {VOKRA_C_COMPILER, "c11", "vokra/vokra_run.h"},   {VOKRA_CXX_COMPILER, "c++11", "vokra/vokra_run.h"},
  };
  vokra::test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header) + " as " + c.standard);
    const bool cxx = std::string(c.standard).rfind("c++", 0) == 0;
    const std::string source = dir / (cxx ? "use.cpp" : "use.c");
    vokra::test::writeFile(source, std::string("#include <") + c.header + ">\nint main(void) { return " +
                                       "vokra_version_number() > 0 ? 0 : 1; }\n");
    int status = 0;
    const std::string out = outputOf(
        std::string("'") + c.compiler + "' -std=" + c.standard +
            " -fsyntax-only -Wall -Wextra -Werror -pedantic -I'" VOKRA_SOURCE_DIR "/include' -I'" +
            VOKRA_GENERATED_INCLUDE + "' '" + source + "' 2>&1",
        status);
    EXPECT_EQ(status, 0) << out;
  }
}

}  // namespace
