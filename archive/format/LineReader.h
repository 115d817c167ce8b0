// The line reader shared by the archive header parser and the reading of file
// names from standard input.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/ByteSource.h"

namespace vokra {

// Longest line readLine returns; its buffer holds that many characters and a zero.
constexpr size_t kMaxLineLength = 511;

// Reads one line.  A line feed ends the line (it is not stored); carriage returns
// are dropped wherever they occur; after 511 stored characters the line ends, the
// character just read is discarded and the rest of the physical line is what the
// next call returns.  End of input or the byte 26 returns nullptr, even when
// characters were collected.  An empty line is a line (""), not nullptr.
// The buffer is shared by all callers on one thread: a line stays valid until
// the next call on that thread.  With endOfInput, *endOfInput tells whether a
// nullptr came from the end of input (rather than the byte 26).
const char* readLine(ByteSource& in, bool* endOfInput = nullptr);

// One file name read from standard input.
struct NameLine {
  const char* text = nullptr;  // the name; nullptr when no name was read
  bool last = false;           // end of input or byte 26 came right after it
  bool tooLong = false;        // longer than 511 characters; the rest of the
                               // physical line was skipped
};

// Reads one name for the file list: like readLine, but characters collected
// before end of input or the byte 26 are still a name (then `last` is set), and a
// physical line longer than 511 characters is consumed whole and flagged instead
// of being split into two names.
NameLine readNameLine(std::FILE* in);

}  // namespace vokra
