// The listening socket, the accept loop and the fork of connection processes.
#include "listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "channel.h"
#include "connection.h"
#include "gateway.h"

namespace dbferry::gateway {
namespace {

// Records a listener failure in the event log and says on standard error what failed.
int ListenerFailure(const BuildSettings &settings, const EventLog &log, const char *record,
                    const char *what, std::uint16_t port) {
    const int error = errno;
    log.Record(record);
    std::fprintf(stderr, "%.*s: %s 0.0.0.0:%u: %s\n", static_cast<int>(settings.program.size()),
                 settings.program.data(), what, static_cast<unsigned>(port), std::strerror(error));
    return 1;
}

// Errors of accept that belong to the one connection being taken (it was reset or its network
// went away before it was accepted), not to the listening socket: the connection is lost, the
// listener goes on with the next one.
bool ConnectionWasLost(int error) {
    switch (error) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

// Either Chi collects ended connection processes, or SIGCHLD is ignored and the system does
// (then no child becomes a zombie and none needs collecting). Restart semantics keep accept
// going when the handler runs.
void ArrangeChildCollection(const BuildSettings &settings) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = settings.installs_chi ? Chi : SIG_IGN;
    sigaction(SIGCHLD, &action, nullptr);
}

}  // namespace

int RunListener(const BuildSettings &settings, const Settings &run, const EventLog &log) {
    ArrangeChildCollection(settings);
    const std::uint16_t port = run.listen.front().port;

    UniqueFd listening(::socket(AF_INET, SOCK_STREAM, 0));
    if (!listening)
        return ListenerFailure(settings, log, "Error of call socket", "socket", port);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(listening.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0) {
        return ListenerFailure(settings, log, "Error of call bind", "bind", port);
    }
    if (::listen(listening.get(), kListenBacklog) != 0) {
        return ListenerFailure(settings, log, "Error of call listen", "listen", port);
    }

    for (;;) {
        sockaddr_in peer{};
        socklen_t peer_size = sizeof peer;
        UniqueFd connection(
            ::accept(listening.get(), reinterpret_cast<sockaddr *>(&peer), &peer_size));
        if (!connection) {
            if (ConnectionWasLost(errno))
                continue;
            return ListenerFailure(settings, log, "Error of call accept", "accept", port);
        }
        const pid_t child = ::fork();
        if (child < 0)
            return ListenerFailure(settings, log, "Error of call fork", "fork", port);
        if (child == 0) {
            listening.reset();
            char text[INET_ADDRSTRLEN] = "";
            ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            return ServeConnection(std::move(connection), settings, run, log, text);
        }
        // The listener's copy of the connection closes here, at the end of the iteration.
    }
}

}  // namespace dbferry::gateway

extern "C" void Chi(int /*signal_number*/) {
    const int saved = errno;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}
