// The fork server's process and the listener's side of its socket.
#include "fork_server.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace dbferry::gateway {
namespace {

// A server started again that ends sooner than this is not started once more: it would only
// end again, and every end is a record.
constexpr std::chrono::seconds kShortestLife{1};

enum class Kind : std::uint8_t { kSpawn = 1, kReload = 2 };

// What the listener sends: a kSpawn carries its descriptors beside it (the connection first),
// a kReload is followed by a message of text_size bytes (none when the text is empty).
struct OrderMessage {
    Kind kind;
    std::uint8_t tls;
    std::uint8_t with_connection;
    std::uint8_t with_control;
    std::uint32_t text_size;
    sockaddr_storage peer;
};

struct AnswerMessage {
    std::int32_t pid;    // the new process, or -1
    std::int32_t error;  // the errno of the failed clone
};

// A message header over one order and room for two descriptors beside it.
struct OrderHeader {
    explicit OrderHeader(OrderMessage &message) : part{&message, sizeof message} {
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = space;
        header.msg_controllen = sizeof space;
    }
    OrderHeader(const OrderHeader &) = delete;
    OrderHeader &operator=(const OrderHeader &) = delete;

    iovec part;
    alignas(cmsghdr) char space[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr header{};
};

bool SendWhole(int socket, const void *bytes, std::size_t size) {
    for (;;) {
        const ssize_t sent = ::send(socket, bytes, size, MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(size))
            return true;
        if (sent < 0 && errno == EINTR)
            continue;
        return false;
    }
}

ssize_t ReceiveOne(int socket, void *bytes, std::size_t size) {
    for (;;) {
        const ssize_t got = ::recv(socket, bytes, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
}

}  // namespace

std::optional<Spawned> ForkServer::Start(ForkServerHooks &hooks) {
    restart_ = false;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return std::nullopt;
    UniqueFd listener_end(ends[0]);
    UniqueFd server_end(ends[1]);
    // Signals wait until a new process has its own handlers; in the server they wait for good.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &mask_);
    const pid_t child = ::fork();
    if (child == 0) {
        listener_end.reset();
        socket_.reset();
        pid_ = 0;
        ::prctl(PR_GET_NAME, name_);
        ::prctl(PR_SET_NAME, kProcessName);
        if (!hooks.InServer())
            ::_exit(1);
        return Serve(std::move(server_end), hooks);
    }
    const int error = errno;
    sigprocmask(SIG_SETMASK, &mask_, nullptr);
    if (child < 0) {
        errno = error;
        return std::nullopt;
    }
    socket_ = std::move(listener_end);
    pid_ = child;
    started_ = Clock::now();
    ++starts_;
    return std::nullopt;
}

Spawned ForkServer::Serve(UniqueFd socket, ForkServerHooks &hooks) {
    for (;;) {
        OrderMessage order{};
        OrderHeader with_rights(order);
        msghdr &header = with_rights.header;
        const ssize_t got = ::recvmsg(socket.get(), &header, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR)
            continue;
        // Descriptors that came along are owned from here, whatever the order says.
        UniqueFd passed[2];
        std::size_t count = 0;
        for (cmsghdr *part = CMSG_FIRSTHDR(&header); part != nullptr;
             part = CMSG_NXTHDR(&header, part)) {
            if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS)
                continue;
            const std::size_t fds = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < fds; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(part) + i * sizeof fd, sizeof fd);
                UniqueFd owned(fd);
                if (count < 2)
                    passed[count++] = std::move(owned);
            }
        }
        // The listener closed its end (a drain, its end) or is gone: nothing more to make.
        if (got != static_cast<ssize_t>(sizeof order))
            ::_exit(0);
        if (order.kind == Kind::kReload) {
            std::string text(order.text_size, '\0');
            if (text.empty() || ReceiveOne(socket.get(), text.data(), text.size()) ==
                                    static_cast<ssize_t>(text.size()))
                hooks.Reloaded(text);
            continue;
        }
        Spawned spawned;
        std::size_t next = 0;
        if (order.with_connection != 0 && next < count)
            spawned.connection = std::move(passed[next++]);
        if (order.with_control != 0 && next < count)
            spawned.control = std::move(passed[next++]);
        spawned.peer = order.peer;
        spawned.tls = order.tls != 0;
        AnswerMessage answer{-1, EBADF};
        if (order.kind == Kind::kSpawn &&
            (order.with_connection != 0) == bool(spawned.connection) &&
            (order.with_control != 0) == bool(spawned.control)) {
            hooks.BeforeSpawn(spawned.tls);
            // A child of the listener, not of the server: the listener collects it. The raw
            // call, as the C library's clone wants a stack of its own; this process has one
            // thread, so the copy of its stack serves the new process as a fork's would.
            const long child =
                ::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
            if (child == 0) {
                socket.reset();
                ::prctl(PR_SET_NAME, name_);
                sigprocmask(SIG_SETMASK, &mask_, nullptr);
                return spawned;
            }
            answer = child > 0 ? AnswerMessage{static_cast<std::int32_t>(child), 0}
                               : AnswerMessage{-1, errno};
        }
        if (!SendWhole(socket.get(), &answer, sizeof answer))
            ::_exit(0);
    }
}

pid_t ForkServer::Spawn(const SpawnOrder &order, bool *taken) {
    *taken = false;
    OrderMessage message{};
    message.kind = Kind::kSpawn;
    message.tls = order.tls ? 1 : 0;
    message.with_connection = order.connection >= 0 ? 1 : 0;
    message.with_control = order.control >= 0 ? 1 : 0;
    message.peer = order.peer;
    int fds[2];
    std::size_t count = 0;
    for (const int fd : {order.connection, order.control}) {
        if (fd >= 0)
            fds[count++] = fd;
    }
    OrderHeader with_rights(message);
    msghdr &header = with_rights.header;
    if (count == 0) {
        header.msg_control = nullptr;
        header.msg_controllen = 0;
    } else {
        header.msg_controllen = CMSG_SPACE(count * sizeof(int));
        cmsghdr *rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(count * sizeof(int));
        std::memcpy(CMSG_DATA(rights), fds, count * sizeof(int));
    }
    ssize_t sent = -1;
    do {
        sent = ::sendmsg(socket_.get(), &header, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof message)) {
        socket_.reset();
        return -1;
    }
    *taken = true;
    AnswerMessage answer{};
    if (ReceiveOne(socket_.get(), &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) {
        socket_.reset();
        errno = EPIPE;
        return -1;
    }
    if (answer.pid > 0)
        return answer.pid;
    errno = answer.error;
    return -1;
}

void ForkServer::Reload(std::string_view text) {
    if (!socket_)
        return;
    OrderMessage message{};
    message.kind = Kind::kReload;
    message.text_size = static_cast<std::uint32_t>(text.size());
    if (SendWhole(socket_.get(), &message, sizeof message) &&
        (text.empty() || SendWhole(socket_.get(), text.data(), text.size())))
        return;
    // A server that did not get the new settings must make nothing more: one started again
    // copies them from the listener.
    Stop();
    restart_ = true;
}

bool ForkServer::Ended(pid_t pid, int status, const EventLog &log) {
    if (pid <= 0 || pid != pid_)
        return false;
    pid_ = 0;
    socket_.reset();
    restart_ = starts_ == 1 || Clock::now() - started_ >= kShortestLife;
    const std::string how = WIFSIGNALED(status)
                                ? "by signal " + std::to_string(WTERMSIG(status))
                                : "with status " + std::to_string(WEXITSTATUS(status));
    log.Record(("Fork server " + std::to_string(pid) + " ended " + how +
                (restart_ ? ": restarted" : ": the listener forks connection processes itself"))
                   .c_str());
    return true;
}

void ForkServer::Stop() {
    socket_.reset();
    restart_ = false;
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
}

}  // namespace dbferry::gateway
