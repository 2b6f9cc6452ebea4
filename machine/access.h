// Whether another user, the one a virtual machine runs as, can read a file: each folder on the
// way and the file itself judged by its owner, group, mode and access ACL, as the kernel
// judges them for that user, without being that user.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace vm {

struct User
{
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // the primary group and every further one
    std::string name; // "libvirt-qemu", or the number where the system names none
    // Root with its capabilities, as libvirt runs a QEMU as root: file modes do not hold.
    bool overridesModes = false;
};

// The user `uid` with the primary group `gid` and the further groups the system gives its name;
// root overrides modes.
User userOf(uid_t uid, gid_t gid);

struct Reach
{
    // The folders on the way (the path's real one) that the user may not pass, outermost first.
    std::vector<std::string> blocked;
    bool readable = false; // the file itself, by its own mode and ACL
    int err = 0; // why the path could not be judged (it is not there), else 0
};

Reach reach(const std::string &path, const User &user);

// A folder's owner, group and mode for a message: "owner root, group root, mode 0700".
std::string describeAccess(const std::string &path);

} // namespace vm
