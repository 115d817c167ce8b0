// Formatting of failure messages and of the free-form texts of a session.
#include "platform/Outcome.h"
#include "platform/StoredName.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vokra {

std::string formatTextV(const char* format, std::va_list args) {
  std::va_list copy;
  va_copy(copy, args);
  // Measuring uses up an argument list, so it runs on a copy and leaves `args` for the real
  // formatting.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string s(n > 0 ? size_t(n) : 0, '\0');
  // The extra byte is the terminator, which lands on the string's own closing NUL: for "42", n is
  // 2 and the size passed is 3. A formatting error (negative n) gives an empty string.
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, format, args);
  return s;
}

std::string formatText(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string s = formatTextV(format, args);
  va_end(args);
  return s;
}

void fail(Status status, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string message = formatTextV(format, args);
  va_end(args);
  throw Failure{status, std::move(message)};
}

void fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string message = formatTextV(format, args);
  va_end(args);
  // The finished message goes through "%s", so a percent sign in it is not read as a format again.
  fail(Status::Error, "%s", message.c_str());
}

std::string systemErrorText(const std::string& name, int error) {
  return shownName(name) + ": " + std::strerror(error) + "\n";
}

void failWithSystemError(const std::string& name, int error) {
  fail(systemErrorStatus(error), "%s", systemErrorText(name, error).c_str());
}

// An existing file gets its own status, so callers can tell it from other system errors.
Status systemErrorStatus(int error) { return error == EEXIST ? Status::Exists : Status::Io; }

void Reporter::textf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string s = formatTextV(format, args);
  va_end(args);
  text(s);
}

}  // namespace vokra
