// Baseline JPEG parser and Huffman decoder that follows the coded bytes bit by bit.
#include "models/JpegParser.h"

namespace vokra {

namespace {

// Stream positions are 32-bit signed values with wrap-around.
inline int32_t add32(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

// Leaving JPEG mode: the caller clears the mode and returns the result at byte
// start, with no input appended.
constexpr bool kLeave = false;

}  // namespace

JpegParser::JpegParser(CodingContext& ctx)
    : ctx_(ctx), symbols_(2048), records_(int32_t(kRecordRing)) {}

// update at bit position 0: the header step of the byte just completed first.
bool JpegParser::updateAtByteBoundary() {
  resultAtByteStart_ = mode_ == 2 ? 1 : 0;
  if (skip_ > 0) {
    --skip_;
    if (skip_ > 0) return false;
  }
  if (!parseHeaders()) return false;
  return followScan();
}

// The steps of update inside JPEG data: the Huffman tables at the first bit of
// the scan, then the decoding of the bit just coded.
bool JpegParser::followScan() {
  const CodingState& cs = ctx_.state;
  // The first bit of the scan data has just been coded.
  if (cs.bytePosition == scanDataStart_ && cs.bitPosition == 1) {
    if (!buildTables()) {
      mode_ = 0;
      return false;
    }
  }
  if (mcuSize_ != 0 && !decodeBit()) {
    mode_ = 0;
    return false;
  }
  return mode_ != 0 && scanDataStart_ != 0;
}

void JpegParser::startImage() {
  mode_ = 1;
  symbol_ = -1;
  scanDataStart_ = 0;
  mcuSize_ = 0;
  skip_ = 0;
  recordCount_ = 0;
  position_ = 0;
  symbolLength_ = codeLength_ = 0;
  codeBits_ = 0;
  scanHeaderPos_ = frameHeaderPos_ = 0;
  tableCount_ = 0;
  for (auto& cls : ranges_)
    for (auto& table : cls)
      for (CodeRange& e : table) e = CodeRange();
  for (int32_t& d : dcPredictors_) d = 0;
  // The symbols, the histories, the MCU column and counts carry over.
}

void JpegParser::resetCoefficient() {
  symbol_ = -1;
  symbolLength_ = codeLength_ = 0;
  codeBits_ = 0;
}

// Header parsing at a byte boundary.  Returns false when the call is to return
// at once (no image, or a marker ended the scan).
bool JpegParser::parseHeaders() {
  const CodingState& cs = ctx_.state;
  const uint32_t last = cs.lastBytes;
  const int32_t b1 = int32_t(last & 0xFF), b2 = int32_t((last >> 8) & 0xFF);
  const int32_t b3 = int32_t((last >> 16) & 0xFF), b4 = int32_t(last >> 24);
  const int32_t pos = cs.bytePosition;

  if (mode_ == 0) {
    // Start of image followed directly by an APPn marker.
    if (b4 != 0xFF || b3 != 0xD8 || b2 != 0xFF || (b1 >> 4) != 0xE) return false;
    startImage();
  }
  if (scanDataStart_ != 0 && b2 == 0xFF && b1 != 0 && (b1 & 0xF8) != 0xD0) {
    mode_ = 0;  // a marker other than a restart ended the entropy-coded data
    return false;
  }
  if (scanDataStart_ == 0 && skip_ == 0 && b4 == 0xFF &&
      ((b3 >= 0xE0 && b3 <= 0xEF) || b3 == 0xFE)) {
    // Application or comment segment: parsing resumes once the marker and
    // length that follow it are complete.
    skip_ = 256 * b2 + b1 + 2;
  }
  const int32_t b5 = ctx_.historyByte(5);
  if (b5 == 0xFF && b4 == 0xDA && 256 * b3 + b2 == 2 * b1 + 6 && b1 >= 1 && b1 <= 4) {
    mode_ = 2;
    scanHeaderPos_ = add32(pos, -5);
    scanDataStart_ = add32(add32(pos, -3), 256 * b3 + b2);
  }
  if (b4 == 0xFF && b3 == 0xC4 && tableCount_ < kMaxTables)
    tablePos_[tableCount_++] = add32(pos, -4);
  if (b4 == 0xFF && b3 == 0xC0) frameHeaderPos_ = add32(pos, -4);
  if (b2 == 0xFF && (b1 & 0xF8) == 0xD0) {
    // Restart marker: the next MCU starts with fresh DC predictions.
    resetCoefficient();
    position_ = 0;
    for (int32_t& d : dcPredictors_) d = 0;
  }
  return true;
}

// Builds the Huffman tables from the stored DHT segments and the MCU layout
// from the frame and scan headers.  Returns false to leave JPEG mode.
bool JpegParser::buildTables() {
  const int32_t pos = ctx_.state.bytePosition;
  if (tableCount_ == 0) return kLeave;
  for (int32_t t = 0; t < tableCount_; ++t) {
    const int32_t q = tablePos_[t];
    int32_t p = add32(q, 4);
    const int32_t end = add32(add32(q, 2), 256 * at(add32(q, 2)) + at(add32(q, 3)));
    if (p < end && end < pos && end < add32(q, 2104)) {
      for (int32_t n = 0; n < 9; ++n) {
        const int32_t cls = at(p) >> 4, id = at(p) & 15;
        if (cls > 1 || id > 3) return kLeave;
        const int32_t base = cls * 1024 + id * 256;
        for (int32_t i = 0; i < 256; ++i)
          symbols_[size_t(base + i)] = uint8_t(at(add32(p, 17 + i)));
        uint32_t code = 0;
        int32_t offset = base;
        int32_t next = add32(p, 17);
        for (int32_t len = 1; len <= 16; ++len) {
          const int32_t c = at(add32(p, len));
          CodeRange& e = ranges_[cls][id][len - 1];
          e.first = code;
          e.end = code + uint32_t(c);
          e.offset = offset;
          next = add32(next, c);
          offset += c;
          code = (code + uint32_t(c)) * 2;
        }
        if (offset >= 2048) return kLeave;
        p = next;
        if (!(next < end && end < pos && end < add32(next, 2100))) break;
      }
    }
    if (p != end) return kLeave;  // tables overrun or fall short of the segment
  }
  resetCoefficient();
  // Without a SOF0 frame header the scan is predicted but never decoded.
  if (frameHeaderPos_ == 0) return true;
  return buildLayout();
}

bool JpegParser::buildLayout() {
  const int32_t sos = scanHeaderPos_, sof = frameHeaderPos_;
  const int32_t ns = at(add32(sos, 4)), nf = at(add32(sof, 9));
  if (ns > 4 || nf > 4) return kLeave;
  int32_t count = 0, hmax = 0;
  for (int32_t i = 0; i < ns; ++i) {
    const int32_t selector = at(add32(sos, 5 + 2 * i));
    const int32_t tables = at(add32(sos, 6 + 2 * i));
    for (int32_t j = 0; j < nf; ++j) {
      if (at(add32(sof, 10 + 3 * j)) != selector) continue;
      const int32_t v = at(add32(sof, 11 + 3 * j));
      if ((v >> 4) > hmax) hmax = v >> 4;
      const int32_t k = (v >> 4) * (v & 15);
      if (k == 0 || count + k > kMaxBlocks) return kLeave;
      const int32_t dc = tables >> 4, ac = tables & 15;
      if (dc > 3 || ac > 3) return kLeave;
      for (int32_t b = 0; b < k; ++b) blocks_[count++] = Block{i, dc, ac};
    }
  }
  if (ns == 0 || hmax == 0 || hmax > 10) return kLeave;
  const int32_t width = 256 * at(add32(sof, 7)) + at(add32(sof, 8));
  const int32_t height = 256 * at(add32(sof, 5)) + at(add32(sof, 6));
  ctx_.reporter().textf("JPEG %dx%d ", width, height);
  width_ = width;
  height_ = height;
  ++imagesAccepted_;
  mcusPerRow_ = (width - 1) / (8 * hmax) + 1;
  if (mcusPerRow_ <= 0) return kLeave;
  mcuSize_ = 64 * count;
  mcuColumn_ = 0;
  return true;
}

// Decodes the bit just coded.  Returns false to leave JPEG mode.
bool JpegParser::decodeBit() {
  const CodingState& cs = ctx_.state;
  // Bits of the byte after 0xFF (a stuffed zero or a marker code) carry no data.
  const int32_t before = ctx_.historyByte(cs.bitPosition == 0 ? 2 : 1);
  if (before == 0xFF) return true;

  if (codeLength_ > 32) return kLeave;
  const int32_t length = codeLength_ + 1;
  const uint32_t code = 2 * codeBits_ + uint32_t(cs.bit);

  if (symbol_ < 0) {
    // Huffman code still incomplete.
    const CodeStep step = decodeSymbol(length, code);
    if (step == CodeStep::Leave) return kLeave;
    if (step == CodeStep::MoreBits) return true;
  }

  const int32_t size = symbol_ & 15;
  if (symbolLength_ + size != length) {
    codeBits_ = code;
    codeLength_ = length;
    return true;  // extra bits still to come
  }

  // The coefficient is complete.
  recordSymbol(code, length);
  int32_t next;
  bool decoded;
  if ((position_ & 63) == 0)
    decoded = completeDc(code, next);
  else if (symbol_ == 0)
    decoded = completeEndOfBlock(next);
  else
    decoded = completeAc(code, size, next);
  if (!decoded) return kLeave;
  return advancePosition(next);
}

// One more bit (code, of the given length) of the Huffman code of the current
// coefficient: the symbol when the code is complete.
JpegParser::CodeStep JpegParser::decodeSymbol(int32_t length, uint32_t code) {
  if (length < 1 || length > 16) return CodeStep::Leave;
  if (position_ < 0 || position_ > 639) return CodeStep::Leave;
  const int32_t cls = (position_ & 63) == 0 ? 0 : 1;
  const Block& blk = blocks_[position_ >> 6];
  const int32_t table = cls == 0 ? blk.dcTable : blk.acTable;
  if (table < 0 || table > 3) return CodeStep::Leave;
  if (codeLength_ < 0 || codeLength_ > 15) return CodeStep::Leave;
  const CodeRange& e = ranges_[cls][table][length - 1];
  if (e.first > e.end || e.offset >= 2048) return CodeStep::Leave;
  codeLength_ = length;
  if (code >= e.end) {
    codeBits_ = code;
    return CodeStep::MoreBits;  // the code needs more bits
  }
  if (code < e.first) return CodeStep::Leave;
  const int64_t k = int64_t(e.offset) + int64_t(code - e.first);
  if (k < 0 || k >= 2048) return CodeStep::Leave;
  symbol_ = symbols_[size_t(k)];
  symbolLength_ = length;
  return CodeStep::Symbol;
}

// The complete coefficient's code and symbol join the recent history.
void JpegParser::recordSymbol(uint32_t code, int32_t length) {
  lastHash_ = contextHash(code, uint32_t(length));
  lastSymbols_[2] = lastSymbols_[1];
  lastSymbols_[1] = lastSymbols_[0];
  lastSymbols_[0] = symbol_;
}

// DC coefficient: the difference to the component's prediction.
bool JpegParser::completeDc(uint32_t code, int32_t& next) {
  if (symbol_ > 11) return kLeave;
  next = position_ + 1;
  int32_t v = int32_t(code & ((1u << symbol_) - 1));
  if (symbol_ > 0 && (v >> (symbol_ - 1)) == 0) v = v - (1 << symbol_) + 1;
  if ((next >> 6) >= kMaxBlocks) return kLeave;
  const int32_t comp = blocks_[position_ >> 6].component;
  if (comp < 0 || comp > 3) return kLeave;
  // Hostile data can drive the running DC sum past 32 bits: wrap it.
  lastDc_ = add32(v, dcPredictors_[comp]);
  dcPredictors_[comp] = lastDc_;
  if ((recordCount_ & 63) != 0) return kLeave;
  writeRecord(uint32_t(add32(lastDc_, 1023) >> 3));
  sizeSums_[3] = sizeSums_[2];
  sizeSums_[2] = sizeSums_[1];
  sizeSums_[1] = sizeSums_[0];
  sizeSums_[0] = symbol_;
  return true;
}

// End of block: the remaining positions are zero.
bool JpegParser::completeEndOfBlock(int32_t& next) {
  next = (position_ + 63) & ~63;
  if (next < 0 || next > mcuSize_ || next > 640) return kLeave;
  while ((recordCount_ & 63) != 0) writeRecord(0);
  return true;
}

// AC coefficient of the given size after a run of zeros (0xF0: sixteen zeros).
bool JpegParser::completeAc(uint32_t code, int32_t size, int32_t& next) {
  if (size > 10) return kLeave;
  const int32_t run = symbol_ >> 4;
  if ((position_ >> 6) != ((position_ + run) >> 6)) return kLeave;
  next = position_ + run + 1;
  for (int32_t k = 1; k <= run; ++k) writeRecord(uint32_t(((run + 1 - k) << 4) | size));
  sizeSums_[0] += size;
  writeRecord(uint32_t(size << 4) | 0x0C | (((code << 2) >> size) & 3));
  return true;
}

// Moves on to coefficient next of the MCU (the next MCU after the last one) and
// starts its code.
bool JpegParser::advancePosition(int32_t next) {
  if (next < 0 || next > mcuSize_) return kLeave;
  if (next == mcuSize_) {
    position_ = 0;
    if (++mcuColumn_ == mcusPerRow_) mcuColumn_ = 0;
  } else {
    position_ = next;
  }
  resetCoefficient();
  return true;
}

}  // namespace vokra
