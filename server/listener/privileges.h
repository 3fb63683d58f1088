// Dropping the listener's privileges after its sockets are bound, so the service can bind a
// low port as root and then serve as an unprivileged user.
#ifndef DBFERRY_SERVER_PRIVILEGES_H
#define DBFERRY_SERVER_PRIVILEGES_H

#include <optional>
#include <string>

namespace dbferry::gateway {

// Becomes group (by name) and user (by name; without a group, the user's own group; the
// supplementary groups become that one group). Neither set: nothing happens. Returns an empty
// text when done, else why not ("user 'x' does not exist", "setuid: Operation not permitted",
// "still running as root"). With a user, the process never goes on as root after a failure:
// the caller ends it.
std::string DropPrivileges(const std::optional<std::string> &user,
                           const std::optional<std::string> &group);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_PRIVILEGES_H
