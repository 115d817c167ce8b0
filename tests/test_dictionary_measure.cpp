// Measurement of what a dictionary gains (not part of the regular run): for each
// text named in VOKRA_MEASURE_TEXTS (colon-separated), the level-5 coded size of
// the file as the archiver would code it without any dictionary and with the
// dictionaries of VOKRA_MEASURE_DICT.  Run with --gtest_also_run_disabled_tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/Platform.h"
#include "tests/helpers/StreamCoding.h"
#include "transforms/text/ZelCodec.h"
#include "transforms/text/TextClassification.h"
#include "transforms/text/ZelFilter.h"

using namespace vokra;
using vokra::test::Bytes;

namespace {

// The payload the archiver would code for the text with the given dictionary
// directory: the verified ZEL stream, or the text itself when the analysis does
// not take it as text or the trial fails.
Bytes payload(const Bytes& text, const std::string& dir, int& filterType) {
  zelCodec().directoryOverride = dir;
  zelCodec().corrupt = false;
  std::FILE* in = createTemporaryFile();
  std::fwrite(text.data(), 1, text.size(), in);
  std::rewind(in);
  filterType = 0;
  int32_t options = analyzeTextForClassification(in);
  Bytes out;
  if (options > 0) {
    std::unique_ptr<Filter> f = makeZelFilter();
    f->stream = createTemporaryFile();
    std::rewind(in);
    f->encode(in, int32_t(text.size()));
    Bytes stream;
    std::rewind(f->stream);
    for (int c; (c = std::getc(f->stream)) != EOF;) stream.push_back(uint8_t(c));
    std::rewind(f->stream);
    bool ok = true;
    for (size_t i = 0; i < text.size() && ok; ++i) ok = f->decode() == text[i];
    ok = ok && f->bytesConsumed == int32_t(stream.size());
    std::fclose(f->stream);
    if (ok) {
      filterType = (zelCodec().options & OPTION_TEXT_ONLY) ? 3 : 2;
      out = stream;
    }
  }
  std::fclose(in);
  if (filterType == 0) out = text;
  return out;
}

}  // namespace

TEST(DictionaryMeasure, DISABLED_Level5Sizes) {
  const char* texts = std::getenv("VOKRA_MEASURE_TEXTS");
  const char* dict = std::getenv("VOKRA_MEASURE_DICT");
  if (!texts || !dict) GTEST_SKIP() << "VOKRA_MEASURE_TEXTS and VOKRA_MEASURE_DICT not set";
  const char* levelText = std::getenv("VOKRA_MEASURE_LEVEL");
  const int level = levelText ? std::atoi(levelText) : 5;
  std::stringstream list(texts);
  std::string name;
  int64_t sumWithout = 0, sumWith = 0;
  while (std::getline(list, name, ':')) {
    Bytes text = vokra::test::readFile(name);
    if (text.empty()) continue;
    int t0, t1;
    Bytes p0 = payload(text, std::string(dict) + "/.none/", t0);
    Bytes p1 = payload(text, std::string(dict) + "/", t1);
    size_t without = vokra::test::compressStream(p0, level, t0).size();
    size_t with = vokra::test::compressStream(p1, level, t1).size();
    sumWithout += int64_t(without);
    sumWith += int64_t(with);
    std::printf("%-50s %8zu  without %8zu (type %d, %zu)  with %8zu (type %d, %zu)  %+.2f%%\n", name.c_str(),
                text.size(), without, t0, p0.size(), with, t1, p1.size(),
                100.0 * (double(with) - double(without)) / double(without));
  }
  std::printf("total without %lld with %lld  %+.2f%%\n", (long long)sumWithout, (long long)sumWith,
              100.0 * double(sumWith - sumWithout) / double(sumWithout));
}
