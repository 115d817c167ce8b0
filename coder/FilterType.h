// The transform a record went through, stored as the first byte of every record
// in the coded stream.  The values are part of the format.
#pragma once

#include <cstdint>

namespace vokra {

enum class FilterType : uint8_t {
  None = 0,        // the file's bytes as they are
  X86 = 1,         // the x86 call-address transform
  BinaryText = 2,  // the text transform, on text with binary parts
  Text = 3,        // the text transform, on text only
};

// The type byte's value, and the type of a decoded type byte (None for any
// value outside 0..3, which no encoder writes).
constexpr int typeByte(FilterType type) { return int(type); }
constexpr FilterType filterTypeOf(int byte) {
  return byte >= 1 && byte <= 3 ? FilterType(byte) : FilterType::None;
}

}  // namespace vokra
