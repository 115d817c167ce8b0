// The check of stored names and their console form.
#include "platform/StoredName.h"

#include <climits>
#include <cstdio>

namespace vokra {

// Judges a stored name in one pass over its components, and turns a name into printable text.
// Invalid findings return at once, while unsafe ones are only noted until the scan ends, so "../"
// followed by an overlong component is Invalid, not Unsafe. A link target leaves after the NUL and
// length checks.
NameCheck checkStoredName(std::string_view name, NameUse use) {
  NameCheck check;
  auto invalid = [&check](const char* problem) {
    check.verdict = NameVerdict::Invalid;
    check.problem = problem;
    return check;
  };
  if (name.find('\0') != std::string_view::npos) return invalid("holds a NUL byte");
  // PATH_MAX counts the terminating zero.
  if (name.size() >= PATH_MAX) return invalid("is longer than the system's path limit");
  if (use == NameUse::LinkTarget) return check;
  bool climbs = false, empty = false;
  size_t pos = 0;
  for (;;) {
    size_t end = name.find('/', pos);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(pos, end - pos);
    if (component.size() > NAME_MAX) return invalid("has a component longer than the system's name limit");
    if (component == "..") climbs = true;
    if (component.empty()) empty = true;
    // The test comes after the component is examined, so "a/" still yields its empty last
    // component and is Unsafe.
    if (end == name.size()) break;
    pos = end + 1;
  }
  if (climbs || empty || name.empty()) {
    check.verdict = NameVerdict::Unsafe;
    // One problem is told, a ".." first: "/../a" reports the component, not the leading slash.
    check.problem = climbs                     ? "has a \"..\" component"
                    : !name.empty() && name[0] == '/' ? "starts with '/'"
                                               : "has an empty component";
  }
  return check;
}

std::string shownName(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (char ch : name) {
    // Unsigned, so that bytes from 128 up do not compare as below 32.
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n':
        shown += "\\n";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\\':
        shown += "\\\\";
        break;
      default:
        if (c < 32 || c == 127) {
          char octal[8];
          // Three digits are always written, so byte 27 followed by "1" shows as \0331 without
          // ambiguity.
          std::snprintf(octal, sizeof octal, "\\%03o", c);
          shown += octal;
        } else {
          shown += ch;
        }
    }
  }
  return shown;
}

}  // namespace vokra
