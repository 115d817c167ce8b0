// Writes an archive with chosen entry lines and chosen records, coded the way
// vokra codes them (through one coding session: type byte under filter type 0,
// payload under the type the decoder takes from that byte, one flush at the
// end), so that payloads vokra itself would never write -- a type byte above 3,
// a damaged text or x86 stream -- can be made.  Built and run by make.sh
// against the vokra library.
//   forge out.vkr level entry-line... -- record...
// An entry line is "size<TAB>name"; a record is "type:payload-file".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/format/ArchiveHeader.h"
#include "archive/stream/Session.h"
#include "coder/ArithmeticCoder.h"
#include "coder/FilterType.h"

using namespace vokra;

int main(int argc, char** argv) {
  if (argc < 4 || argv[2][0] < '0' || argv[2][0] > '9') return 2;
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) return 2;
  const char level = argv[2][0];
  writeFirstLine(out, level);
  int i = 3;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) std::fprintf(out, "%s\r\n", argv[i]);
  writeTerminator(out);
  if (std::fflush(out) != 0) return 1;
  try {
    DescriptorSink stream(fileno(out), argv[1]);
    Session session(level - '0', stream);
    MemoryAccount::Binding booking(session.memory());
    for (++i; i < argc; ++i) {
      std::string arg = argv[i];
      size_t colon = arg.find(':');
      int type = std::atoi(arg.substr(0, colon).c_str());
      std::FILE* payload = std::fopen(arg.substr(colon + 1).c_str(), "rb");
      if (!payload || type < 0 || type > 255) return 2;
      session.codeTypeByte(FilterType(type));
      for (int c; (c = std::getc(payload)) != EOF;) session.codeByte(c);
      std::fclose(payload);
    }
    session.flush();
    stream.flush();
  } catch (const Failure&) {
    return 1;
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
