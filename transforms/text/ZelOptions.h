// The option word of the text transform and the marker bytes it writes into a
// ZEL stream.  The option word's value is also used outside the transform (file
// order, filter type), so the bit values are fixed.
#pragma once

#include <cstdint>

namespace vokra {

constexpr uint32_t OPTION_USE_DICTIONARY = 0x4000;
constexpr uint32_t OPTION_TEXT_ONLY = 0x2000;
constexpr uint32_t OPTION_EOL_CODING = 0x1000;
constexpr uint32_t OPTION_EOL_SPACE_SWAP = 0x0800;
constexpr uint32_t OPTION_WORD_SURROROUNDING_MODELING = 0x0400;
constexpr uint32_t OPTION_CAPITAL_CONVERSION = 0x0200;
constexpr uint32_t OPTION_PARTIAL_WORDS = 0x0008;

// The defaults of mode 3, the only mode this system writes.
constexpr uint32_t kMode3Defaults = OPTION_USE_DICTIONARY | OPTION_TEXT_ONLY | OPTION_EOL_CODING |
                                    OPTION_WORD_SURROROUNDING_MODELING | OPTION_CAPITAL_CONVERSION |
                                    OPTION_PARTIAL_WORDS;
static_assert(kMode3Defaults == 0x7608);

// Minimum length of a dictionary prefix or suffix used inside a longer word.
constexpr int32_t kMinPartialLength = 7;

constexpr uint8_t MARK_ESCAPE = 6;
constexpr uint8_t MARK_CRLF = 7;
constexpr uint8_t MARK_GLUE_LEFT = 8;
constexpr uint8_t MARK_GLUE_RIGHT = 11;
constexpr uint8_t MARK_ALL_CAPS = 12;
constexpr uint8_t MARK_CAPITAL = 127;

// A byte that marks binary data: below 32 except LF and CR, or 128 and above.
inline bool isBinaryByte(int c) { return (c < 32 && c != 10 && c != 13) || c >= 128; }

}  // namespace vokra
