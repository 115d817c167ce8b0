// What every result of the C interface must hold under fuzzing: a code it can
// name, and for a failure a message that says why, without a line break; and
// the frame of a call on one input: its params, in the scratch directory,
// which holds no file when the call is done.
#pragma once

#include <cstdlib>
#include <cstring>

#include "FuzzSupport.h"
#include "vokra/vokra.h"

namespace vokra::fuzz {

inline void expectMessage(vokra_result r, vokra_params* params) {
  if (std::strcmp(vokra_result_name(r), "unknown") == 0) std::abort();
  const char* m = vokra_last_message(params);
  if (r < 0 && (!m || !*m)) std::abort();                      // a failure says why
  if (m && *m && m[std::strlen(m) - 1] == '\n') std::abort();  // without a line break
}

// Enters the scratch directory with new params; when it ends, frees them,
// checks that no file was made and leaves the directory.
class ApiCall {
 public:
  ApiCall() : params(vokra_params_create()) {
    if (!params) std::abort();
    enterScratchDirectory();
  }
  ~ApiCall() {
    vokra_params_free(params);
    if (clearCurrentDirectory() != 0) std::abort();  // no file is made
    leaveScratchDirectory();
  }
  ApiCall(const ApiCall&) = delete;
  ApiCall& operator=(const ApiCall&) = delete;

  vokra_params* const params;
};

}  // namespace vokra::fuzz
