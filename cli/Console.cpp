// Console output of the command line.
#include "cli/Console.h"

#include <cstdio>

namespace vokra {

void Console::text(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }

void Console::notice(std::string_view s) {
  std::fflush(stdout);
  std::fwrite(s.data(), 1, s.size(), stderr);
}

void Console::progress(int32_t done) {
  std::printf("%10d \b\b\b\b\b\b\b\b\b\b\b", done);
  std::fflush(stdout);
}

}  // namespace vokra
