// The run's events as the C interface gives them (vokra_event), turned back
// into the events of a TextReporter, so that a client of the public headers
// prints exactly what the console prints for the same run.
#pragma once

#include "cli/ConsoleTexts.h"
#include "vokra/vokra.h"

namespace vokra {

// Calls the reporter's event that `e` stands for.  A notice comes as its words
// (noticeText), a kind this version does not know is ignored, and so is an
// event that lacks the struct of its kind.
void deliverEvent(TextReporter& to, const vokra_event& e);

// The same as a vokra_event_fn: reporter is the TextReporter.
extern "C" void deliverEventTo(void* reporter, const vokra_event* e);

}  // namespace vokra
