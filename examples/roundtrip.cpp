// Example of the C++ interface: compresses a generated text in memory and
// restores it, packs two files into an archive on disk and extracts them into
// a new directory, then writes entries into an archive in memory with
// vokra::Writer and walks them with vokra::Reader.  Prints "roundtrip: ok" and exits 0 when everything came
// back unchanged; prints what failed and exits 1 otherwise.
#include <vokra/vokra.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// About 50 KB of text: words from a small vocabulary, in lines of about 70
// characters, the same on every run.
std::vector<uint8_t> makeText(size_t size) {
  static const char* const words[] = {"archive", "buffer", "context", "model",  "predict", "the",
                                      "of",      "and",    "mixing",  "stream", "entry",   "level",
                                      "memory",  "file",   "decode",  "encode", "a",       "to",
                                      "is",      "in",     "bit",     "byte",   "word",    "table"};
  std::mt19937 random(12345);
  std::string text;
  size_t line = 0;
  while (text.size() < size) {
    const char* word = words[random() % (sizeof words / sizeof words[0])];
    text += word;
    line += std::char_traits<char>::length(word);
    if (line > 70) {
      text += ".\n";
      line = 0;
    } else {
      text += ' ';
      ++line;
    }
  }
  return std::vector<uint8_t>(text.begin(), text.end());
}

bool writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out.flush());
}

bool readFile(const fs::path& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A new, empty directory under the system's temporary directory.
fs::path makeTemporaryDirectory() {
  std::random_device seed;
  std::error_code error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path dir = fs::temp_directory_path(error) / ("vokra-example-" + std::to_string(seed()));
    if (!error && fs::create_directory(dir, error)) return dir;
  }
  return fs::path();
}

bool fail(const std::string& what, const vokra::Result& result) {
  std::string message = result.message;
  while (!message.empty() && message.back() == '\n') message.pop_back();
  std::fflush(stdout);
  std::fprintf(stderr, "roundtrip: %s failed (%s): %s\n", what.c_str(), result.name(),
               message.c_str());
  return false;
}

bool fail(const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "roundtrip: %s\n", what.c_str());
  return false;
}

// (a) A buffer through compressBuffer and decompressBuffer.
bool bufferRoundTrip() {
  std::vector<uint8_t> text = makeText(50000);
  std::vector<uint8_t> archive;
  vokra::Result r = vokra::compressBuffer(text, archive);
  if (!r.ok()) return fail("compressBuffer", r);
  std::vector<uint8_t> restored;
  r = vokra::decompressBuffer(archive, restored);
  if (!r.ok()) return fail("decompressBuffer", r);
  if (restored != text) return fail("the restored buffer differs from the original");
  std::printf("buffer: %zu bytes -> %zu bytes -> %zu bytes\n", text.size(), archive.size(),
              restored.size());
  return true;
}

// (b) Two files through createArchive and extractArchive, which tells each
// entry extracted through its events.  The archive stores
// names as given, so it is made from inside the input directory with plain
// names, which extractArchive then creates inside the output directory.
bool archiveRoundTrip(const fs::path& work) {
  const fs::path in = work / "in", out = work / "out", archivePath = work / "example.vk";
  std::vector<uint8_t> binary(20000);
  std::mt19937 random(678);
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = uint8_t(i % 7 == 0 ? random() : i / 64);
  const std::vector<std::string> names = {"notes.txt", "data.bin"};
  const std::vector<std::vector<uint8_t>> contents = {makeText(8000), binary};

  std::error_code error;
  if (!fs::create_directory(in, error) || !fs::create_directory(out, error))
    return fail("cannot make the example's directories: " + error.message());
  for (size_t i = 0; i < names.size(); ++i)
    if (!writeFile(in / names[i], contents[i])) return fail("cannot write " + names[i]);

  const fs::path before = fs::current_path(error);
  if (error) return fail("cannot read the current directory: " + error.message());
  fs::current_path(in, error);
  if (error) return fail("cannot enter " + in.string() + ": " + error.message());
  vokra::Result r = vokra::createArchive(archivePath.string(), names);
  fs::current_path(before, error);
  if (!r.ok()) return fail("createArchive", r);

  // The events tell each entry's outcome as it comes.
  vokra::Options options;
  size_t extracted = 0;
  options.events = [&extracted](const vokra::Event& e) {
    if (e.kind == vokra::Event::Kind::EntryDone && e.status == vokra::Event::Status::Extracted)
      ++extracted;
  };
  r = vokra::extractArchive(archivePath.string(), out.string(), options);
  if (!r.ok()) return fail("extractArchive", r);
  if (extracted != names.size()) return fail("extractArchive told of too few entries extracted");
  for (size_t i = 0; i < names.size(); ++i) {
    std::vector<uint8_t> back;
    if (!readFile(out / names[i], back)) return fail("extractArchive made no " + names[i]);
    if (back != contents[i])
      return fail("the extracted " + names[i] + " differs from the original");
  }
  std::printf("archive: %zu files, %ju bytes\n", names.size(),
              uintmax_t(fs::file_size(archivePath)));
  return true;
}

// (c) Entries through Writer, into an archive in memory, and back through
// Reader, each entry read in pieces into a small buffer.
bool entriesRoundTrip() {
  const std::vector<std::string> names = {"notes/text.txt", "notes/empty", "table.bin"};
  std::vector<std::vector<uint8_t>> contents = {makeText(9000), {}, std::vector<uint8_t>(256)};
  for (size_t i = 0; i < 256; ++i) contents[2][i] = uint8_t(i * 7);

  std::vector<uint8_t> archive;
  vokra::Writer writer([&archive](const void* data, size_t n) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    archive.insert(archive.end(), bytes, bytes + n);
    return true;
  });
  vokra::Result r = writer.status();
  for (size_t i = 0; r.ok() && i < names.size(); ++i) {
    r = writer.add(names[i], contents[i].size());
    for (size_t at = 0; r.ok() && at < contents[i].size(); at += 1000)
      r = writer.write(&contents[i][at], std::min<size_t>(1000, contents[i].size() - at));
  }
  if (r.ok()) r = writer.finish();
  if (!r.ok()) return fail("Writer", r);

  vokra::Reader reader;
  r = reader.openMemory(archive.data(), archive.size());
  if (!r.ok()) return fail("Reader::openMemory", r);
  size_t count = 0;
  for (const vokra::Entry& entry : reader.entries()) {
    std::vector<uint8_t> back, buffer(4096);
    size_t got = 0;
    while ((r = reader.read(buffer.data(), buffer.size(), got)).ok())
      back.insert(back.end(), buffer.begin(), buffer.begin() + long(got));
    if (r.code != vokra::ResultCode::End) return fail("Reader::read of " + entry.name, r);
    if (count >= names.size() || entry.name != names[count] || back != contents[count])
      return fail("the entry " + entry.name + " came back changed");
    ++count;
  }
  if (!reader.status().ok()) return fail("Reader::entries", reader.status());
  if (count != names.size()) return fail("the reader gave too few entries");
  std::printf("entries: %zu entries in an archive of %zu bytes\n", count, archive.size());
  return true;
}

}  // namespace

int main() {
  std::printf("vokra %s, format %s\n", vokra::libraryVersion(), vokra::formatVersion());
  bool ok = bufferRoundTrip();
  ok = entriesRoundTrip() && ok;
  fs::path work = makeTemporaryDirectory();
  if (work.empty()) {
    ok = fail("cannot make a temporary directory");
  } else {
    ok = archiveRoundTrip(work) && ok;
    std::error_code ignored;
    fs::remove_all(work, ignored);
  }
  if (!ok) return 1;
  std::printf("roundtrip: ok\n");
  return 0;
}
