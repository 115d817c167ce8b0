// The runs of the public interface (include/vokra/vokra_run.h): the checks of
// a request, a new archive from names read from a descriptor and written to
// one, reading and listing it through descriptors with the events in order,
// the counts of a run that completes with differences or unmatched names, a
// run beyond its memory limit, and filter streams between descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/helpers/CliRun.h"
#include "vokra/vokra_run.h"

namespace {

using vokra::test::TempDir;

// Drives vokra_run with real files in temporary directories and checks its return code, the counts
// in the result, the events and the bytes written. Each test makes a Params, which frees its
// handle at the end of the scope, and fills requests with vokra_run_request_init before changing
// single fields. Where events matter, record is registered with a Recorded as its user pointer.
// That Recorded has to stay alive until another one is registered or the last run has ended.
struct Params {
  vokra_params* p = vokra_params_create();
  ~Params() { vokra_params_free(p); }
};

// What the events of a run said, as values.
struct Recorded {
  struct Event {
    int kind, code;
    std::string name;
    int64_t size, figure;
    std::string text;
    // The values -2 and -1 lie outside 0 to 255 and so mark an event that came without a detail;
    // the summary fields work the same way.
    int fileByte = -2, archiveByte = -2;  // ENTRY_DONE with a detail
    int summaryKind = -1;
    int64_t summaryTotal = -1;
  };
  std::vector<Event> events;
  // Progress and entry-started events are left out, so an expected list can be compared whole.
  // They stay in events, so an index into events counts them too.
  std::vector<int> kinds() const {
    std::vector<int> k;
    for (const Event& e : events)
      if (e.kind != VOKRA_EVENT_PROGRESS && e.kind != VOKRA_EVENT_ENTRY_STARTED) k.push_back(e.kind);
    return k;
  }
  // The pointer leads into the vector, so it holds only until the next event is recorded.
  const Event* first(int kind) const {
    for (const Event& e : events)
      if (e.kind == kind) return &e;
    return nullptr;
  }
};

// Copies the values out during the callback, so the tests can look at them after the run has
// ended. The braces fill the first six members in order; the others keep their defaults unless a
// detail or summary is present.
void record(void* user, const vokra_event* e) {
  Recorded::Event r{e->kind, e->code, e->name, e->size, e->figure, e->text};
  if (e->detail) {
    r.fileByte = e->detail->file_byte;
    r.archiveByte = e->detail->archive_byte;
  }
  if (e->summary) {
    r.summaryKind = e->summary->kind;
    r.summaryTotal = e->summary->total;
  }
  // The size of a line or listed entry replaces the event's own, so tests read one field for all
  // kinds; listed is applied last and wins.
  if (e->line) r.size = e->line->size;
  if (e->listed) r.size = e->listed->size;
  static_cast<Recorded*>(user)->events.push_back(r);
}

// The mode 0600 counts only with O_CREAT. A failed open is reported but does not stop the test,
// which goes on with -1. The caller closes the descriptor.
int openFile(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0) << path;
  return fd;
}

TEST(RunApi, RequestsThatCannotRunAreRefusedWithTheirReason) {
  Params params;
  vokra_run_result result;
  vokra_run_request good;
  // Valid in every field that is checked, but naming a file that does not exist: the request
  // passes the checks and fails only on opening.
  vokra_run_request_init(&good, VOKRA_RUN_LIST);
  good.archive = "none.vk";
  EXPECT_EQ(vokra_run(nullptr, params.p, &result), VOKRA_ERROR_PARAM);
  EXPECT_EQ(vokra_run(&good, params.p, nullptr), VOKRA_ERROR_PARAM);
  EXPECT_EQ(vokra_run(&good, nullptr, &result), VOKRA_ERROR_PARAM);
  const struct {
    const char* what;
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*change)(vokra_run_request&);
    const char* message;
  } cases[] = {
      {"mode", [](vokra_run_request& r) { r.mode = 9; }, "mode is not a vokra_run_mode"},
      {"level", [](vokra_run_request& r) { r.level = 10; }, "level is not 0 to 9"},
      {"segment", [](vokra_run_request& r) { r.segment_size = 100; }, "segment_size"},
      {"archive", [](vokra_run_request& r) { r.archive = nullptr; }, "archive is NULL"},
      {"names", [](vokra_run_request& r) { r.name_count = 1; }, "a name is NULL"},
      {"filter", [](vokra_run_request& r) { r.mode = VOKRA_RUN_FILTER; }, "input_fd and output_fd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps one spoiled field from reaching the next.
    vokra_run_request r = good;
    c.change(r);
    EXPECT_EQ(vokra_run(&r, params.p, &result), VOKRA_ERROR_PARAM);
    EXPECT_NE(std::string(vokra_last_message(params.p)).find(c.message), std::string::npos)
        << vokra_last_message(params.p);
  }
  // A run that fails on the way says so with its result and message.
  EXPECT_EQ(vokra_run(&good, params.p, &result), VOKRA_ERROR_IO);
  EXPECT_EQ(std::string(vokra_last_message(params.p)), "none.vk: No such file or directory");
  // The result is filled in even when the run fails; here the peak is just the base amount.
  EXPECT_EQ(result.peak_memory, vokra_run_base_memory());
}

TEST(RunApi, AnArchiveOfNamesFromADescriptorIsReadAndListedThroughDescriptors) {
  TempDir dir;
  vokra::test::writeFile(dir / "a.txt", "alpha alpha alpha\n");
  vokra::test::writeFile(dir / "b.txt", "beta\n");
  // The empty last line adds no entry: the events below show two files only.
  vokra::test::writeFile(dir / "names", "a.txt\nb.txt\n\n");
  Params params;
  Recorded made;
  vokra_params_set_events(params.p, record, &made);

  vokra_run_request create;
  vokra_run_request_init(&create, VOKRA_RUN_CREATE);
  // The bytes go to archive_fd, here out.vk, so this name need not be an existing path.
  create.archive = "the archive";
  create.names_fd = openFile(dir / "names", O_RDONLY);
  create.archive_fd = openFile(dir / "out.vk", O_WRONLY | O_CREAT | O_TRUNC);
  create.directory = dir.path().c_str();
  create.level = 1;
  vokra_run_result result;
  ASSERT_EQ(vokra_run(&create, params.p, &result), VOKRA_OK) << vokra_last_message(params.p);
  close(create.names_fd);
  close(create.archive_fd);
  EXPECT_EQ(result.left_out, 0);
  EXPECT_EQ(made.kinds(), (std::vector<int>{VOKRA_EVENT_NAMES_WANTED, VOKRA_EVENT_ENTRY_SHOWN,
                                            VOKRA_EVENT_ENTRY_DONE, VOKRA_EVENT_ENTRY_SHOWN,
                                            VOKRA_EVENT_ENTRY_DONE, VOKRA_EVENT_SUMMARY}));
  EXPECT_EQ(made.events[1].name, "a.txt");
  // "alpha alpha alpha" is 17 characters, and the newline makes 18. With the 5 bytes of b.txt the
  // summary's total is 23.
  EXPECT_EQ(made.events[1].size, 18);
  EXPECT_EQ(made.first(VOKRA_EVENT_ENTRY_DONE)->code, VOKRA_ENTRY_COMPRESSED);
  EXPECT_EQ(made.first(VOKRA_EVENT_SUMMARY)->summaryKind, VOKRA_SUMMARY_CREATED);
  EXPECT_EQ(made.first(VOKRA_EVENT_SUMMARY)->summaryTotal, 23);

  // Read back from the descriptor, to another descriptor.
  Recorded read;
  // From here events go to the new recorder, and made keeps what the first run said.
  vokra_params_set_events(params.p, record, &read);
  vokra_run_request out;
  vokra_run_request_init(&out, VOKRA_RUN_READ);
  out.archive = "the archive";
  out.archive_fd = openFile(dir / "out.vk", O_RDONLY);
  out.output_fd = openFile(dir / "both", O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_EQ(vokra_run(&out, params.p, &result), VOKRA_OK) << vokra_last_message(params.p);
  close(out.output_fd);
  EXPECT_EQ(vokra::test::readWholeFile(dir / "both"), "alpha alpha alpha\nbeta\n");
  EXPECT_EQ(read.first(VOKRA_EVENT_ENTRY_DONE)->code, VOKRA_ENTRY_WRITTEN);

  Recorded listed;
  vokra_params_set_events(params.p, record, &listed);
  // The same archive descriptor serves a second run without being rewound or reopened, so a run
  // must neither close it nor rely on its position.
  out.mode = VOKRA_RUN_LIST;
  // The old output descriptor is closed by now, and its number could be given to another file.
  out.output_fd = -1;
  ASSERT_EQ(vokra_run(&out, params.p, &result), VOKRA_OK) << vokra_last_message(params.p);
  close(out.archive_fd);
  EXPECT_EQ(listed.kinds(),
            (std::vector<int>{VOKRA_EVENT_LISTED, VOKRA_EVENT_LISTED, VOKRA_EVENT_SUMMARY}));
  EXPECT_EQ(listed.events[1].name, "b.txt");
  EXPECT_EQ(listed.events[1].size, 5);
  EXPECT_EQ(listed.first(VOKRA_EVENT_SUMMARY)->summaryKind, VOKRA_SUMMARY_LISTED);
}

TEST(RunApi, ARunThatCompletesCountsWhatDiffersAndWhatMatchedNothing) {
  TempDir dir;
  const std::string from = dir.subdirectory("from"), to = dir.subdirectory("to");
  vokra::test::writeFile(from + "/a.txt", "same bytes\n");
  Params params;
  vokra_run_request create;
  vokra_run_request_init(&create, VOKRA_RUN_CREATE);
  const std::string archive = dir / "x.vk";
  create.archive = archive.c_str();
  const char* names[] = {"a.txt"};
  create.names = names;
  create.name_count = 1;
  create.directory = from.c_str();
  vokra_run_result result;
  ASSERT_EQ(vokra_run(&create, params.p, &result), VOKRA_OK) << vokra_last_message(params.p);
  // A level beyond the run's own limit is its memory limit, not the system's.
  vokra_run_request tight = create;
  // A separate archive name shows that a run refused for its limit leaves no file behind.
  const std::string refused = dir / "y.vk";
  tight.archive = refused.c_str();
  tight.memory_limit = 1;
  EXPECT_EQ(vokra_run(&tight, params.p, &result), VOKRA_ERROR_MEMORY_LIMIT);
  EXPECT_FALSE(vokra::test::fileExists(refused));

  // Same length as the archived text, so only a byte differs: counting from 0, offset 9 holds 'z'
  // in the file and 's' in the archive.
  vokra::test::writeFile(to + "/a.txt", "same bytez\n");
  Recorded compared;
  vokra_params_set_events(params.p, record, &compared);
  vokra_run_request read;
  vokra_run_request_init(&read, VOKRA_RUN_READ);
  read.archive = archive.c_str();
  read.directory = to.c_str();
  const char* selected[] = {"a.txt", "missing"};
  read.names = selected;
  read.name_count = 2;
  // Differences and unmatched names do not make the run fail; they show only in the counts and
  // events.
  ASSERT_EQ(vokra_run(&read, params.p, &result), VOKRA_OK) << vokra_last_message(params.p);
  EXPECT_EQ(result.differing, 1);
  EXPECT_EQ(result.unmatched, 1);
  const Recorded::Event* done = compared.first(VOKRA_EVENT_ENTRY_DONE);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->code, VOKRA_ENTRY_DIFFERS_AT);
  EXPECT_EQ(done->figure, 9);
  EXPECT_EQ(done->fileByte, 'z');
  EXPECT_EQ(done->archiveByte, 's');
  const Recorded::Event* notice = compared.first(VOKRA_EVENT_NOTICE);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->code, VOKRA_NOTICE_NOT_IN_ARCHIVE);
  EXPECT_EQ(notice->text, "missing: not in the archive\n");
}

TEST(RunApi, FilterStreamsRunBetweenDescriptors) {
  TempDir dir;
  std::string data;
  // 7919 and 1000 share no factor, so the numbers (0, 919, 838, ...) go through all of 0 to 999
  // and the second 1000 lines repeat the first. That makes 17780 bytes, and the stream has to stay
  // below 4445.
  for (int i = 0; i < 2000; ++i) data += "line " + std::to_string(i * 7919 % 1000) + "\n";
  vokra::test::writeFile(dir / "in", data);
  Params params;
  vokra_run_request r;
  vokra_run_request_init(&r, VOKRA_RUN_FILTER);
  r.input_fd = openFile(dir / "in", O_RDONLY);
  r.output_fd = openFile(dir / "in.vk", O_WRONLY | O_CREAT | O_TRUNC);
  r.threads = 1;
  vokra_run_result result;
  ASSERT_EQ(vokra_run(&r, params.p, &result), VOKRA_OK) << vokra_last_message(params.p);
  close(r.input_fd);
  close(r.output_fd);
  const std::string stream = vokra::test::readWholeFile(dir / "in.vk");
  EXPECT_TRUE(vokra_starts_as_filter_stream(stream.data(), stream.size()));
  EXPECT_LT(stream.size(), data.size() / 4);

  // The request is reused with its other fields unchanged; only the direction and the two closed
  // descriptors are replaced.
  r.decompress = 1;
  r.input_fd = openFile(dir / "in.vk", O_RDONLY);
  r.output_fd = openFile(dir / "back", O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_EQ(vokra_run(&r, params.p, &result), VOKRA_OK) << vokra_last_message(params.p);
  close(r.input_fd);
  close(r.output_fd);
  EXPECT_EQ(vokra::test::readWholeFile(dir / "back"), data);
  // The plain text must not be taken for a stream, as the check sees only the bytes and their
  // count.
  EXPECT_FALSE(vokra_starts_as_filter_stream(data.data(), data.size()));
}

}  // namespace
