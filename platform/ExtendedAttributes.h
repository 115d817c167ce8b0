// Extended attributes of files, through the kernel's calls in <sys/xattr.h>
// (access control lists travel as the attributes system.posix_acl_access and
// system.posix_acl_default, so they need nothing else).  Reading lists every
// attribute the process may see; writing sets one at a time.
#pragma once

#include <string>
#include <vector>

namespace vokra {

struct ExtendedAttribute {
  std::string name;   // with its namespace: "user.comment", "system.posix_acl_access"
  std::string value;  // any bytes
  bool operator==(const ExtendedAttribute&) const = default;
};

// Every attribute of the open file, in byte order of the names.  An
// attribute that vanishes while it is read is passed over.  Returns 0, or the
// errno value of the failure (ENOTSUP on a file system without attributes
// counts as none).
int readAttributes(int fd, std::vector<ExtendedAttribute>& attributes);
// The same for a name in the directory open as dirFd, never following a
// symbolic link (a link's own attributes).
int readAttributesAt(int dirFd, const std::string& leaf,
                     std::vector<ExtendedAttribute>& attributes);

// Sets one attribute on the open file, or on the name in dirFd without
// following a link; 0 or the errno value.
int writeAttribute(int fd, const ExtendedAttribute& attribute);
int writeAttributeAt(int dirFd, const std::string& leaf, const ExtendedAttribute& attribute);

// Whether the attribute is one any owner of a file may set (the user.*
// namespace); the others are restored only by a privileged process.
bool isUserAttribute(const std::string& name);

}  // namespace vokra
