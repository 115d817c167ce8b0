// Running the vokra program for end-to-end tests (POSIX).
#include "tests/helpers/CliRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>

namespace vokra::test {

namespace {

// A TMPDIR that is set but empty counts as unset, so paths never start at the root by accident.
std::string tempRoot() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// mkstemp writes the unique suffix into its argument, hence the writable, zero-terminated copy.
// The file is left in place, closed and empty, because execChild opens it without O_CREAT.
std::string makeTempFile(const char* tag) {
  std::string pattern = tempRoot() + "/vokra-" + tag + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  int fd = mkstemp(buf.data());
  if (fd >= 0) close(fd);
  return buf.data();
}

// Runs in the forked child and never returns. Failures leave through _exit, which skips the exit
// handlers and stdio buffers copied from the parent: 126 when the setup fails, 127 when execv
// does. A negative limit leaves the inherited one alone, while 0 is a real limit.
[[noreturn]] void execChild(const std::string& program, const std::vector<std::string>& args,
                            const std::string& directory, int inputFd, const std::string& outPath,
                            const std::string& errPath, int64_t fileSizeLimit,
                            int64_t addressSpaceLimit, int64_t openFileLimit) {
  // Opened before the chdir, so a relative TMPDIR still resolves; a relative program path is
  // resolved after it, by execv.
  int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
  int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
  if (out < 0 || err < 0 || dup2(inputFd, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
    _exit(126);
  if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
  if (fileSizeLimit >= 0) {
    // An ignored signal stays ignored across execv, so the setting reaches the tested program.
    signal(SIGXFSZ, SIG_IGN);  // writes past the limit then fail with EFBIG
    struct rlimit rl;
    rl.rlim_cur = rl.rlim_max = rlim_t(fileSizeLimit);
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
  }
  if (addressSpaceLimit >= 0) {
    struct rlimit rl;
    rl.rlim_cur = rl.rlim_max = rlim_t(addressSpaceLimit);
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(126);
  }
  if (openFileLimit >= 0) {
    struct rlimit rl;
    rl.rlim_cur = rl.rlim_max = rlim_t(openFileLimit);
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(126);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

RunResult collect(pid_t pid, const std::string& outPath, const std::string& errPath) {
  RunResult r;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A death by signal is reported as a shell does: signal 9 gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = readWholeFile(outPath);
  r.err = readWholeFile(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  // Matches only at the very end of the output: "Time 0.12 sec, memory 4096 bytes" and a blank
  // line sets reportedMemory to 4096 and is cut from r.out.
  static const std::regex report("Time [0-9]+\\.[0-9][0-9] sec, memory ([0-9]+) bytes\n\n$");
  std::smatch m;
  if (std::regex_search(r.out, m, report)) {
    r.exitReportLast = true;
    // The match holds iterators into r.out, so the number must be read before the erase.
    r.reportedMemory = std::stoll(m[1].str());
    r.out.erase(size_t(m.position(0)));
  }
  return r;
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = tempRoot() + "/vokra-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (mkdtemp(buf.data())) path_ = buf.data();
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string TempDir::subdirectory(const std::string& name) const {
  std::string p = path_ + "/" + name;
  mkdir(p.c_str(), 0777);
  return p;
}

// Input and output go through files rather than pipes, so the child cannot block on a full pipe
// while the parent merely waits.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunSetup& setup) {
  std::string inPath = makeTempFile("in");
  writeFile(inPath, setup.input ? *setup.input : std::string());
  std::string outPath = makeTempFile("out"), errPath = makeTempFile("err");
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(inPath.c_str(), O_RDONLY);
    execChild(program, args, setup.directory, in, outPath, errPath, setup.fileSizeLimit,
              setup.addressSpaceLimit, setup.openFileLimit);
  }
  RunResult r = collect(pid, outPath, errPath);
  unlink(inPath.c_str());
  return r;
}

RunningProgram startProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& directory) {
  RunningProgram p;
  p.outPath = makeTempFile("out");
  p.errPath = makeTempFile("err");
  int fds[2];
  if (pipe(fds) != 0) return p;
  std::fflush(nullptr);
  p.pid = fork();
  if (p.pid == 0) {
    // Without this the child would hold a write end of its own standard input and never see its
    // end.
    close(fds[1]);
    execChild(program, args, directory, fds[0], p.outPath, p.errPath, -1, -1, -1);
  }
  close(fds[0]);
  p.input = fds[1];
  return p;
}

// A pipe may take only part of the text, so writing resumes at the first unsent byte.
void writeInput(RunningProgram& p, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(p.input, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
}

// The pipe is closed before the wait: a program reading to the end of its input would otherwise
// never exit.
RunResult finishProgram(RunningProgram& p) {
  if (p.input >= 0) close(p.input);
  p.input = -1;
  return collect(p.pid, p.outPath, p.errPath);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string readWholeFile(const std::string& path) {
  std::string s;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool fileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace vokra::test

namespace vokra::test {

uintmax_t largestPendingOutput(pid_t pid, const std::string& dir) {
  std::error_code error;
  // The links in /proc hold resolved paths, so dir must be resolved too. The final slash keeps
  // /tmp/a from matching /tmp/ab.
  const std::string canonical = std::filesystem::canonical(dir, error).string() + "/";
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  uintmax_t largest = 0;
  for (const auto& e : std::filesystem::directory_iterator(fds, error)) {
    const std::string target = std::filesystem::read_symlink(e.path(), error).string();
    if (error || target.rfind(canonical, 0) != 0) continue;
    const std::string leaf = target.substr(canonical.size());
    // An unnamed file directly in dir appears as, say, "#123 (deleted)": 14 characters, whose last
    // 10 are the suffix compared here.
    const bool unnamed = leaf.find('/') == std::string::npos && leaf.size() > 10 &&
                         leaf.compare(leaf.size() - 10, 10, " (deleted)") == 0;
    if (!unnamed && leaf.find(".vokra-") == std::string::npos) continue;
    struct stat st;
    // stat through the /proc entry reaches the open file itself, even when no name leads to it.
    if (stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && uintmax_t(st.st_size) > largest)
      largest = uintmax_t(st.st_size);
  }
  return largest;
}

// script runs the command on a pseudo-terminal, so standard output and standard error arrive
// together in r.out. The shell interprets shellArgs, while dir and program must hold no quotes.
RunResult runOnTerminal(const std::string& program, const std::string& shellArgs,
                        const std::string& dir) {
  RunResult r;
  const std::string command = "cd '" + dir + "' && '" + program + "' " + shellArgs;
  if (FILE* p = popen(("script -qec \"" + command + "\" /dev/null").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return r;
}

}  // namespace vokra::test
