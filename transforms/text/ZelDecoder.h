// The ZEL decoder: reads a ZEL stream from a source (the trial stream during
// verification, or the private copy of the coded stream during decompression)
// and returns the original text one byte per call.  It reads the header, loads
// the dictionaries it names, starts the side channel, and then undoes the
// encoder token by token.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ByteSource.h"
#include "platform/Outcome.h"

#include "transforms/text/RawRun.h"
#include "transforms/text/ZelCodec.h"

namespace vokra {

class ZelDecoder {
 public:
  explicit ZelDecoder(ZelCodec& session) : z_(session) {}

  // Reads the header from source (positioned at the stream's first byte; it
  // is read again from there for the side channel at the stream's end, so it
  // must be able to rewind) and prepares decoding.  consumed, when given,
  // counts every stream byte taken.  Returns false when nothing can be
  // decoded; failureReason() then says why.
  bool start(ByteSource& source, int32_t* consumed);

  // The next byte of the text, or -1 when the stream is used up or decoding has
  // stopped.
  int next();

  // Why decoding failed or stopped early (empty when it did not).
  const std::string& failureReason() const { return failure_; }
  // Its kind: Status::Dictionary, Status::Truncated (the stream ends early) or
  // Status::Corrupt.
  Status failureStatus() const { return failureStatus_; }

 private:
  // What the header says about where the stream lies in the source.
  struct StreamHeader {
    uint64_t begin = 0;  // the source position of the stream's first byte
    uint32_t total = 0;  // the stream's length, from its first four bytes
    int32_t length = 6;  // the header bytes read so far
  };

  // The steps of start: parse the header, decide the dictionary paths, load
  // them, find the side channel and prepare the body.
  bool readModeBytes(StreamHeader& header);
  int readHeaderByte(StreamHeader& header);
  bool readNameCore(StreamHeader& header, std::string& core);
  bool readDictionaryNames(StreamHeader& header, std::string& mainPath, std::string& shortPath);
  bool decideDictionaryPaths(const std::string& shortCore, const std::string& mainCore,
                             std::string& mainPath, std::string& shortPath);
  bool loadNamedDictionaries(const std::string& mainPath, const std::string& shortPath);
  bool startSideChannel(const StreamHeader& header);
  void startBody();

  void takeBodyByte();
  // One token of the body: a byte of a raw run, a code word, a marker or a
  // literal byte.
  void step();
  void passRawByte(int c);
  void decodeCodeWord(int c);
  bool decodeMarker(int& c);
  void decodeLiteral(int c);
  void outputStage(int c);
  void emit(int x);
  void push(int x);
  void corruption(const char* reason, Status status = Status::Corrupt);
  int upperCharset0(int b) const;

  ZelCodec& z_;
  ByteSource* src_ = nullptr;
  int32_t* consumed_ = nullptr;
  std::string failure_;
  Status failureStatus_ = Status::Corrupt;

  int current_ = -1;
  int64_t bodyRead_ = 0, bodyLength_ = 0;
  uint8_t buffer_[2048];
  int32_t bufferRead_ = 0, bufferFill_ = 0;
  bool pendingSpace_ = false;
  int prev_ = -1;
  int lastEmitted_ = -1;
  int32_t position_ = 0;
  int32_t lastLineFeed_ = -1;
  int eolStyle_ = 0;
  bool freshLines_ = true;
  RawRun raw_;
  bool firstCapital_ = false;
  bool allCapitals_ = false;
  bool sideChannel_ = false;
};

}  // namespace vokra
