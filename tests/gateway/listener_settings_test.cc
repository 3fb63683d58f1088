// The listener's settings against the real programs, in every build: where it listens (IPv4,
// IPv6, several addresses, a restart over connections in TIME-WAIT), the socket options, the
// limits on connection processes in all and per client address, the client allowlist, and the
// faults it must survive: fork failing, descriptors running out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "dbferry/testing/temp_dir.h"
#include "gateway_fixture.h"

namespace dbferry::gateway_test {
namespace {

using testing::ExitStatus;
using testing::wait_until;

class ListenerSettings : public GatewayTest {
  protected:
    // Logs in over a connection from `from` (a loopback address).
    LineClient logged_in_from(const std::string &from) {
        LineClient client("127.0.0.1", gateway().port(), from);
        EXPECT_EQ(client.request(login_request()), "CONNECTDB_OK\r\n") << gateway().event_log();
        return client;
    }

    // Waits until the listener has `count` connection processes.
    void expect_children(std::size_t count) {
        EXPECT_TRUE(wait_until([&] { return connection_processes().size() == count; }))
            << connection_processes().size() << " connection processes, not " << count;
    }
};

// A value of a /proc/PID/status line ("Uid:" gives the real, effective, saved and file uid).
std::string proc_status(pid_t pid, const std::string &field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return line.substr(field.size() + 1);
    }
    return {};
}

// Sets the soft limit of resource for process pid (the hard one stays, so it can be raised
// again without privileges). as_uid: the user to do it as (a process of another user takes
// limits only from its own user or from a holder of CAP_SYS_RESOURCE); -1: this process.
void set_limit(pid_t pid, int resource, rlim_t value, int as_uid = -1) {
    if (as_uid >= 0) {
        const pid_t helper = ::fork();
        ASSERT_GE(helper, 0);
        if (helper == 0) {
            rlimit limit{};
            const auto which = static_cast<__rlimit_resource>(resource);
            const bool done = ::setgid(static_cast<gid_t>(as_uid)) == 0 &&
                              ::setuid(static_cast<uid_t>(as_uid)) == 0 &&
                              ::prlimit(pid, which, nullptr, &limit) == 0 &&
                              (limit.rlim_cur = value, ::prlimit(pid, which, &limit, nullptr) == 0);
            ::_exit(done ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(helper, &status, 0), helper);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "prlimit as " << as_uid;
        return;
    }
    rlimit limit{};
    ASSERT_EQ(::prlimit(pid, static_cast<__rlimit_resource>(resource), nullptr, &limit), 0);
    limit.rlim_cur = value;
    ASSERT_EQ(::prlimit(pid, static_cast<__rlimit_resource>(resource), &limit, nullptr), 0)
        << std::strerror(errno);
}

// A copy of descriptor fd of process pid (pidfd_getfd), or -1.
int copy_fd(pid_t pid, int fd) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return -1;
    const int copy = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
    ::close(pidfd);
    return copy;
}

// The descriptor numbers of process pid.
std::vector<int> fds_of(pid_t pid) {
    std::vector<int> fds;
    for (const auto &entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        fds.push_back(std::stoi(entry.path().filename().string()));
    return fds;
}

// TCP_NODELAY of the socket of process pid whose local port is port (the client's connection
// in a connection process); -1 when there is none.
int nodelay_of_connection(pid_t pid, int port) {
    for (const int fd : fds_of(pid)) {
        const int copy = copy_fd(pid, fd);
        if (copy < 0)
            continue;
        sockaddr_storage local{};
        socklen_t size = sizeof local;
        int on = -1;
        socklen_t on_size = sizeof on;
        const bool found = ::getsockname(copy, reinterpret_cast<sockaddr *>(&local), &size) == 0 &&
                           local.ss_family == AF_INET &&
                           ntohs(reinterpret_cast<sockaddr_in &>(local).sin_port) == port &&
                           ::getsockopt(copy, IPPROTO_TCP, TCP_NODELAY, &on, &on_size) == 0;
        ::close(copy);
        if (found)
            return on;
    }
    return -1;
}

// The backlog of the socket listening on port (ss shows it as Send-Q of a listening socket).
int listen_backlog_of(int port) {
    const std::string command = "ss -Hltn 'sport = :" + std::to_string(port) + "'";
    FILE *out = ::popen(command.c_str(), "r");
    if (out == nullptr)
        return -1;
    char state[32] = "";
    int recv_q = 0, send_q = -1;
    const int fields = std::fscanf(out, "%31s %d %d", state, &recv_q, &send_q);
    ::pclose(out);
    return fields == 3 ? send_q : -1;
}

TEST_P(ListenerSettings, ListensOnEveryAddressOfBothFamilies) {
    restart_with("listen = [\"127.0.0.1:1\", \"[::1]:1\"]\n");  // DBFERRY_PORT gives the port
    for (const char *address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        LineClient client(address, gateway().port());
        EXPECT_EQ(client.request(login_request()), "CONNECTDB_OK\r\n");
        EXPECT_EQ(client.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    }
    EXPECT_THROW(LineClient("127.0.0.2", gateway().port()), std::runtime_error)
        << "127.0.0.1 alone, not every address";
    expect_children(0);
}

TEST_P(ListenerSettings, AnIpv6ClientIsKnownByItsAddress) {
    restart_with("listen = [\"[::1]:1\"]\nallow_clients = [\"127.0.0.0/8\"]\n");
    LineClient client("::1", gateway().port());
    expect_closed_at_once(std::move(client));
    EXPECT_TRUE(gateway().wait_for_event_log("Client ::1 refused by allow_clients"))
        << gateway().event_log();
}

TEST_P(ListenerSettings, ARestartDoesNotWaitForConnectionsInTimeWait) {
    // The server ends the connection first, so its side of it stays in TIME-WAIT.
    for (int i = 0; i < 3; ++i) {
        LineClient client = logged_in();
        EXPECT_EQ(client.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
        EXPECT_EQ(client.read_to_close(), "");
    }
    expect_children(0);
    GatewayOptions same_port;
    same_port.port = gateway().port();
    restart(same_port);
    EXPECT_TRUE(gateway().listening());
    LineClient after = logged_in();
}

TEST_P(ListenerSettings, SocketOptions) {
    const struct {
        const char *settings;  // null: no settings file
        int nodelay;
        int backlog;
    } cases[] = {
        {nullptr, 0, 60},
        {"", 0, 60},
        {"tcp_nodelay = true\nlisten_backlog = 4096\n", 1, 4096},
        {"tcp_nodelay = false\nlisten_backlog = 7\n", 0, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings ? c.settings : "no settings file");
        if (c.settings)
            restart_with(c.settings);
        else
            restart({});
        EXPECT_EQ(listen_backlog_of(gateway().port()), c.backlog);
        LineClient client = logged_in();
        expect_children(1);
        EXPECT_EQ(nodelay_of_connection(connection_processes().at(0).pid, gateway().port()),
                  c.nodelay);
    }
}

TEST_P(ListenerSettings, MaxConnectionsCountsLiveConnectionProcesses) {
    restart_with("max_connections = 2\n");
    LineClient first = logged_in();
    LineClient second = logged_in();
    expect_closed_at_once(LineClient(gateway().port()));
    EXPECT_TRUE(gateway().wait_for_event_log("Too many connections from 127.0.0.1"))
        << gateway().event_log();
    EXPECT_EQ(first.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    expect_children(1);
    LineClient third = logged_in();
    EXPECT_EQ(second.request("SELECT 1"), "BEGIN\r\n") << "the others are unaffected";
}

TEST_P(ListenerSettings, MaxConnectionsPerAddressCountsEachClientAddress) {
    restart_with("max_connections_per_address = 1\n");
    LineClient first = logged_in_from("127.0.0.2");
    LineClient other = logged_in_from("127.0.0.3");
    expect_closed_at_once(LineClient("127.0.0.1", gateway().port(), "127.0.0.2"));
    EXPECT_TRUE(gateway().wait_for_event_log("Too many connections from 127.0.0.2"))
        << gateway().event_log();
    EXPECT_EQ(gateway().event_log().find("127.0.0.3"), std::string::npos);
    first.close();
    expect_children(1);
    LineClient again = logged_in_from("127.0.0.2");
}

TEST_P(ListenerSettings, RefusalsAreRecordedOncePerSecondAtMost) {
    restart_with("max_connections = 1\n");
    LineClient holder = logged_in();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i)
        expect_closed_at_once(LineClient(gateway().port()));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // At most one record per calendar second touched: over a time T, ceil(T) + 1 of them.
    const auto seconds_touched = static_cast<std::size_t>(std::ceil(elapsed.count())) + 1;
    const std::vector<std::string> records = event_messages(gateway().event_log());
    EXPECT_GE(records.size(), 1u);
    EXPECT_LE(records.size(), seconds_touched) << gateway().event_log();
    for (const std::string &record : records)
        EXPECT_EQ(record, "Too many connections from 127.0.0.1");
}

TEST_P(ListenerSettings, AllowClientsClosesOtherAddressesAtAccept) {
    const struct {
        const char *allow;
        const char *from;
        bool served;
    } cases[] = {
        {"[\"127.0.0.2\"]", "127.0.0.2", true},
        {"[\"127.0.0.2\"]", "127.0.0.3", false},
        {"[\"127.0.0.0/30\", \"::1\"]", "127.0.0.3", true},
        {"[\"127.0.0.0/30\"]", "127.0.0.4", false},
        {"[]", "127.0.0.1", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.allow) + " " + c.from);
        restart_with(std::string("allow_clients = ") + c.allow + "\n");
        if (c.served) {
            LineClient client = logged_in_from(c.from);
            EXPECT_EQ(event_messages(gateway().event_log()), std::vector<std::string>{});
        } else {
            expect_closed_at_once(LineClient("127.0.0.1", gateway().port(), c.from));
            EXPECT_EQ(wait_for_events(gateway(), 1),
                      std::vector<std::string>{std::string("Client ") + c.from +
                                               " refused by allow_clients"});
        }
    }
}

TEST_P(ListenerSettings, RunsAsTheUserAfterBindingAndSurvivesAFailedFork) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing the user needs root";
    // The event log in a folder the user can reach, owned by the user.
    testing::TempDir folder("dbferry-user");
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const std::string log = folder.file("events.log");
    std::ofstream(log).flush();
    ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);

    GatewayOptions options;
    options.settings = "user = \"nobody\"\n";
    options.wait_listening = false;
    restart(options);  // the event log in the gateway's own folder is out of the user's reach
    EXPECT_EQ(gateway().wait_exit(), ExitStatus::exit_code(1));
    EXPECT_EQ(gateway().error_output(), build().name + ": event log " + gateway().event_log_path() +
                                            ": Permission denied (after dropping privileges)\n");

    options.args = std::vector<std::string>{"--config", folder.file("settings.toml"), log};
    options.settings.reset();
    options.wait_listening = true;
    std::ofstream(folder.file("settings.toml")) << "user = \"nobody\"\n";
    restart(options);
    EXPECT_EQ(proc_status(gateway().pid(), "Uid"), "\t65534\t65534\t65534\t65534");
    // The user cannot reach the private server's socket: a request without login shows the
    // connection process serving.
    LineClient client("127.0.0.1", gateway().port());
    EXPECT_EQ(client.request("HELLO"), "WRONG_OPERATOR\r\n");
    expect_children(1);
    EXPECT_EQ(proc_status(connection_processes().at(0).pid, "Uid"), "\t65534\t65534\t65534\t65534");

    // One process of the user: every fork fails now, in the listener and in its fork server,
    // which makes the connection processes.
    const pid_t fork_server = gateway().fork_server();
    ASSERT_NE(fork_server, 0);
    for (const pid_t forking : {gateway().pid(), fork_server})
        set_limit(forking, RLIMIT_NPROC, 1, 65534);
    expect_closed_at_once(LineClient(gateway().port()));
    EXPECT_TRUE(testing::wait_until(
        [&] { return testing::read_file(log).find("Error of call fork") != std::string::npos; }));
    EXPECT_TRUE(gateway().running()) << "the listener goes on";
    for (const pid_t forking : {gateway().pid(), fork_server})
        set_limit(forking, RLIMIT_NPROC, 100, 65534);
    LineClient after("127.0.0.1", gateway().port());
    EXPECT_EQ(after.request("HELLO"), "WRONG_OPERATOR\r\n");
    EXPECT_EQ(client.request("HELLO"), "WRONG_OPERATOR\r\n");
}

TEST_P(ListenerSettings, AnUnknownUserOrGroupStopsTheStart) {
    const struct {
        const char *settings;
        const char *why;
    } cases[] = {
        {"user = \"no-such-dbferry-user\"\n", "user 'no-such-dbferry-user' does not exist"},
        {"group = \"no-such-dbferry-group\"\n", "group 'no-such-dbferry-group' does not exist"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        GatewayOptions options;
        options.settings = c.settings;
        options.wait_listening = false;
        restart(options);
        EXPECT_EQ(gateway().wait_exit(), ExitStatus::exit_code(1));
        EXPECT_EQ(gateway().error_output(),
                  build().name + ": cannot drop privileges: " + c.why + "\n");
        EXPECT_EQ(event_messages(gateway().event_log()),
                  std::vector<std::string>{std::string("Cannot drop privileges: ") + c.why});
    }
}

TEST_P(ListenerSettings, RunningOutOfDescriptorsPausesAcceptingOnly) {
    LineClient held = logged_in();
    // With a pool, its idle processes are forked anew (each with a control socket) first: the
    // listener's descriptors are counted after that.
    if (pooled()) {
        ASSERT_TRUE(wait_until([&] { return gateway().children().size() == 5; }));
    }
    // No descriptor number left for the listener: the lowest free one is its limit, so accept
    // fails with EMFILE.
    std::vector<int> fds = fds_of(gateway().pid());
    std::sort(fds.begin(), fds.end());
    int lowest_free = 0;
    while (std::binary_search(fds.begin(), fds.end(), lowest_free))
        ++lowest_free;
    set_limit(gateway().pid(), RLIMIT_NOFILE, static_cast<rlim_t>(lowest_free));
    LineClient waiting(gateway().port());  // in the backlog, not yet accepted
    EXPECT_TRUE(gateway().wait_for_event_log("Error of call accept: Too many open files"))
        << gateway().event_log();
    EXPECT_TRUE(gateway().running());
    set_limit(gateway().pid(), RLIMIT_NOFILE, 1024);
    EXPECT_EQ(waiting.request(login_request()), "CONNECTDB_OK\r\n") << "accepted after all";
    EXPECT_EQ(held.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
}

INSTANTIATE_TEST_SUITE_P(Builds, ListenerSettings, ::testing::ValuesIn(builds_and_pool()),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::gateway_test
