// Benchmark helper: codes one file as a single raw stream through the predictor
// and the arithmetic coder (no archive header, no filter), decodes it back,
// checks it and prints one line:
//   <bytes> <compressed bytes> <bits per byte> <compress KB/s> <decompress KB/s> <mixer kernels>
// Usage: quick_stream FILE LEVEL
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "archive/stream/Session.h"
#include "coder/ArithmeticCoder.h"
#include "primitives/MixerKernels.h"

using namespace vokra;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int quickStream(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quick_stream FILE LEVEL\n");
    return 2;
  }
  const int level = std::atoi(argv[2]);
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<unsigned char> data;
  for (int c; (c = std::getc(in)) != EOF;) data.push_back(static_cast<unsigned char>(c));
  std::fclose(in);

  MemorySink packing;
  auto start = std::chrono::steady_clock::now();
  {
    Session session(level, packing);
    for (unsigned char c : data) session.codeByte(c);
    session.flush();
  }
  const double compressTime = seconds(start);
  const std::vector<uint8_t> packed = packing.take();
  const long packedSize = long(packed.size());

  start = std::chrono::steady_clock::now();
  size_t wrong = 0;
  {
    MemorySource source(packed);
    Session session(level, source);
    for (unsigned char c : data) wrong += session.codeByte(0) != c;
  }
  const double decompressTime = seconds(start);
  if (wrong) {
    std::fprintf(stderr, "%s: %zu bytes decoded wrongly\n", argv[1], wrong);
    return 1;
  }
  const double kb = double(data.size()) / 1024.0;
  std::printf("%zu %ld %.3f %.1f %.1f %s\n", data.size(), packedSize,
              data.empty() ? 0.0 : 8.0 * double(packedSize) / double(data.size()),
              kb / compressTime, kb / decompressTime, mixerKernelName());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return quickStream(argc, argv);
  } catch (const OutOfMemory&) {
    std::fputs("Out of memory\n", stderr);
    return 1;
  }
}
