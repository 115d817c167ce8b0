// Fuzz harness: compression of arbitrary data through the whole predictor, in a
// coding session.  The first input byte picks the filter type the payload is
// coded under (bits 0-1), the level (bit 2: 0 or 1), and whether the
// determinism check runs (bits 5-7 all set: one input in eight); the rest is
// the data.  The stream must decode to the data and end exactly where a
// complete stream ends, and, when checked, coding the same data twice must give
// the same stream.
//
// Speed: a fresh session per coding pass is most of the cost of a short input
// (its tables are tens of MB), so the determinism pass runs only on a fraction
// of the inputs, and inputs are limited to kMaxInput bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "archive/stream/Session.h"
#include "coder/ArithmeticCoder.h"
#include "coder/FilterType.h"

using namespace vokra;

namespace {

constexpr size_t kMaxInput = 8192;

std::vector<uint8_t> encode(const uint8_t* data, size_t n, int level, FilterType type) {
  MemorySink stream;
  {
    Session session(level, stream);
    MemoryAccount::Binding booking(session.memory());
    session.setFilterType(type);
    for (size_t i = 0; i < n; ++i) session.codeByte(data[i]);
    session.flush();
  }
  return stream.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput + 1) return 0;
  const FilterType type = filterTypeOf(data[0] & 3);
  const int level = (data[0] >> 2) & 1;
  const bool checkDeterminism = (data[0] & 0xe0) == 0xe0;
  const uint8_t* body = data + 1;
  const size_t n = size - 1;
  std::vector<uint8_t> a = encode(body, n, level, type);
  if (checkDeterminism && encode(body, n, level, type) != a) std::abort();

  MemorySource coded(a);
  {
    Session session(level, coded);
    MemoryAccount::Binding booking(session.memory());
    session.setFilterType(type);
    for (size_t i = 0; i < n; ++i)
      if (session.codeByte(0) != body[i]) std::abort();
    if (!session.coder().decodedStreamIsComplete()) std::abort();
  }
  return 0;
}
