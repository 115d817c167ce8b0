// The console of the command line: the reporter that prints a run's texts on
// standard output and its notices on standard error (standard output flushed
// first, so that the lines stay in order), and the progress counter.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Outcome.h"

namespace vokra {

class Console : public Reporter {
 public:
  void text(std::string_view s) override;
  void notice(std::string_view s) override;
  // The byte counter, written over itself.
  void progress(int32_t done) override;
};

}  // namespace vokra
