// ZEL stream reader.
#include "transforms/text/ZelDecoder.h"

#include <unistd.h>

#include <vector>

#include "platform/Platform.h"

namespace vokra {

namespace {

// A dictionary name core read from a stream must name a file inside the
// dictionary directory.
bool isSafeCore(const std::string& core) {
  for (char ch : core)
    if (ch == '/' || ch == '\\' || ch == '\0') return false;
  return core.find("..") == std::string::npos;
}

}  // namespace

void ZelDecoder::corruption(const char* reason, Status status) {
  z_.reporter->text("File is corrupted!\n");
  z_.corrupt = true;
  if (failure_.empty()) {
    failure_ = reason;
    failureStatus_ = status;
  }
}

bool ZelDecoder::start(ByteSource& source, int32_t* consumed) {
  src_ = &source;
  consumed_ = consumed;
  failure_.clear();
  failureStatus_ = Status::Corrupt;
  bufferRead_ = bufferFill_ = 0;
  current_ = -1;
  bodyRead_ = bodyLength_ = 0;
  sideChannel_ = false;
  if (z_.corrupt) {
    failure_ = "an earlier text stream of this run was corrupt";
    return false;
  }
  StreamHeader header;
  header.begin = source.position();
  if (!readModeBytes(header)) return false;
  std::string mainPath, shortPath;
  if (z_.options & OPTION_USE_DICTIONARY) {
    if (!readDictionaryNames(header, mainPath, shortPath)) return false;
  } else {
    z_.charsetIndex = 0;
  }
  if (int64_t(header.total) < int64_t(header.length) + 4) {
    corruption("the text stream is shorter than its header");
    return false;
  }
  if (!loadNamedDictionaries(mainPath, shortPath)) return false;
  if (!startSideChannel(header)) return false;
  startBody();
  return true;
}

// The length field and the two mode bytes, which give the option word.
bool ZelDecoder::readModeBytes(StreamHeader& header) {
  uint8_t head[6];
  size_t got = src_->read(head, 6);
  if (consumed_) *consumed_ += int32_t(got);
  if (got < 6) {
    corruption("the text stream ends inside its header");
    return false;
  }
  header.total =
      uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
  header.length = 6;
  z_.options = kMode3Defaults;
  const int byte1 = head[4], byte2 = head[5];
  if ((byte1 & 3) != 3) {
    corruption("the text stream names an unknown mode");
    return false;
  }
  auto setOption = [&](uint32_t option, bool on) {
    if (on)
      z_.options |= option;
    else
      z_.options &= ~option;
  };
  setOption(OPTION_USE_DICTIONARY, byte1 & 0x40);
  setOption(OPTION_EOL_CODING, byte1 & 0x20);
  setOption(OPTION_WORD_SURROROUNDING_MODELING, byte1 & 0x10);
  setOption(OPTION_TEXT_ONLY, byte1 & 0x08);
  setOption(OPTION_EOL_SPACE_SWAP, byte1 & 0x04);
  setOption(OPTION_CAPITAL_CONVERSION, byte2 & 0x20);
  if (!(z_.options & OPTION_TEXT_ONLY)) z_.options &= ~OPTION_CAPITAL_CONVERSION;
  return true;
}

int ZelDecoder::readHeaderByte(StreamHeader& header) {
  int c = src_->get();
  if (c >= 0) {
    ++header.length;
    if (consumed_) ++*consumed_;
  }
  return c;
}

// A length byte and that many bytes; false when the stream ends first.
bool ZelDecoder::readNameCore(StreamHeader& header, std::string& core) {
  int len = readHeaderByte(header);
  if (len < 0) return false;
  core.clear();
  for (int i = 0; i < len; ++i) {
    int c = readHeaderByte(header);
    if (c < 0) return false;
    core.push_back(char(c));
  }
  return true;
}

// With the dictionary option: the charset index and the name cores of the
// short and the main dictionary.
bool ZelDecoder::readDictionaryNames(StreamHeader& header, std::string& mainPath,
                                     std::string& shortPath) {
  int ci = readHeaderByte(header);
  std::string shortCore, mainCore;
  if (ci < 0 || !readNameCore(header, shortCore) || !readNameCore(header, mainCore) ||
      int64_t(header.total) < header.length) {
    corruption("the text stream ends inside its header");
    return false;
  }
  if (ci > 5) {
    corruption("the text stream names an unknown charset");
    return false;
  }
  z_.charsetIndex = ci;
  return decideDictionaryPaths(shortCore, mainCore, mainPath, shortPath);
}

// The files the cores name in the dictionary directory (empty for an empty
// core); false when a core would name a file outside it.
bool ZelDecoder::decideDictionaryPaths(const std::string& shortCore, const std::string& mainCore,
                                       std::string& mainPath, std::string& shortPath) {
  const std::string dir = z_.directory();
  if (!shortCore.empty()) shortPath = dir + "zel-short-" + shortCore + ".dic";
  if (!mainCore.empty()) mainPath = dir + "zel-" + mainCore + ".dic";
  for (const std::string* core : {&shortCore, &mainCore}) {
    if (!core->empty() && !isSafeCore(*core)) {
      const std::string& path = core == &shortCore ? shortPath : mainPath;
      z_.reporter->textf("Can't open dictionary %s\n", path.c_str());
      failure_ = "dictionary " + path + " cannot be used";
      failureStatus_ = Status::Dictionary;
      return false;
    }
  }
  return true;
}

// Loads the dictionaries; a failure names the one that could not be loaded
// (the short one when the main one can be opened).
bool ZelDecoder::loadNamedDictionaries(const std::string& mainPath, const std::string& shortPath) {
  if (!z_.loadDictionaries(mainPath, shortPath, false)) {
    failure_ = "dictionary " + (mainPath.empty() ? shortPath : mainPath) + " cannot be loaded";
    failureStatus_ = Status::Dictionary;
    if (!mainPath.empty() && !shortPath.empty()) {
      const int fd = openDescriptorForReading(mainPath);
      if (fd >= 0) {
        close(fd);
        failure_ = "dictionary " + shortPath + " cannot be loaded";
      }
    }
    return false;
  }
  if (z_.charsetIndex == 5) z_.charsets.clear();
  return true;
}

// The side channel: its length is the last 4 bytes of the stream, its bytes
// come before them.  Starts its decoder and leaves the source at the body.
bool ZelDecoder::startSideChannel(const StreamHeader& header) {
  const uint64_t bodyStart = src_->position();
  const uint64_t begin = header.begin;
  const uint32_t total = header.total;
  uint8_t tail[4];
  int64_t k = 0;
  if (!src_->seek(begin + total - 4) || src_->read(tail, 4) != 4) {
    corruption("the text stream is truncated", Status::Truncated);
    return false;
  }
  k = int64_t(uint32_t(tail[0]) << 24 | uint32_t(tail[1]) << 16 | uint32_t(tail[2]) << 8 | tail[3]);
  const int64_t room = int64_t(total) - header.length - 4;
  if (k > room) {
    corruption("the side channel is longer than the text stream");
    return false;
  }
  if (k != 0) {
    std::vector<uint8_t> side(static_cast<size_t>(k));
    if (!src_->seek(begin + total - 4 - uint64_t(k)) ||
        src_->read(side.data(), size_t(k)) != size_t(k)) {
      corruption("the text stream is truncated", Status::Truncated);
      return false;
    }
    z_.eolModel.reset();
    z_.rangeCoder.start(side.data(), int32_t(k), *z_.reporter);
  } else {
    z_.rangeCoder.startEmpty(*z_.reporter);
  }
  sideChannel_ = true;
  if (!src_->seek(bodyStart)) {
    corruption("the text stream is truncated", Status::Truncated);
    return false;
  }
  bodyLength_ = room - k;
  if (consumed_) *consumed_ += int32_t(k + 4);
  return true;
}

void ZelDecoder::startBody() {
  pendingSpace_ = false;
  prev_ = -1;
  lastEmitted_ = -1;
  position_ = 0;
  lastLineFeed_ = -1;
  eolStyle_ = 0;
  freshLines_ = true;
  firstCapital_ = allCapitals_ = false;
  raw_.reset(z_.options);
  takeBodyByte();
}

void ZelDecoder::takeBodyByte() {
  if (bodyRead_ >= bodyLength_) {
    current_ = -1;
    return;
  }
  current_ = src_->get();
  ++bodyRead_;
  if (consumed_) ++*consumed_;
  if (current_ < 0) bodyRead_ = bodyLength_;  // a short file ends the body
}

void ZelDecoder::push(int x) {
  if (bufferFill_ < int32_t(sizeof buffer_)) buffer_[bufferFill_++] = uint8_t(x);
}

// Writes x, undoing the leading-space exchange after a line feed.
void ZelDecoder::emit(int x) {
  if ((z_.options & OPTION_EOL_SPACE_SWAP) && lastEmitted_ == 10) {
    if (x != ' ') {
      push(' ');
      push(x);
    }
  } else {
    push(x);
  }
  lastEmitted_ = x;
}

// Holds spaces back until the next byte shows whether a line-break choice was
// coded for them.  c = -1 is the end of the body.
void ZelDecoder::outputStage(int c) {
  if (pendingSpace_) {
    int r = ' ';
    if (z_.options & OPTION_EOL_CODING) {
      if (freshLines_) {
        z_.eolModel.reset();
        freshLines_ = false;
      }
      if (EolModel::applies(prev_, c)) {
        bool isBreak = z_.rangeCoder.decodeChoice(
            z_.eolModel, EolModel::index(prev_, c, position_ - lastLineFeed_));
        if (isBreak) r = 10;
      }
    }
    if (r == 10) {
      if (eolStyle_ == 0) eolStyle_ = z_.rangeCoder.decodeStyle() ? 2 : 1;
      if (eolStyle_ == 1) {
        emit(13);
        ++position_;
      }
      lastLineFeed_ = position_;
    }
    emit(r);
    ++position_;
    if (c == ' ') {
      prev_ = r;
      return;
    }
    pendingSpace_ = false;
  } else if (c == ' ') {
    pendingSpace_ = true;
    return;
  }
  if (c == 10) lastLineFeed_ = position_;
  prev_ = c;
  if (c < 0) return;
  emit(c);
  ++position_;
}

int ZelDecoder::upperCharset0(int b) const {
  if (b >= 'a' && b <= 'z') return b - 32;
  if (z_.charsets.lowerIndex[0][b] > 0)
    return z_.charsets.upperLetter[0][z_.charsets.lowerIndex[0][b]];
  return b;
}

void ZelDecoder::step() {
  int c = current_;
  if (raw_.active()) {
    passRawByte(c);
    return;
  }
  if (z_.codeSpace.isCodeByte[c] && (z_.options & OPTION_USE_DICTIONARY)) {
    decodeCodeWord(c);
    return;
  }
  if (z_.codeSpace.isEscaped[c] && decodeMarker(c)) return;
  decodeLiteral(c);
}

void ZelDecoder::passRawByte(int c) {
  emit(c);
  if (raw_.pass(c, position_)) freshLines_ = true;
  ++position_;
  takeBodyByte();
}

// A code word starting with byte c: the dictionary word, with the capitals
// that the markers before it asked for.
void ZelDecoder::decodeCodeWord(int c) {
  bool ended = false, badEnd = false;
  const int32_t n = z_.codeSpace.readCodeWord(
      c,
      [&]() {
        takeBodyByte();
        return current_;
      },
      ended, badEnd);
  if (badEnd && !ended) z_.reporter->text("error\n");
  if (ended || n < 0 || n >= z_.words.wordCount) {
    corruption("the text stream holds a code word outside the dictionary");
    return;
  }
  const CharsetTables& cs = z_.charsets;
  const int ci = z_.charsetIndex;
  const uint8_t* w = z_.words.word(n + 1);
  const int32_t len = z_.words.length(n + 1);
  for (int32_t j = 0; j < len; ++j) {
    int b = w[j];
    if ((firstCapital_ && j == 0) || allCapitals_) b = upperCharset0(b);
    outputStage(cs.fromCharset0(ci, b));
  }
  firstCapital_ = false;
  takeBodyByte();
}

// An escaped byte c: true when it was a marker and the step is done; false
// when a literal follows, which is c (MARK_CRLF leaves its LF in c).
bool ZelDecoder::decodeMarker(int& c) {
  switch (c) {
    case MARK_ESCAPE: {
      firstCapital_ = allCapitals_ = false;
      takeBodyByte();
      if (current_ < 0) return true;
      int b = current_;
      outputStage(b);
      raw_.afterEscape(b);
      takeBodyByte();
      return true;
    }
    case MARK_CRLF:
      outputStage(13);
      c = 10;
      return false;  // the LF follows as a literal
    case MARK_GLUE_LEFT:
      pendingSpace_ = false;
      takeBodyByte();
      return true;
    case MARK_GLUE_RIGHT:
      firstCapital_ = allCapitals_ = false;
      takeBodyByte();
      if (current_ == ' ') takeBodyByte();
      return true;
    case MARK_ALL_CAPS:
      allCapitals_ = true;
      takeBodyByte();
      return true;
    case MARK_CAPITAL:
      firstCapital_ = true;
      allCapitals_ = false;
      takeBodyByte();
      return true;
    default:
      return false;  // an escaped code byte without the dictionary option: literal
  }
}

// A literal byte, in capitals when a marker asked for them.
void ZelDecoder::decodeLiteral(int c) {
  const CharsetTables& cs = z_.charsets;
  const int ci = z_.charsetIndex;
  auto upper = [&](int b, bool& isLetter) {
    isLetter = true;
    if (b >= 'a' && b <= 'z') return b - 32;
    if (cs.lowerIndex[ci][b] > 0) return int(cs.upperLetter[ci][cs.lowerIndex[ci][b]]);
    isLetter = false;
    return b;
  };
  bool isLetter;
  if (allCapitals_) {
    c = upper(c, isLetter);
    if (!isLetter) allCapitals_ = false;
  } else if (firstCapital_) {
    firstCapital_ = false;
    c = upper(c, isLetter);
  }
  outputStage(c);
  takeBodyByte();
}

int ZelDecoder::next() {
  if (bufferRead_ < bufferFill_) return buffer_[bufferRead_++];
  bufferRead_ = bufferFill_ = 0;
  while (z_.decoderPhase == 1 && current_ >= 0) {
    step();
    if (z_.corrupt || (sideChannel_ && z_.rangeCoder.exhausted())) {
      if (!z_.corrupt) {
        z_.corrupt = true;
        if (failure_.empty()) {
          failure_ = "the line-break side channel is truncated";
          failureStatus_ = Status::Truncated;
        }
      }
      z_.decoderPhase = 2;
    }
    if (bufferFill_ > 0) return buffer_[bufferRead_++];
  }
  if (z_.decoderPhase == 1 || z_.decoderPhase == 2) {
    if (pendingSpace_) {
      pendingSpace_ = false;
      emit(' ');
      ++position_;
    }
    z_.decoderPhase = 2;
  }
  if (bufferRead_ < bufferFill_) return buffer_[bufferRead_++];
  return -1;
}

}  // namespace vokra
