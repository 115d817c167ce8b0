// User and group names from /etc/passwd and /etc/group, read once.  The files
// are read directly rather than through the name service, which a statically
// linked program cannot load reliably.
#include "platform/Accounts.h"

#include <grp.h>
#include <pwd.h>

#include <cstdio>
#include <map>
#include <vector>

namespace vokra {

namespace {

struct Table {
  std::map<uint32_t, std::string> names;  // the first name of each id
  std::map<std::string, uint32_t> ids;
  void add(uint32_t id, const char* name) {
    names.emplace(id, name);
    ids.emplace(name, id);
  }
};

// Reads every record of the file with the reentrant fget*ent_r call.
template <typename Record, typename Read, typename Add>
Table readTable(const char* path, Read read, Add add) {
  Table table;
  std::FILE* f = std::fopen(path, "re");
  if (!f) return table;
  std::vector<char> buffer(16384);
  Record record;
  Record* found = nullptr;
  while (read(f, &record, buffer.data(), buffer.size(), &found) == 0 && found) add(table, record);
  std::fclose(f);
  return table;
}

const Table& users() {
  static const Table table = readTable<struct passwd>(
      "/etc/passwd", fgetpwent_r,
      [](Table& t, const struct passwd& pw) { t.add(uint32_t(pw.pw_uid), pw.pw_name); });
  return table;
}

const Table& groups() {
  static const Table table = readTable<struct group>(
      "/etc/group", fgetgrent_r,
      [](Table& t, const struct group& gr) { t.add(uint32_t(gr.gr_gid), gr.gr_name); });
  return table;
}

std::string nameOf(const Table& table, uint32_t id) {
  auto found = table.names.find(id);
  return found == table.names.end() ? std::string() : found->second;
}

bool idOf(const Table& table, const std::string& name, uint32_t& id) {
  auto found = table.ids.find(name);
  if (name.empty() || found == table.ids.end()) return false;
  id = found->second;
  return true;
}

}  // namespace

std::string userName(uint32_t uid) { return nameOf(users(), uid); }
std::string groupName(uint32_t gid) { return nameOf(groups(), gid); }
bool userId(const std::string& name, uint32_t& uid) { return idOf(users(), name, uid); }
bool groupId(const std::string& name, uint32_t& gid) { return idOf(groups(), name, gid); }

}  // namespace vokra
