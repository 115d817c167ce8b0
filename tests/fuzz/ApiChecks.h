// What every result of the C interface must hold under fuzzing: a code it can
// name, and for a failure a message that says why, without a line break.
#pragma once

#include <cstdlib>
#include <cstring>

#include "vokra/vokra.h"

namespace vokra::fuzz {

inline void expectMessage(vokra_result r, vokra_params* params) {
  if (std::strcmp(vokra_result_name(r), "unknown") == 0) std::abort();
  const char* m = vokra_last_message(params);
  if (r < 0 && (!m || !*m)) std::abort();                      // a failure says why
  if (m && *m && m[std::strlen(m) - 1] == '\n') std::abort();  // without a line break
}

}  // namespace vokra::fuzz
