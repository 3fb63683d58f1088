// The programs as an operator starts them, in every build: the command line, DBFERRY_PORT, a
// port already taken, an event log that cannot be opened or goes away, several clients at once,
// no zombie and no descriptor left in the listener after many short connections, and new
// connection processes as small after thousands of connections as after a fresh start.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "dbferry/testing/temp_dir.h"
#include "gateway_fixture.h"

namespace dbferry::gateway_test {
namespace {

using testing::ExitStatus;
using testing::run_to_exit;

// Adds nothing to the fixture; it gives these tests a suite name of their own, which the
// instantiation at the end runs once for each value of builds_and_pool().
class Listener : public GatewayTest {};

// Covers the runs that end by themselves: each one goes through run_to_exit, so status and output
// are read after the process is gone. Status 0 is for answers the user asked for, 2 for a command
// line or environment that is refused.
TEST_P(Listener, CommandLine) {
    const std::string &program = build().program;
    const auto usage = run_to_exit({program});
    EXPECT_EQ(usage.status, ExitStatus::exit_code(2));
    EXPECT_EQ(usage.err, "usage: " + build().name + " EVENT_LOG\n");
    EXPECT_EQ(usage.out, "");

    const auto help = run_to_exit({program, "--help"});
    EXPECT_EQ(help.status, ExitStatus::exit_code(0));
    // rfind with position 0 can match only at the very start, so this is a prefix test: a usage
    // line further down in the help would not pass.
    EXPECT_EQ(help.out.rfind("usage: " + build().name + " EVENT_LOG\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("DBFERRY_PORT"), std::string::npos);

    const auto version = run_to_exit({program, "--version"});
    EXPECT_EQ(version.status, ExitStatus::exit_code(0));
    EXPECT_EQ(version.out.rfind(build().name + " (dbferry ", 0), 0u) << version.out;
    // The text after the first seven characters of the build's name must end the line, so a longer
    // build name that merely starts the same way fails. A name shorter than seven characters would
    // make substr throw.
    EXPECT_NE(version.out.find("build " + build().name.substr(7) + "\n"), std::string::npos)
        << version.out;
    EXPECT_NE(version.out.find("client library: MariaDB Connector/C "), std::string::npos)
        << version.out;

    EXPECT_NE(help.out.find("the environment wins"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--check-config FILE"), std::string::npos) << help.out;
    // Compares two truths, so it checks both directions: the variable must be in the help when
    // connect_with_database is false, and must be absent when it is true.
    EXPECT_EQ(help.out.find("MYSQL_TCP_PORT") != std::string::npos, !build().connect_with_database)
        << "only the builds that leave the port to the client library read MYSQL_TCP_PORT";

    const testing::TempDir folder("dbferry-args");
    const std::string log = folder.file("events.log");
    // Each row holds the arguments after the program name and the exact problem text. The option
    // without its value stands last on purpose, so that nothing follows it that could be taken for
    // the file name.
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } usage_errors[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-h", log}, "unknown option '-h'"},
        {{log, "b"}, "one event log only, not also 'b'"},
        {{log, "--config"}, "--config needs a file name"},
        {{"--check-config", "a.toml", log}, "--check-config takes no event log"},
    };
    for (const auto &c : usage_errors) {
        SCOPED_TRACE(c.problem);
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto refused = run_to_exit(argv);
        EXPECT_EQ(refused.status, ExitStatus::exit_code(2));
        EXPECT_EQ(refused.err,
                  build().name + ": " + c.problem + "\nusage: " + build().name + " EVENT_LOG\n");
        // Four of the five rows pass this path, so a program that opened its event log before it
        // had checked the whole command line would leave the file behind here.
        EXPECT_FALSE(std::filesystem::exists(log)) << "nothing started";
    }

    // An empty value counts as set and is refused, not taken as absent. 0 and 70000 lie on either
    // side of 1 to 65535, and "33 10" catches a parser that stops at the first character that is
    // no digit and accepts 33.
    for (const char *bad : {"", "http", "0", "70000", "33 10"}) {
        SCOPED_TRACE(bad);
        const auto refused = run_to_exit({program, "events.log"}, {{"DBFERRY_PORT", bad}});
        EXPECT_EQ(refused.status, ExitStatus::exit_code(2));
        EXPECT_NE(refused.err.find("DBFERRY_PORT"), std::string::npos) << refused.err;
    }
}

TEST_P(Listener, CheckConfigPrintsTheEffectiveSettingsOrEveryError) {
    const testing::TempDir folder("dbferry-config");
    // The stream is a temporary, closed at the end of its statement, so the text is in the file
    // before the path is handed to a program.
    const auto write = [&](const std::string &name, const std::string &text) {
        const std::string path = folder.file(name);
        std::ofstream(path) << text;
        return path;
    };
    const std::string good = write("good.toml",
                                   "listen = [\"127.0.0.1:4000\", \"[::1]:4001\"]\n"
                                   "max_connections = 5\n");
    const auto checked = run_to_exit({build().program, "--check-config", good});
    EXPECT_EQ(checked.status, ExitStatus::exit_code(0)) << checked.err;
    EXPECT_NE(checked.out.find("listen = [\"127.0.0.1:4000\", \"[::1]:4001\"]\n"),
              std::string::npos)
        << checked.out;
    EXPECT_NE(checked.out.find("max_connections = 5\n"), std::string::npos) << checked.out;
    // good.toml does not name this key, so the value must come from the defaults: the output is
    // the full set of settings in effect, not an echo of the file.
    EXPECT_NE(checked.out.find("drain_timeout = 10\n"), std::string::npos) << checked.out;

    // One port from the environment replaces the port of both entries, 4000 and 4001 alike, while
    // their hosts stay as written.
    const auto port =
        run_to_exit({build().program, "--check-config", good}, {{"DBFERRY_PORT", "4410"}});
    EXPECT_EQ(port.status, ExitStatus::exit_code(0)) << port.err;
    EXPECT_NE(port.out.find("listen = [\"127.0.0.1:4410\", \"[::1]:4410\"]\n"), std::string::npos)
        << "the environment's port wins: " << port.out;

    const std::string bad =
        write("bad.toml", "max_connections = -1\nlisten = [\"x\"]\nbogus = true\n");
    // One error for each of the three lines of bad.toml, in file order: the first must not hide
    // the others. The same text is expected from --check-config and from both real starts below.
    const std::string expected_errors =
        build().name + ": " + bad + ":1: max_connections: must be at least 0, not -1\n" +
        build().name + ": " + bad +
        ":2: listen: \"x\" is not HOST:PORT (an IPv4 address, or an IPv6 address in brackets, "
        "and a port of 1 to 65535)\n" +
        build().name + ": " + bad + ":3: bogus: unknown key\n";
    const auto refused = run_to_exit({build().program, "--check-config", bad});
    EXPECT_EQ(refused.status, ExitStatus::exit_code(2));
    EXPECT_EQ(refused.err, expected_errors);
    EXPECT_EQ(refused.out, "");

    const std::string log = folder.file("events.log");
    const testing::PortReservation free;
    const std::map<std::string, std::string> env{{"DBFERRY_PORT", std::to_string(free.port())}};
    // The two ways to name the settings file: the --config argument and, for the shorter argv of
    // two strings, DBFERRY_CONFIG. The copy of env keeps that variable out of the other runs.
    for (const auto &argv : std::vector<std::vector<std::string>>{
             {build().program, "--config", bad, log}, {build().program, log}}) {
        auto with_env = env;
        if (argv.size() == 2)
            with_env["DBFERRY_CONFIG"] = bad;
        const auto start = run_to_exit(argv, with_env);
        EXPECT_EQ(start.status, ExitStatus::exit_code(2));
        EXPECT_EQ(start.err, expected_errors);
        EXPECT_FALSE(std::filesystem::exists(log)) << "no listener started";
    }
    const std::string missing = folder.file("missing.toml");
    const auto unreadable = run_to_exit({build().program, "--config", missing, log}, env);
    EXPECT_EQ(unreadable.status, ExitStatus::exit_code(2));
    EXPECT_EQ(unreadable.err,
              build().name + ": " + missing + ": cannot read: No such file or directory\n");
}

// What could only fail at bind, and a pool beyond any need, are errors of the check and of a
// start alike; so is a FIFO at the settings path, which is not waited for.
TEST_P(Listener, CheckConfigRefusesAddressesNamedTwiceAnAbsurdPoolAndAFifo) {
    const testing::TempDir folder("dbferry-config");
    const auto write = [&](const std::string &name, const std::string &text) {
        const std::string path = folder.file(name);
        std::ofstream(path) << text;
        return path;
    };
    const std::string twice = write("twice.toml",
                                    "listen = [\"127.0.0.1:4000\", \"127.0.0.1:4000\"]\n"
                                    "prefork = 100000\n");
    const std::string expected = build().name + ": " + twice +
                                 ":1: listen: \"127.0.0.1:4000\" is named twice\n" + build().name +
                                 ": " + twice + ":2: prefork: must be at most 1000, not 100000\n";
    const auto checked = run_to_exit({build().program, "--check-config", twice});
    EXPECT_EQ(checked.status, ExitStatus::exit_code(2));
    EXPECT_EQ(checked.err, expected);

    const std::string log = folder.file("events.log");
    const auto started = run_to_exit({build().program, "--config", twice, log});
    EXPECT_EQ(started.status, ExitStatus::exit_code(2));
    EXPECT_EQ(started.err, expected);
    EXPECT_FALSE(std::filesystem::exists(log)) << "no listener started";

    // One port for all from the environment makes two addresses the same.
    const std::string hosts =
        write("hosts.toml", "listen = [\"127.0.0.1:4000\", \"127.0.0.1:4001\"]\n");
    const auto same =
        run_to_exit({build().program, "--config", hosts, log}, {{"DBFERRY_PORT", "4410"}});
    EXPECT_EQ(same.status, ExitStatus::exit_code(2));
    EXPECT_EQ(same.err,
              build().name + ": DBFERRY_PORT: listen: \"127.0.0.1:4410\" is named twice\n");
    EXPECT_FALSE(std::filesystem::exists(log)) << "no listener started";

    const std::string fifo = folder.file("fifo.toml");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto piped = run_to_exit({build().program, "--check-config", fifo});
    EXPECT_EQ(piped.status, ExitStatus::exit_code(2));
    EXPECT_EQ(piped.err, build().name + ": " + fifo + ": cannot read: not a regular file\n");
}

// The second process is built directly and not through restart, because the fixture's own gateway
// has to keep the port while the second one tries to bind it.
TEST_P(Listener, APortAlreadyBoundStopsTheSecondListener) {
    EXPECT_EQ(gateway().trace(), "") << "the listener writes no trace";
    GatewayOptions same_port;
    same_port.port = gateway().port();
    // This process is expected to exit and never to listen, so the constructor must not wait for
    // that.
    same_port.wait_listening = false;
    GatewayProcess second(build().program, db(), same_port);
    EXPECT_EQ(second.wait_exit(), ExitStatus::exit_code(1));
    // The event log gets only the name of the failed call; the address and the system's reason are
    // looked for in the error output.
    EXPECT_EQ(event_messages(second.event_log()), std::vector<std::string>{"Error of call bind"});
    EXPECT_NE(second.error_output().find("bind 0.0.0.0:" + std::to_string(gateway().port()) +
                                         ": Address already in use"),
              std::string::npos)
        << second.error_output();
    EXPECT_TRUE(gateway().running()) << "the first listener is unaffected";
}

TEST_P(Listener, AnEventLogThatCannotBeOpenedStopsTheStart) {
    const testing::PortReservation port;
    const std::string log = "/nonexistent-dbferry-folder/events.log";
    const auto refused =
        run_to_exit({build().program, log}, {{"DBFERRY_PORT", std::to_string(port.port())}});
    // Status 1 marks a start that failed on the system, as with the bound port, unlike status 2
    // for wrong arguments or settings.
    EXPECT_EQ(refused.status, ExitStatus::exit_code(1));
    EXPECT_EQ(refused.err, build().name + ": event log " + log + ": No such file or directory\n");
}

TEST_P(Listener, AnEventLogThatGoesAwayLaterLosesRecordsOnly) {
    testing::TempDir folder("dbferry-log");
    const std::filesystem::path logs = folder.path() / "logs";
    std::filesystem::create_directory(logs);
    GatewayOptions options;
    options.args = std::vector<std::string>{(logs / "events.log").string()};
    restart(options);
    // Must come after restart: without the folder at the start, the program would exit as in the
    // test above. From here on no record can reach a file at this path.
    std::filesystem::remove_all(logs);
    {
        LineClient quiet(gateway().port());  // ends with a record that is lost
    }
    LineClient client = logged_in();
    // A refused DROP DATABASE is an event of its own, so a record is also due in the middle of a
    // session, and the client must still get its normal reply.
    EXPECT_EQ(client.request("DROP DATABASE x"), "Cannot drop database\r\n");
    EXPECT_EQ(client.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    EXPECT_TRUE(gateway().running());
    EXPECT_FALSE(std::filesystem::exists(logs));
}

TEST_P(Listener, ClientsAtOnceHaveTheirOwnProcessAndDatabaseConnection) {
    LineClient first = logged_in();
    LineClient second = logged_in();
    EXPECT_TRUE(testing::wait_until([&] { return connection_processes().size() == 2; }));
    EXPECT_EQ(first.request("SET @mine = 1"),
              build().session_statements ? execute_ok(build(), 0) : "WRONG_OPERATOR\r\n");
    // A temporary table exists only for the database connection that created it. The second
    // client's failed INSERT therefore shows a separate connection, and the first client's last
    // INSERT shows that its own outlived the other's logout.
    EXPECT_EQ(first.request("CREATE TEMPORARY TABLE only_first (a INT)"), execute_ok(build(), 0));
    EXPECT_EQ(second.request("INSERT INTO only_first VALUES (1)"), "EXECUTE_NO\r\n");
    EXPECT_EQ(first.request("INSERT INTO only_first VALUES (1)"), execute_ok(build(), 1));
    EXPECT_EQ(second.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    EXPECT_EQ(first.request("INSERT INTO only_first VALUES (2)"), execute_ok(build(), 1));
}

// Each short connection leaves nothing behind: no zombie, and once the listener has as many
// children as at the start (with a pool: its prefork processes), no descriptor more than then
// (a pidfd, a control socket or a connection kept for an ended process would show).
TEST_P(Listener, NoZombiesOrDescriptorsLeftAfterManyShortConnections) {
    constexpr int kConnections = 150;
    const std::size_t children_at_start = pooled() ? 4 : 0;
    // The count is the running loop's: the port listens before the listener has made all of
    // its start's descriptors, so without a pool one session goes first (with one, the
    // prefork processes are made by the loop). Idle processes a burst added beyond prefork
    // end after a linger of 10 seconds.
    const auto settled = [&] {
        return testing::wait_until(
            [&] {
                return connection_processes().empty() &&
                       gateway().children().size() == children_at_start;
            },
            std::chrono::seconds(30));
    };
    if (!pooled())
        logged_in().request("DISCONNECTDB");
    ASSERT_TRUE(settled());
    // A process's descriptors go just after /proc stops listing it as a child.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t descriptors_at_start = open_descriptors(gateway().pid());
    for (int i = 0; i < kConnections; ++i) {
        LineClient client(gateway().port());
        if (i % 3 == 0) {
            client.send("DISCONNECTDB\r\n");  // status 0
        } else if (i % 3 == 1) {
            client.send("HELLO\r\n");  // then the close: status 1
        }
        // else: connect and close at once
    }
    std::vector<testing::ProcessInfo> left;
    EXPECT_TRUE(testing::wait_until([&] {
        left = connection_processes();
        return left.empty();
    })) << left.size()
        << " children left, the first in state " << left.front().state;
    EXPECT_TRUE(gateway().running());
    EXPECT_TRUE(settled());
    std::size_t descriptors = 0;
    EXPECT_TRUE(testing::wait_until([&] {
        descriptors = open_descriptors(gateway().pid());
        return descriptors <= descriptors_at_start;
    })) << descriptors
        << " descriptors, " << descriptors_at_start << " at the start";
    LineClient after = logged_in();
    EXPECT_EQ(after.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
}

// Beyond half its descriptor limit the listener watches a new process without a pidfd and
// collects it after SIGCHLD instead: with the limit lowered while it runs, sessions that end
// together, some watched each way, all leave no zombie. (Without the pool: its processes need
// a control socket each, which such a limit runs out of first.)
TEST_P(Listener, ProcessesBeyondHalfTheDescriptorLimitAreCollectedAfterSigchld) {
    if (pooled())
        GTEST_SKIP() << "a pool needs more descriptors per process than this limit leaves";
    constexpr int kSessions = 16;
    rlimit files{};
    ASSERT_EQ(::prlimit(gateway().pid(), RLIMIT_NOFILE, nullptr, &files), 0);
    // Room for what it holds now and the sessions' pidfds up to half the limit.
    rlimit lowered = files;
    lowered.rlim_cur = open_descriptors(gateway().pid()) + kSessions;
    ASSERT_EQ(::prlimit(gateway().pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);
    {
        std::vector<LineClient> sessions;
        for (int i = 0; i < kSessions; ++i)
            sessions.push_back(logged_in());
        EXPECT_TRUE(testing::wait_until(
            [&] { return connection_processes().size() == static_cast<std::size_t>(kSessions); }));
    }
    std::vector<testing::ProcessInfo> left;
    EXPECT_TRUE(testing::wait_until([&] {
        left = connection_processes();
        return left.empty();
    })) << left.size()
        << " children left, the first in state " << left.front().state;
    ASSERT_EQ(::prlimit(gateway().pid(), RLIMIT_NOFILE, &files, nullptr), 0);
    LineClient after = logged_in();
    EXPECT_EQ(after.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
}

// The "Private_Dirty:" of process pid in KiB (smaps_rollup), -1 when it cannot be read.
long private_dirty_kib(pid_t pid) {
    std::istringstream rollup(testing::read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(rollup, line);) {
        if (line.starts_with("Private_Dirty:"))
            return std::atol(line.c_str() + line.find_first_of("0123456789"));
    }
    return -1;
}

// A new connection process does not start as a copy of the listener, whose heap grows with the
// connections it holds: after the listener held some thousands, what a new process has of its
// own is what it had after a fresh start (a copy that took the listener's tables and freed
// chunks in had some 100 KiB more at 2000, growing with the number).
TEST_P(Listener, ANewConnectionProcessCostsTheSameAfterThousandsOfConnections) {
    if (pooled())
        GTEST_SKIP() << "a pool serves the next connection with a process that served before";
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    constexpr int kHeld = 2000;
    if (files.rlim_cur < kHeld + 100)
        GTEST_SKIP() << "too few descriptors to hold " << kHeld << " connections";
    restart_with("listen_backlog = 4096\n");  // so that no connect waits for a lost handshake
    const auto own_memory_of_a_new_process = [&] {
        LineClient client(gateway().port());
        EXPECT_EQ(client.request("HELLO"), "WRONG_OPERATOR\r\n");
        const pid_t process = serving();
        EXPECT_NE(process, 0);
        return private_dirty_kib(process);
    };
    const long fresh = own_memory_of_a_new_process();
    ASSERT_GT(fresh, 0);
    expect_no_connection_process_left();
    {
        std::vector<LineClient> held;
        for (int i = 0; i < kHeld; ++i)
            held.emplace_back(gateway().port());
        for (LineClient &client : held)
            ASSERT_EQ(client.request("HELLO"), "WRONG_OPERATOR\r\n");
    }
    expect_no_connection_process_left(std::chrono::seconds(60));
    const long after = own_memory_of_a_new_process();
    EXPECT_LE(after, fresh + 48) << "KiB of its own after a fresh start: " << fresh;
}

INSTANTIATE_TEST_SUITE_P(Builds, Listener, ::testing::ValuesIn(builds_and_pool()),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::gateway_test
