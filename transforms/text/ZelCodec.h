// The state of the text transform ZEL in one coding session: the option word,
// the letter tables, the code space, the word table, the dictionary catalog, the
// text analyzer, the line-break model and its side-channel coder, the session's
// corruption flag, and the reporter its console texts go to.  The encoder and
// decoder keep their own per-file state in ZelEncoder and ZelDecoder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Outcome.h"
#include "transforms/text/Charset.h"
#include "transforms/text/CodeSpace.h"
#include "transforms/text/DictionaryCatalog.h"
#include "transforms/text/EolModel.h"
#include "transforms/text/RangeCoder.h"
#include "transforms/text/TextAnalyzer.h"
#include "transforms/text/WordTable.h"
#include "transforms/text/ZelOptions.h"

namespace vokra {

class Filter;

class ZelCodec {
 public:
  ZelCodec() = default;
  ZelCodec(const ZelCodec&) = delete;
  ZelCodec& operator=(const ZelCodec&) = delete;

  // Loads the main and/or short dictionary (either path may be empty) into the
  // letter tables, code space and word table.  With chooseCharset the charset of
  // the text is chosen from the analyzer's byte frequencies; otherwise
  // charsetIndex must already hold it.  Tells the reporter the dictionary
  // messages and returns false on failure.
  bool loadDictionaries(const std::string& mainPath, const std::string& shortPath,
                        bool chooseCharset);

  // Frees the word tables (wordCount becomes 0).
  void releaseWords() { words.release(); }

  // The directory searched for dictionaries, ending in '/'.  Tests point it
  // elsewhere with directoryOverride.
  std::string directory() const;

  uint32_t options = 0;
  int charsetIndex = 0;
  int32_t plannedWordCount = 0;
  CharsetTables charsets;
  CodeSpace codeSpace;
  WordTable words;
  DictionaryCatalog catalog;
  TextAnalyzer analyzer;
  EolModel eolModel;
  RangeCoder rangeCoder;
  bool corrupt = false;             // set by any corruption report; stays set for the session
  Filter* currentFilter = nullptr;  // the text filter the decoder reads through
  int decoderPhase = 0;             // 0 header not read, 1 decoding, 2 stopped
  std::string directoryOverride;
  // Receives the transform's console texts (the dictionary and corruption
  // messages); never null.  The session points it at its own reporter.
  Reporter* reporter = &silent_;

 private:
  bool readCharsets(ByteSource& f, const std::string& path, bool choose,
                    int32_t counters[2][kCharsetCount]);
  void loadWords(ByteSource& f);
  // Opens a dictionary into source; tells the reporter and returns false when
  // it cannot.
  bool openDictionary(const std::string& path, std::optional<DescriptorSource>& source);

  SilentReporter silent_;
};

}  // namespace vokra
