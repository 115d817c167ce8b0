// Reading the command line's options and the usage text.
#include "cli/Options.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "platform/Outcome.h"
#include "platform/Platform.h"
#include "vokra/vokra_run.h"

namespace vokra {

namespace {

// The long options without a short form.
enum LongOnly { kVersion = 256, kMemory, kSegmentSize, kExclude, kLevel, kSameOwner, kNoSameOwner,
                kTryTransforms };

// An option with a short form returns that letter, so "-d" and "--extract" reach the same case in
// readOptions. The others return a LongOnly value from 256 up, which no character can equal. The
// row of nulls ends the table for getopt_long.
const struct option kLongOptions[] = {
    {"extract", no_argument, nullptr, 'd'},
    {"test", no_argument, nullptr, 't'},
    {"list", no_argument, nullptr, 'l'},
    {"stdout", no_argument, nullptr, 'c'},
    {"directory", required_argument, nullptr, 'C'},
    {"exclude", required_argument, nullptr, kExclude},
    {"jobs", optional_argument, nullptr, 'j'},
    {"segment-size", required_argument, nullptr, kSegmentSize},
    {"memory", required_argument, nullptr, kMemory},
    {"level", required_argument, nullptr, kLevel},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"same-owner", no_argument, nullptr, kSameOwner},
    {"no-same-owner", no_argument, nullptr, kNoSameOwner},
    {"try-transforms", no_argument, nullptr, kTryTransforms},
    {nullptr, 0, nullptr, 0},
};
// '+': the options end at the first argument that is none (the archive name);
// ':': a missing value is told apart from an unknown option.
constexpr const char* kShortOptions = "+:dtlcC:j::qvh";

// "--memory=SIZE" and "--segment-size=SIZE": bytes, or with a K, M or G suffix.
bool parseSize(const char* text, int64_t& bytes) {
  char* end = nullptr;
  // strtoull reports an overflow only through errno and does not clear it on success, so a stale
  // value would look like an error.
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  // end == text means there was no number at all. The minus sign is refused here because strtoull
  // accepts it and wraps the value round to a large positive one.
  if (errno != 0 || end == text || *text == '-') return false;
  int shift = 0;
  if (*end == 'K' || *end == 'k')
    shift = 10, ++end;
  else if (*end == 'M' || *end == 'm')
    shift = 20, ++end;
  else if (*end == 'G' || *end == 'g')
    shift = 30, ++end;
  // What follows the number and its one suffix letter is refused, so "9MB" fails. The limit is
  // shifted down rather than v up, so the test itself cannot overflow: with G the largest number
  // accepted is 8589934591.
  if (*end != 0 || v > (uint64_t(INT64_MAX) >> shift)) return false;
  // "9M" gives 9 << 20 = 9437184. The caller's value is written only on success.
  bytes = int64_t(v << shift);
  return true;
}

// An empty string is no number; otherwise the leading run of digits must cover the whole string.
bool isDigits(const char* s) { return *s && std::strspn(s, "0123456789") == std::strlen(s); }

void readThreads(const char* value, ProgramOptions& o) {
  // A plain -j leaves this 0, which stands for every processor. An explicit "0" is refused below,
  // so the value is reached only by leaving the count out.
  o.threads = 0;
  if (!value) return;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(value, &end, 10);
  if (errno != 0 || end == value || *end != 0 || n < 1 || n > 1024)
    o.error = formatText("Bad thread count '%s' (1 to 1024)\n", value);
  else
    o.threads = int(n);
}

// The option that getopt_long could not use, as the user wrote it.
std::string refusedOption(int optopt, const char* argument) {
  // getopt_long sets optopt to 0 for an unknown long option. For a known one given a value it does
  // not take, such as "--list=x", optopt is that option's own code, so the leading "--" is tested
  // as well and the argument is shown whole.
  if (optopt == 0 || (argument && argument[0] == '-' && argument[1] == '-'))
    return formatText("Bad option %s (see vokra --help)\n", argument ? argument : "");
  // Control bytes and bytes beyond ASCII are shown as a space.
  const char c = optopt > 32 && optopt < 127 ? char(optopt) : ' ';
  return formatText("Bad option -%c (use -0 to -9)\n", c);
}

// One line for options that contradict each other.
std::string contradiction(const ProgramOptions& o) {
  // The first contradiction found is the one reported. Filter mode has its own rules and returns
  // before the archive rules below.
  if (isFilterMode(o)) {
    if (o.list || o.toStandardOutput)
      return formatText("-%c reads an archive; it goes with an archive name (a filter stream "
                        "is read with vokra -d)\n",
                        o.list ? 'l' : 'c');
    // A level before -d is the compressing command's (tar -I 'vokra -5' adds
    // -d to decompress); one after it is a mistake.
    if (o.levelAfterReading)
      return formatText("-%c decompresses standard input; it goes with no level (-%c)\n",
                        o.testOnly ? 't' : 'd', o.level);
    // Both given at once is refused only here in filter mode; with an archive, -d beside -t
    // passes.
    if (o.testOnly && o.extract) return "-t tests and -d decompresses; one of them at a time\n";
    return "";
  }
  // -d is not in this list: -c already extracts, so the two agree.
  if (o.toStandardOutput && (o.level || o.list || o.testOnly))
    return "-c extracts to standard output; it goes with no level, -l or -t\n";
  if (o.list && o.testOnly) return "-l lists and -t tests; one of them at a time\n";
  // With an archive the order does not matter: a level before -d is refused as well as one after
  // it, unlike in filter mode.
  if (o.level && (o.list || o.testOnly || o.extract))
    return formatText("-%c reads an existing archive; it goes with no level (-%c)\n",
                      o.list       ? 'l'
                      : o.testOnly ? 't'
                                   : 'd',
                      o.level);
  // threads is -1 only when no -j was given. A filter has returned above, so it may set a segment
  // size without -j.
  if (o.segmentSize && o.threads < 0) return "--segment-size goes with -j (a parallel archive)\n";
  // A plain -j has threads 0 and counts as parallel too, hence >= 0.
  if (o.tryTransforms && o.threads >= 0)
    return "--try-transforms goes with a single-stream archive (not -j)\n";
  return "";
}

}  // namespace

// Options are applied in the order given until one is refused, the archive name is met or the
// arguments end. getopt_long keeps its position in globals, so two calls must not run at the same
// time.
ProgramOptions readOptions(int argc, char** argv) {
  ProgramOptions o;
  // This is the default; --memory overwrites it.
  o.memoryLimit = physicalMemory();
  o.anyArgument = argc > 1;
  // Keeps getopt_long from printing its own messages, since a refusal is returned in o.error.
  // Setting optind to 1 starts the scan at the first argument after the program's name.
  opterr = 0;
  optind = 1;
  // True while optind stands at an argument not yet begun, false inside a group of short options
  // such as "-qv".
  bool atArgumentStart = true;
  int levelArgument = -1;  // the argument the level digit came from
  while (o.error.empty()) {
    // The classic level option, "-" and a digit, is taken whole as it always was.
    if (atArgumentStart && optind < argc && argv[optind][0] == '-' &&
        std::isdigit(static_cast<unsigned char>(argv[optind][1]))) {
      // Only the first digit counts, and a later level option replaces an earlier one.
      o.level = argv[optind][1];
      // Records the order: "-d -5" sets it, "-5 -d" does not. Once set it stays set.
      o.levelAfterReading = o.levelAfterReading || o.extract || o.testOnly;
      // Steps over the whole argument, so getopt_long never sees it and "-5q" does not turn on -q.
      ++optind;
      continue;
    }
    // The index of the argument being read, kept for the messages and for telling the digits of
    // one argument from those of the next.
    const int before = optind;
    const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    // getopt_long moves optind only when an argument is used up. After the q of "-q5" it has not
    // moved, so the 5 is not taken for a new argument and goes through getopt_long to the default
    // case.
    atArgumentStart = optind != before;
    if (c == -1) break;
    switch (c) {
      case 'd':
        o.extract = true;
        break;
      case 't':
        o.testOnly = true;
        break;
      case 'l':
        o.list = true;
        break;
      case 'c':
        o.toStandardOutput = true;
        break;
      case 'q':
        o.quiet = true;
        break;
      case 'v':
        // -v clears quiet, while -q leaves verbose as it is, so the later of the two decides
        // quiet.
        o.quiet = false;
        o.verbose = true;
        break;
      case 'h':
        o.help = true;
        break;
      case kVersion:
        o.version = true;
        break;
      case kSameOwner:
        o.sameOwner = true;
        break;
      case kNoSameOwner:
        o.noSameOwner = true;
        break;
      case kTryTransforms:
        o.tryTransforms = true;
        break;
      case 'C':
        // An empty directory in the options stands for the current one, so an empty value must be
        // refused here to be noticed.
        if (!*optarg) o.error = "-C needs a directory\n";
        o.directory = optarg;
        break;
      case kExclude:
        o.excludes.push_back(optarg);
        break;
      case kLevel:
        // Exactly one digit is accepted: "--level=12" is an error, although "-12" is level 1.
        if (std::strlen(optarg) == 1 && std::isdigit(static_cast<unsigned char>(*optarg))) {
          o.level = *optarg;
          o.levelAfterReading = o.levelAfterReading || o.extract || o.testOnly;
        } else
          o.error = formatText("Bad level '%s' (0 to 9)\n", optarg);
        break;
      case 'j': {
        // getopt_long gives an optional value only when it is attached ("-j4", "--jobs=4") and
        // null otherwise. A separate next argument is taken only if it is all digits, so in "-j
        // data" the word remains the archive name. Moving optind past the count keeps it from
        // being read as that name.
        const char* value = optarg;
        // "-j N": a count in the next argument.
        if (!value && atArgumentStart && optind < argc && isDigits(argv[optind]))
          value = argv[optind++];
        readThreads(value, o);
        break;
      }
      case kMemory:
        // parseSize accepts 0, so it is refused separately.
        if (!parseSize(optarg, o.memoryLimit) || o.memoryLimit <= 0)
          o.error =
              formatText("Bad memory limit '%s' (bytes, or a number with K, M or G)\n", optarg);
        o.memoryGiven = true;
        break;
      case kSegmentSize: {
        int64_t size = 0;
        // A successful parseSize never gives a negative size, so the casts to unsigned keep the
        // value. Both limits are themselves allowed.
        if (!parseSize(optarg, size) || uint64_t(size) < VOKRA_SEGMENT_SIZE_MIN ||
            uint64_t(size) > VOKRA_SEGMENT_SIZE_MAX)
          o.error = formatText("Bad segment size '%s' (4K to 1G)\n", optarg);
        o.segmentSize = uint64_t(size);
        break;
      }
      // Returned in place of '?' because of the ':' in kShortOptions. A long option is shown as it
      // was written; a short one is rebuilt from optopt, since it may stand inside a group.
      case ':':
        o.error = formatText("Option %s needs a value (see vokra --help)\n",
                             std::strncmp(argv[before], "--", 2) == 0
                                 ? argv[before]
                                 : formatText("-%c", char(optopt)).c_str());
        break;
      default:
        // A digit inside a group of short options ("-q5") is a level too; a
        // second digit of one argument is ignored, as in "-12".
        if (std::isdigit(optopt) && optopt < 128) {
          // In "-q12" the 1 sets the level and notes the argument's index, so the 2 finds the same
          // index and is passed over. In "-q1 -q2" the index differs and the level becomes 2.
          if (levelArgument != before) o.level = char(optopt);
          o.levelAfterReading = o.levelAfterReading || o.extract || o.testOnly;
          levelArgument = before;
          break;
        }
        o.error = refusedOption(optopt, argv[before]);
        break;
    }
  }
  // A refused command line returns without archive or names.
  if (!o.error.empty()) return o;
  if (optind < argc) {
    // The archive points into argv, which must outlive the options; the names are copied.
    o.archive = argv[optind];
    o.names.assign(argv + optind + 1, argv + argc);
  }
  // Checked last, because the rules depend on the whole set of options and on whether an archive
  // was named.
  o.error = contradiction(o);
  return o;
}

// Tests the pointer, so an empty archive argument still counts as a name.
bool isFilterMode(const ProgramOptions& o) { return !o.archive && !o.help && !o.version; }

void printUsage(std::FILE* stream) {
  std::fprintf(stream,
               "vokra archiver\n"
               "Context-mixing file compressor; free software without any warranty.\n"
               "\n"
               "Usage: vokra [OPTION]... [-0..-9] < DATA > STREAM  compress standard input\n"
               "  or:  vokra -d [OPTION]... < STREAM > DATA    decompress standard input\n"
               "  or:  vokra [OPTION]... [-0..-9] ARCHIVE FILE...  create ARCHIVE (directories\n"
               "                                          with everything beneath them)\n"
               "  or:  vokra [OPTION]... [-0..-9] ARCHIVE < NAMES  create it from names on\n"
               "                                          standard input, one a line\n"
               "  or:  vokra [OPTION]... ARCHIVE [NAME]...  extract or compare (NAMEs select)\n"
               "Without ARCHIVE vokra is a filter (tar -I vokra): it compresses standard\n"
               "input to standard output as a filter stream, which -d decompresses and\n"
               "-t tests; -t, -l and -c read a filter stream file too.\n"
               "Options go before ARCHIVE, in any order; after it every argument is a name,\n"
               "and \"--\" ends the options too.  ARCHIVE \"-\" is standard output when\n"
               "creating (with a level) and standard input when reading.  An existing\n"
               "archive is extracted or compared, never added to or replaced.\n"
               "\n"
               "  -0 ... -9               memory level of a new archive (-0 the default)\n"
               "      --level=N           the same as -N\n"
               "  -d, --extract           read ARCHIVE (extract or compare), never create it;\n"
               "                          without ARCHIVE: decompress standard input\n"
               "  -t, --test              decode and verify everything, write nothing\n"
               "  -l, --list              list the entries without decoding\n"
               "  -c, --stdout            write the selected entries to standard output\n"
               "  -C, --directory=DIR     take names from DIR and extract into it, as if\n"
               "                          started there (ARCHIVE is found from here)\n"
               "      --exclude=PATTERN   leave out names that match the fnmatch PATTERN,\n"
               "                          or whose directories do (may be repeated)\n"
               "  -j, --jobs[=N]          write a parallel archive on N threads (-j N too;\n"
               "                          every processor without N), without the 2 GiB\n"
               "                          limit; before an existing archive, and as a\n"
               "                          filter: its threads (one without -j)\n"
               "      --segment-size=SIZE with -j or as a filter: segment size, 4K to 1G\n"
               "                          (default 9M)\n"
               "      --memory=SIZE       memory limit in bytes, or with K, M or G\n"
               "                          (default: physical memory)\n"
               "      --try-transforms    keep a text transform only where a trial codes it\n"
               "                          smaller than the plain text (not with -j)\n"
               "      --same-owner        restore and compare the stored owners (the\n"
               "                          default for root)\n"
               "      --no-same-owner     extract files as the user running vokra (the\n"
               "                          default for other users)\n"
               "  -q, --quiet             print only errors\n"
               "  -v, --verbose           print the per-file lines (the default)\n"
               "  -h, --help              print this text\n"
               "      --version           print the program's and the format's versions\n"
               "\n"
               "Memory of a level:");
  // The figures come from the library, shifted from bytes to units of 2^20. The line breaks before
  // level 5, giving two rows of five.
  for (int level = 0; level <= 9; ++level)
    std::fprintf(stream, "%s -%d %" PRId64 "%s", level == 5 ? "\n " : "", level,
                 int64_t(vokra_memory_for_level(level) >> 20), level == 9 ? " MB\n" : " MB,");
  std::fprintf(stream,
               "A single-stream archive holds less than 2 GiB in all.\n"
               "\n"
               "Exit status: 0 done, and verified where the archive has checksums;\n"
               "1 an error; 2 done, but an entry was skipped, left out or found\n"
               "different.\n");
}

}  // namespace vokra
