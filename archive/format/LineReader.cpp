// The shared line reader.
#include "archive/format/LineReader.h"

namespace vokra {

namespace {

// One buffer per thread, so that sessions on different threads read their own lines.
thread_local char lineBuffer[kMaxLineLength + 1];

enum class LineStop { LineFeed, Full, Terminator, EndOfInput };

// Collects one line into lineBuffer, from next() (a byte, or -1 at the end);
// the characters are tested in this order: end of input, byte 26, line feed,
// buffer full, carriage return.
template <typename Next>
LineStop collectLine(Next next, size_t& length) {
  length = 0;
  for (;;) {
    int c = next();
    LineStop stop;
    if (c < 0)
      stop = LineStop::EndOfInput;
    else if (c == 26)
      stop = LineStop::Terminator;
    else if (c == '\n')
      stop = LineStop::LineFeed;
    else if (length == kMaxLineLength)
      stop = LineStop::Full;
    else {
      if (c != '\r') lineBuffer[length++] = char(c);
      continue;
    }
    lineBuffer[length] = 0;
    return stop;
  }
}

}  // namespace

const char* readLine(ByteSource& in, bool* endOfInput) {
  size_t length;
  const LineStop stop = collectLine([&in] { return in.get(); }, length);
  if (endOfInput) *endOfInput = stop == LineStop::EndOfInput;
  if (stop == LineStop::EndOfInput || stop == LineStop::Terminator) return nullptr;
  return lineBuffer;
}

NameLine readNameLine(std::FILE* in) {
  NameLine line;
  size_t length;
  switch (collectLine([in] { return std::getc(in); }, length)) {
    case LineStop::LineFeed:
      line.text = lineBuffer;
      break;
    case LineStop::Terminator:
    case LineStop::EndOfInput:
      line.last = true;
      if (length > 0) line.text = lineBuffer;
      break;
    case LineStop::Full:
      line.text = lineBuffer;
      line.tooLong = true;
      for (;;) {
        int c = std::getc(in);
        if (c == '\n') break;
        if (c == EOF || c == 26) {
          line.last = true;
          break;
        }
      }
      break;
  }
  return line;
}

}  // namespace vokra
