// Writes the ZEL stream of a text file, made by the real encoder with the
// dictionaries of a directory: seeds for the ZEL decoder harness.  Built and
// run by make-seeds.sh against the vokra library.
//   zel-stream dictionary-dir/ text-file out-file
#include <cstdio>
#include <memory>

#include "cli/StartUp.h"
#include "transforms/text/ZelCodec.h"
#include "transforms/text/ZelFilter.h"

using namespace vokra;

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  startUp();
  zelCodec().directoryOverride = argv[1];
  std::FILE* in = std::fopen(argv[2], "rb");
  std::FILE* out = std::fopen(argv[3], "w+b");
  if (!in || !out) return 2;
  std::fseek(in, 0, SEEK_END);
  long n = std::ftell(in);
  std::rewind(in);
  std::unique_ptr<Filter> filter = makeZelFilter();
  filter->stream = out;
  filter->encode(in, int32_t(n));
  filter->stream = nullptr;
  return std::fclose(out) == 0 ? 0 : 1;
}
