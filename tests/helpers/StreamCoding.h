// Test helpers: code a byte sequence through the real predictor and coder as one
// raw stream (no archive header, no type bytes), and decode it back; and the
// byte-file helpers such tests use.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "coder/ArithmeticCoder.h"

namespace vokra::test {

using Bytes = std::vector<uint8_t>;

// Fresh predictor at the given level; every byte is coded with
// codingState.filterType = filterType, through update if given (the coder's
// default predictor update otherwise).  Returns the coded stream (flushed).
Bytes compressStream(const Bytes& data, int level, int filterType = 0, ArithmeticCoder::UpdateFn update = nullptr);

// Decodes n bytes from a stream made by compressStream with the same level and
// filter type.
Bytes decompressStream(const Bytes& stream, size_t n, int level, int filterType = 0);

// Reads a whole file (empty vector if it cannot be read).
Bytes readFile(const std::string& path);

// A temporary file (std::tmpfile) holding data, positioned at its start.
std::FILE* fileWith(const Bytes& data);

// The whole content of an open file, read from its start.
Bytes fileContents(std::FILE* f);

}  // namespace vokra::test
