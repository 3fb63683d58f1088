// Child processes of a test: started with a controlled environment and redirected output,
// waited for with a deadline, never left running or unreaped.
#ifndef DBFERRY_TESTING_CHILD_PROCESS_H
#define DBFERRY_TESTING_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dbferry/testing/wait.h"

namespace dbferry::testing {

// How a process ended: exited with a status code, or killed by a signal.
struct ExitStatus {
    bool exited = false;  // ended through exit(); `code` holds its status
    int code = 0;
    int signal = 0;  // the signal that killed it when !exited

    static ExitStatus from_wait(int wait_status);
    static ExitStatus exit_code(int code) { return {true, code, 0}; }
    // "exit 1", "signal 15 (Terminated)": for test messages.
    std::string describe() const;
    bool operator==(const ExitStatus &) const = default;
};

// An environment for a child: the caller's own, without any MYSQL_* variable (so no client
// library in a child ever finds a system-wide server by accident) and without DBFERRY_PORT,
// then with `overrides` set ("NAME" -> "value"). Sanitizer settings pass through.
std::vector<std::string> child_environment(const std::map<std::string, std::string> &overrides);

struct SpawnOptions {
    std::vector<std::string> argv;           // argv[0] is the program's path
    std::map<std::string, std::string> env;  // overrides, see child_environment
    std::string stdout_path;                 // empty: /dev/null
    std::string stderr_path;                 // empty: the test's own standard error
    bool own_process_group = true;           // so stop() also reaches its children
};

// Move-only owner of a started child. The destructor kills it (and its process group) with
// SIGKILL if it still runs, and reaps it, so no test leaves a process or a zombie behind.
class ChildProcess {
  public:
    // Starts the program; throws std::runtime_error when it cannot be started.
    explicit ChildProcess(const SpawnOptions &options);
    ~ChildProcess();
    ChildProcess(ChildProcess &&other) noexcept;
    ChildProcess &operator=(ChildProcess &&other) noexcept;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return pid_; }
    // False once the child has ended (it is reaped then and its status kept).
    bool running();
    // The exit status once the child has ended within `timeout`, else nullopt.
    std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout = kDefaultTimeout);
    // The status, if the child has ended and was reaped.
    std::optional<ExitStatus> status() const { return status_; }
    // Sends `sig` to the child alone, or to its whole process group.
    void signal(int sig) const;
    void signal_group(int sig) const;
    // Sends `sig` (to the group when the child has its own), waits up to `timeout`, then
    // SIGKILLs; returns how the child ended.
    ExitStatus stop(int sig, std::chrono::milliseconds timeout = kDefaultTimeout);

  private:
    void kill_and_reap() noexcept;
    pid_t pid_ = -1;
    bool own_group_ = false;
    std::optional<ExitStatus> status_;
};

// The result of a program run to its end.
struct RunResult {
    ExitStatus status;
    std::string out;  // its standard output
    std::string err;  // its standard error
};

// Runs a program to its end with captured output (killed after `timeout`, which then shows as
// a signal in the status).
RunResult run_to_exit(const std::vector<std::string> &argv,
                      const std::map<std::string, std::string> &env = {},
                      std::chrono::milliseconds timeout = kDefaultTimeout);

// The path of the program `name`, looked for along PATH and then in the usual system folders;
// throws std::runtime_error when there is none.
std::string find_program(const std::string &name);

// One process of the machine, as /proc shows it.
struct ProcessInfo {
    pid_t pid = 0;
    char state = '?';  // 'R', 'S', 'Z' (zombie), ...
    std::string name;  // the process name (/proc/PID/comm)
};

// The current children of `parent` (zombies included).
std::vector<ProcessInfo> children_of(pid_t parent);

// The inodes of the sockets in the network namespace of process pid: TCP ones, and Unix ones
// of sequenced packets (a connection process of the gateway's pool has one to its listener; a
// process forked for one connection has none).
struct SocketInodes {
    std::set<std::string> tcp;
    std::set<std::string> unix_seqpacket;
};
SocketInodes socket_inodes_seen_by(pid_t pid);
// Whether one of process pid's descriptors is a socket of `inodes`.
bool holds_one_of(pid_t pid, const std::set<std::string> &inodes);

}  // namespace dbferry::testing

#endif
