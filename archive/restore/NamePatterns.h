// The patterns that leave names out (--exclude): fnmatch patterns, matched
// against a stored name, each of its directories, and each of those from any
// of its components on, as tar does by default; so "*.o" leaves out every
// file ending in ".o", "build" every file and directory named build and what
// is beneath it, and "src/tmp" the directory tmp in src wherever src lies.
#pragma once

#include <string>
#include <vector>

namespace vokra {

// Whether one of the patterns leaves the name out (a relative name with '/').
bool matchesAnyPattern(const std::string& name, const std::vector<std::string>& patterns);

}  // namespace vokra
