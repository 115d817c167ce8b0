// The ZEL encoder: turns a whole text file into a ZEL stream (header, body and
// line-break side channel).  Words found in the dictionary become code words,
// capitals become markers, line breaks between words become spaces with the
// true choice in the side channel, punctuation is set off from words, and bytes
// that would read as code words or markers are escaped.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ByteSink.h"
#include "platform/ByteSource.h"
#include "transforms/text/RawRun.h"
#include "transforms/text/ZelCodec.h"

namespace vokra {

class ZelEncoder {
 public:
  explicit ZelEncoder(ZelCodec& session) : z_(session) {}

  // Analyses the input (read from its start, length bytes; it is rewound
  // between the passes), loads the chosen dictionaries and writes the stream
  // to out, whose first length field is rewritten at the end (ByteSink::
  // rewrite; a sink that cannot is a failure).  Returns false when the stream
  // could not be made (its length field then stays 0).
  bool encode(ByteSource& in, int32_t length, ByteSink& out);

  // The dictionaries an encoding uses: full paths (empty for none) and the name
  // cores the header records.
  struct Choice {
    std::string mainPath, shortPath, mainCore, shortCore;
  };
  // Writes the stream for the option word already in the session state (after
  // the analysis), with the given dictionaries.
  bool encodeChosen(ByteSource& in, int32_t length, ByteSink& out, const Choice& choice);

 private:
  // The steps of encodeChosen.
  void resetState(ByteSource& in, int32_t length, ByteSink& out);
  bool writeHeader(const Choice& choice);
  void encodeBody();
  void finishStream(uint64_t start);

  int deliver();
  void put(int c) { out_->put(c); }
  void escapeByte(int b);
  int addLowerCase(int b);
  int addUpperCase(int b);
  void letterAdded(int b);
  void encodeWord();
  void writeLiterals(const uint8_t* w, int32_t n);
  void writeCode(int32_t index);
  // A byte that is no letter, with its look-ahead: a line-break candidate
  // (space, LF, or CR before LF; a CR LF pair moves the look-ahead on) or
  // anything else.
  void handleOther(int b, int bIndex, int& next, int& nextIndex);
  void encodeCrLf(int32_t distance, int& next, int& nextIndex);
  void encodeLineFeed(int bIndex, int32_t distance, int next);
  void encodeSpace(int32_t distance, int next);
  void encodePunctuation(int b, int next, int nextIndex);

  ZelCodec& z_;
  ByteSource* in_ = nullptr;
  ByteSink* out_ = nullptr;
  int32_t length_ = 0;
  int32_t bytesRead_ = 0;
  bool endMet_ = false;

  // Reader.
  int32_t position_ = -1;
  int pendingKind_ = 0;  // 0 nothing, 1 one held byte, 2 two spaces
  int pendingByte_ = 0;
  int readerLast_ = -1;

  // Body.
  std::string word_;
  int capsState_ = 0;
  int prev_ = -1;
  int32_t lastLineFeed_ = -1;
  int eolStyle_ = 0;
  bool freshLines_ = true;
  RawRun raw_;
};

}  // namespace vokra
