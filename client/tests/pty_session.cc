// A program run on a pseudo-terminal: forkpty(3), then a poll loop that collects what the
// terminal shows.
#include "pty_session.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace dbferry::client_test {

// Runs a program on a pseudo-terminal of 80 columns by 24 rows, types into it and collects its
// output. Whatever the program shows passes through `pump()` into `screen_`, and the waiting
// methods call it repeatedly until their condition holds or time runs out. `wait_exit()` stores
// the exit status in `status_`, which also tells the destructor that no process is left to kill.
PtySession::PtySession(const std::vector<std::string> &argv,
                       const std::map<std::string, std::string> &env) {
    std::map<std::string, std::string> settings = env;
    // `emplace()` keeps a TERM that the caller has set.
    settings.emplace("TERM", "xterm");
    std::vector<std::string> environment = testing::child_environment(settings);
    std::vector<char *> argv_pointers, env_pointers;
    for (const std::string &arg : argv)
        argv_pointers.push_back(const_cast<char *>(arg.c_str()));
    argv_pointers.push_back(nullptr);
    for (std::string &entry : environment)
        env_pointers.push_back(entry.data());
    env_pointers.push_back(nullptr);

    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0)
        throw std::runtime_error("forkpty failed");
    // `execve()` searches no PATH, so `argv[0]` must be a path. `_exit()` keeps a failed start
    // from running the test program's own exit handlers in the child.
    if (pid_ == 0) {
        ::execve(argv_pointers[0], argv_pointers.data(), env_pointers.data());
        ::_exit(127);
    }
}

PtySession::~PtySession() {
    // Once the child is reaped its process id may belong to another process, so it must not be
    // signalled again.
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int wait_status = 0;
        while (::waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
        }
    }
    if (master_ >= 0)
        ::close(master_);
}

bool PtySession::wait_for_key_input(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The two sides of a pseudo-terminal share their settings.
        termios settings{};
        // With ICANON off the program reads single keys; before that, the terminal would hold
        // typed bytes back until a line is complete.
        if (::tcgetattr(master_, &settings) == 0 && (settings.c_lflag & ICANON) == 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pump(std::chrono::milliseconds(5));
    }
}

void PtySession::type(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("cannot write to the terminal");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// True means that more may come, even if nothing was read in this time; false means that the
// terminal is closed or failed.
bool PtySession::pump(std::chrono::milliseconds timeout) {
    pollfd p{master_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready < 0)
        return errno == EINTR;
    if (ready == 0)
        return true;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
        screen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    return n < 0 && errno == EINTR;  // EIO: the child's side of the terminal is closed
}

bool PtySession::wait_for(std::string_view text, std::size_t from,
                          std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Searching from `from` each time also finds a text that arrived split over two reads.
        if (screen_.size() >= from && screen_.find(text, from) != std::string::npos)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !pump(left))
            return screen_.find(text, from) != std::string::npos;
    }
}

std::optional<testing::ExitStatus> PtySession::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        // The wait is cut into slices of 50 ms because a child can end without the terminal
        // reporting anything.
        const bool open = pump(std::min(left, std::chrono::milliseconds(50)));
        int wait_status = 0;
        // While the terminal is open this only looks; once it is closed, it waits for the exit
        // itself.
        const pid_t done = ::waitpid(pid_, &wait_status, open ? WNOHANG : 0);
        if (done == pid_)
            status_ = testing::ExitStatus::from_wait(wait_status);
    }
    // What the child wrote just before it ended is still in the terminal.
    for (;;) {
        // A poll with no wait takes just what is already there, so the loop ends as soon as the
        // terminal is empty.
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !pump(std::chrono::milliseconds(0)))
            break;
    }
    return status_;
}

}  // namespace dbferry::client_test
