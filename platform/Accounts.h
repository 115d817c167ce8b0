// The names of users and groups on this machine, from /etc/passwd and
// /etc/group.
#pragma once

#include <cstdint>
#include <string>

namespace vokra {

// The name of a user or group id; empty when this machine has none for it.
std::string userName(uint32_t uid);
std::string groupName(uint32_t gid);

// The id of a user or group name; false when this machine does not know it.
bool userId(const std::string& name, uint32_t& uid);
bool groupId(const std::string& name, uint32_t& gid);

}  // namespace vokra
