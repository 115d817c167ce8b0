// What backups need beside the bytes, through the real program: a tree with
// hard links, owners, user and ACL attributes, a FIFO, a device, a sparse
// file, an empty directory and a link comes back whole from single-stream and
// parallel archives (as root, and as far as allowed for an unprivileged
// user); comparison tells a differing mode, time or owner; and archives made
// before these were stored extract and list exactly as they did.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/format/Trailer.h"
#include "platform/ExtendedAttributes.h"
#include "tests/helpers/CliRun.h"

using namespace vokra::test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kNobody = 65534;
constexpr int64_t kSparseSize = 256 << 10;

// The ACL "user::rw-, user:1234:rw-, group::r--, mask::rw-, other::r--" in the
// kernel's attribute form: version 2, then tag, permissions and id per entry.
std::string accessControlList() {
  std::string acl;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += char(v >> (8 * i));
  };
  put(2, 4);
  const uint32_t entries[][3] = {
      {0x01, 6, ~0u}, {0x02, 6, 1234}, {0x04, 4, ~0u}, {0x10, 6, ~0u}, {0x20, 4, ~0u}};
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[2], 4);
  }
  return acl;
}

// Beneath root: files with three names, a file and a directory of another
// owner, attributes of both kinds, a FIFO, /dev/null's twin, a sparse file,
// an empty directory, a symbolic link and a socket.
void makeTree(const std::string& root) {
  fs::create_directories(root + "/t/sub");
  fs::create_directories(root + "/t/empty");
  const std::string t = root + "/t/";
  writeFile(t + "a", "three names\n");
  ASSERT_EQ(link((t + "a").c_str(), (t + "sub/a2").c_str()), 0);
  ASSERT_EQ(link((t + "a").c_str(), (t + "b").c_str()), 0);
  ASSERT_EQ(chmod((t + "a").c_str(), 0640), 0);
  ASSERT_EQ(setxattr((t + "a").c_str(), "user.comment", "a note", 6, 0), 0);
  writeFile(t + "owned", "someone else's\n");
  ASSERT_EQ(chown((t + "owned").c_str(), 1234, 4321), 0);
  ASSERT_EQ(chown((t + "sub").c_str(), 1234, 4321), 0);
  const std::string acl = accessControlList();
  ASSERT_EQ(setxattr((t + "owned").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0),
            0);
  ASSERT_EQ(setxattr((t + "sub").c_str(), "user.kind", "folder", 6, 0), 0);
  // cap_net_bind_service+ep: stored, never restored.
  const std::string capability("\x01\0\0\x02\0\x04\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20);
  ASSERT_EQ(setxattr((t + "owned").c_str(), "security.capability", capability.data(),
                     capability.size(), 0),
            0);
  ASSERT_EQ(mkfifo((t + "fifo").c_str(), 0620), 0);
  ASSERT_EQ(mknod((t + "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  // Data only in its last 16 KiB.
  const int fd = open((t + "sparse").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const std::string tail(16 << 10, 'x');
  ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), kSparseSize - off_t(tail.size())),
            ssize_t(tail.size()));
  close(fd);
  ASSERT_EQ(symlink("a", (t + "link").c_str()), 0);
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (t + "socket").c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(s);
}

// What `find -printf '%p %y %m %u %g %n %s'` says (with ids), and the time,
// per path beneath root; the socket and the archive left aside.
std::map<std::string, std::string> listing(const std::string& root) {
  std::map<std::string, std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(root + "/t")) {
    struct stat st;
    lstat(e.path().c_str(), &st);
    if (S_ISSOCK(st.st_mode)) continue;
    const char kind = S_ISDIR(st.st_mode)    ? 'd'
                      : S_ISLNK(st.st_mode)  ? 'l'
                      : S_ISFIFO(st.st_mode) ? 'p'
                      : S_ISCHR(st.st_mode)  ? 'c'
                                             : 'f';
    char line[256];
    std::snprintf(line, sizeof line, "%c %o %u %u %u %lld rdev %u,%u", kind,
                  unsigned(st.st_mode & 07777), unsigned(st.st_uid), unsigned(st.st_gid),
                  unsigned(st.st_nlink), (long long)(S_ISDIR(st.st_mode) ? 0 : st.st_size),
                  major(st.st_rdev), minor(st.st_rdev));
    std::string text = line;
    // Directories made by the extraction get their time; links and files theirs.
    text += " time " + std::to_string(int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    lines[e.path().string().substr(root.size())] = text;
  }
  return lines;
}

// The attributes of every path beneath root, links not followed.
std::map<std::string, std::vector<vokra::ExtendedAttribute>> attributes(const std::string& root) {
  std::map<std::string, std::vector<vokra::ExtendedAttribute>> all;
  for (const auto& e : fs::recursive_directory_iterator(root + "/t")) {
    std::vector<vokra::ExtendedAttribute> a;
    EXPECT_EQ(vokra::readAttributesAt(AT_FDCWD, e.path().string(), a), 0) << e.path();
    if (!a.empty()) all[e.path().string().substr(root.size())] = a;
  }
  return all;
}

int64_t allocatedBytes(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_blocks) * 512 : -1;
}

// Runs vokra as the unprivileged user in the directory.
RunResult runAsNobody(const std::vector<std::string>& args, const std::string& directory) {
  std::vector<std::string> all = {"--reuid=" + std::to_string(kNobody),
                                  "--regid=" + std::to_string(kNobody), "--clear-groups",
                                  VOKRA_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  return runProgram("/usr/bin/setpriv", all, RunSetup{directory});
}

struct Archiver {
  const char* label;
  std::vector<std::string> options;
};
const Archiver kArchivers[] = {{"single stream", {"-0"}}, {"parallel", {"-j", "2", "-0"}}};

class CliMetadata : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "owners and devices are made by root";
    // A file system without user attributes or ACLs cannot hold the tree.
    writeFile(tmp / "probe", "");
    const std::string acl = accessControlList();
    if (setxattr((tmp / "probe").c_str(), "user.probe", "", 0, 0) != 0 ||
        setxattr((tmp / "probe").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) !=
            0)
      GTEST_SKIP() << tmp.path() << " holds no user attributes or ACLs";
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);  // for the unprivileged runs
    makeTree(in);
    for (const Archiver& a : kArchivers) {
      std::vector<std::string> args = a.options;
      args.insert(args.end(), {std::string("../") + a.label + ".vk", "t"});
      RunResult r = runVokra(args, in);
      ASSERT_EQ(r.status, 0) << a.label << r.err;
      EXPECT_NE(r.err.find("t/socket: socket ignored\n"), std::string::npos) << r.err;
    }
  }
  std::string archive(const Archiver& a) const { return tmp / (std::string(a.label) + ".vk"); }
  TempDir tmp;
  std::string in = tmp.subdirectory("in");
};

}  // namespace

TEST_F(CliMetadata, ATreeComesBackWholeWhenRootExtractsIt) {
  for (const Archiver& a : kArchivers) {
    const std::string out = tmp.subdirectory(std::string("root ") + a.label);
    RunResult r = runVokra({archive(a)}, out);
    ASSERT_EQ(r.status, 0) << a.label << r.err << r.out;
    EXPECT_EQ(listing(out), listing(in)) << a.label;
    std::map<std::string, std::vector<vokra::ExtendedAttribute>> expected = attributes(in);
    std::vector<vokra::ExtendedAttribute>& owned = expected["/t/owned"];
    ASSERT_EQ(owned.size(), 2u);
    ASSERT_EQ(owned[0].name, "security.capability");
    owned.erase(owned.begin());
    EXPECT_EQ(attributes(out), expected) << a.label;
    EXPECT_LE(allocatedBytes(out + "/t/sparse"), 2 * (16 << 10)) << a.label;
    struct stat first, second;
    ASSERT_EQ(stat((out + "/t/a").c_str(), &first), 0);
    ASSERT_EQ(stat((out + "/t/sub/a2").c_str(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino) << a.label;
    // Compared with the tree it was extracted to, everything is the same.
    r = runVokra({archive(a)}, out);
    EXPECT_EQ(r.status, 0) << a.label << r.out << r.err;
  }
}

TEST_F(CliMetadata, AnUnprivilegedUserGetsEverythingButOwnersDevicesAndSystemAttributes) {
  for (const Archiver& a : kArchivers) {
    const std::string out = tmp.subdirectory(std::string("nobody ") + a.label);
    ASSERT_EQ(chown(out.c_str(), kNobody, kNobody), 0);
    RunResult r = runAsNobody({archive(a)}, out);
    EXPECT_EQ(r.status, 2) << a.label << r.err;  // the device cannot be made
    EXPECT_EQ(r.err, "t/null: Operation not permitted\n") << a.label;
    std::map<std::string, std::string> expected = listing(in);
    expected.erase("/t/null");
    for (auto& [path, line] : expected) {
      // Owned by the user who extracted it; the ACL's mask stays the group bits.
      const size_t owner = line.find(' ', 2);
      const size_t links = line.find(' ', line.find(' ', owner + 1) + 1);
      line = line.substr(0, owner) + " 65534 65534" + line.substr(links);
    }
    EXPECT_EQ(listing(out), expected) << a.label;
    std::map<std::string, std::vector<vokra::ExtendedAttribute>> userOnly = attributes(in);
    userOnly.erase("/t/owned");
    EXPECT_EQ(attributes(out), userOnly) << a.label;
    EXPECT_LE(allocatedBytes(out + "/t/sparse"), 2 * (16 << 10)) << a.label;
  }
  // Asked to restore owners, such a user is told, one line a file, where it
  // could not.
  const std::string out = tmp.subdirectory("nobody same owner");
  ASSERT_EQ(chown(out.c_str(), kNobody, kNobody), 0);
  RunResult r = runAsNobody({"--same-owner", archive(kArchivers[0])}, out);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("\nt/owned: owner 1234:4321 not restored: Operation not permitted\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fileExists(out + "/t/owned"));
}

TEST_F(CliMetadata, ComparisonTellsADifferingModeTimeOrOwner) {
  const struct Case {
    const char* change;
    void (*apply)(const std::string& file);
    const char* line;  // the start of the entry's line
  } cases[] = {
      {"none", [](const std::string&) {}, "identical"},
      {"mode", [](const std::string& f) { chmod(f.c_str(), 0600); },
       "differs in mode 0600 (archive 0640)"},
      {"time",
       [](const std::string& f) {
         const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 5}};
         utimensat(AT_FDCWD, f.c_str(), times, 0);
       },
       "differs in time 2001-09-09 01:46:40.000000005 (archive "},
      {"owner", [](const std::string& f) { chown(f.c_str(), 7, 8); },
       "differs in owner 7:8 (archive 0:0)"},
  };
  for (const Archiver& a : kArchivers)
    for (const Case& c : cases) {
      const std::string out = tmp.subdirectory(std::string(a.label) + " " + c.change);
      ASSERT_EQ(runVokra({archive(a), "t/a"}, out).status, 0);
      c.apply(out + "/t/a");
      RunResult r = runVokra({archive(a), "t/a"}, out);
      EXPECT_EQ(r.status, std::string(c.change) == "none" ? 0 : 2) << a.label << c.change;
      EXPECT_NE(r.out.find("\tt/a: " + std::string(c.line)), std::string::npos)
          << a.label << " " << c.change << "\n"
          << r.out;
      // Without restoring owners, a comparison leaves them aside too.
      if (std::string(c.change) == "owner") {
        EXPECT_EQ(runVokra({"--no-same-owner", archive(a), "t/a"}, out).status, 0) << a.label;
      }
    }
}

TEST(CliMetadataBefore, ArchivesMadeBeforeOwnersWereStoredReadAsBefore) {
  const std::string listingOf =
      "          11  -rw-r-----  2024-02-01 10:00:00  tree/docs/notes.txt\n"
      "          16  -rwxr-x---  2024-02-02 11:00:00  tree/run.sh\n"
      "         dir  drwxr-xr-x  2024-01-01 00:00:00  tree\n"
      "         dir  drwxr-xr-x  2024-01-01 00:00:00  tree/docs\n"
      "         dir  drwx------  2024-01-01 00:00:00  tree/docs/empty\n"
      "        link  lrwxrwxrwx  2024-03-01 12:00:00  tree/latest -> docs/notes.txt\n";
  const std::map<std::string, std::pair<unsigned, int64_t>> modesAndTimes = {
      {"tree", {0755, 1704067200000000000}},
      {"tree/docs", {0755, 1704067200000000000}},
      {"tree/docs/empty", {0700, 1704067200000000000}},
      {"tree/docs/notes.txt", {0640, 1706781600500000000}},
      {"tree/run.sh", {0750, 1706871600000000000}},
      {"tree/latest", {0777, 1709294400123456789}},
  };
  for (const char* name : {"before-metadata.vk", "before-metadata-j.vk"}) {
    const std::string archive = std::string(VOKRA_SOURCE_DIR) + "/tests/data/compat/" + name;
    TempDir out;
    RunResult listed = runVokra({"-l", archive}, out.path());
    EXPECT_EQ(listed.status, 0) << name;
    EXPECT_EQ(listed.out.substr(0, listingOf.size()), listingOf) << name;
    RunResult r = runVokra({archive}, out.path());
    ASSERT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_EQ(readWholeFile(out / "tree/docs/notes.txt"), "first file\n");
    EXPECT_EQ(readWholeFile(out / "tree/run.sh"), "a small program\n");
    EXPECT_EQ(fs::read_symlink(out / "tree/latest"), "docs/notes.txt");
    for (const auto& [path, expected] : modesAndTimes) {
      struct stat st;
      ASSERT_EQ(lstat((out / path).c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_mode & 07777, expected.first) << name << " " << path;
      EXPECT_EQ(int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, expected.second)
          << name << " " << path;
      // No owner is stored: the files are the extracting user's.
      EXPECT_EQ(st.st_uid, geteuid()) << path;
    }
  }
}

TEST_F(CliMetadata, TheListingShowsOwnersAttributesHardLinksAndSpecialFiles) {
  for (const Archiver& a : kArchivers) {
    RunResult r = runVokra({"-l", archive(a)}, tmp.path());
    EXPECT_EQ(r.status, 0) << a.label << r.err;
    for (const char* part :
         {"  1234/4321  ", "  t/owned (attributes: security.capability, system.posix_acl_access)\n",
          "  root/root  ", "  t/a (attributes: user.comment)\n", "    hardlink  -rw-r-----  ",
          "  t/b link to t/a\n", "  t/sub/a2 link to t/a\n", "        fifo  p", "     chr 1,3  c",
          "  t/sub (attributes: user.kind)\n"})
      EXPECT_NE(r.out.find(part), std::string::npos) << a.label << ": " << part << "\n" << r.out;
    EXPECT_EQ(r.out.find("socket"), std::string::npos) << a.label;
  }
}

namespace {

// An archive of no entries whose trailer holds the items.
std::string archiveOfItems(const std::vector<vokra::TrailerItem>& items) {
  const std::string header = "vokra -0\r\n\x1a", stream(1, '\0');
  vokra::Trailer t;
  t.headerChecksum = vokra::checksumOf(header.data(), header.size());
  t.streamChecksum = vokra::checksumOf(stream.data(), stream.size());
  t.items = items;
  const std::vector<uint8_t> trailer = vokra::encodeTrailer(t);
  return header + stream + std::string(trailer.begin(), trailer.end());
}

}  // namespace

TEST(CliMetadataItems, ItemsThatCannotBeMadeSafelyAreToldAndLeftOut) {
  using vokra::TrailerItem;
  const struct Case {
    const char* label;
    TrailerItem item;
    const char* notice;
  } cases[] = {
      {"a regular file as a special file",
       {TrailerItem::Special, S_IFREG | 0644, 0, "x", ""},
       "x: stored as a special file that is no FIFO or device; not extracted\n"},
      {"a socket as a special file",
       {TrailerItem::Special, S_IFSOCK | 0644, 0, "x", ""},
       "x: stored as a special file that is no FIFO or device; not extracted\n"},
      {"a hard link out of the tree",
       {TrailerItem::HardLink, S_IFREG | 0644, 0, "x", "../y"},
       "x: the link's target has a \"..\" component; not extracted\n"},
      {"a hard link to a directory",
       {TrailerItem::HardLink, S_IFREG | 0644, 0, "x", "d"},
       "x: Operation not permitted\n"},
      {"a hard link to nothing",
       {TrailerItem::HardLink, S_IFREG | 0644, 0, "x", "none"},
       "x: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string out = dir.subdirectory("out");
    fs::create_directory(out + "/d");
    writeFile(out + "/y", "outside");
    writeFile(dir / "items.vk", archiveOfItems({c.item}));
    RunResult r = runVokra({"../items.vk"}, out);
    EXPECT_EQ(r.status, 2) << c.label;
    EXPECT_EQ(r.err, c.notice) << c.label;
    EXPECT_FALSE(fileExists(out + "/x")) << c.label;
  }
}
