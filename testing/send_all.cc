// The send loop shared by the line client and the benchmark's client and floor server.
#include "dbferry/testing/send_all.h"

#include <sys/socket.h>

#include <cerrno>

namespace dbferry::testing {

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace dbferry::testing
