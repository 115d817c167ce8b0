// Memory accounting: after the first bits the session's allocated total is the
// sum of the documented table sizes of the prediction core at that level; the
// counters hold the level-9 total; the per-bit path allocates nothing; and a
// transform's trial output counts toward the session within its limit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "archive/stream/Session.h"
#include "archive/stream/RecordCoding.h"
#include "platform/ByteSink.h"
#include "platform/ByteSource.h"
#include "platform/Outcome.h"
#include "platform/ScratchBuffer.h"
#include "primitives/Primitives.h"

using namespace vokra;

// ---- a counting global operator new (for the no-allocation check) -----------------
namespace {
std::atomic<int64_t> newCalls{0};
}  // namespace

void* operator new(std::size_t n) {
  newCalls.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  newCalls.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Every table is accounted as its size in bytes plus 64.
constexpr int64_t table(int64_t bytes) { return bytes + 64; }

// The sizes of the tables of the prediction core, from their documented
// dimensions (not from the code's own size fields).
int64_t coreTables(int level) {
  const int64_t mem = int64_t(65536) << level;  // modelMemory
  int64_t total = 0;
  // CompressingSession tables: the random generator's 64 words; scaledLog and logit, shared
  // by all sessions but booked by each as if it had its own.
  total += table(64 * 4) + table(65536) + table(4096 * 2);
  // The history ring of 8 * modelMemory bytes.
  total += table(8 * mem);
  // Refiners: 256 contexts and three times 65536 contexts, 33 entries of 2 bytes.
  total += table(256 * 33 * 2) + 3 * table(65536 * 33 * 2);
  // The order-N map: 32 * modelMemory bytes of buckets, four per-context arrays of
  // 9 entries of 4 bytes, nine state maps of 256 16-bit entries.
  total += table(32 * mem) + 4 * table(9 * 4) + 9 * table(256 * 2);
  // Three run maps of modelMemory bytes.
  total += 3 * table(mem);
  // Main mixer: inputs, weights of 1024 sets, 4 selections, 4 outputs.  Its input
  // capacity is 416 instead of 400 to hold the 411 inputs of a bit in which the
  // 24-bit image model is active with row width 0 while the x86 model runs.
  const int64_t inputs = 416;
  total += table(inputs * 2) + table(inputs * 1024 * 2) + table(4 * 4) + table(4 * 4);
  // Its final mixer: 8 inputs (4 rounded up), 1 set, 1 selection, 1 output.
  total += table(8 * 2) + table(8 * 1 * 2) + table(1 * 4) + table(1 * 4);
  return total;
}

// A hashed context map of the given size with C contexts: the buckets, four
// per-context arrays of 4-byte entries and C state maps.
constexpr int64_t hashedContextMap(int64_t bytes, int64_t contexts) {
  return table(bytes) + 4 * table(contexts * 4) + contexts * table(256 * 2);
}

// Tables of the specialised models that run in these tests (general mode, filter
// type 0), from their documented sizes.
//   every level:        JpegPredictor (its parser tables; the tables of its
//                       prediction step are created in the first JPEG scan, which
//                       these tests do not have), MatchPredictor, RgbImagePredictor
//   level 1 and above:  WordPredictor, SparsePredictor, BilevelImagePredictor,
//                       RecordPredictor
//   not run here:       X86Predictor (only with filter type 1)
int64_t specialisedModelTables(int level) {
  const int64_t mem = int64_t(65536) << level;
  int64_t total = 0;
  // JPEG parser: the 2048 Huffman symbol bytes and the ring of 131072
  // coefficient records.
  total += table(2048) + table(131072);
  total += table(4 * mem);  // match model: position table of MEM 32-bit entries
  // 24-bit image model: five direct maps of 65536 and one of 131072 16-bit
  // entries, and a context map of 4 * MEM bytes with 8 contexts.
  total += 5 * table(65536 * 2) + table(131072 * 2) + hashedContextMap(4 * mem, 8);
  if (level >= 1) {
    total += hashedContextMap(32 * mem, 14);                           // word model
    total += hashedContextMap(4 * mem, 8) + hashedContextMap(mem, 8);  // sparse model
    total += table(66048) + 3 * table(256 * 2);                        // bilevel image model
    // Record model: four position tables of 256 and one of 65536 32-bit entries,
    // and a context map of 4 * MEM bytes with 7 contexts.
    total += 4 * table(256 * 4) + table(65536 * 4) + hashedContextMap(4 * mem, 7);
  }
  return total;
}

// A compressing session at the given level whose stream is dropped.
class CompressingSession {
 public:
  explicit CompressingSession(int level) : codec_(level, stream_) {}
  void feedBytes(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) codec_.codeByte(data[i]);
  }
  const MemoryAccount& memory() { return codec_.memory(); }

 private:
  DiscardSink stream_;
  Session codec_;
};

}  // namespace

TEST(Memory, AllocatedTotalIsTheSumOfTheDocumentedTables) {
  const uint8_t data[] = "memory accounting";
  const int64_t threadTotal = MemoryAccount::current().allocated();
  for (int level : {0, 1, 5}) {
    SCOPED_TRACE(level);
    {
      CompressingSession session(level);
      session.feedBytes(data, sizeof data);
      EXPECT_EQ(session.memory().allocated(), coreTables(level) + specialisedModelTables(level));
      EXPECT_GE(session.memory().peak(), session.memory().allocated());
    }
    // Everything went to the session's own account and came back to it.
    EXPECT_EQ(MemoryAccount::current().allocated(), threadTotal);
  }
  // The core's documented totals of levels 0 and 1 as plain numbers.
  EXPECT_EQ(coreTables(0), 16'744'792);
  EXPECT_EQ(coreTables(1), 16'744'792 + (8 + 32 + 3) * 65536);
}

TEST(Memory, TablesCreatedMidStreamGoToTheSessionsAccount) {
  // The JPEG model creates its coefficient tables at the first scan, long after
  // the session started: they count toward the session, not the thread.
  std::FILE* f = std::fopen(VOKRA_SOURCE_DIR "/tests/data/jpeg/camera-grey.jpg", "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> jpeg;
  for (int c; (c = std::getc(f)) != EOF;) jpeg.push_back(uint8_t(c));
  std::fclose(f);
  const int64_t threadTotal = MemoryAccount::current().allocated();
  CompressingSession session(0);
  session.feedBytes(jpeg.data(), jpeg.size());
  // A history table of modelMemory 9-byte slots, 19 state maps, a mixer of 32
  // inputs and 800 sets with 4 selections (and its final mixer), and refiners of
  // 1024 and 65536 contexts.
  const int64_t jpegTables = table(9 * 65536) + 19 * table(256 * 2) + table(32 * 2) +
                             table(32 * 800 * 2) + table(4 * 4) + table(4 * 4) + table(8 * 2) +
                             table(8 * 2) + table(1 * 4) + table(1 * 4) + table(1024 * 33 * 2) +
                             table(65536 * 33 * 2);
  EXPECT_EQ(session.memory().allocated(), coreTables(0) + specialisedModelTables(0) + jpegTables);
  EXPECT_EQ(MemoryAccount::current().allocated(), threadTotal);
}

TEST(Memory, CountersHoldTheLevel9Total) {
  static_assert(std::is_same_v<decltype(std::declval<MemoryAccount>().allocated()), int64_t>);
  static_assert(std::is_same_v<decltype(std::declval<MemoryAccount>().peak()), int64_t>);
  // At level 9 the core alone takes 1.36 GiB (1 GiB order-N map, 256 MiB ring,
  // 96 MiB run maps, ...); the word model's context map of 32 * modelMemory bytes
  // adds another 1 GiB, so the whole predictor passes 2^31 bytes.
  const int64_t total = coreTables(9) + specialisedModelTables(9);
  EXPECT_EQ(coreTables(9), 1'456'767'320);
  EXPECT_GT(total, int64_t(INT32_MAX));
  // Accounted without allocating: the counters add and remove it exactly.
  MemoryAccount account;
  account.add(1000);
  account.add(total);
  EXPECT_EQ(account.allocated(), 1000 + total);
  EXPECT_EQ(account.peak(), 1000 + total);
  account.remove(total);
  EXPECT_EQ(account.allocated(), 1000);
  EXPECT_EQ(account.peak(), 1000 + total);
}

TEST(Memory, NoAllocationInThePerBitPath) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(6000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = i % 3 == 0 ? uint8_t(rng()) : uint8_t("allocation-free per-bit path "[i % 29]);
  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    CompressingSession session(level);
    const int64_t callsBefore = newCalls.load();
    session.feedBytes(data.data(), 1000);     // warm-up: every object is created on first use
    EXPECT_GT(newCalls.load(), callsBefore);  // the hook sees the predictor's creation
    const int64_t bytes = session.memory().allocated();
    const int64_t calls = newCalls.load();
    session.feedBytes(data.data() + 1000, data.size() - 1000);  // 40000 bits
    EXPECT_EQ(session.memory().allocated(), bytes);
    EXPECT_EQ(newCalls.load(), calls);
  }
}

// The trial output of a transform is held beside the session's tables: it is in
// the session's peak, unless the session's limit leaves no room for it beyond
// the memory of its level, where it goes to a temporary file instead.  A
// session that must not touch the disk keeps it in memory up to the limit
// itself, and past that fails as out of memory.  The coded bytes are the same
// whichever way it went.
TEST(Memory, TrialOutputCountsTowardTheSessionWithinWhatItsLimitLeaves) {
  std::mt19937 rng(11);
  std::vector<uint8_t> data(600000);  // x86-like: calls among noise
  for (size_t i = 0; i < data.size(); ++i) data[i] = i % 7 == 0 ? 0xE8 : uint8_t(rng() & 0x3F);
  const int64_t level = sessionMemoryForLevel(0);
  struct Outcome {
    std::vector<uint8_t> coded;
    int64_t peak = 0;
    Status status = Status::Ok;
  };
  auto code = [&](int64_t limit, int64_t bound) {
    Outcome out;
    MemorySink stream;
    {
      Session codec(0, stream, nullptr, limit);
      MemorySource input(data);
      try {
        compressRecord(codec, FilterType::X86, input, int32_t(data.size()), "x", false, bound);
        codec.flush();
      } catch (const Failure& f) {
        out.status = f.status;
      } catch (const OutOfMemory&) {
        out.status = Status::OutOfMemory;
      }
      out.peak = codec.memory().peak();
      if (limit > 0) {
        EXPECT_LE(out.peak, limit);
      }
    }
    out.coded = stream.take();
    return out;
  };
  const int64_t spillable = ScratchBuffer::kDefaultMemoryBound;
  const Outcome unlimited = code(0, spillable);
  const Outcome spilled = code(level, spillable);
  ASSERT_EQ(unlimited.status, Status::Ok);
  ASSERT_EQ(spilled.status, Status::Ok);
  // The tables alone, then the tables and the output's size (and at most a
  // chunk of 1 MiB more).
  EXPECT_GE(unlimited.peak - spilled.peak, int64_t(data.size()));
  EXPECT_LE(unlimited.peak - spilled.peak, int64_t(data.size()) + (int64_t(1) << 20));
  EXPECT_EQ(spilled.coded, unlimited.coded);
  struct Case {
    const char* what;
    int64_t limit, bound;
    bool fails;
  } cases[] = {
      {"room beyond the level", level + (int64_t(2) << 20), spillable, false},
      {"memory only, within the limit", level, ScratchBuffer::kMemoryOnly, false},
      {"memory only, past the limit", spilled.peak + 100000, ScratchBuffer::kMemoryOnly, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome out = code(c.limit, c.bound);
    if (c.fails) {
      EXPECT_EQ(out.status, Status::OutOfMemory);
      continue;
    }
    ASSERT_EQ(out.status, Status::Ok);
    EXPECT_EQ(out.peak, unlimited.peak) << "kept in memory";
    EXPECT_EQ(out.coded, unlimited.coded);
  }
}
