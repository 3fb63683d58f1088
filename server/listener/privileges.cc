// setgroups, setgid and setuid in the order that leaves no privilege behind.
#include "privileges.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dbferry::gateway {
namespace {

// Of the errno the failed call left, taken before the text is put together.
std::string CallFailed(const char *call) {
    const int error = errno;
    return std::string(call) + ": " + std::strerror(error);
}

}  // namespace

std::string DropPrivileges(const std::optional<std::string> &user,
                           const std::optional<std::string> &group) {
    if (!user && !group)
        return {};
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (user) {
        errno = 0;
        const passwd *entry = ::getpwnam(user->c_str());
        if (entry == nullptr)
            return "user '" + *user + "' does not exist";
        uid = entry->pw_uid;
        gid = entry->pw_gid;
    }
    if (group) {
        errno = 0;
        const struct group *entry = ::getgrnam(group->c_str());
        if (entry == nullptr)
            return "group '" + *group + "' does not exist";
        gid = entry->gr_gid;
    }
    // Groups first: once the user is dropped, the process may no longer change them.
    if (::geteuid() == 0 && ::setgroups(1, &gid) != 0)
        return CallFailed("setgroups");
    if (::setgid(gid) != 0)
        return CallFailed("setgid");
    if (user && ::setuid(uid) != 0)
        return CallFailed("setuid");
    if (user && uid != 0 && (::getuid() == 0 || ::geteuid() == 0 || ::setuid(0) == 0))
        return "still running as root";
    return {};
}

}  // namespace dbferry::gateway
