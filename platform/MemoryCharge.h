// What memory outside the coding tables is charged to, such as what a scratch
// buffer keeps: an interface here at the bottom, implemented by the session's
// memory account above, so that the peak and the limit of a session count it.
#pragma once

#include <cstdint>

namespace vokra {

class MemoryCharge {
 public:
  // Charges `bytes` more; false, with nothing charged, when they would pass
  // the limit.  Bytes that could go to a file instead (`spillable`) may be
  // refused earlier, to keep room for memory that has no such way out.
  virtual bool charge(int64_t bytes, bool spillable) = 0;
  // Gives back bytes charged before.
  virtual void discharge(int64_t bytes) = 0;

 protected:
  ~MemoryCharge() = default;
};

}  // namespace vokra
