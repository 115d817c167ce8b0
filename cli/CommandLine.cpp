// Command line, run modes, and the writing of a new archive's header.
#include "cli/CommandLine.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/ArchiveHeader.h"
#include "archive/EntryLoop.h"
#include "platform/FileAccess.h"
#include "archive/FileOrder.h"
#include "archive/LineReader.h"
#include "coder/Filter.h"
#include "primitives/CodingState.h"
#include "transforms/text/TextClassification.h"

namespace vokra {

namespace {

void printUsage() {
  std::printf(
      "vokra archiver\n"
      "Context-mixing file compressor; free software without any warranty.\n"
      "\n"
      "To compress: vokra [-option] archive files...  (archive will be created)\n"
      "Or (Windows): dir/b | vokra archive  (file names read from input)\n"
      "To decompress/compare: vokra archive [files...] (defaults to stored names)\n"
      "To view contents: more < archive\n"
      "\n"
      "Options are -0 (default, fast, 18MB) to -9 (slow, 4GB memory, best compression)\n"
      "You can't add/extract single files.  Max total file size is 2GB\n");
}

struct NewArchive {
  const char* name;
  std::FILE* file;
  int32_t sizeTotal = 0;
};

void writeOrFail(NewArchive& archive, bool written) {
  if (!written) failWithSystemError(archive.name, errno);
}

[[noreturn]] void sizeLimitReached(NewArchive& archive) {
  reportError("File sizes must total less than 2 gigabytes\n");
  // The header is left without terminator, so a later run finds it incomplete.
  writeOrFail(archive, writeSizeLimitLine(archive.file));
  if (std::fclose(archive.file) != 0) failWithSystemError(archive.name, errno);
  std::exit(1);
}

// The measuring step: a name that the header can hold and that opens as a
// regular file gets its entry line; every other name is reported and left out.
void measure(NewArchive& archive, const std::string& name) {
  if (nameHasUnstorableByte(name)) {
    reportError("%s: name contains a line feed, carriage return or byte 26 that the archive "
                "header cannot hold; left out\n",
                name.c_str());
    return;
  }
  int error;
  bool notRegular;
  std::FILE* f = openRegularFile(name.c_str(), error, notRegular);
  if (!f) {
    if (notRegular)
      reportError("%s: not a regular file; left out\n", name.c_str());
    else
      reportSystemError(name.c_str(), error);
    return;
  }
  int64_t size = -1;
  if (fseeko(f, 0, SEEK_END) == 0) size = int64_t(ftello(f));
  int seekError = errno;
  std::fclose(f);
  if (size < 0) {
    reportSystemError(name.c_str(), seekError);
    return;
  }
  // A size of 2 GiB or more, or a total that reaches it, is an error.
  if (size > INT32_MAX) sizeLimitReached(archive);
  if (!entryLineFits(int32_t(size), name)) {
    reportError("%.60s...: name too long for the archive header; left out\n", name.c_str());
    return;
  }
  if (int64_t(archive.sizeTotal) + size > INT32_MAX) sizeLimitReached(archive);
  archive.sizeTotal += int32_t(size);
  writeOrFail(archive, writeEntryLine(archive.file, int32_t(size), name));
}

// Command-line names are classified first and stored grouped by filter type.
std::vector<std::string> sortedNames(int count, char** names) {
  std::vector<KeyedName> list;
  for (int i = 0; i < count; ++i) {
    struct stat st;
    if (stat(names[i], &st) == 0 && !S_ISREG(st.st_mode)) {
      // Left out at the measuring step; classification would open it and could
      // block on a FIFO.  It sorts as an unfiltered file.
      codingState.filterType = 0;
    } else {
      makeFilter(names[i], nullptr);
    }
    int32_t key = fileOrderKey(codingState.filterType, currentTextOptionWord());
    insertInFileOrder(list, {names[i], key});
  }
  std::vector<std::string> sorted;
  for (KeyedName& k : list) sorted.push_back(std::move(k.name));
  return sorted;
}

void readNamesFromInput(NewArchive& archive) {
  std::printf("Enter names of files to compress, followed by blank line\n");
  std::fflush(stdout);
  for (;;) {
    NameLine line = readNameLine(stdin);
    if (line.tooLong) {
      reportError("%.60s...: name longer than %d characters; left out\n", line.text,
                  int(kMaxLineLength));
    } else {
      if (!line.text || !*line.text) break;
      measure(archive, line.text);
    }
    if (line.last) break;
  }
}

[[noreturn]] void createArchive(const char* archiveName, char option, int nameCount,
                                char** names) {
  NewArchive archive{archiveName, createNewFile(archiveName)};
  if (!archive.file) failWithSystemError(archiveName, errno);
  writeOrFail(archive, writeFirstLine(archive.file, option));
  if (nameCount > 0) {
    for (const std::string& name : sortedNames(nameCount, names)) measure(archive, name);
  } else {
    readNamesFromInput(archive);
  }
  writeOrFail(archive, writeTerminator(archive.file));
  if (std::fclose(archive.file) != 0) failWithSystemError(archiveName, errno);

  std::FILE* reopened = std::fopen(archiveName, "r+b");
  if (!reopened) failWithSystemError(archiveName, errno);
  walkArchive(archiveName, reopened, RunMode::Create, false);
}

}  // namespace

void runArchiver(int argc, char** argv) {
  if (argc < 2) {
    printUsage();
    std::exit(0);
  }
  int next = 1;
  char option = '0';
  if (argv[1][0] == '-') {
    option = argv[1][1];
    ++next;
  }
  if (static_cast<signed char>(option) < 32) option = ' ';  // control bytes, 128..255
  if (option < '0' || option > '9') fail("Bad option -%c (use -0 to -9)\n", option);
  if (next >= argc) {
    // An option and nothing after it: there is no archive to work on.
    printUsage();
    std::exit(1);
  }
  const char* archiveName = argv[next++];

  int error;
  bool notRegular;
  if (std::FILE* existing = openRegularFile(archiveName, error, notRegular))
    walkArchive(archiveName, existing, RunMode::ExtractCompare, next < argc);
  if (notRegular) fail("%s: not a regular file\n", archiveName);
  createArchive(archiveName, option, argc - next, argv + next);
}

}  // namespace vokra
