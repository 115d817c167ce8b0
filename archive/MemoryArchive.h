// A classic archive of one entry made from a caller's buffer into a caller's
// buffer, and decoded back, through one session in memory: the header, the
// coded stream and the checksum trailer go straight into the output, the
// input is read where it lies, and the text transform's scratch files are
// held in memory however long the input, so that no file is created.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/PublicApi.h"

namespace vokra {

// The name the entry is stored under, as the command line extracts it.
constexpr const char* kBufferEntryName = "data";

// The capacity that holds the archive of n input bytes (0 beyond the limit of
// a classic archive).
size_t oneEntryBound(size_t n);

// Codes src[0..n) as the archive's one entry into dst[0..capacity) and
// returns the archive's size; when that is more than capacity, dst holds the
// first capacity bytes and the caller reports the size needed.  Throws
// ApiError.
size_t encodeOneEntry(uint8_t* dst, size_t capacity, const uint8_t* src, size_t n,
                      const ApiSettings& settings, const std::string& dictionaries,
                      ApiReporter& reporter);

// The size of the one entry of the archive src[0..n).  Throws ApiError.
uint64_t oneEntrySize(const uint8_t* src, size_t n);

// Decodes the one-entry archive src[0..n) into dst[0..capacity), checking its
// checksums, and returns the entry's size.  Throws ApiError (a capacity below
// the size: VOKRA_ERROR_DST_TOO_SMALL, before anything is decoded).
size_t decodeOneEntry(uint8_t* dst, size_t capacity, const uint8_t* src, size_t n,
                      const ApiSettings& settings, const std::string& dictionaries,
                      ApiReporter& reporter);

}  // namespace vokra
