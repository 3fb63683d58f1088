// The gateway's lifecycle against the real programs: the drain on SIGTERM / SIGINT (an idle
// client is let go at once, a result in progress is finished, drain_timeout ends the rest, a
// second signal ends at once), the reload of the settings file on SIGHUP, the messages to the
// service manager, and the files an installation ships: the service unit (checked by
// systemd-analyze) and the example settings file.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string_view>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>
#include "dbferry/testing/temp_dir.h"

#include "gateway_fixture.h"
#include "settings_file.h"

namespace dbferry::gateway_test {
namespace {

using testing::ExitStatus;
using testing::run_to_exit;
using testing::wait_until;

// Each test starts from the running gateway that the base fixture made. Most replace it through
// restart or restart_with, because a signal that ends the listener leaves nothing for a second
// round.
class Lifecycle : public GatewayTest {
  protected:
    // A client in the middle of a result of two rows: BEGIN has come, READY not yet sent.
    LineClient in_a_result() {
        // The gateway has answered BEGIN and waits for READY, so this connection counts as busy,
        // not as idle between requests. The caller must keep the returned client for as long as
        // the connection should stay open.
        LineClient client = logged_in();
        EXPECT_EQ(client.request("SELECT 1 UNION SELECT 2"), "BEGIN\r\n");
        return client;
    }

    // The signal goes to the listener's pid alone, not to its connection processes. The ASSERT
    // leaves only this helper: after a failed kill the test is marked failed but runs on.
    void signal_listener(int number) { ASSERT_EQ(::kill(gateway().pid(), number), 0); }

    // The temporary stream is closed at the end of the statement, so the whole text is in the file
    // before a SIGHUP sent next can make the gateway read it.
    void rewrite_settings(const std::string &text) {
        std::ofstream(gateway().settings_path(), std::ios::trunc) << text;
    }
};

TEST_P(Lifecycle, StopDrainsIdleClientsAtOnceAndFinishesAResultInProgress) {
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        // The signal of the round before ended the gateway. The exact comparison of the event log
        // below also needs a log with only this round's records.
        restart({});
        LineClient idle = logged_in();
        LineClient busy = in_a_result();
        signal_listener(number);
        EXPECT_EQ(idle.read_to_close(), "");
        EXPECT_TRUE(idle.peer_closed()) << "an idle client is let go at once";
        // The idle client's close does not prove that the listening socket is gone too, so wait
        // for that before expecting a new connection to fail.
        EXPECT_TRUE(wait_until([&] { return !gateway().listening(); })) << "accepting stopped";
        EXPECT_THROW(LineClient(gateway().port()), std::runtime_error);

        EXPECT_EQ(busy.request("READY"), "STRING\r\n");
        busy.send("WAIT\r\n");
        // One column gives four bytes: the digit, \x03 after the field, then \x06\x05 as the row
        // end.
        EXPECT_EQ(busy.read_exact(4), "1\x03\x06\x05");
        EXPECT_EQ(busy.request("OK"), "STRING\r\n");
        busy.send("WAIT\r\n");
        EXPECT_EQ(busy.read_exact(4), "2\x03\x06\x05");
        EXPECT_EQ(busy.request("OK"), "END\r\n");
        busy.send("OK_END\r\n");
        EXPECT_EQ(busy.read_to_close(), "") << "ended before the next request";

        EXPECT_EQ(gateway().wait_exit(), ExitStatus::exit_code(0));
        const std::string name = number == SIGTERM ? "SIGTERM" : "SIGINT";
        // Read after the exit, so the log is complete. The 2 counts the idle and the busy client,
        // both logged in before the signal.
        EXPECT_EQ(event_messages(gateway().event_log()),
                  (std::vector<std::string>{"Signal " + name + ": draining 2 connection processes",
                                            "Drained: the listener ends"}));
        EXPECT_TRUE(connection_processes().empty());
    }
}

TEST_P(Lifecycle, DrainTimeoutEndsWhatIsLeft) {
    // Both values must give the same records. With 0 the listener still ends although the client
    // never answers, so 0 does not mean waiting without limit.
    const struct {
        const char *settings;
        const char *record;
    } cases[] = {
        {"drain_timeout = 1\n", "Drain time-out: 1 connection process terminated"},
        {"drain_timeout = 0\n", "Drain time-out: 1 connection process terminated"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        restart_with(c.settings);
        LineClient busy = in_a_result();  // and never answers
        signal_listener(SIGTERM);
        EXPECT_EQ(gateway().wait_exit(), ExitStatus::exit_code(0));
        EXPECT_EQ(busy.read_to_close(), "");
        // With one connection the records say "process", where the drain of two above says
        // "processes".
        EXPECT_EQ(event_messages(gateway().event_log()),
                  (std::vector<std::string>{"Signal SIGTERM: draining 1 connection process",
                                            c.record, "Drained: the listener ends"}));
    }
}

TEST_P(Lifecycle, ASecondSignalEndsAtOnce) {
    // Ten minutes, so that an early exit can only come from the second signal and not from the
    // time-out.
    restart_with("drain_timeout = 600\n");
    LineClient busy = in_a_result();
    signal_listener(SIGTERM);
    // Signals pending together need not be handled in the order they were sent. Waiting for the
    // record makes sure SIGTERM is taken first, as the expected messages require.
    EXPECT_TRUE(gateway().wait_for_event_log("draining"));
    signal_listener(SIGINT);
    EXPECT_EQ(gateway().wait_exit(), ExitStatus::exit_code(0));
    // This way out writes no "Drained" record, unlike a drain that finishes or times out.
    EXPECT_EQ(event_messages(gateway().event_log()),
              (std::vector<std::string>{
                  "Signal SIGTERM: draining 1 connection process",
                  "Second signal SIGINT: 1 connection process terminated at once"}));
    EXPECT_EQ(busy.read_to_close(), "");
}

TEST_P(Lifecycle, ReloadAppliesAGoodFileToNewConnectionsAndRefusesABadOne) {
    // The first client takes the only place, so the next connection is closed at once. That writes
    // record 0 of the log, which the comparison at the end steps over.
    restart_with("max_connections = 1\n");
    LineClient first = logged_in();
    expect_closed_at_once(LineClient(gateway().port()));
    EXPECT_TRUE(gateway().wait_for_event_log("Too many connections from 127.0.0.1"));

    rewrite_settings("max_connections = 2\nlisten = [\"127.0.0.1:1\"]\n");
    signal_listener(SIGHUP);
    EXPECT_TRUE(gateway().wait_for_event_log(
        "Settings reload: listen, listen_backlog, user and group change at the next start"));
    // With the first client still connected, this login succeeds only if the limit of 2 is in
    // force. It uses the old port, as the new listen value waits for the next start.
    LineClient second = logged_in();
    EXPECT_EQ(first.request("SELECT 1"), "BEGIN\r\n") << "the first connection goes on";

    rewrite_settings("max_connections = -1\nbogus = 1\n");
    signal_listener(SIGHUP);
    const std::string path = gateway().settings_path();
    // The bad key is on the second line and is reported last, so once it shows, the record for the
    // first line is in the log too.
    EXPECT_TRUE(gateway().wait_for_event_log("bogus"));
    EXPECT_EQ(second.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    // A connection process counts towards the limit until it is gone. Without this wait the third
    // login could be refused while the second client's process is still ending.
    EXPECT_TRUE(wait_until([&] { return connection_processes().size() == 1; }));
    LineClient third = logged_in();                       // the limit is still 2
    expect_closed_at_once(LineClient(gateway().port()));  // and still a limit
    EXPECT_TRUE(gateway().running());
    const std::vector<std::string> records = event_messages(gateway().event_log());
    // Stops the test here if records are missing, since begin() + 5 would otherwise pass the end.
    // Later records are not compared.
    ASSERT_GE(records.size(), 5u);
    EXPECT_EQ(
        std::vector<std::string>(records.begin() + 1, records.begin() + 5),
        (std::vector<std::string>{
            "Settings reloaded from " + path,
            "Settings reload: listen, listen_backlog, user and group change at the next "
            "start",
            "Settings reload refused: " + path + ":1: max_connections: must be at least 0, not -1",
            "Settings reload refused: " + path + ":2: bogus: unknown key"}));
}

// A reload that cannot apply a key says so, and a settings file that could crash or stall the
// listener is refused with a record, the old settings kept and clients still accepted.
TEST_P(Lifecycle, ReloadRecordsRestartOnlyKeysAndRefusesHostileFiles) {
    restart_with("trace = true\n");
    const std::string path = gateway().settings_path();
    rewrite_settings("admin_listen = \"127.0.0.1:1\"\nready_check_backend = \"localhost u d\"\n");
    signal_listener(SIGHUP);
    EXPECT_TRUE(gateway().wait_for_event_log(
        "Settings reload: admin_listen, admin_allow_remote, ready_check_backend, "
        "ready_interval and log_format change at the next start"));

    rewrite_settings("x = " + std::string(10000, '[') + std::string(10000, ']') + "\n");
    signal_listener(SIGHUP);
    EXPECT_TRUE(gateway().wait_for_event_log("nest more than 16 deep"));
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    signal_listener(SIGHUP);
    EXPECT_TRUE(gateway().wait_for_event_log("not a regular file"));
    LineClient client = logged_in();
    EXPECT_EQ(client.request("SELECT 1"), "BEGIN\r\n");
    EXPECT_TRUE(gateway().running());
    const std::vector<std::string> records = event_messages(gateway().event_log());
    ASSERT_GE(records.size(), 4u);
    EXPECT_EQ(
        std::vector<std::string>(records.end() - 4, records.end()),
        (std::vector<std::string>{
            "Settings reloaded from " + path,
            "Settings reload: admin_listen, admin_allow_remote, ready_check_backend, "
            "ready_interval and log_format change at the next start",
            "Settings reload refused: " + path + ":1: arrays or tables nest more than 16 deep",
            "Settings reload refused: " + path + ": cannot read: not a regular file"}));
}

// Every key of the key table changed alone by a reload: a key the table says a reload
// applies gives no "next start" record, any other the record of its start-up step; all keys
// changed at once give each step's record once, in the order of the steps.
TEST_P(Lifecycle, ReloadKeepsForTheNextStartExactlyTheKeysTheKeyTableSays) {
    // For each key, a line setting it to a value other than its default, good for a reload.
    const std::map<std::string_view, std::string> changed = {
        {"listen", "listen = [\"127.0.0.1:1\"]"},
        {"listen_backlog", "listen_backlog = 7"},
        {"tcp_nodelay", "tcp_nodelay = true"},
        {"connection_reuse", "connection_reuse = 2"},
        {"prefork", "prefork = 1"},
        {"tls_listen", "tls_listen = [\"127.0.0.1:2\"]"},
        {"tls_cert", "tls_cert = \"cert.pem\""},
        {"tls_key", "tls_key = \"key.pem\""},
        {"tls_client_ca", "tls_client_ca = \"ca.pem\""},
        {"tls_session_lifetime", "tls_session_lifetime = 60"},
        {"user", "user = \"nobody\""},
        {"group", "group = \"nogroup\""},
        {"max_connections", "max_connections = 50"},
        {"max_connections_per_address", "max_connections_per_address = 50"},
        {"allow_clients", "allow_clients = [\"127.0.0.0/8\"]"},
        {"drain_timeout", "drain_timeout = 5"},
        {"login_timeout", "login_timeout = 100"},
        {"idle_timeout", "idle_timeout = 100"},
        {"row_timeout", "row_timeout = 100"},
        {"backend_connect_timeout", "backend_connect_timeout = 100"},
        {"backend_read_timeout", "backend_read_timeout = 100"},
        {"statement_timeout", "statement_timeout = 100"},
        {"backend_tls", "backend_tls = \"preferred\""},
        {"backend_ca", "backend_ca = \"ca.pem\""},
        {"result_buffering", "result_buffering = \"stream\""},
        {"max_result_rows", "max_result_rows = 1000"},
        {"max_result_bytes", "max_result_bytes = 100000"},
        {"allow_hosts", "allow_hosts = [\"localhost\", \"127.0.0.1\"]"},
        {"allow_databases", "allow_databases = [\"*\"]"},
        {"allow_users", "allow_users = [\"*\"]"},
        {"log_refused_logins", "log_refused_logins = true"},
        {"max_login_failures", "max_login_failures = 100"},
        {"login_failure_window", "login_failure_window = 30"},
        {"login_block_seconds", "login_block_seconds = 30"},
        {"trace", "trace = false"},
        {"admin_listen", "admin_listen = \"127.0.0.1:3\""},
        {"admin_allow_remote", "admin_allow_remote = true"},
        {"ready_check_backend", "ready_check_backend = \"localhost u d\""},
        {"ready_interval", "ready_interval = 30"},
        {"log_format", "log_format = \"json\""},
        {"slow_request_ms", "slow_request_ms = 1000"},
        {"result_batches", "result_batches = true"},
        {"result_batch_rows", "result_batch_rows = 10"},
        {"reply_details", "reply_details = true"},
        {"extra_query_words", "extra_query_words = [\"DESCRIBE\"]"},
        {"extra_statement_words", "extra_statement_words = [\"DO\"]"},
    };
    using gateway::Applies;
    const std::map<Applies, std::string> step_records = {
        {Applies::kStartSockets,
         "Settings reload: listen, listen_backlog, user and group change at the next start"},
        {Applies::kStartTls,
         "Settings reload: tls_listen, tls_cert, tls_key and tls_client_ca change at the next "
         "start"},
        {Applies::kStartTickets, "Settings reload: tls_session_lifetime changes at the next start"},
        {Applies::kStartObserve,
         "Settings reload: admin_listen, admin_allow_remote, ready_check_backend, "
         "ready_interval and log_format change at the next start"},
    };
    restart_with("trace = true\n");
    const std::string reloaded = "Settings reloaded from " + gateway().settings_path();
    std::vector<std::string> texts;                  // the files reloaded one after another
    std::vector<std::vector<std::string>> expected;  // the records of each reload
    std::string all;
    for (const gateway::SettingsKey &key : gateway::SettingsKeys()) {
        const auto line = changed.find(key.name);
        if (line == changed.end()) {
            ADD_FAILURE() << "no changed value for " << key.name;
            continue;
        }
        all += line->second + "\n";
        // tls_listen needs a certificate and key (of its own step).
        texts.push_back(line->second + "\n" +
                        (key.name == "tls_listen"
                             ? changed.at("tls_cert") + "\n" + changed.at("tls_key") + "\n"
                             : ""));
        expected.emplace_back();
        if (key.applies != Applies::kOnReload)
            expected.back().push_back(step_records.at(key.applies));
    }
    texts.push_back(all);
    expected.emplace_back();
    for (const auto &[step, record] : step_records)
        expected.back().push_back(record);
    // The last reload only marks the end of the one before it.
    texts.push_back("trace = true\n");
    // Counted in the log's text: a record being written may be seen in part.
    const auto reloads_seen = [&] {
        const std::string log = gateway().event_log();
        std::size_t count = 0;
        for (std::size_t at = log.find(reloaded); at != std::string::npos;
             at = log.find(reloaded, at + 1))
            ++count;
        return count;
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        rewrite_settings(texts[i]);
        signal_listener(SIGHUP);
        ASSERT_TRUE(wait_until([&] { return reloads_seen() == i + 1; })) << texts[i];
    }
    ASSERT_TRUE(wait_until([&] { return gateway().event_log().ends_with('\n'); }));
    const std::vector<std::string> records = event_messages(gateway().event_log());
    // The "Settings reload" records after each "Settings reloaded from", up to the next.
    std::vector<std::vector<std::string>> got;
    for (const std::string &record : records) {
        if (record == reloaded)
            got.emplace_back();
        else if (!got.empty() && record.starts_with("Settings reload"))
            got.back().push_back(record);
    }
    ASSERT_EQ(got.size(), texts.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << texts[i];
    EXPECT_TRUE(gateway().running());
}

TEST_P(Lifecycle, WithoutASettingsFileSighupKeepsItsDefault) {
    if (pooled())
        GTEST_SKIP() << "the pool is set in a settings file, and this is about having none";
    signal_listener(SIGHUP);
    const auto status = gateway().wait_exit();
    ASSERT_TRUE(status.has_value());
    // The default action of SIGHUP kills the process, so the status carries a signal and not an
    // exit code.
    EXPECT_EQ(status->signal, SIGHUP);
}

// The name and parent of process pid, from /proc/PID/stat ("" and 0 when it is gone).
std::pair<std::string, pid_t> name_and_parent(pid_t pid) {
    const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
        return {"", 0};
    return {stat.substr(open + 1, close - open - 1), std::atoi(stat.c_str() + close + 4)};
}

// The connection processes are made by the fork server as children of the listener; one that
// it makes after a reload runs with the new settings; a fork server that is killed is started
// again (and once more killed at once, the listener forks itself), the gateway serving all the
// while; and a drain ends without a word about it.
TEST_P(Lifecycle, AForkServerMakesTheListenersChildrenAndItsEndStopsNothing) {
    restart_with("result_batches = false\n");
    const std::string program = name_and_parent(gateway().pid()).first;
    const pid_t first_server = gateway().fork_server();
    ASSERT_NE(first_server, 0);
    EXPECT_EQ(name_and_parent(first_server).second, gateway().pid());
    // The process serving the client logged in last: the one busy process not known before.
    std::set<pid_t> known;
    const auto newest = [&] {
        pid_t found = 0;
        for (const testing::ProcessInfo &process : busy()) {
            if (known.insert(process.pid).second)
                found = process.pid;
        }
        return found;
    };
    const char ask[] = "DBFERRY-FEATURES BATCHES";
    LineClient before = logged_in();
    EXPECT_EQ(name_and_parent(newest()), std::make_pair(program, gateway().pid()));
    EXPECT_TRUE(testing::children_of(first_server).empty()) << "nothing is the server's child";
    EXPECT_EQ(before.request(ask), "WRONG_OPERATOR\r\n");

    rewrite_settings(build().variant_settings + "result_batches = true\n");
    signal_listener(SIGHUP);
    EXPECT_TRUE(gateway().wait_for_event_log("Settings reloaded from"));
    LineClient after = logged_in();
    EXPECT_EQ(after.request(ask), "FEATURES_ON BATCHES:1000\r\n") << "made after the reload";
    EXPECT_EQ(before.request(ask), "WRONG_OPERATOR\r\n") << "made before it";
    EXPECT_EQ(name_and_parent(newest()), std::make_pair(program, gateway().pid()));
    EXPECT_EQ(places_in_memory(first_server, db().password()), "") << "no client reaches it";

    // Killed, the server is started again; killed again at once, it is not, and the listener
    // forks the processes itself.
    ASSERT_EQ(::kill(first_server, SIGKILL), 0);
    ASSERT_TRUE(gateway().wait_for_event_log("Fork server " + std::to_string(first_server) +
                                             " ended by signal 9: restarted"));
    ASSERT_TRUE(wait_until([&] { return gateway().fork_server() != 0; }));
    const pid_t second_server = gateway().fork_server();
    EXPECT_NE(second_server, first_server);
    ASSERT_EQ(::kill(second_server, SIGKILL), 0);
    ASSERT_TRUE(gateway().wait_for_event_log(
        "Fork server " + std::to_string(second_server) +
        " ended by signal 9: the listener forks connection processes itself"));
    LineClient served = logged_in();
    EXPECT_EQ(served.request(ask), "FEATURES_ON BATCHES:1000\r\n");
    if (!pooled()) {  // a pool may hand it to a process made before
        EXPECT_EQ(name_and_parent(newest()), std::make_pair(program, gateway().pid()));
    }
    EXPECT_EQ(gateway().fork_server(), 0) << "not started a third time";
    EXPECT_EQ(before.request(ask), "WRONG_OPERATOR\r\n") << "the first client was never disturbed";
    EXPECT_EQ(occurrences(gateway().event_log(), "Fork server"), 2u);

    signal_listener(SIGTERM);
    EXPECT_EQ(gateway().wait_exit(), ExitStatus::exit_code(0));
    const std::vector<std::string> records = event_messages(gateway().event_log());
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(records.end() - 2, records.end()),
              (std::vector<std::string>{"Signal SIGTERM: draining 3 connection processes",
                                        "Drained: the listener ends"}));
}

// A datagram socket standing for the service manager.
class NotifySocket {
  public:
    explicit NotifySocket(const std::string &path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // At most one byte less than the array is copied, and address{} zeroed the rest, so the
        // path stays terminated.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            throw std::runtime_error("notify socket " + path + ": " + std::strerror(errno));
        // Ten seconds for each receive, so a message that never comes fails the comparison and
        // does not hang the test.
        const timeval wait{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~NotifySocket() { ::close(fd_); }
    // The next message, empty after the time-out.
    std::string next() {
        char buffer[512];
        // A datagram arrives whole or cut to the buffer, never joined with the next, so one call
        // gives one message.
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }

  private:
    std::string path_;
    int fd_ = -1;
};

TEST_P(Lifecycle, TellsTheServiceManagerReadyStatusAndStopping) {
    testing::TempDir folder("dbferry-notify");
    const std::string path = folder.file("notify");
    // Bound before the restart, because the gateway sends its first message while starting.
    // Messages queue in order, so an extra one would show up as a mismatch in a later next().
    NotifySocket manager(path);
    GatewayOptions options;
    options.env["NOTIFY_SOCKET"] = path;
    restart(options);
    EXPECT_EQ(manager.next(), "READY=1\nSTATUS=Serving, 0 connections");
    LineClient client = logged_in();
    EXPECT_EQ(manager.next(), "STATUS=Serving, 1 connection");
    signal_listener(SIGTERM);
    EXPECT_EQ(manager.next(), "STOPPING=1\nSTATUS=Draining, 1 connection");
    EXPECT_EQ(manager.next(), "STATUS=Draining, 0 connections");
    EXPECT_EQ(gateway().wait_exit(), ExitStatus::exit_code(0));
}

// The leading :: is needed: inside this namespace plain testing means dbferry::testing, which
// hides GoogleTest's.
INSTANTIATE_TEST_SUITE_P(Builds, Lifecycle, ::testing::ValuesIn(builds_and_pool()),
                         gateway_build_name);

// The first build that was built, for the checks of the shipped files.
const Build *some_build() {
    // An empty program path marks a build that was not built. With none built the result is null,
    // and the callers skip their test.
    for (const Build &build : all_gateway_builds()) {
        if (!build.program.empty())
            return &build;
    }
    return nullptr;
}

TEST(Deploy, TheExampleSettingsFileIsAcceptedAndNamesEveryKey) {
    const Build *build = some_build();
    if (build == nullptr)
        GTEST_SKIP() << "no gateway program built";
    const std::string example = std::string(DBFERRY_DEPLOY_DIR) + "/dbferry.toml";
    testing::TempDir folder("dbferry-example");
    const std::string empty = folder.file("empty.toml");
    std::ofstream(empty).flush();

    const auto checked = run_to_exit({build->program, "--check-config", example});
    EXPECT_EQ(checked.status, ExitStatus::exit_code(0)) << checked.err;
    // The check prints the settings in effect, so equal output means that the example's active
    // lines change nothing against an empty file.
    EXPECT_EQ(checked.out, run_to_exit({build->program, "--check-config", empty}).out)
        << "every key in the example stays at its default";

    // Every commented key line taken in: still accepted, and no key is left unset.
    std::ifstream in(example);
    std::ofstream out(folder.file("all.toml"));
    // Takes "# max_connections = 1" as "max_connections = 1". A prose line such as "# The limit"
    // does not match, as a lower-case key must be followed directly by " = ".
    const std::regex key_line("^# ([a-z_]+ = .*)$");
    std::string line;
    while (std::getline(in, line)) {
        std::smatch match;
        if (std::regex_match(line, match, key_line))
            out << match[1] << "\n";
    }
    // Flushes the lines to disk before the gateway program reads the file.
    out.close();
    const auto all = run_to_exit({build->program, "--check-config", folder.file("all.toml")});
    EXPECT_EQ(all.status, ExitStatus::exit_code(0)) << all.err;
    EXPECT_EQ(all.out.find("(unset)"), std::string::npos) << all.out;
}

TEST(Deploy, TheServiceUnitVerifies) {
    const Build *build = some_build();
    if (build == nullptr)
        GTEST_SKIP() << "no gateway program built";
    const auto found = run_to_exit({"/bin/sh", "-c", "command -v systemd-analyze"});
    if (found.status != ExitStatus::exit_code(0))
        GTEST_SKIP() << "systemd-analyze is not installed";
    const std::string analyze = found.out.substr(0, found.out.find('\n'));
    testing::TempDir folder("dbferry-unit");
    std::string unit;
    std::string path;
    // The unit as shipped and the template made from it (verified as one of its instances),
    // with ExecStart pointing at the program of this build tree (verify wants the program to
    // exist) instead of the installed /usr/sbin/dbferry97.
    const struct {
        std::string shipped;
        std::string verified_as;
        std::string start;
    } units[] = {
        {std::string(DBFERRY_DEPLOY_DIR) + "/dbferry.service", "dbferry.service",
         "/var/log/dbferry/events.log"},
        {DBFERRY_TEMPLATE_UNIT, "dbferry@one.service",
         "--config /etc/dbferry/%i.toml /var/log/dbferry/%i.log"},
    };
    for (const auto &u : units) {
        SCOPED_TRACE(u.verified_as);
        std::ifstream in(u.shipped);
        unit.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const std::string installed = "/usr/sbin/dbferry97";
        const std::size_t at = unit.find("ExecStart=" + installed);
        ASSERT_NE(at, std::string::npos);
        unit.replace(at + 10, installed.size(), build->program);
        for (const std::string &directive :
             {std::string("Type=notify"), std::string("NoNewPrivileges=yes"),
              std::string("ProtectSystem=strict"), std::string("ProtectHome=yes"),
              std::string("PrivateTmp=yes"), std::string("LimitNOFILE="),
              std::string("Restart=on-failure"), std::string("User=dbferry"), u.start,
              std::string("ExecReload=/bin/kill -HUP $MAINPID")}) {
            EXPECT_NE(unit.find(directive), std::string::npos) << directive;
        }
        path = folder.file(u.verified_as);
        std::ofstream(path) << unit;
        // The manual pages it names come with the package, not with this build tree.
        const auto verified = run_to_exit({analyze, "verify", "--man=no", path});
        if (verified.err.find("Failed to") != std::string::npos &&
            verified.err.find(path) == std::string::npos)
            GTEST_SKIP() << "systemd-analyze cannot run here: " << verified.err;
        EXPECT_EQ(verified.status, ExitStatus::exit_code(0)) << verified.err;
        EXPECT_EQ(verified.err, "") << "a warning is a fault of the unit too";
    }

    // The check finds faults: a misspelt type is reported.
    std::ofstream(path) << std::regex_replace(unit, std::regex("Type=notify"), "Type=notfy");
    EXPECT_NE(run_to_exit({analyze, "verify", "--man=no", path}).err.find("notfy"),
              std::string::npos);
}

}  // namespace
}  // namespace dbferry::gateway_test
