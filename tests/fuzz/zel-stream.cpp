// Writes the ZEL stream of a text file, made by the real encoder with the
// dictionaries of a directory: seeds for the ZEL decoder harness.  Built and
// run by make-seeds.sh against the vokra library.  The transform's messages
// (a dictionary that cannot be loaded) go to standard output.
//   zel-stream dictionary-dir/ text-file out-file
#include <cstdio>
#include <vector>
#include <string>
#include <string_view>

#include "platform/ByteSink.h"
#include "platform/ByteSource.h"
#include "platform/Outcome.h"
#include "transforms/text/ZelCodec.h"
#include "transforms/text/ZelFilter.h"

using namespace vokra;

namespace {

class ConsoleReporter : public Reporter {
 public:
  void text(std::string_view s) override { std::fwrite(s.data(), 1, s.size(), stdout); }
  void notice(const Notice& n) override {
    const std::string s = noticeText(n);
    std::fwrite(s.data(), 1, s.size(), stderr);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  ConsoleReporter console;
  ZelCodec zel;
  zel.reporter = &console;
  zel.directoryOverride = argv[1];
  std::FILE* in = std::fopen(argv[2], "rb");
  std::FILE* out = std::fopen(argv[3], "wb");
  if (!in || !out) return 2;
  std::fseek(in, 0, SEEK_END);
  long n = std::ftell(in);
  std::rewind(in);
  try {
    DescriptorSource input(fileno(in), argv[2]);
    // The encoder writes its stream's length last, into the bytes before.
    MemorySink stream(argv[3]);
    ZelFilter filter(zel, FilterSetup{.reporter = &console, .name = argv[2]});
    filter.encode(input, int32_t(n), stream);
    const std::vector<uint8_t> bytes = stream.take();
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) return 1;
  } catch (const Failure& failure) {
    std::fwrite(failure.message.data(), 1, failure.message.size(), stderr);
    return 1;
  }
  std::fclose(in);
  return std::fclose(out) == 0 ? 0 : 1;
}
