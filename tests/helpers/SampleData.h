// Test helper: small synthetic inputs that several tests share (seeded random
// bytes, x86-like code with CALL instructions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vokra::test {

// n bytes from a linear congruential sequence started at seed.
inline std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = uint8_t(seed >> 16);
  }
  return out;
}

// n bytes of filler with a CALL (E8) and a small relative target every 23 bytes.
inline std::vector<uint8_t> x86Code(size_t n) {
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = uint8_t(i * 37 >> 3);
  for (size_t i = 0; i + 5 <= n; i += 23) {
    data[i] = 0xE8;
    data[i + 1] = uint8_t(0x40 - i % 7);
    data[i + 2] = 0x01;
    data[i + 3] = 0x00;
    data[i + 4] = 0x00;
  }
  return data;
}

}  // namespace vokra::test
