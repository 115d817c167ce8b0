// Console output of the command line.
#include "cli/Console.h"

#include <cerrno>
#include <cstdio>

#include "platform/Platform.h"
#include "platform/StoredName.h"

namespace vokra {

// The stream clock starts with the console itself, so the speed of a filter counts from
// construction, while each entry gets its own start time in entryStarted.
Console::Console(bool quiet, bool progressLine)
    : quiet_(quiet), progressLine_(progressLine), streamStart_(monotonicMillis()) {}

void Console::clearProgress() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  drawn_ = false;
}

void Console::text(std::string_view s) {
  if (quiet_) return;
  heldLine_.append(s);
  // Everything up to the last line end goes out in one write and the rest stays held: "a\nb"
  // prints "a\n" and keeps "b".
  const size_t end = heldLine_.rfind('\n');
  if (end == std::string::npos) return;
  clearProgress();
  // A later failure does not replace the first error number, which is the one the run reports.
  if (std::fwrite(heldLine_.data(), 1, end + 1, textStream_) != end + 1 && !writeError_)
    writeError_ = errno;
  heldLine_.erase(0, end + 1);
}

void Console::endRun() {
  clearProgress();
  // The added line end makes text() release the held part. With quiet set nothing was ever held,
  // so nothing is printed.
  if (!heldLine_.empty()) text("\n");
}

void Console::noticeText(std::string_view s) {
  std::fflush(stdout);
  clearProgress();
  std::fwrite(s.data(), 1, s.size(), stderr);
}

void Console::entryStarted(const std::string& name, int64_t size) {
  entry_ = shownName(name);
  entrySize_ = size;
  entryStart_ = monotonicMillis();
}

void Console::progress(int64_t done) {
  if (!progressLine_) return;
  const int64_t now = monotonicMillis();
  // The interval applies only while a line is drawn; after clearProgress the next call redraws at
  // once.
  if (drawn_ && now - lastDrawn_ < kRedrawMillis) return;
  lastDrawn_ = now;
  std::fflush(stdout);
  std::fprintf(stderr, "\r\033[K%s",
               progressText(entry_, done, entrySize_, now - entryStart_).c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void Console::streamProgress(uint64_t in, uint64_t out) {
  if (!progressLine_) return;
  const int64_t now = monotonicMillis();
  if (drawn_ && now - lastDrawn_ < kRedrawMillis) return;
  lastDrawn_ = now;
  std::fprintf(stderr, "\r\033[K%s", streamProgressText(in, out, now - streamStart_).c_str());
  std::fflush(stderr);
  drawn_ = true;
}

std::string streamProgressText(uint64_t in, uint64_t out, int64_t millis) {
  std::string text = formatText("in %.1f MB  out %.1f MB", double(in) / 1e6, double(out) / 1e6);
  // Bytes / 1000 / milliseconds gives MB/s: 5,000,000 bytes in 2000 ms are 2.5 MB/s.
  if (millis > 0 && in > 0)
    text += formatText("  %.1f MB/s", double(in) / 1000 / double(millis));
  return text;
}

std::string progressText(const std::string& name, int64_t done, int64_t size, int64_t millis) {
  // An empty entry counts as 100%, which also avoids dividing by zero.
  const int percent = size > 0 ? int(done * 100 / size) : 100;
  std::string text = formatText("%s %3d%%", name.c_str(), percent);
  // Speed and time left need some progress to divide by. With 1,000,000 of 4,000,000 bytes done in
  // 2000 ms, perSecond is 500,000 and the remaining 3,000,000 bytes take 6 seconds, shown as
  // "500.0 KB/s  0:06 left".
  if (millis > 0 && done > 0) {
    const double perSecond = double(done) * 1000 / double(millis);
    const int64_t left = int64_t(double(size - done) / perSecond);
    text +=
        formatText("  %.1f KB/s  %d:%02d left", perSecond / 1000, int(left / 60), int(left % 60));
  }
  return text;
}

void Console::namesWanted() {
  TextReporter::namesWanted();
  std::fflush(textStream_);
}

}  // namespace vokra
