// The options of the command line, read with getopt_long in any order before
// the archive name (after it every argument is a name; "--" ends them too),
// checked for contradictions, and the usage text that lists them.  The classic
// level option is read as it always was: an argument "-" and a digit is that
// level, whatever follows the digit ("-12" is level 1).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vokra {

struct ProgramOptions {
  char level = 0;                 // '0'..'9' when a level was given
  bool levelAfterReading = false;  // a level came after -d or -t
  bool testOnly = false;          // -t
  bool list = false;              // -l
  bool toStandardOutput = false;  // -c
  bool extract = false;           // -d: the archive is read, never created
  bool quiet = false;             // -q (-v undoes it)
  bool verbose = false;           // -v given (filter mode is quiet without it)
  bool sameOwner = false;         // --same-owner
  bool noSameOwner = false;       // --no-same-owner
  bool tryTransforms = false;     // --try-transforms
  bool help = false;
  bool version = false;
  int64_t memoryLimit = 0;  // --memory, else physical memory
  bool memoryGiven = false;
  int threads = -1;  // -j: 0 for every processor; -1 without it
  uint64_t segmentSize = 0;
  std::string directory;              // -C: empty for the current one
  std::vector<std::string> excludes;  // --exclude patterns, in order
  const char* archive = nullptr;      // the first argument after the options
  std::vector<std::string> names;     // the arguments after the archive
  bool anyArgument = false;           // the command line was not empty
  std::string error;                  // one line when the command line is refused
};

// Reads the command line; a refused one has `error` set.
ProgramOptions readOptions(int argc, char** argv);

// Filter mode: no archive name (and neither --help nor --version): standard
// input is compressed to standard output, or with -d (or -t) decompressed.
bool isFilterMode(const ProgramOptions& o);

// The usage text of --help, one option a line with its long form.
void printUsage(std::FILE* stream);

}  // namespace vokra
