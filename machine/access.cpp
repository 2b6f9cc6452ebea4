/*
 * Predicts what another user may do with a file by reading modes and ACLs as the current process
 * and repeating the kernel's decision. userOf builds the identity; reach resolves the path, has
 * each folder judged for passing and the file for reading, and gathers the folders that refuse.
 * describeAccess stands apart and only words a path's owner, group and mode.
 */
#include "machine/access.h"

#include <acl/libacl.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vm {

namespace {

bool inGroup(const User &user, gid_t gid)
{
    // user.gid is not looked at, so the primary group must be in groups too, as userOf sees to.
    return std::find(user.groups.begin(), user.groups.end(), gid) != user.groups.end();
}

// Whether the user may do `want` (ACL_READ, ACL_EXECUTE) to the file: the access ACL's entries
// in the order the kernel takes them (owner, named user, owning and named groups, others),
// the mask limiting all but the owner and others. A file without an ACL has one made of its
// mode. A user who passes over modes (root, with its capabilities) may do anything.
bool may(const std::string &path, const struct stat &st, const User &user, acl_perm_t want)
{
    if (user.overridesModes)
        return true;
    acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (!acl)
        acl = acl_from_mode(st.st_mode);
    if (!acl)
        return false;
    // The loop only gathers what the entries say; the decision comes after it, as it needs the
    // mask and all matching groups together.
    bool haveMask = false, maskGrants = true;
    bool ownerGrants = false, otherGrants = false;
    bool namedUser = false, namedUserGrants = false;
    bool groupMatched = false, groupGrants = false;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t perms;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &perms) != 0)
            continue;
        const bool grants = acl_get_perm(perms, want) == 1;
        switch (tag) {
        case ACL_USER_OBJ:
            ownerGrants = grants;
            break;
        case ACL_USER:
            // The qualifier is a copy that libacl allocates, so each one is freed whether it
            // matches or not.
            if (void *q = acl_get_qualifier(entry)) {
                if (*static_cast<uid_t *>(q) == user.uid) {
                    namedUser = true;
                    namedUserGrants = grants;
                }
                acl_free(q);
            }
            break;
        case ACL_GROUP_OBJ:
            if (inGroup(user, st.st_gid)) {
                groupMatched = true;
                // One granting group is enough, whatever the user's other groups say.
                groupGrants = groupGrants || grants;
            }
            break;
        case ACL_GROUP:
            if (void *q = acl_get_qualifier(entry)) {
                if (inGroup(user, *static_cast<gid_t *>(q))) {
                    groupMatched = true;
                    groupGrants = groupGrants || grants;
                }
                acl_free(q);
            }
            break;
        case ACL_MASK:
            haveMask = true;
            maskGrants = grants;
            break;
        case ACL_OTHER:
            otherGrants = grants;
            break;
        default:
            break;
        }
    }
    acl_free(acl);
    // The first class that matches decides, even when it refuses: with mode 0604 a member of the
    // file's group may not read it, though others may.
    if (user.uid == st.st_uid)
        return ownerGrants;
    if (namedUser)
        return namedUserGrants && (!haveMask || maskGrants);
    if (groupMatched)
        return groupGrants && (!haveMask || maskGrants);
    return otherGrants;
}

} // namespace

User userOf(uid_t uid, gid_t gid)
{
    User user;
    user.uid = uid;
    user.gid = gid;
    // The number and the primary group stand from here on, so that the early returns below still
    // give a usable user.
    user.name = std::to_string(uid);
    user.groups = {gid};
    user.overridesModes = uid == 0;
    // sysconf gives -1 when it knows no limit.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd pw, *found = nullptr;
    if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return user;
    user.name = pw.pw_name;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the array is too small the call returns -1 and puts the needed number in count, so a
    // second try with that size normally succeeds.
    if (getgrouplist(pw.pw_name, gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (getgrouplist(pw.pw_name, gid, groups.data(), &count) < 0)
            return user;
    }
    // Cuts the unused rest: with 5 groups found, the other 59 zeros would make the user a member
    // of group 0, root's.
    groups.resize(size_t(count));
    user.groups = groups;
    return user;
}

Reach reach(const std::string &path, const User &user)
{
    Reach r;
    char *real = realpath(path.c_str(), nullptr);
    if (!real) {
        r.err = errno;
        return r;
    }
    const std::string file(real);
    std::free(real);
    // Every folder from the root down to the file's own.
    for (size_t slash = 0; slash != std::string::npos; slash = file.find('/', slash + 1)) {
        // For /run/vm/a.img the slashes at 0, 4 and 7 give "/", "/run" and "/run/vm"; no slash
        // follows the file's own name, so it is not taken for a folder.
        const std::string folder = slash == 0 ? "/" : file.substr(0, slash);
        struct stat st;
        if (stat(folder.c_str(), &st) != 0) {
            r.err = errno;
            return r;
        }
        // A refusal does not end the walk, so that one call names every folder to be opened up.
        if (!may(folder, st, user, ACL_EXECUTE))
            r.blocked.push_back(folder);
    }
    struct stat st;
    if (stat(file.c_str(), &st) != 0) {
        r.err = errno;
        return r;
    }
    // Judged apart from the folders: the user reaches the file only if blocked is empty as well.
    r.readable = may(file, st, user, ACL_READ);
    return r;
}

std::string describeAccess(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "not there";
    const auto nameOf = [](bool user, unsigned id) {
        char buffer[16384];
        if (user) {
            passwd pw, *found = nullptr;
            if (getpwuid_r(uid_t(id), &pw, buffer, sizeof buffer, &found) == 0 && found)
                return std::string(pw.pw_name);
        } else {
            group gr, *found = nullptr;
            if (getgrgid_r(gid_t(id), &gr, buffer, sizeof buffer, &found) == 0 && found)
                return std::string(gr.gr_name);
        }
        return std::to_string(id);
    };
    char mode[8];
    // The mask drops the file type: a folder's 040755 becomes "0755", while the sticky bit stays,
    // as in "1777".
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    return "owner " + nameOf(true, st.st_uid) + ", group " + nameOf(false, st.st_gid) + ", mode "
            + mode;
}

} // namespace vm
