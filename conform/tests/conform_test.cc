// dbferry-conform against the real gateway builds and against our own C++ client; and against
// a gateway and a client that break the protocol, which it must report with a clear line.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "dbferry/testing/send_all.h"
#include "gateway_fixture.h"

#ifndef DBFERRY_CONFORM_PROGRAM
#error "DBFERRY_CONFORM_PROGRAM names dbferry-conform"
#endif
#ifndef DBFERRY_CONFORM_DRIVER
#error "DBFERRY_CONFORM_DRIVER names the C++ client's script driver"
#endif

namespace dbferry::gateway_test {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ExitStatus;
using testing::RunResult;

// The arguments are taken by value, so putting the program in front leaves the caller's list
// alone. The password travels in the environment and not on the command line; 120 seconds bound
// the whole run.
RunResult Conform(std::vector<std::string> args) {
    args.insert(args.begin(), DBFERRY_CONFORM_PROGRAM);
    return testing::run_to_exit(args, {{"DBFERRY_PASSWORD", db().password()}}, 120s);
}

// Host, user and database form a single argument after --login, separated by spaces. The password
// is missing here because Conform supplies it.
std::string LoginWords() {
    return "localhost " + db().user() + " " + db().database();
}

// A relay between a client and a gateway that deletes every "BEGIN\r\n" the gateway sends: a
// gateway that skips a step of the result dialogue.
class BeginDroppingRelay {
  public:
    // The socket is already listening when the constructor returns, so a checker may connect at
    // once; its connection waits in the backlog until Run accepts it.
    explicit BeginDroppingRelay(int gateway_port) : gateway_port_(gateway_port) {
        listening_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(reservation_.port()));
        // SO_REUSEADDR lets bind succeed although earlier connections on the port may still be in
        // TIME_WAIT.
        const int on = 1;
        ::setsockopt(listening_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(listening_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listening_, 8) != 0) {
            throw std::runtime_error("relay: cannot listen");
        }
        // The thread starts last, when listening_ is ready for Run. A throw above therefore leaves
        // no joinable thread, whose destruction would terminate the process.
        thread_ = std::thread([this] { Run(); });
    }
    // The order matters: the flag makes both loops end, join waits until the thread has left them,
    // and only then is listening_ closed, so Run never polls a closed descriptor.
    ~BeginDroppingRelay() {
        stop_ = true;
        thread_.join();
        ::close(listening_);
    }
    int port() const { return reservation_.port(); }

  private:
    void Run() {
        while (!stop_) {
            // A plain accept could block for good and hang the destructor's join; with a 50 ms
            // poll in front, stop_ is looked at again even when no client comes.
            pollfd p{listening_, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1)
                continue;
            const int client = ::accept(listening_, nullptr, nullptr);
            if (client < 0)
                continue;
            // Each client gets a gateway connection of its own, which lasts for one pass of the
            // loop. Clients are served one after another; the next waits in the backlog until
            // Relay returns.
            testing::LineClient gateway(gateway_port_);
            Relay(client, gateway.fd());
            ::close(client);
        }
    }

    // Copies bytes both ways on one thread until either side closes or fails, or stop_ is set. The
    // client's bytes pass unchanged; only the gateway's are edited. The caller keeps ownership of
    // both descriptors.
    void Relay(int client, int gateway) {
        char buffer[65536];
        while (!stop_) {
            pollfd p[2] = {{client, POLLIN, 0}, {gateway, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0)
                continue;
            // The test is for any event and not just POLLIN: on a hangup or an error recv returns
            // 0 or -1, which ends the relay instead of leaving it spinning on poll.
            if (p[0].revents != 0) {
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    return;
                testing::send_all(gateway, std::string_view(buffer, static_cast<std::size_t>(got)));
            }
            if (p[1].revents != 0) {
                const ssize_t got = ::recv(gateway, buffer, sizeof buffer, 0);
                if (got <= 0)
                    return;
                std::string bytes(buffer, static_cast<std::size_t>(got));
                // Erases 7 bytes a time, five letters and CR LF, and searches again from the start
                // until none is left. "BEGIN\r\nSTRING\r\n" goes on as "STRING\r\n".
                for (std::size_t at; (at = bytes.find("BEGIN\r\n")) != std::string::npos;)
                    bytes.erase(at, 7);
                testing::send_all(client, bytes);
            }
        }
    }

    int gateway_port_;
    testing::PortReservation reservation_;
    int listening_ = -1;
    // Atomic because the destructor sets it on one thread while Run and Relay read it on another.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Adds nothing to the fixture; the separate name makes a suite that can be instantiated below over
// all gateway builds.
class ConformGateway : public GatewayTest {};

TEST_P(ConformGateway, OurGatewayPassesEveryCaseOfItsBuild) {
    const std::string build_number = build().name.substr(std::string("dbferry").size());
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "--build " + build_number : "build found out");
        std::vector<std::string> args = {"gateway", "127.0.0.1:" + std::to_string(gateway().port()),
                                         "--login", LoginWords()};
        if (named) {
            args.push_back("--build");
            args.push_back(build_number);
        }
        const RunResult run = Conform(args);
        EXPECT_EQ(run.status, ExitStatus::exit_code(0)) << run.out << run.err;
        EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("PASS  log in, read two rows, log out"), std::string::npos)
            << run.out;
        EXPECT_TRUE(std::regex_search(
            run.out, std::regex("\n[1-9][0-9]* passed, 0 failed, [0-9]+ skipped\n$")))
            << run.out;
        // Every session left out has its line, and the totals count them.
        std::smatch totals;
        ASSERT_TRUE(std::regex_search(run.out, totals, std::regex("([0-9]+) skipped\n$")));
        std::ptrdiff_t skips = 0;
        for (std::size_t at = 0; (at = run.out.find("\nSKIP  ", at)) != std::string::npos; ++at)
            ++skips;
        EXPECT_EQ(std::to_string(skips), totals[1].str()) << run.out;
    }
    // The scratch table is gone again.
    EXPECT_TRUE(db().query("SHOW TABLES LIKE 'dbferry_conform_%'").empty());
}
// The cases of batched results and of reply details are played where the gateway offers them as
// the session says, and left out with a line where it does not; the stock sessions are played on
// all of them.
TEST_P(ConformGateway, TheBatchedCasesArePlayedWhereTheGatewayOffersThem) {
    const struct {
        const char *settings;
        const char *played;   // a session that must pass
        const char *skipped;  // one that must not be played
    } cases[] = {
        {"result_batches = true", "values of any bytes, an empty result and a stop",
         "batched results, asked for and capped"},
        {"result_batches = true\nresult_batch_rows = 1", "batched results, asked for and capped",
         "values of any bytes, an empty result and a stop"},
        {"result_batches = false", "a gateway that does not offer batched results",
         "batched results, asked for and capped"},
        {"reply_details = true", "a gateway with details only, asked for both",
         "a gateway that does not offer batched results"},
        {"reply_details = true\nresult_batches = true",
         "reply details with batched results, and a refused login",
         "a gateway with details only, asked for both"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        testing::GatewayOptions options;
        options.settings = c.settings;
        restart(std::move(options));
        const RunResult run = Conform(
            {"gateway", "127.0.0.1:" + std::to_string(gateway().port()), "--login", LoginWords()});
        EXPECT_EQ(run.status, ExitStatus::exit_code(0)) << run.out << run.err;
        EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(std::string("PASS  ") + c.played), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(std::string("SKIP  ") + c.skipped + ": it needs "),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find(std::string("PASS  ") + c.skipped), std::string::npos) << run.out;
        // Sessions without settings are played on every one of these gateways.
        EXPECT_NE(run.out.find("PASS  log in, read two rows, log out\n"), std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("PASS  failures that keep the session\n"), std::string::npos)
            << run.out;
        // The checker's own case of reply details is played where they are offered.
        EXPECT_EQ(run.out.find("PASS  reply details: asked for in any case") != std::string::npos,
                  std::string(c.settings).find("reply_details") != std::string::npos)
            << run.out;
    }
}

// A gateway whose settings add first words is checked as such when the checker is given the
// same words: they are dispatched as queries and statements, and the session naming them is
// played. Without them its cases, which assume no added words, find the difference.
TEST_P(ConformGateway, TheExtraFirstWordsAreCheckedWhenTheCheckerIsGivenThem) {
    testing::GatewayOptions options;
    options.settings =
        "extra_query_words = [\"WITH\", \"VALUES\"]\nextra_statement_words = [\"REPLACE\", "
        "\"DO\"]";
    restart(std::move(options));
    const std::vector<std::string> login = {
        "gateway", "127.0.0.1:" + std::to_string(gateway().port()), "--login", LoginWords()};
    std::vector<std::string> given = login;
    given.insert(given.end(),
                 {"--extra-query-words", "with,VALUES", "--extra-statement-words", "REPLACE,do"});
    const bool has_session = build().name != "dbferry8";  // the session is for the others
    const RunResult run = Conform(given);
    EXPECT_EQ(run.status, ExitStatus::exit_code(0)) << run.out << run.err;
    EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("PASS  more first words\n") != std::string::npos, has_session)
        << run.out;

    std::vector<std::string> not_given = login;
    not_given.insert(not_given.end(), {"--timeout", "2"});  // a failed case waits no longer
    const RunResult without = Conform(not_given);
    EXPECT_EQ(without.status, ExitStatus::exit_code(1)) << without.out;
    EXPECT_NE(without.out.find("FAIL  every first word of build "), std::string::npos)
        << without.out;
    EXPECT_EQ(without.out.find("SKIP  more first words: it needs the setting "
                               "|extra_query_words = [\"WITH\", \"VALUES\"]|") != std::string::npos,
              has_session)
        << without.out;
}

TEST_P(ConformGateway, AGatewayThatSkipsBeginFailsWithTheBytesSeen) {
    const BeginDroppingRelay relay(gateway().port());
    const RunResult run = Conform({"gateway", "127.0.0.1:" + std::to_string(relay.port()),
                                   "--login", LoginWords(), "--timeout", "1"});
    EXPECT_EQ(run.status, ExitStatus::exit_code(1)) << run.out << run.err;
    EXPECT_TRUE(std::regex_search(
        run.out, std::regex("FAIL  log in, read two rows, log out: protocol.md line [0-9]+: "
                            "expected \\|BEGIN\\\\r\\\\n\\| seen \\|")))
        << run.out;
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, ConformGateway, ::testing::ValuesIn(all_gateway_builds()),
                         gateway_build_name);

// The checker in client mode, started on a port the system chooses; port() once it listens.
class ClientModeChecker {
  public:
    // `more`: arguments after the checker's own.
    explicit ClientModeChecker(const std::vector<std::string> &more = {}) {
        testing::SpawnOptions spawn;
        spawn.argv = {DBFERRY_CONFORM_PROGRAM, "client",    "--listen",
                      "127.0.0.1:0",           "--timeout", "5"};
        spawn.argv.insert(spawn.argv.end(), more.begin(), more.end());
        // Standard output goes to a file, which can be read while the checker is still running.
        spawn.stdout_path = dir_.file("out");
        process_.emplace(spawn);
        const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)\n");
        std::smatch found;
        // The matches in found are iterators into output_, so output_ must not change between the
        // successful search and the reading of the port.
        const bool up = testing::wait_until([&] {
            output_ = testing::read_file(dir_.file("out"));
            return std::regex_search(output_, found, listening);
        });
        if (!up)
            throw std::runtime_error("the checker does not listen: " + output_);
        port_ = std::stoi(found[1]);
    }
    int port() const { return port_; }
    // The checker's exit status and its report, once it has ended.
    std::pair<ExitStatus, std::string> finish() {
        // The report is read after the wait, so it is whole once the checker has exited. If 30
        // seconds pass first, the status is a default ExitStatus and the report is whatever has
        // been written by then.
        const std::optional<ExitStatus> status = process_->wait_exit(30s);
        return {status.value_or(ExitStatus{}), testing::read_file(dir_.file("out"))};
    }

  private:
    // Declared before process_ and so destroyed after it: the directory holds the file the process
    // writes to.
    testing::TempDir dir_;
    std::optional<ChildProcess> process_;
    std::string output_;
    int port_ = 0;
};

// Our client library and our Python driver play the script, in the stock dialogue and, where
// the checker offers them, in batches (one row a batch, and more than the script's rows); the
// library also with the early WAIT (Options::pipeline_rows), which the Python driver has not.
TEST(ConformClient, OurClientsPassTheScriptWithAndWithoutBatches) {
    const struct {
        const char *name;
        std::vector<std::string> checker;
        const char *driver_mode;   // the drivers' second argument; null: none
        const char *batched_case;  // a case only the batched script has; null: none
        bool python = true;        // the Python driver plays this mode too
    } modes[] = {
        {"stock dialogue", {}, nullptr, nullptr},
        {"stock dialogue, the early WAIT", {}, "early-wait", nullptr, false},
        {"batches of one row",
         {"--batches", "1"},
         "batched",
         "PASS  a query is read to its end in batches, each asked for with MORE\n"},
        {"batches of 1000 rows",
         {"--batches", "1000"},
         "batched",
         "PASS  after ERROR SELECT in the middle of a result the client goes on\n"},
    };
    for (const auto &mode : modes) {
        const struct {
            const char *name;
            std::vector<std::string> argv;
            std::map<std::string, std::string> env;
            bool python;
        } drivers[] = {
            {"C++ client library", {DBFERRY_CONFORM_DRIVER}, {}, false},
            {"Python driver",
             {DBFERRY_PYTHON, DBFERRY_PYTHON_DRIVER},
             {{"PYTHONPATH", DBFERRY_PYTHON_PACKAGE}, {"PYTHONDONTWRITEBYTECODE", "1"}},
             true},
        };
        for (const auto &d : drivers) {
            if (d.python && !mode.python)
                continue;
            SCOPED_TRACE(std::string(mode.name) + ", " + d.name);
            ClientModeChecker checker(mode.checker);
            std::vector<std::string> argv = d.argv;
            argv.push_back(std::to_string(checker.port()));
            if (mode.driver_mode != nullptr)
                argv.push_back(mode.driver_mode);
            const RunResult driver = testing::run_to_exit(argv, d.env, 60s);
            const auto [status, report] = checker.finish();
            EXPECT_EQ(driver.status, ExitStatus::exit_code(0)) << driver.out << driver.err;
            EXPECT_EQ(status, ExitStatus::exit_code(0)) << report;
            EXPECT_NE(report.find("8 passed, 0 failed"), std::string::npos) << report;
            if (mode.batched_case != nullptr) {
                EXPECT_NE(report.find(mode.batched_case), std::string::npos) << report;
            }
        }
    }
}

// What the checker sends a client, up to and including `last` (or its close).
std::string RepliesThrough(testing::LineClient &client, std::string_view last) {
    std::string replies;
    while (!replies.ends_with(last)) {
        const std::string line = client.read_line();
        if (line.empty())
            break;
        replies += line;
    }
    return replies;
}

// Clients written by hand that play the script in the forms the protocol allows: the early
// WAIT (a row answered with OK and the next WAIT at once, no OK_END after the last one), and
// the whole script sent at once before reading any reply.
TEST(ConformClient, TheEarlyWaitAndPipelinedRequestsPass) {
    // The script's requests and answers: `rows` answers the three rows of the first result,
    // `empty` the result without rows.
    const auto script = [](const std::string &rows, const std::string &empty) {
        return "CONNECTDB h u p d\r\nSELECT id, name FROM item\r\nREADY\r\nWAIT\r\n" + rows +
               "SELECT id FROM item WHERE id > 5\r\n" + empty +
               "SELECT id FROM item\r\nREADY\r\nWAIT\r\nNO\r\n" +
               "UPDATE item SET name = 'x'\r\nSELECT * FROM nowhere\r\nUPDATE nowhere SET a = "
               "1\r\n" +
               "DISCONNECTDB\r\n";
    };
    const struct {
        const char *name;
        std::string bytes;
    } clients[] = {
        {"the early WAIT, no OK_END",
         script("OK\r\nWAIT\r\nOK\r\nWAIT\r\nOK\r\nWAIT\r\n", "READY\r\nWAIT\r\n")},
        {"every answer in its turn",
         script("OK\r\nWAIT\r\nOK\r\nWAIT\r\nOK\r\nOK_END\r\n", "READY\r\nOK_END\r\n")},
    };
    for (const auto &c : clients) {
        SCOPED_TRACE(c.name);
        for (const bool at_once : {true, false}) {
            SCOPED_TRACE(at_once ? "sent at once" : "a line a send");
            ClientModeChecker checker;
            {
                testing::LineClient client(checker.port());
                if (at_once) {
                    client.send(c.bytes);
                } else {
                    for (std::size_t at = 0; at < c.bytes.size();) {
                        const std::size_t end = c.bytes.find("\r\n", at) + 2;
                        client.send(c.bytes.substr(at, end - at));
                        at = end;
                    }
                }
                // The client closes once it has the logout's reply, as the script asks.
                const std::string replies = RepliesThrough(client, "DISCONNECTDB_OK\r\n");
                EXPECT_TRUE(replies.ends_with("DISCONNECTDB_OK\r\n")) << replies;
            }
            const auto [status, report] = checker.finish();
            EXPECT_EQ(status, ExitStatus::exit_code(0)) << report;
            EXPECT_NE(report.find("8 passed, 0 failed"), std::string::npos) << report;
        }
    }
}

// A client that took the stopped query's first row (answered OK, or asked for the next batch
// ahead) may still stop before a second row: ahead of the next step, which the checker holds
// back until the client says a line or the time-out passes, or in answer to it. A client that
// asks for the second row fails.
TEST(ConformClient, AStopMayFollowTheFirstRowsAnswer) {
    const std::string steps_before =
        "CONNECTDB h u p d\r\nSELECT id, name FROM item\r\nREADY\r\nWAIT\r\nOK\r\nWAIT\r\nOK\r\n"
        "WAIT\r\nOK\r\nOK_END\r\nSELECT id FROM item WHERE id > 5\r\nREADY\r\nOK_END\r\n"
        "SELECT id FROM item\r\nREADY\r\nWAIT\r\nOK\r\n";
    const std::string steps_after =
        "UPDATE item SET name = 'x'\r\nSELECT * FROM nowhere\r\nUPDATE nowhere SET a = 1\r\n"
        "DISCONNECTDB\r\n";
    const std::string batched_before =
        "DBFERRY-FEATURES BATCHES\r\nCONNECTDB h u p d\r\nSELECT id, name FROM item\r\n"
        "MORE 5\r\nMORE 5\r\nMORE 5\r\nSELECT id FROM item WHERE id > 5\r\nSELECT id FROM item\r\n"
        "MORE 1\r\n"
        "MORE 1\r\n";
    const std::string batched_after =
        "UPDATE item SET name = 'x'\r\nSELECT * FROM nowhere\r\nMORE 5\r\n"
        "UPDATE nowhere SET a = 1\r\nDISCONNECTDB\r\n";
    const struct {
        const char *name;
        std::vector<std::string> checker;
        std::string before;  // sent at once
        bool after_string;   // the stop is sent once the STRING after the first row has come
        std::string stop;
        std::string after;
        const char *report;
    } cases[] = {
        {"a stop ahead of STRING",
         {},
         steps_before,
         false,
         "NO\r\n",
         steps_after,
         "8 passed, 0 failed"},
        {"a stop in answer to STRING",
         {},
         steps_before,
         true,
         "NO\r\n",
         steps_after,
         "8 passed, 0 failed"},
        {"WAIT for the second row",
         {},
         steps_before,
         false,
         "WAIT\r\nOK\r\n",
         steps_after,
         "FAIL  a query is stopped after its first row: expected a line other than |WAIT\\r\\n| "
         "to stop after the first row, seen |WAIT\\r\\n|"},
        {"batched, a stop ahead of the batch",
         {"--batches", "1"},
         batched_before,
         false,
         "STOP\r\n",
         batched_after,
         "8 passed, 0 failed"},
        {"batched, MORE for the third row",
         {"--batches", "1"},
         batched_before,
         false,
         "MORE 1\r\n",
         batched_after,
         "FAIL  a query is stopped after its first row: expected a line other than "
         "|MORE k\\r\\n| to stop after the first row, seen |MORE 1\\r\\n|"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ClientModeChecker checker(c.checker);
        {
            testing::LineClient client(checker.port());
            client.send(c.before);
            if (c.after_string) {
                // Three rows of the first query and the first of the stopped one, each after
                // its STRING; then the held STRING.
                std::string replies;
                for (std::size_t seen = 0; seen < 5;) {
                    const std::string line = client.read_line();
                    ASSERT_FALSE(line.empty()) << replies;
                    seen += line.ends_with("STRING\r\n") ? 1 : 0;
                    replies += line;
                }
            }
            client.send(c.stop + c.after);
            // Through the logout's reply, or the close after a failure.
            (void)RepliesThrough(client, "DISCONNECTDB_OK\r\n");
        }
        const auto [status, report] = checker.finish();
        EXPECT_NE(report.find(c.report), std::string::npos) << report;
    }
}

// A framed text of the reply details: a 4-byte big-endian length, then the bytes.
std::string Framed(std::string_view text) {
    const auto size = static_cast<std::uint32_t>(text.size());
    std::string bytes;
    for (const int shift : {24, 16, 8, 0})
        bytes.push_back(static_cast<char>((size >> shift) & 0xff));
    return bytes.append(text);
}

// With --details the checker sends the details of each reply, in the protocol's form, to a
// client that asks for them (in any case, beside a feature it does not offer); without it, the
// request is an unknown word and the replies are the stock ones.
TEST(ConformClient, ReplyDetailsGoToAClientThatAsksWhereOffered) {
    const struct {
        const char *name;
        std::vector<std::string> checker;
        const char *features;
        std::string tail;  // the replies from the SET to the logout
    } cases[] = {
        {"offered",
         {"--details"},
         "FEATURES_ON DETAILS\r\n",
         "EXECUTE_OK,0\r\nOK_DETAILS 0 0 0\r\nEXECUTE_OK,1\r\nOK_DETAILS 1 7 0\r\n"
         "ERROR SELECT\r\nERROR_DETAILS 1146 42S02\r\n" +
             Framed("Table 'shop.nowhere' doesn't exist") +
             "EXECUTE_NO\r\nERROR_DETAILS 1054 42S22\r\n" + Framed("Unknown column 'a' in 'SET'") +
             "DISCONNECTDB_OK\r\n"},
        {"not offered",
         {},
         "WRONG_OPERATOR\r\n",
         "EXECUTE_OK,0\r\nEXECUTE_OK,1\r\nERROR SELECT\r\nEXECUTE_NO\r\nDISCONNECTDB_OK\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ClientModeChecker checker(c.checker);
        {
            testing::LineClient client(checker.port());
            EXPECT_EQ(client.request("DBFERRY-FEATURES batches Details"), c.features);
            client.send(
                "CONNECTDB h u p d\r\nSELECT id, name FROM item\r\nREADY\r\nWAIT\r\nOK\r\n"
                "WAIT\r\nOK\r\nWAIT\r\nOK\r\nOK_END\r\nSELECT 2\r\nREADY\r\nOK_END\r\n"
                "SELECT 3\r\nREADY\r\nWAIT\r\nNO\r\nSET NAMES utf8mb4\r\nINSERT x\r\n"
                "SELECT * FROM nowhere\r\nUPDATE nowhere SET a = 1\r\nDISCONNECTDB\r\n");
            const std::string replies = RepliesThrough(client, "DISCONNECTDB_OK\r\n");
            EXPECT_TRUE(replies.ends_with(c.tail))
                << replies.substr(replies.size() > 300 ? replies.size() - 300 : 0);
        }
        const auto [status, report] = checker.finish();
        EXPECT_EQ(status, ExitStatus::exit_code(0)) << report;
        EXPECT_NE(report.find("8 passed, 0 failed"), std::string::npos) << report;
    }
}

TEST(ConformClient, AClientThatClosesWithoutTheLogoutFails) {
    ClientModeChecker checker;
    {
        testing::LineClient client(checker.port());
        client.send(
            "CONNECTDB h u p d\r\nSELECT 1\r\nREADY\r\nWAIT\r\nOK\r\nWAIT\r\nOK\r\nWAIT\r\n"
            "OK\r\nOK_END\r\nSELECT 2\r\nREADY\r\nOK_END\r\nSELECT 3\r\nREADY\r\n"
            "WAIT\r\nNO\r\nINSERT x\r\nSELECT 4\r\nINSERT y\r\n");
        // Every reply up to the last statement's, then the close.
        const std::string replies = RepliesThrough(client, "EXECUTE_NO\r\n");
        EXPECT_TRUE(replies.ends_with("ERROR SELECT\r\nEXECUTE_NO\r\n")) << replies;
    }
    const auto [status, report] = checker.finish();
    EXPECT_EQ(status, ExitStatus::exit_code(1)) << report;
    EXPECT_NE(report.find("FAIL  the logout ends the connection: the client closed the connection "
                          "where the logout (DISCONNECTDB) was due"),
              std::string::npos)
        << report;
}

// After a step failed the client is sent nothing more of it: the checker closes the connection.
TEST(ConformClient, AClientThatAnswersBeginWronglyFailsWithTheBytesSeen) {
    ClientModeChecker checker;
    {
        testing::LineClient client(checker.port());
        EXPECT_EQ(client.request("CONNECTDB h u p d"), "CONNECTDB_OK\r\n");
        EXPECT_EQ(client.request("SELECT 1"), "BEGIN\r\n");
        client.send("ready\r\nDISCONNECTDB\r\n");
        EXPECT_EQ(client.read_to_close(), "");
        EXPECT_TRUE(client.peer_closed());
    }
    const auto [status, report] = checker.finish();
    EXPECT_EQ(status, ExitStatus::exit_code(1)) << report;
    EXPECT_NE(report.find("FAIL  a query is read to its end, every row acknowledged: expected "
                          "|READY\\r\\n| seen |ready\\r\\n|"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("FAIL  the rest of the script: not reached"), std::string::npos);
}

TEST(ConformClient, ABatchedClientThatBreaksTheDialogueFailsWithTheBytesSeen) {
    const struct {
        const char *name;
        bool ask;
        const char *answer;  // to the header's NEXT
        const char *fail;
    } cases[] = {
        {"does not ask", false, "",
         "FAIL  a query is read to its end in batches, each asked for "
         "with MORE: expected the client to ask for batched results"},
        {"asks in lower case", true, "more 5\r\n",
         "FAIL  a query is read to its end in batches, each asked for with MORE: after row 0: "
         "expected |MORE k\\r\\n| seen |more 5\\r\\n|"},
        {"asks for no rows", true, "MORE 0\r\n", "expected |MORE k\\r\\n| seen |MORE 0\\r\\n|"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ClientModeChecker checker({"--batches", "2"});
        {
            testing::LineClient client(checker.port());
            if (c.ask) {
                EXPECT_EQ(client.request("DBFERRY-FEATURES BATCHES"), "FEATURES_ON BATCHES:2\r\n");
            }
            EXPECT_EQ(client.request("CONNECTDB h u p d"), "CONNECTDB_OK\r\n");
            client.send("SELECT 1\r\n");
            if (c.ask) {
                EXPECT_EQ(client.read_exact(11), "COLUMNS 2\r\n");
                client.send(c.answer);
            }
            // Nothing more of the failed step (the rest of the header sent before the answer),
            // then the close: a logout sent now gets no reply for its own.
            client.send("DISCONNECTDB\r\n");
            const std::string header_rest =
                Framed("id") + Framed("INT") + Framed("name") + Framed("VARCHAR") + "NEXT\r\n";
            EXPECT_EQ(client.read_to_close(), c.ask ? header_rest : "");
            EXPECT_TRUE(client.peer_closed());
        }
        const auto [status, report] = checker.finish();
        EXPECT_EQ(status, ExitStatus::exit_code(1)) << report;
        EXPECT_NE(report.find(c.fail), std::string::npos) << report;
        EXPECT_NE(report.find("FAIL  the rest of the script: not reached"), std::string::npos);
    }
}

TEST(ConformInterface, HelpDescribesBothModesAndEveryOption) {
    const RunResult run = testing::run_to_exit({DBFERRY_CONFORM_PROGRAM, "--help"});
    EXPECT_EQ(run.status, ExitStatus::exit_code(0)) << run.err;
    for (const char *word : {"\ngateway: ", "\nclient: ", "  --login ", "  --build ", "  --listen ",
                             "  --clients ", "  --batches ", "  --details ", "  --timeout ",
                             "  --help ", "  --version ", "DBFERRY_PASSWORD", " skipped"}) {
        EXPECT_NE(run.out.find(word), std::string::npos) << word << "\n" << run.out;
    }
}

// Without DBFERRY_PASSWORD and without a terminal (a session of its own has none) the checker
// says how to give the password, and gives no advice it would reject.
TEST(ConformInterface, NoPasswordAndNoTerminalSaysHowToGiveOne) {
    const RunResult run = testing::run_to_exit(
        {testing::find_program("env"), "-u", "DBFERRY_PASSWORD", testing::find_program("setsid"),
         "-w", DBFERRY_CONFORM_PROGRAM, "gateway", "127.0.0.1:9", "--login", "h u d"});
    EXPECT_EQ(run.status, ExitStatus::exit_code(2)) << run.err;
    EXPECT_NE(run.err.find("set the environment variable DBFERRY_PASSWORD"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("-p"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace dbferry::gateway_test
