// The console's texts of a run's events: each event's words exactly as the
// command line prints them, and TextReporter, a reporter that turns every event
// into its text and hands it on as a text line part or a notice.
#pragma once

#include <string>
#include <string_view>

#include "platform/Outcome.h"

namespace vokra {

// "size\tname: ", "link\tname -> target: ", ...: the start of an entry's line.
std::string entryHeadText(const EntryHead& head);
// "-> 1234 (text) ", "(text larger on trial: 9 > 8, kept plain) ", ...
std::string transformText(const TransformEvent& event);
// The end of an entry's line ("extracted  \n", " -> 1234   \n", ...).
std::string entryDoneText(const EntryEvent& event);
// One line of a listing.
std::string listedText(const ListedEntry& entry);
// The closing line of a run.
std::string summaryText(const RunSummary& summary);

class TextReporter : public Reporter {
 public:
  // The texts of the run's lines (standard output of the console).
  void text(std::string_view s) override = 0;
  // The texts of notices (standard error).
  virtual void noticeText(std::string_view s) = 0;

  void notice(const Notice& n) override { noticeText(vokra::noticeText(n)); }
  void entryShown(const EntryHead& head) override { text(entryHeadText(head)); }
  void transformTried(const TransformEvent& event) override { text(transformText(event)); }
  void entryDone(const EntryEvent& event) override { text(entryDoneText(event)); }
  void listed(const ListedEntry& entry) override { text(listedText(entry)); }
  void summary(const RunSummary& s) override { text(summaryText(s)); }
  void namesWanted() override { text("Enter names of files to compress, followed by blank line\n"); }
};

}  // namespace vokra
