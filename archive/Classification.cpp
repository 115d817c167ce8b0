// Classification by extension and text analysis.
#include "archive/Classification.h"

#include <sys/stat.h>

#include <cstring>
#include <initializer_list>

#include "transforms/text/TextClassification.h"

namespace vokra {

namespace {

// Case-insensitive comparison that folds only the letters A to Z.
bool equalsFolded(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // Only A to Z are folded, by hand, so the result never depends on the locale. Testing for a
    // difference before the terminator means a shorter string ends the loop at its own zero, and
    // neither pointer runs past its end.
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
    if (x == 0) return true;
  }
}

bool isOneOf(const char* extension, std::initializer_list<const char*> list) {
  for (const char* e : list)
    if (equalsFolded(extension, e)) return true;
  return false;
}

bool isExecutableName(const char* dot) {
  return dot && isOneOf(dot, {".exe", ".dll", ".obj", ".ocx", ".drv"});
}
bool isUnfilteredName(const char* dot) { return dot && isOneOf(dot, {".dbf", ".mdb"}); }

}  // namespace

bool typeFollowsFromName(const char* name) {
  // The last dot of the whole path counts: "a.dbf.exe" gives ".exe", while "x.exe/readme" gives
  // ".exe/readme", which matches nothing.
  const char* dot = std::strrchr(name, '.');
  return isExecutableName(dot) || isUnfilteredName(dot);
}

FilterType classifyFile(const char* name, ByteSource* file, int64_t size, ZelCodec& zel,
                        TextAnalysis analyze) {
  const char* dot = std::strrchr(name, '.');
  // The extension is tested before the null check, so an executable name yields X86 even when no
  // source could be opened.
  if (isExecutableName(dot)) return FilterType::X86;
  if (isUnfilteredName(dot) || !file) return FilterType::None;
  int32_t optionWord = analyze(zel, *file, size);
  // The sign must be tested before the flag, since a negative word could have the text-only bit
  // set.
  if (optionWord <= 0) return FilterType::None;
  return (optionWord & kOptionTextOnly) ? FilterType::Text : FilterType::BinaryText;
}

FilterType classifyFile(const char* name, ByteSource* file, int64_t size, ZelCodec& zel) {
  return classifyFile(name, file, size, zel, analyzeTextForClassification);
}

FilterType classifyFile(const char* name, std::FILE* file, ZelCodec& zel) {
  struct stat st;
  if (!file || fstat(fileno(file), &st) != 0) return classifyFile(name, nullptr, 0, zel);
  FileWindowSource source(fileno(file), 0, int64_t(st.st_size), name);
  return classifyFile(name, &source, int64_t(st.st_size), zel);
}

}  // namespace vokra
