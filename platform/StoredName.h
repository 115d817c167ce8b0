// Names read from an archive are data: the one check every stored name passes
// before it is used as a path, and the form in which a name is shown on the
// console, so that no name can forge a line.
#pragma once

#include <string>
#include <string_view>

namespace vokra {

enum class NameVerdict {
  Safe,     // usable as a relative path beneath the extraction directory
  Unsafe,   // a "..", an empty component or a leading '/': writers of the
            // format may have stored it; the entry or item is skipped
  Invalid,  // a NUL byte, or longer than the system's path or name limits: no
            // writer stores it, so an archive holding it is damaged
};

struct NameCheck {
  NameVerdict verdict = NameVerdict::Safe;
  std::string problem;  // for a name that is not safe: "has a \"..\" component", ...
};

// What a stored name is used as: a path to create (an entry or item name), or a
// symbolic link's target, which is stored as it is (it may be absolute or
// climb) but must not hold a NUL byte or exceed the path limit.
enum class NameUse { Path, LinkTarget };

// The check: a path has no NUL byte, no empty component, no ".." component, no
// leading '/', at most PATH_MAX bytes and components of at most NAME_MAX bytes.
NameCheck checkStoredName(std::string_view name, NameUse use = NameUse::Path);

// The name as the console shows it: bytes below 32, 127 and the backslash are
// written as C escapes (\n, \r, \t, \\, else \ooo in octal), as `ls -b` does;
// every other byte is kept.
std::string shownName(std::string_view name);

}  // namespace vokra
