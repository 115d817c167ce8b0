// ZEL stream writer.
#include "transforms/text/ZelEncoder.h"

namespace vokra {

namespace {
inline bool isAsciiLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr int32_t kWordBufferSize = 1023;

void writeBigEndian(ByteSink& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.put(int((v >> s) & 255));
}
}  // namespace

// Delivers the next byte of the text, with a leading space after a line feed and
// no leading space exchanged under OPTION_EOL_SPACE_SWAP.
int ZelEncoder::deliver() {
  int c;
  ++position_;
  auto readInput = [&]() {
    if (bytesRead_ >= length_) {
      endMet_ = true;
      return EOF;
    }
    int r = in_->get();
    if (r < 0)
      endMet_ = true;
    else
      ++bytesRead_;
    return r;
  };
  if (pendingKind_ == 2) {
    c = ' ';
    pendingKind_ = 1;
    pendingByte_ = ' ';
  } else if (pendingKind_ == 1) {
    c = pendingByte_;
    pendingKind_ = 0;
  } else {
    c = readInput();
    if ((z_.options & OPTION_EOL_SPACE_SWAP) && readerLast_ == 10) {
      if (c != ' ') {
        pendingKind_ = 1;
        pendingByte_ = c;
        c = ' ';
      } else {
        int c2 = readInput();
        if (c2 == ' ') {
          pendingKind_ = 2;
          c = ' ';
        } else {
          c = c2;
        }
      }
    }
  }
  readerLast_ = c;
  return c;
}

void ZelEncoder::writeCode(int32_t index) {
  uint8_t bytes[4];
  int n = z_.codeSpace.writeCodeWord(index - 1, bytes);
  for (int i = 0; i < n; ++i) put(bytes[i]);
}

void ZelEncoder::writeLiterals(const uint8_t* w, int32_t n) {
  const CharsetTables& cs = z_.charsets;
  const int ci = z_.charsetIndex;
  for (int32_t j = 0; j < n; ++j) put(cs.fromCharset0(ci, w[j]));
}

void ZelEncoder::encodeWord() {
  int32_t n = int32_t(word_.size());
  if (n == 0) return;
  uint8_t* w = reinterpret_cast<uint8_t*>(word_.data());
  const CharsetTables& cs = z_.charsets;
  auto lower = [&](uint8_t b) -> uint8_t {
    if (b >= 'A' && b <= 'Z') return uint8_t(b + 32);
    if (cs.upperIndex[0][b] > 0) return cs.lowerLetter[0][cs.upperIndex[0][b]];
    return b;
  };
  int marker = -1;
  if ((z_.options & OPTION_CAPITAL_CONVERSION) && capsState_ == 1) {
    w[0] = lower(w[0]);
    marker = MARK_CAPITAL;
  } else if ((z_.options & OPTION_CAPITAL_CONVERSION) && capsState_ == 2) {
    for (int32_t j = 0; j < n; ++j) w[j] = lower(w[j]);
    marker = MARK_ALL_CAPS;
  }
  if ((z_.options & OPTION_USE_DICTIONARY) && n >= 3) {
    int32_t i = z_.words.find(w, n);
    if (i) {
      if (marker >= 0) put(marker);
      writeCode(i);
      return;
    }
    if (z_.options & OPTION_PARTIAL_WORDS) {
      i = z_.words.findLongestPrefix(w, n, kMinPartialLength);
      if (i) {
        int32_t L = z_.words.length(i);
        if (marker >= 0) put(marker);
        writeCode(i);
        writeLiterals(w + L, n - L);
        return;
      }
      i = z_.words.findLongestSuffix(w, n, kMinPartialLength);
      if (i) {
        int32_t L = z_.words.length(i);
        if (marker >= 0) put(marker);
        writeLiterals(w, n - L);
        writeCode(i);
        return;
      }
    }
  }
  if (marker >= 0) put(marker);
  writeLiterals(w, n);
}

// A non-letter b (at index bIndex) with look-ahead next: line-break candidates,
// punctuation next to words, and everything else.
void ZelEncoder::handleOther(int b, int bIndex, int& next, int& nextIndex) {
  if ((z_.options & OPTION_EOL_CODING) && (b == ' ' || b == 10 || (b == 13 && next == 10))) {
    if (freshLines_) {
      z_.eolModel.reset();
      freshLines_ = false;
    }
    const int32_t distance = bIndex - lastLineFeed_;
    if (b == 13)
      encodeCrLf(distance, next, nextIndex);
    else if (b == 10)
      encodeLineFeed(bIndex, distance, next);
    else
      encodeSpace(distance, next);
    return;
  }
  if (b == EOF) return;
  encodePunctuation(b, next, nextIndex);
}

// A CR before an LF.  In a file of LF line ends the CR stays; otherwise the
// pair is one line break and the LF becomes the handled byte.
void ZelEncoder::encodeCrLf(int32_t distance, int& next, int& nextIndex) {
  if (eolStyle_ == 2) {
    put(13);
    prev_ = 13;
    return;
  }
  const int32_t lfIndex = nextIndex;
  next = deliver();
  nextIndex = position_;
  bool space = false;
  if (EolModel::applies(prev_, next)) {
    z_.rangeCoder.encodeChoice(z_.eolModel, EolModel::index(prev_, next, distance), true);
    space = true;
  }
  if (eolStyle_ == 0 && space) {
    z_.rangeCoder.encodeStyle(false);
    eolStyle_ = 1;
  }
  put(space ? ' ' : MARK_CRLF);
  lastLineFeed_ = lfIndex;
  prev_ = 10;
}

// An LF alone: in a file of CR LF line ends it stays.
void ZelEncoder::encodeLineFeed(int bIndex, int32_t distance, int next) {
  if (eolStyle_ == 1) {
    put(10);
  } else {
    bool space = false;
    if (EolModel::applies(prev_, next)) {
      z_.rangeCoder.encodeChoice(z_.eolModel, EolModel::index(prev_, next, distance), true);
      space = true;
    }
    put(space ? ' ' : 10);
    if (eolStyle_ == 0 && space) {
      z_.rangeCoder.encodeStyle(true);
      eolStyle_ = 2;
    }
  }
  lastLineFeed_ = bIndex;
  prev_ = 10;
}

void ZelEncoder::encodeSpace(int32_t distance, int next) {
  if (EolModel::applies(prev_, next))
    z_.rangeCoder.encodeChoice(z_.eolModel, EolModel::index(prev_, next, distance), false);
  put(' ');
  prev_ = ' ';
}

// Punctuation right after a word is set off from it (space, glue marker), and
// punctuation right before a lower-case word is glued to it.
void ZelEncoder::encodePunctuation(int b, int next, int nextIndex) {
  if ((z_.options & OPTION_WORD_SURROROUNDING_MODELING) && b > 32) {
    if (isAsciiLetter(prev_)) {
      if (nextIndex < length_) {
        put(' ');
        put(MARK_GLUE_LEFT);
      }
      put(b);
    } else if (next >= 'a' && next <= 'z') {
      put(b);
      put(MARK_GLUE_RIGHT);
      put(' ');
    } else {
      put(b);
    }
  } else {
    put(b);
  }
  prev_ = b;
}

bool ZelEncoder::encode(ByteSource& in, int32_t length, ByteSink& out) {
  z_.options = kMode3Defaults;
  z_.charsetIndex = 0;
  if (z_.corrupt) {
    writeBigEndian(out, 0);
    return false;
  }
  const std::string dir = z_.directory();
  z_.catalog.scan(dir, z_.charsets);
  int32_t recordDistance = 0;
  z_.analyzer.analyze(in, length, kAnalysisSliceLength, kAnalysisSliceCount, &recordDistance,
                      z_.options, z_.catalog, z_.charsets);

  const DictionaryCatalog& cat = z_.catalog;
  Choice choice;
  if ((z_.options & OPTION_USE_DICTIONARY) && cat.mainCoreLength >= 1 &&
      cat.mainCoreLength <= 255) {
    const std::string& name = cat.entries[size_t(cat.mainIndex)];
    choice.mainPath = dir + name;
    choice.mainCore = name.substr(4, size_t(cat.mainCoreLength));
  }
  if ((z_.options & OPTION_USE_DICTIONARY) && cat.shortCoreLength >= 1 &&
      cat.shortCoreLength <= 255) {
    const std::string& name = cat.entries[size_t(cat.shortIndex)];
    choice.shortPath = dir + name;
    choice.shortCore = name.substr(10, size_t(cat.shortCoreLength));
  }
  return encodeChosen(in, length, out, choice);
}

bool ZelEncoder::encodeChosen(ByteSource& in, int32_t length, ByteSink& out, const Choice& choice) {
  resetState(in, length, out);
  const uint64_t start = out.position();
  writeBigEndian(out, 0);
  if (!writeHeader(choice)) return false;
  z_.eolModel.reset();
  z_.rangeCoder.resetEncoder();
  raw_.reset(z_.options);
  encodeBody();
  finishStream(start);
  return true;
}

void ZelEncoder::resetState(ByteSource& in, int32_t length, ByteSink& out) {
  in_ = &in;
  out_ = &out;
  length_ = length < 0 ? 0 : length;
  bytesRead_ = 0;
  endMet_ = false;
  position_ = -1;
  pendingKind_ = 0;
  readerLast_ = -1;
  word_.clear();
  capsState_ = 0;
  prev_ = -1;
  lastLineFeed_ = -1;
  eolStyle_ = 0;
  freshLines_ = true;
}

// The mode bytes (the option word), then with the dictionary option the
// charset index and the name cores; loads the dictionaries in between.
bool ZelEncoder::writeHeader(const Choice& choice) {
  if (!(z_.options & OPTION_TEXT_ONLY)) z_.options &= ~OPTION_CAPITAL_CONVERSION;
  const uint32_t o = z_.options;
  int byte1 = 3;
  if (o & OPTION_USE_DICTIONARY) byte1 |= 0x40;
  if (o & OPTION_EOL_CODING) byte1 |= 0x20;
  if (o & OPTION_WORD_SURROROUNDING_MODELING) byte1 |= 0x10;
  if (o & OPTION_TEXT_ONLY) byte1 |= 0x08;
  if (o & OPTION_EOL_SPACE_SWAP) byte1 |= 0x04;
  put(byte1);
  put((o & OPTION_CAPITAL_CONVERSION) ? 0x20 : 0);

  if (!z_.loadDictionaries(choice.mainPath, choice.shortPath, true)) return false;
  if (o & OPTION_USE_DICTIONARY) {
    put(z_.charsetIndex);
    put(int(choice.shortCore.size()));
    for (char ch : choice.shortCore) put(uint8_t(ch));
    put(int(choice.mainCore.size()));
    for (char ch : choice.mainCore) put(uint8_t(ch));
  }
  return true;
}

// The text, byte by byte: raw runs pass, escaped bytes get their marker,
// letters gather into words, and every other byte ends the word.
void ZelEncoder::encodeBody() {
  const CharsetTables& cs = z_.charsets;
  const int ci = z_.charsetIndex;
  int b = deliver();
  int bIndex = position_;
  while (!endMet_) {
    if (raw_.active()) {
      if (raw_.pass(b, bIndex)) freshLines_ = true;
      put(b);
    } else if (z_.codeSpace.isEscaped[b]) {
      escapeByte(b);
    } else if ((b >= 'a' && b <= 'z') || cs.lowerIndex[ci][b] > 0) {
      letterAdded(addLowerCase(b));
    } else if ((b >= 'A' && b <= 'Z') || cs.upperIndex[ci][b] > 0) {
      letterAdded(addUpperCase(b));
    } else {
      encodeWord();
      word_.clear();
      int next = deliver();
      int nextIndex = position_;
      handleOther(b, bIndex, next, nextIndex);
      b = next;
      bIndex = nextIndex;
      continue;
    }
    b = deliver();
    bIndex = position_;
  }
  encodeWord();
  word_.clear();
}

void ZelEncoder::escapeByte(int b) {
  encodeWord();
  word_.clear();
  put(MARK_ESCAPE);
  put(b);
  raw_.afterEscape(b);
  prev_ = b;
}

// A lower-case letter (returned as charset 0 writes it) joins the word; after
// a word in capitals it starts a new one.
int ZelEncoder::addLowerCase(int b) {
  const CharsetTables& cs = z_.charsets;
  const int ci = z_.charsetIndex;
  const uint8_t li = cs.lowerIndex[ci][b];
  if (ci > 0 && li > 0) b = cs.lowerLetter[0][li];
  if (word_.empty()) {
    capsState_ = 0;
    word_.push_back(char(b));
  } else if (capsState_ == 2) {
    encodeWord();
    if (z_.options & OPTION_CAPITAL_CONVERSION) put(MARK_GLUE_RIGHT);
    word_.assign(1, char(b));
    capsState_ = 0;
  } else {
    word_.push_back(char(b));
  }
  return b;
}

// A capital (returned as charset 0 writes it): starts a capitalised word,
// makes it one in capitals, or starts a new word after lower-case letters.
int ZelEncoder::addUpperCase(int b) {
  const CharsetTables& cs = z_.charsets;
  const int ci = z_.charsetIndex;
  const uint8_t ui = cs.upperIndex[ci][b];
  if (ci > 0 && ui > 0) b = cs.upperLetter[0][ui];
  if (word_.empty()) {
    capsState_ = 1;
    word_.push_back(char(b));
  } else if (capsState_ == 1 && word_.size() == 1) {
    capsState_ = 2;
    word_.push_back(char(b));
  } else if (capsState_ == 2) {
    word_.push_back(char(b));
  } else {
    encodeWord();
    word_.assign(1, char(b));
    capsState_ = 1;
  }
  return b;
}

// After a letter b: a full word buffer is encoded.
void ZelEncoder::letterAdded(int b) {
  if (int32_t(word_.size()) >= kWordBufferSize) {
    encodeWord();
    word_.clear();
  }
  prev_ = b;
}

// The side channel and its length, then the stream's length at its start.
void ZelEncoder::finishStream(uint64_t start) {
  const std::vector<uint8_t>& side = z_.rangeCoder.finish();
  for (uint8_t v : side) put(v);
  writeBigEndian(*out_, uint32_t(side.size()));
  const uint32_t total = uint32_t(out_->position() - start);
  const uint8_t field[4] = {uint8_t(total >> 24), uint8_t(total >> 16), uint8_t(total >> 8),
                            uint8_t(total)};
  if (!out_->rewrite(start, field, 4))
    fail("%s: the text stream's length cannot be rewritten\n", out_->name().c_str());
}

}  // namespace vokra
