// The run's events for a caller of the C interface: EventForwarder hands every
// event of a Reporter on as a vokra_event, with its kind's struct, to the
// caller's event callback.  The two events the other calls give (a notice and
// an entry's outcome) are built here for them too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Outcome.h"
#include "vokra/vokra.h"

namespace vokra {

// Hands fn the NOTICE event of `n`, whose words are `text` (noticeText(n)).
// fn may be null (nothing is done).
void sendNotice(vokra_event_fn fn, void* user, const Notice& n, const std::string& text);
// Hands fn the ENTRY_DONE event of `e`, with its detail.  fn may be null.
void sendEntryDone(vokra_event_fn fn, void* user, const EntryEvent& e);

class EventForwarder : public Reporter {
 public:
  // fn may be null: then nothing is handed on.  user is passed to fn as it is.
  EventForwarder(vokra_event_fn fn, void* user) : fn_(fn), user_(user) {}
  void text(std::string_view s) override;
  void notice(const Notice& n) override;
  void entryShown(const EntryHead& head) override;
  void transformTried(const TransformEvent& event) override;
  void entryDone(const EntryEvent& event) override;
  void listed(const ListedEntry& entry) override;
  void summary(const RunSummary& summary) override;
  void progress(int64_t done) override;
  void streamProgress(uint64_t in, uint64_t out) override;
  void namesWanted() override;
  void entryStarted(const std::string& name, int64_t size) override;

 private:
  void send(const vokra_event& event) const { fn_(user_, &event); }
  vokra_event_fn fn_;
  void* user_;
};

}  // namespace vokra
