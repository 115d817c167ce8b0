// The reading half of the coded-stream layer: the one loop that decodes an
// entry's record from a session and hands its bytes, in blocks, to the entry's
// sink.  What a sink does with them (writes a file, compares them with one,
// passes them on, drops them) is the sink's; the loop keeps the stream in
// step, checks the bytes' sum, reports progress and stops where the coded
// stream turns out to be cut short.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coder/Filter.h"
#include "platform/Outcome.h"

namespace vokra {

// Where the decoded bytes of one entry go.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  // The entry's next n bytes, in order (n may be 0).
  virtual void take(const uint8_t* bytes, size_t n) = 0;
  // Every byte of the entry was taken (not called when the stream is cut short).
  virtual void complete() {}
  // A sink that compares: up to n of the bytes the next decoded ones should
  // be (*available of them; fewer where the file ends), or null for a sink
  // that compares nothing.  The loop tells the first byte that differs at once
  // with differs(), and asks no more.
  virtual const uint8_t* expected(size_t n, size_t* available) {
    (void)n;
    *available = 0;
    return nullptr;
  }
  // The first decoded byte that is not the expected one (-1: the file ends).
  virtual void differs(uint64_t at, int fileByte, int archiveByte) {
    (void)at;
    (void)fileByte;
    (void)archiveByte;
  }
};

// The sinks of the entries of one coded stream, by their index.
class EntrySinks {
 public:
  virtual ~EntrySinks() = default;
  virtual EntrySink& sinkFor(size_t entry) = 0;
};

// A sink that drops every byte.
class DroppingSink final : public EntrySink {
 public:
  void take(const uint8_t*, size_t) override {}
};

struct DecodedEntry {
  bool complete = false;  // false: the coded stream ended inside the entry
  uint64_t checksum = 0;  // of the bytes decoded (Trailer.h's checksum)
};

// Decodes the `size` bytes of the record `filter` reads (its type byte was
// decoded already) into `sink`, telling the filter's reporter the progress.
// The bytes of a stream found cut short are not given to the sink: only
// filler follows a cut.
DecodedEntry decodeEntry(Filter& filter, int32_t size, EntrySink& sink);

// Whether the decoder has read past what a complete stream ever needs: then
// the stream is cut short, and everything decoded from here on is filler.
bool streamCutShort(const Filter& filter);

}  // namespace vokra
