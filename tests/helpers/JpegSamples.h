// Test helper: the JPEG sample files of tests/data/jpeg and the seeded edits
// that turn them into malformed inputs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/helpers/StreamCoding.h"

namespace vokra::test {

// A file of tests/data/jpeg (fails the test when it cannot be read).
inline Bytes loadJpeg(const std::string& name) {
  Bytes b = readFile(std::string(VOKRA_SOURCE_DIR) + "/tests/data/jpeg/" + name);
  EXPECT_FALSE(b.empty()) << name;
  return b;
}

// A linear congruential sequence for the edits.
class EditRandom {
 public:
  explicit EditRandom(uint32_t seed) : seed_(seed) {}
  uint32_t operator()() {
    seed_ = seed_ * 1103515245u + 12345u;
    return seed_ >> 8;
  }

 private:
  uint32_t seed_;
};

// Applies 1 to maxEdits edits to d, each an overwritten byte, a flipped bit, an
// erased byte or an inserted byte (often FF); returns the number of edits.
inline int mutateBytes(Bytes& d, int maxEdits, EditRandom& rnd) {
  const int edits = 1 + int(rnd() % uint32_t(maxEdits));
  for (int e = 0; e < edits; ++e) {
    const size_t at = rnd() % d.size();
    switch (rnd() % 4) {
      case 0:
        d[at] = uint8_t(rnd());
        break;
      case 1:
        d[at] ^= uint8_t(1u << (rnd() % 8));
        break;
      case 2:
        d.erase(d.begin() + long(at));
        break;
      default:
        d.insert(d.begin() + long(at), uint8_t(rnd() % 2 ? 0xFF : rnd()));
        break;
    }
  }
  return edits;
}

}  // namespace vokra::test
