// The console of the command line: the reporter that prints a run's events as
// their texts (see ConsoleTexts.h) on
// standard output (not with -q) and its notices on standard error (standard
// output flushed first, so that the lines stay in order), and the progress
// line, drawn on standard error only when it is a terminal.  Texts are printed
// in whole lines only: the part of a per-file line that arrives first is held
// until its line ends, so that neither a notice nor the progress line, which
// is redrawn from the start of its line, ever lands inside it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/ConsoleTexts.h"
#include "platform/Outcome.h"

namespace vokra {

class Console : public TextReporter {
 public:
  // quiet: only errors and notices are printed.  progressLine: standard error
  // is a terminal, so the progress line is drawn there.
  Console(bool quiet, bool progressLine);
  void text(std::string_view s) override;
  void noticeText(std::string_view s) override;
  void progress(int64_t done) override;
  void entryStarted(const std::string& name, int64_t size) override;
  void streamProgress(uint64_t in, uint64_t out) override;
  // The prompt for names, flushed at once (the names come after it).
  void namesWanted() override;
  // Removes the progress line, if one is drawn.
  void clearProgress();
  // At the end of a run: the progress line removed, and a line still held
  // printed with its line end.
  void endRun();
  bool quiet() const { return quiet_; }
  // The run's texts go to standard error (standard output carries data).
  void textsToStandardError() { textStream_ = stderr; }
  std::FILE* textStream() const { return textStream_; }
  // The system's error of the first text that could not be written (0: none).
  int writeError() const { return writeError_; }

  // Redrawn at most this often.
  static constexpr int64_t kRedrawMillis = 250;

 private:
  bool quiet_;
  bool progressLine_;
  std::FILE* textStream_ = stdout;
  bool drawn_ = false;
  int writeError_ = 0;
  std::string heldLine_;  // the start of a text line whose end has not come yet
  std::string entry_;
  int64_t entrySize_ = 0;
  int64_t entryStart_ = 0;
  int64_t lastDrawn_ = 0;
  int64_t streamStart_;  // for the speed of a filter
};

// The progress line's text: entry name, percentage, speed and time left.
std::string progressText(const std::string& name, int64_t done, int64_t size, int64_t millis);
// The progress line of a filter: bytes in and out, and the speed of the input.
std::string streamProgressText(uint64_t in, uint64_t out, int64_t millis);

}  // namespace vokra
