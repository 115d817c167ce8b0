// The names a new archive stores are relative and clean: a leading '/', and
// leading "./" and "../" components, are removed (as tar does, with one notice
// in the run that names what was removed), empty and "." components are
// dropped, and a name that still has a ".." component after that is left out
// with a line.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Outcome.h"

namespace vokra {

// The clean form of a name: empty when nothing is left of it (the directory
// names are taken from, or the root); `unsafe` when it still has a ".."
// component; `removed` the kind of leading part removed: "/", "../" or
// nothing (a removed "./" changes nothing of where the name leads).
std::string cleanName(const std::string& given, bool& unsafe, std::string& removed);

class StoredNames {
 public:
  explicit StoredNames(Reporter& reporter) : reporter_(reporter) {}
  // The stored name of a name given for the archive, or found beneath a
  // directory given; empty when it is not stored (a ".." name is reported and
  // counted).
  std::string of(const std::string& given);
  int32_t leftOut() const { return leftOut_; }
  // Once every name was given: the one notice of what was removed, if any.
  void tellRemoved();

 private:
  Reporter& reporter_;
  bool slashRemoved_ = false, dotDotRemoved_ = false;
  int32_t leftOut_ = 0;
};

}  // namespace vokra
