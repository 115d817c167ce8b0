// End-to-end test helpers: run the real vokra program in a private temporary
// directory, with chosen standard input, and collect its exit status and both
// output streams.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vokra::test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // A new empty subdirectory; returns its path.
  std::string subdirectory(const std::string& name) const;

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;              // exit status, or 128 + signal number
  std::string out;              // standard output without the exit report
  std::string err;              // standard error
  bool exitReportLast = false;  // stdout ended with "Time ... sec, memory ... bytes\n\n"
  int64_t reportedMemory = -1;  // the memory figure of the exit report
};

struct RunSetup {
  std::string directory;               // working directory of the program
  const std::string* input = nullptr;  // standard input (empty input when null)
  int64_t fileSizeLimit = -1;          // RLIMIT_FSIZE in bytes when >= 0 (SIGXFSZ ignored)
  int64_t addressSpaceLimit = -1;      // RLIMIT_AS in bytes when >= 0
  int64_t openFileLimit = -1;          // RLIMIT_NOFILE (soft and hard) when >= 0
};

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunSetup& setup);

// A program started with a pipe on its standard input, for tests that act while
// it runs.
struct RunningProgram {
  pid_t pid = -1;
  int input = -1;  // write end of the standard-input pipe
  std::string outPath, errPath;
};
RunningProgram startProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& directory);
void writeInput(RunningProgram& p, const std::string& text);
RunResult finishProgram(RunningProgram& p);  // closes the input, waits, collects

// The size of the largest output the running program is writing directly in
// dir and has not named yet (an unnamed file, or one under a temporary name);
// 0 when there is none.
uintmax_t largestPendingOutput(pid_t pid, const std::string& dir);

void writeFile(const std::string& path, const std::string& bytes);
std::string readWholeFile(const std::string& path);  // empty when unreadable
bool fileExists(const std::string& path);            // lstat: links count too

// Runs the program with `shellArgs` (shell words, redirections too) in dir
// under a pseudo-terminal (script), so that its standard error and output are
// a terminal; `out` holds what the terminal got.
RunResult runOnTerminal(const std::string& program, const std::string& shellArgs,
                        const std::string& dir);

#ifdef VOKRA_BINARY
inline RunResult runVokra(const std::vector<std::string>& args, const std::string& directory,
                          const std::string* input = nullptr, int64_t fileSizeLimit = -1) {
  return runProgram(VOKRA_BINARY, args, RunSetup{directory, input, fileSizeLimit});
}
inline RunResult runVokra(const std::vector<std::string>& args, const RunSetup& setup) {
  return runProgram(VOKRA_BINARY, args, setup);
}
inline RunResult runVokraOnTerminal(const std::string& shellArgs, const std::string& directory) {
  return runOnTerminal(VOKRA_BINARY, shellArgs, directory);
}
inline RunningProgram startVokra(const std::vector<std::string>& args,
                                 const std::string& directory) {
  return startProgram(VOKRA_BINARY, args, directory);
}
#endif

}  // namespace vokra::test
