// Baseline JPEG parser and Huffman decoder that follows the coded bytes bit by bit.
//
// The JPEG model must know, for every bit of an entropy-coded scan, which
// coefficient of which block it belongs to and what has been decoded so far.
// This class watches the bytes as they are coded (through the history ring and
// the coding state), recognises a start-of-image marker followed by an APPn
// segment, skips application and comment segments, remembers where the DHT,
// SOF0 and SOS segments lie, builds the canonical Huffman tables when the scan
// data begins, and then decodes one bit per call.  Anything it does not
// understand makes it leave JPEG mode silently until the next start of image.
//
// Every value here is part of the compressed format: the coefficient model
// (JpegPredictor) hashes the decoder state into its contexts, so compressor and
// decompressor must reach the same state at every bit.  Positions are stream
// positions with 32-bit wrap-around; every index computed from stream data is
// bounded before it is used.
#pragma once

#include <cstdint>

#include "primitives/CodingState.h"
#include "primitives/Primitives.h"

namespace vokra {

class JpegParser {
 public:
  static constexpr int32_t kMaxBlocks = 10;        // blocks per MCU
  static constexpr int32_t kMaxTables = 8;         // DHT markers remembered per image
  static constexpr uint32_t kRecordRing = 131072;  // coefficient records kept

  // One length of a canonical Huffman table: codes first <= code < end of this
  // length map to the symbols starting at offset.
  struct CodeRange {
    uint32_t first = 0;
    uint32_t end = 0;
    int32_t offset = 0;
  };
  struct Block {
    int32_t component = 0;  // index of the scan component, 0..3
    int32_t dcTable = 0;
    int32_t acTable = 0;
  };

  // Follows the bytes coded in ctx; the note "JPEG WxH " of an accepted frame
  // goes to the reporter of ctx.
  explicit JpegParser(CodingContext& ctx);

  // Runs the parsing and decoding steps for the bit just coded (the coding
  // state is already updated).  Returns true when the coefficient model is to
  // predict the next bit; false means "return the result at byte start".
  // Inside a byte outside JPEG data (almost every bit) there is nothing to do.
  bool update() {
    if (ctx_.state.bitPosition == 0) return updateAtByteBoundary();
    if (mode_ == 0 || skip_ > 0) return false;
    return followScan();
  }

  // 1 if a scan was being modelled at the last byte boundary, else 0.
  int32_t resultAtByteStart() const { return resultAtByteStart_; }

  // ---- decoder state read by the coefficient model ----
  int32_t mode() const { return mode_; }                   // 0 none, 1 headers, 2 scan
  int32_t coefficientsPerMcu() const { return mcuSize_; }  // 0 = no layout
  int32_t mcusPerRow() const { return mcusPerRow_; }
  int32_t mcuColumn() const { return mcuColumn_; }
  int32_t position() const { return position_; }      // coefficient within the MCU
  uint32_t codeBits() const { return codeBits_; }     // bits of the current coefficient
  int32_t codeLength() const { return codeLength_; }  // number of those bits
  int32_t symbol() const { return symbol_; }          // -1 while the code is incomplete
  int32_t lastDc() const { return lastDc_; }
  uint32_t lastCoefficientHash() const { return lastHash_; }
  int32_t lastSymbol(int i) const { return lastSymbols_[i]; }  // 0 = most recent
  int32_t blockSizeSum(int i) const { return sizeSums_[i]; }   // 0 = current block
  const Block& block(int b) const { return blocks_[b]; }
  // The coefficient record k positions before the record count.
  uint8_t recordBack(uint32_t k) const { return records_[(recordCount_ - k) & (kRecordRing - 1)]; }

  // ---- inspection, for tests ----
  int32_t scanDataStart() const { return scanDataStart_; }
  int32_t scanHeaderPosition() const { return scanHeaderPos_; }
  int32_t frameHeaderPosition() const { return frameHeaderPos_; }
  int32_t skipCount() const { return skip_; }
  int32_t tableCount() const { return tableCount_; }
  int32_t tablePosition(int i) const { return tablePos_[i]; }
  const CodeRange& codeRange(int cls, int table, int length) const {
    return ranges_[cls][table][length - 1];
  }
  uint8_t symbolAt(int i) const { return symbols_[i]; }
  uint32_t recordCount() const { return recordCount_; }
  uint8_t record(uint32_t i) const { return records_[i & (kRecordRing - 1)]; }
  int32_t dcPredictor(int c) const { return dcPredictors_[c]; }
  int32_t imageWidth() const { return width_; }
  int32_t imageHeight() const { return height_; }
  int32_t imagesAccepted() const { return imagesAccepted_; }

 private:
  // What reading one more bit of a Huffman code gave.
  enum class CodeStep { Leave, MoreBits, Symbol };

  bool updateAtByteBoundary();
  bool followScan();
  bool parseHeaders();
  bool buildTables();
  bool buildLayout();
  // decodeBit and its steps; the steps that return bool return false to leave
  // JPEG mode.
  bool decodeBit();
  CodeStep decodeSymbol(int32_t length, uint32_t code);
  void recordSymbol(uint32_t code, int32_t length);
  bool completeDc(uint32_t code, int32_t& next);
  bool completeEndOfBlock(int32_t& next);
  bool completeAc(uint32_t code, int32_t size, int32_t& next);
  bool advancePosition(int32_t next);
  void startImage();
  void resetCoefficient();
  // The byte at absolute stream position p.
  int32_t at(int32_t p) const { return ctx_.history.at(uint32_t(p)); }
  void writeRecord(uint32_t b) {
    records_[recordCount_ & (kRecordRing - 1)] = uint8_t(b);
    ++recordCount_;
  }

  CodingContext& ctx_;
  int32_t mode_ = 0;  // J
  int32_t resultAtByteStart_ = 0;
  int32_t skip_ = 0;           // K: bytes of an APPn/COM segment still to skip
  int32_t scanDataStart_ = 0;  // D: first entropy-coded byte, 0 = none
  int32_t scanHeaderPos_ = 0;
  int32_t frameHeaderPos_ = 0;
  int32_t tableCount_ = 0;
  int32_t tablePos_[kMaxTables] = {};
  CodeRange ranges_[2][4][16];
  AlignedArray<uint8_t> symbols_;  // 2048: class * 1024 + table * 256
  Block blocks_[kMaxBlocks];
  int32_t mcuSize_ = 0;       // M
  int32_t mcusPerRow_ = 0;    // Wm
  int32_t mcuColumn_ = 0;     // X
  int32_t position_ = 0;      // P
  uint32_t codeBits_ = 0;     // C
  int32_t codeLength_ = 0;    // N
  int32_t symbol_ = -1;       // S
  int32_t symbolLength_ = 0;  // L
  int32_t dcPredictors_[4] = {};
  int32_t lastDc_ = 0;
  AlignedArray<uint8_t> records_;  // kRecordRing
  uint32_t recordCount_ = 0;       // R
  uint32_t lastHash_ = 0;          // H0
  int32_t lastSymbols_[3] = {};    // S1, S2, S3
  int32_t sizeSums_[4] = {};       // Z0..Z3
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t imagesAccepted_ = 0;
};

}  // namespace vokra
