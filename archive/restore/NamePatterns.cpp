// Matching names against the patterns that leave them out.
#include "archive/restore/NamePatterns.h"

#include <fnmatch.h>

namespace vokra {

bool matchesAnyPattern(const std::string& name, const std::vector<std::string>& patterns) {
  if (patterns.empty()) return false;
  // Every part of the name that starts and ends at a component boundary and
  // ends at one of its directories or at its end.
  for (size_t end = 0; end <= name.size(); ++end) {
    if (end < name.size() && name[end] != '/') continue;
    for (size_t start = 0; start < end; ++start) {
      if (start > 0 && name[start - 1] != '/') continue;
      const std::string part = name.substr(start, end - start);
      for (const std::string& pattern : patterns)
        if (fnmatch(pattern.c_str(), part.c_str(), 0) == 0) return true;
    }
  }
  return false;
}

}  // namespace vokra
