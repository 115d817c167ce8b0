// Cleaning the names of a new archive.
#include "archive/StoredNames.h"

#include <vector>

namespace vokra {

// Takes the name apart at each '/' and joins the kept parts again: "../a//./b" becomes "a/b" with
// removed "../", while "a/../b" keeps its ".." and sets unsafe, because a part was kept before it.
std::string cleanName(const std::string& given, bool& unsafe, std::string& removed) {
  unsafe = false;
  removed.clear();
  bool leading = true, slash = !given.empty() && given[0] == '/', dotDot = false;
  std::string name;
  // The bound includes the size itself, so an empty name still passes once; the last part moves
  // pos to size + 1, which ends the loop.
  for (size_t pos = 0; pos <= given.size();) {
    size_t end = given.find('/', pos);
    if (end == std::string::npos) end = given.size();
    const std::string part = given.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (leading) {
        dotDot = true;
        continue;
      }
      unsafe = true;
    }
    leading = false;
    if (!name.empty()) name += '/';
    name += part;
  }
  // Only one kind is told: "/../a" gives "../", not "/".
  removed = dotDot ? "../" : slash ? "/" : "";
  return name;
}

std::string StoredNames::of(const std::string& given) {
  bool unsafe;
  std::string removed;
  std::string name = cleanName(given, unsafe, removed);
  if (unsafe) {
    reporter_.notice(Notice(NoticeCode::DotDotLeftOut, given));
    ++leftOut_;
    return "";
  }
  // A name cleaned to nothing, such as "/", sets no flag and so causes no notice.
  if (!name.empty()) {
    slashRemoved_ = slashRemoved_ || removed == "/";
    dotDotRemoved_ = dotDotRemoved_ || removed == "../";
  }
  return name;
}

void StoredNames::tellRemoved() {
  if (slashRemoved_ || dotDotRemoved_)
    reporter_.notice(Notice(NoticeCode::LeadingPartsRemoved, {}, {},
                            slashRemoved_ && dotDotRemoved_ ? "'/' and '../'"
                            : slashRemoved_                 ? "'/'"
                                                            : "'../'"));
}

}  // namespace vokra
