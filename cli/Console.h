// The console of the command line: the reporter that prints a run's texts on
// standard output (not with -q) and its notices on standard error (standard
// output flushed first, so that the lines stay in order), and the progress
// line, drawn on standard error only when it is a terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/Outcome.h"

namespace vokra {

class Console : public Reporter {
 public:
  // quiet: only errors and notices are printed.  progressLine: standard error
  // is a terminal, so the progress line is drawn there.
  Console(bool quiet, bool progressLine);
  void text(std::string_view s) override;
  void notice(std::string_view s) override;
  void progress(int64_t done) override;
  void entryStarted(const std::string& name, int64_t size) override;
  // Removes the progress line, if one is drawn.
  void clearProgress();
  bool quiet() const { return quiet_; }
  // The run's texts go to standard error (standard output carries data).
  void textsToStandardError() { textStream_ = stderr; }
  std::FILE* textStream() const { return textStream_; }

  // Redrawn at most this often.
  static constexpr int64_t kRedrawMillis = 250;

 private:
  bool quiet_;
  bool progressLine_;
  std::FILE* textStream_ = stdout;
  bool drawn_ = false;
  std::string entry_;
  int64_t entrySize_ = 0;
  int64_t entryStart_ = 0;
  int64_t lastDrawn_ = 0;
};

// The progress line's text: entry name, percentage, speed and time left.
std::string progressText(const std::string& name, int64_t done, int64_t size, int64_t millis);

}  // namespace vokra
