// Writes an archive with chosen entry lines and chosen records, coded the way
// vokra codes them (type byte under filter type 0, payload under the record's
// type, one flush at the end), so that payloads vokra itself would never write
// -- a type byte above 3, a damaged text or x86 stream -- can be made.  Built
// and run by make.sh against the vokra library.
//   forge out.vkr level entry-line... -- record...
// An entry line is "size<TAB>name"; a record is "type:payload-file".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/ArchiveHeader.h"
#include "coder/ArithmeticCoder.h"
#include "cli/StartUp.h"
#include "predictor/BitPredictor.h"

using namespace vokra;

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  startUp();
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) return 2;
  char level = argv[2][0];
  writeFirstLine(out, level);
  int i = 3;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) std::fprintf(out, "%s\r\n", argv[i]);
  writeTerminator(out);
  resetPredictor(modelMemoryForLevel(level - '0'));
  ArithmeticCoder coder(ArithmeticCoder::Compress, out);
  for (++i; i < argc; ++i) {
    std::string arg = argv[i];
    size_t colon = arg.find(':');
    int type = std::atoi(arg.substr(0, colon).c_str());
    std::FILE* payload = std::fopen(arg.substr(colon + 1).c_str(), "rb");
    if (!payload) return 2;
    codingState.filterType = 0;
    coder.codeByte(type);
    codingState.filterType = type;
    for (int c; (c = std::getc(payload)) != EOF;) coder.codeByte(c);
    std::fclose(payload);
  }
  coder.flush();
  return std::fclose(out) == 0 ? 0 : 1;
}
