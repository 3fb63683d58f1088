// The `dbferry` command-line client against the real gateway and a private MariaDB: table, batch
// and CSV output, -e, statements from standard input, exit statuses, streaming of large
// results, and the terminal: the password prompt without echo, line editing and history.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dbferry/testing/child_process.h"
#include "dbferry/testing/free_port.h"
#include "dbferry/testing/temp_dir.h"
#include "gateway_env.h"
#include "pty_session.h"

namespace dbferry::client_test {
namespace {

using testing::ExitStatus;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RunResult;

// The timings of a run, which differ from run to run: every "(D.DD sec)" (one digit or more
// before the point, two after it) as "(T sec)".
std::string untimed(const std::string &text) {
    // The bounds check comes before the read, so a look past the end of the text is simply not a
    // digit and the scan below needs no check of its own.
    const auto digit = [&](std::size_t at) {
        return at < text.size() && text[at] >= '0' && text[at] <= '9';
    };
    std::string out;
    std::size_t at = 0;
    // The search resumes one character after the '(' it found, matched or not; a match holds no
    // second '(', so nothing is replaced twice.
    for (std::size_t open = text.find('('); open != std::string::npos;
         open = text.find('(', open + 1)) {
        std::size_t point = open + 1;
        while (digit(point)) {
            ++point;
        }
        // In "(0.01 sec)" `open` is 0 and `point` stops at 2, on the '.'. The two digits are
        // tested before the compare at `point + 3`, which keeps that position within the text:
        // std::string::compare throws when its start lies past the end.
        if (point > open + 1 && text.compare(point, 1, ".") == 0 && digit(point + 1) &&
            digit(point + 2) && text.compare(point + 3, 5, " sec)") == 0) {
            out.append(text, at, open - at);
            out += "(T sec)";
            // ".DD sec)" is eight characters, so `at` becomes the first position behind the ')', 2
            // + 8 = 10 in the example above.
            at = point + 8;
        }
    }
    // The rest behind the last match; with no match `at` is still 0 and the text comes back
    // unchanged.
    out.append(text, at);
    return out;
}

class CliTest : public ClientGatewayTest {
  protected:
    // The command line of a client logged in as the test user, with `args` before the database.
    std::vector<std::string> command(const std::vector<std::string> &args,
                                     bool with_password = true) {
        std::vector<std::string> argv = {
            cli_program(), "--gateway", "127.0.0.1:" + std::to_string(gateway().port()),
            "--db-host",   "localhost", "-u",
            db().user()};
        if (with_password)
            argv.push_back("-p" + db().password());
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(db().database());
        return argv;
    }

    // The client's environment: a home of the test's own, so that no option file or history
    // of the person running the tests is read or written; and `more`.
    std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) const {
        more.emplace("HOME", dir_.path().string());
        return more;
    }

    // Runs the client to its end; with `input` its standard input is that text.
    RunResult run(const std::vector<std::string> &args,
                  const std::optional<std::string> &input = std::nullopt,
                  std::map<std::string, std::string> more_env = {}) {
        return run_argv(command(args), input, std::move(more_env));
    }
    RunResult run_argv(std::vector<std::string> argv, const std::optional<std::string> &input,
                       std::map<std::string, std::string> more_env = {}) {
        if (!input)
            return testing::run_to_exit(argv, env(std::move(more_env)), std::chrono::seconds(120));
        const std::string path = dir_.file("input.sql");
        std::ofstream(path, std::ios::binary) << *input;
        argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" < \"$CLI_INPUT\""});
        more_env.emplace("CLI_INPUT", path);
        return testing::run_to_exit(argv, env(std::move(more_env)), std::chrono::seconds(120));
    }

    // Neither output of a run shows the test user's password.
    static void expect_no_password(const RunResult &r) {
        // Both checks need a test user with a password, since an empty one would be found in any
        // text.
        EXPECT_THAT(r.out, Not(HasSubstr(db().password())));
        EXPECT_THAT(r.err, Not(HasSubstr(db().password())));
    }

    testing::TempDir dir_{"dbferry-cli"};
};

TEST_P(CliTest, ExecutePrintsTheChosenForm) {
    const std::string t =
        fresh_table("forms", "id INT, name VARCHAR(30)",
                    "INSERT INTO $T VALUES (1, 'x'), (2, NULL), (3, 'say \"hi\", tab\t')");
    const std::string query = "SELECT id, name FROM " + t + " ORDER BY id";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"-B", "-e", query}, "1\tx\n2\t\n3\tsay \"hi\", tab\\t\n"},
        {{"--batch", "--execute=" + query + ";"}, "1\tx\n2\t\n3\tsay \"hi\", tab\\t\n"},
        {{"--csv", "-e", query}, "1,x\n2,\n3,\"say \"\"hi\"\", tab\t\"\n"},
        {{"-t", "-e", query},
         "+---+-----------------+\n"
         "| 1 | x               |\n"
         "| 2 |                 |\n"
         "| 3 | say \"hi\", tab\\t |\n"
         "+---+-----------------+\n"
         "3 rows in set (T sec)\n\n"},
        // Not on a terminal, the default is tab-separated.
        {{"-e", query}, "1\tx\n2\t\n3\tsay \"hi\", tab\\t\n"},
        {{"-t", "-e", "SELECT id FROM " + t + " WHERE id > 5"}, "0 rows in set (T sec)\n\n"},
    };
    for (const Case &k : cases) {
        const RunResult r = run(k.args);
        EXPECT_EQ(r.status, ExitStatus::exit_code(0)) << k.args.front() << ": " << r.err;
        EXPECT_EQ(untimed(r.out), k.out) << k.args.front();
        EXPECT_EQ(r.err, "") << k.args.front();
        expect_no_password(r);
    }
}

// A gateway that offers batched results names the columns and tells NULL from the empty text;
// every form shows both.
TEST_P(CliTest, BatchedResultsShowColumnHeadingsAndNull) {
    testing::GatewayOptions options;
    options.settings = "result_batches = true";
    restart(std::move(options));
    const std::string t = fresh_table("batched", "id INT, name VARCHAR(30)",
                                      "INSERT INTO $T VALUES (1, 'x'), (2, NULL), (3, '')");
    const std::string query = "SELECT id, name AS `the name` FROM " + t + " ORDER BY id";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"-B", "-e", query}, "id\tthe name\n1\tx\n2\t\\N\n3\t\n"},
        {{"--csv", "-e", query}, "id,the name\n1,x\n2,\n3,\"\"\n"},
        {{"-t", "-e", query},
         "+----+----------+\n"
         "| id | the name |\n"
         "+----+----------+\n"
         "| 1  | x        |\n"
         "| 2  | NULL     |\n"
         "| 3  |          |\n"
         "+----+----------+\n"
         "3 rows in set (T sec)\n\n"},
        {{"-t", "-e", "SELECT id FROM " + t + " WHERE id > 5"},
         "+----+\n| id |\n+----+\n+----+\n0 rows in set (T sec)\n\n"},
    };
    for (const Case &k : cases) {
        const RunResult r = run(k.args);
        EXPECT_EQ(r.status, ExitStatus::exit_code(0)) << k.args.front() << ": " << r.err;
        EXPECT_EQ(untimed(r.out), k.out) << k.args.front();
        EXPECT_EQ(r.err, "") << k.args.front();
    }
}

TEST_P(CliTest, StatementsFromStandardInputRunInOrderAndStopAtTheFirstFailure) {
    const std::string t = fresh_table("stdin", "id INT, name VARCHAR(30)");
    const std::string script =
        "-- fill the table\n"
        "INSERT INTO " +
        t +
        "\n"
        "  VALUES (1, 'a;b'), (2, 'two\n"
        "lines');\n"
        "SELECT id, name\n"
        "  FROM " +
        t +
        " ORDER BY id; /* done */\n"
        "SELECT nonsense FROM;\n"
        "INSERT INTO " +
        t + " VALUES (3, 'never');\n";
    const RunResult r = run({}, script);
    EXPECT_EQ(r.status, ExitStatus::exit_code(1));
    EXPECT_EQ(r.out, "1\ta;b\n2\ttwo\\nlines\n");
    EXPECT_EQ(r.err, "ERROR at line 7: the database refused the query (ERROR SELECT)\n");
    EXPECT_EQ(db().query("SELECT COUNT(*) FROM " + t)[0][0], "2");

    // Without a failure, every statement runs (the last one needs no ';') and the status is 0.
    const RunResult ok = run({}, "DELETE FROM " + t + " WHERE id = 1;\nSELECT id FROM " + t);
    EXPECT_EQ(ok.status, ExitStatus::exit_code(0)) << ok.err;
    EXPECT_EQ(ok.out, "2\n");
}

TEST_P(CliTest, ExitStatusesAndOneLineErrors) {
    const testing::PortReservation unused;
    struct Case {
        std::string what;
        std::vector<std::string> argv;
        int status;
        std::string err;  // a part of the error output
    };
    const std::string program = cli_program();
    std::vector<std::string> wrong_password = command({"-e", "SELECT 1"}, false);
    wrong_password.insert(wrong_password.end() - 1, "--password=Not-the-password");
    std::vector<std::string> no_gateway = command({"-e", "SELECT 1"});
    no_gateway[2] = "127.0.0.1:" + std::to_string(unused.port());
    const Case cases[] = {
        {"unknown option", {program, "--frobnicate"}, 2, "unknown option --frobnicate"},
        {"no database", {program, "-pX", "-e", "SELECT 1"}, 2, "no database given"},
        {"wrong password", wrong_password, 1, "ERROR: the gateway refused the login"},
        {"no gateway", no_gateway, 1, "ERROR: connect to 127.0.0.1:"},
        {"failed query", command({"-e", "SELECT * FROM no_such_table"}), 1,
         "ERROR: the database refused the query (ERROR SELECT)\n"},
        {"refused drop", command({"-e", "DROP DATABASE " + db().database()}), 1,
         "ERROR: the gateway refuses to drop a database"},
        {"unknown operator", command({"-e", "FROB 1"}), 1, "(WRONG_OPERATOR)\n"},
        {"refused statement", command({"-e", "INSERT INTO no_such_table VALUES (1)"}), 1,
         "(EXECUTE_NO)\n"},
        {"help", {program, "--help"}, 0, ""},
        {"version", {program, "--version"}, 0, ""},
    };
    for (const Case &k : cases) {
        const RunResult r = testing::run_to_exit(k.argv, env(), std::chrono::seconds(60));
        EXPECT_EQ(r.status, ExitStatus::exit_code(k.status)) << k.what << ": " << r.err;
        if (k.err.empty()) {
            EXPECT_EQ(r.err, "") << k.what;
        } else {
            EXPECT_THAT(r.err, HasSubstr(k.err)) << k.what;
            // One line of error for the failures of a run (the usage hint adds a second one).
            if (k.status == 1) {
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << k.what << r.err;
            }
        }
        expect_no_password(r);
        EXPECT_THAT(r.out + r.err, Not(HasSubstr("Not-the-password"))) << k.what;
    }
    EXPECT_THAT(testing::run_to_exit({program, "--help"}).out, HasSubstr("Usage: dbferry"));
    EXPECT_THAT(testing::run_to_exit({program, "--version"}).out, HasSubstr("dbferry "));
}

// A gateway that gives reply details: failures show the database's number, SQLSTATE and message,
// the message made safe for the terminal.
TEST_P(CliTest, FailuresShowTheDatabasesDetails) {
    testing::GatewayOptions options;
    options.settings = "reply_details = true";
    restart(std::move(options));
    std::vector<std::string> wrong_password = command({"-e", "SELECT 1"}, false);
    wrong_password.insert(wrong_password.end() - 1, "--password=Not-the-password");
    const std::string no_table = "Table '" + db().database() + ".no_such_table' doesn't exist";
    const struct {
        std::string what;
        std::vector<std::string> argv;
        std::string err;
    } cases[] = {
        {"failed query", command({"-e", "SELECT * FROM no_such_table"}),
         "ERROR 1146 (42S02): " + no_table + "\n"},
        {"refused statement", command({"-e", "INSERT INTO no_such_table VALUES (1)"}),
         "ERROR 1146 (42S02): " + no_table + "\n"},
        {"refused drop", command({"-e", "DROP DATABASE " + db().database()}),
         "ERROR 0 (42000): Dropping a database is refused by the gateway\n"},
        // The database passes a CR in a name as it is; the line shows it as an escape.
        {"a control byte in a name", command({"-e", "SELECT * FROM `x\ry`"}),
         "ERROR 1146 (42S02): Table '" + db().database() + ".x\\ry' doesn't exist\n"},
        {"wrong password", wrong_password,
         "ERROR 1045 (28000): Access denied for user '" + db().user() +
             "'@'localhost' (using password: YES)\n"},
    };
    for (const auto &k : cases) {
        const RunResult r = testing::run_to_exit(k.argv, {}, std::chrono::seconds(60));
        EXPECT_EQ(r.status, ExitStatus::exit_code(1)) << k.what << ": " << r.err;
        EXPECT_EQ(r.err, k.err) << k.what;
        EXPECT_THAT(r.out + r.err, Not(HasSubstr("Not-the-password"))) << k.what;
    }
    const RunResult lines = run({}, "SELECT 1;\nSELECT * FROM no_such_table;\n");
    EXPECT_EQ(lines.err, "ERROR 1146 (42S02) at line 2: " + no_table + "\n");
}

// Reads `fifo` until `count` bytes have arrived or the writer closed it.
std::string read_some(int fd, std::size_t count) {
    std::string got;
    char buffer[8192];
    while (got.size() < count) {
        // The request is capped at what is still missing, so no more than `count` bytes leave the
        // pipe: 64 KiB take eight full reads of 8192, or more when reads come back short. With
        // npos the buffer is the limit, and reading goes on to the end of the output.
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - got.size()));
        // End of file (0) and a failed read (-1) both end the loop; the caller sees from the
        // length whether it got what it asked for.
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

TEST_P(CliTest, LargeResultsStreamInBatchAndCsvForm) {
    constexpr int kRows = 30000;
    const std::string query =
        "SELECT seq, CONCAT('row-', seq) FROM seq_1_to_" + std::to_string(kRows);
    for (const std::string form : {"--batch", "--csv"}) {
        const char separator = form == "--csv" ? ',' : '\t';
        const std::string fifo = dir_.file("out" + form);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The reading end is open before the client starts, so that its opening of the writing
        // end does not wait for a reader.
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fcntl(fd, F_SETFL, 0), 0);
        const std::size_t trace_mark = gateway().trace().size();
        testing::SpawnOptions options;
        options.argv = command({form, "-e", query});
        options.stdout_path = fifo;
        options.env = env();
        testing::ChildProcess client(options);
        // The first 64 KiB arrive while most rows are still on the gateway's side: the client
        // cannot have read them all, since it is held up by the full pipe.
        std::string out = read_some(fd, 64 * 1024);
        ASSERT_EQ(out.size(), 64u * 1024) << form;
        const bool ended = gateway().trace().find("\nEND\n", trace_mark) != std::string::npos;
        EXPECT_FALSE(ended) << form << ": the gateway sent every row before the output began";
        out += read_some(fd, std::string::npos);
        ::close(fd);
        EXPECT_EQ(client.wait_exit(std::chrono::seconds(120)), ExitStatus::exit_code(0));
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), kRows) << form;
        EXPECT_TRUE(out.starts_with(std::string("1") + separator + "row-1\n")) << form;
        EXPECT_TRUE(out.ends_with(std::to_string(kRows) + separator + "row-" +
                                  std::to_string(kRows) + "\n"))
            << form;
    }
}

TEST_P(CliTest, ThePasswordPromptNeverEchoesThePassword) {
    std::vector<std::string> argv = command({"-t", "-e", "SELECT 'logged in'"}, false);
    argv.insert(argv.end() - 1, "-p");
    PtySession terminal(argv, env());
    ASSERT_TRUE(terminal.wait_for("Enter password: ")) << terminal.screen();
    const std::size_t mark = terminal.screen().size();
    terminal.type(db().password() + "\r");
    const auto status = terminal.wait_exit();
    EXPECT_EQ(status, ExitStatus::exit_code(0)) << terminal.screen();
    const std::string shown = terminal.screen();
    EXPECT_THAT(shown, HasSubstr("| logged in |"));
    EXPECT_THAT(shown, HasSubstr("1 row in set ("));
    EXPECT_THAT(shown, Not(HasSubstr(db().password())));
    // Not even its length shows: the prompt's line ends right where the password was typed.
    EXPECT_TRUE(shown.substr(mark).starts_with("\r\n")) << shown.substr(mark, 20);
}

TEST_P(CliTest, InteractiveSessionWithEditingAndHistory) {
    const std::string t = fresh_table("interactive", "id INT", "INSERT INTO $T VALUES (41), (42)");
    PtySession terminal(command({}), env());
    ASSERT_TRUE(terminal.wait_for("dbferry> ")) << terminal.screen();
    // A password on the command line is hidden from the process list.
    std::ifstream cmdline("/proc/" + std::to_string(terminal.pid()) + "/cmdline");
    const std::string arguments((std::istreambuf_iterator<char>(cmdline)), {});
    EXPECT_THAT(arguments, HasSubstr("-pxxx"));
    EXPECT_THAT(arguments, Not(HasSubstr(db().password())));

    // A statement over two lines, with the continuation prompt.
    std::size_t mark = terminal.screen().size();
    terminal.type("SELECT id\r");
    ASSERT_TRUE(terminal.wait_for("    -> ", mark)) << terminal.screen().substr(mark);
    terminal.type("FROM " + t + " ORDER BY id;\r");
    ASSERT_TRUE(terminal.wait_for("2 rows in set (", mark)) << terminal.screen().substr(mark);
    EXPECT_THAT(terminal.screen().substr(mark), HasSubstr("| 41 |\r\n| 42 |"));

    // The line is edited before it is sent: cursor left over ';', rub out '9', type '5'.
    mark = terminal.screen().size();
    ASSERT_TRUE(terminal.wait_for("dbferry> ", mark - 9));
    ASSERT_TRUE(terminal.wait_for_key_input());
    terminal.type(
        "SELECT 9;\x1b[D\x7f"
        "5\r");
    ASSERT_TRUE(terminal.wait_for("1 row in set (", mark)) << terminal.screen().substr(mark);
    EXPECT_THAT(terminal.screen().substr(mark), HasSubstr("| 5 |"));

    // Arrow up brings the last line back from the history.
    mark = terminal.screen().size();
    ASSERT_TRUE(terminal.wait_for("dbferry> ", mark - 9));
    ASSERT_TRUE(terminal.wait_for_key_input());
    terminal.type("\x1b[A\r");
    ASSERT_TRUE(terminal.wait_for("1 row in set (", mark)) << terminal.screen().substr(mark);
    EXPECT_THAT(terminal.screen().substr(mark), HasSubstr("| 5 |"));

    // A failure shows one error line, and the session goes on.
    mark = terminal.screen().size();
    terminal.type("DELETE FROM no_such_table;\r");
    ASSERT_TRUE(terminal.wait_for("(EXECUTE_NO)", mark)) << terminal.screen().substr(mark);
    mark = terminal.screen().size();
    terminal.type("DELETE FROM " + t + " WHERE id = 41;\r");
    ASSERT_TRUE(terminal.wait_for("Query OK, 1 row affected (", mark))
        << terminal.screen().substr(mark);

    terminal.type("quit\r");
    EXPECT_EQ(terminal.wait_exit(), ExitStatus::exit_code(0)) << terminal.screen();
    EXPECT_THAT(terminal.screen(), HasSubstr("Bye"));
    EXPECT_EQ(db().query("SELECT COUNT(*) FROM " + t)[0][0], "1");
}

TEST_P(CliTest, CtrlCStopsAQueryAndTheSessionGoesOn) {
    PtySession terminal(command({}), env());
    ASSERT_TRUE(terminal.wait_for("dbferry> ")) << terminal.screen();
    std::size_t mark = terminal.screen().size();
    const std::size_t trace_mark = gateway().trace().size();
    terminal.type("SELECT seq FROM seq_1_to_1000000;\r");
    // Once rows flow, Ctrl-C.
    ASSERT_TRUE(testing::wait_until(
        [&] { return gateway().trace().find("Answer: OK", trace_mark) != std::string::npos; }));
    terminal.type("\x03");
    ASSERT_TRUE(terminal.wait_for("ERROR: query stopped by Ctrl-C after ", mark))
        << terminal.screen().substr(mark);
    EXPECT_THAT(terminal.screen().substr(mark), Not(HasSubstr("rows in set")));
    mark = terminal.screen().size();
    terminal.type("SELECT 'after';\r");
    ASSERT_TRUE(terminal.wait_for("1 row in set (", mark)) << terminal.screen().substr(mark);
    EXPECT_THAT(terminal.screen().substr(mark), HasSubstr("| after |"));
    terminal.type("exit\r");
    EXPECT_EQ(terminal.wait_exit(), ExitStatus::exit_code(0)) << terminal.screen();
}

TEST_P(CliTest, AStreamedResultThatFailsMidwayShowsItsRowsAndAQueryError) {
    // The subquery of row 2001 gives two rows, so the database fails the query there.
    const std::string query =
        "SELECT s.seq, (SELECT t.seq FROM seq_1_to_3 t WHERE s.seq > 2000) AS x "
        "FROM seq_1_to_3000 s";
    const std::string error = "ERROR: the gateway could not read the whole result (ERROR STORE)\n";
    const struct {
        const char *batches;
        const char *first;  // how the output starts
    } cases[] = {{"false", "1\t\n2\t\n"}, {"true", "seq\tx\n1\t\\N\n2\t\\N\n"}};
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string("result_batches = ") + k.batches);
        testing::GatewayOptions options;
        options.settings =
            std::string("result_buffering = \"stream\"\nresult_batches = ") + k.batches + "\n";
        restart(std::move(options));
        const RunResult r = run({"-B", "-e", query});
        EXPECT_EQ(r.status, ExitStatus::exit_code(1));
        EXPECT_EQ(r.err, error);
        EXPECT_TRUE(r.out.starts_with(k.first)) << r.out.substr(0, 100);
        // The session was left as usable: the client logged out.
        EXPECT_TRUE(gateway().wait_for_trace("Sending DISCONNECTDB_OK\n"));

        PtySession terminal(command({}), env());
        ASSERT_TRUE(terminal.wait_for("dbferry> ")) << terminal.screen();
        std::size_t mark = terminal.screen().size();
        terminal.type(query + ";\r");
        ASSERT_TRUE(terminal.wait_for(error.substr(0, error.size() - 1), mark))
            << terminal.screen().substr(mark);
        mark = terminal.screen().size();
        terminal.type("SELECT 'after';\r");
        ASSERT_TRUE(terminal.wait_for("1 row in set (", mark)) << terminal.screen().substr(mark);
        terminal.type("exit\r");
        EXPECT_EQ(terminal.wait_exit(), ExitStatus::exit_code(0)) << terminal.screen();
    }
}

// The options as the mysql client spells them, each in batch mode against the real gateway.
TEST_P(CliTest, OptionsAsTheMysqlClientSpellsThem) {
    testing::GatewayOptions batched;
    batched.settings = "result_batches = true";
    restart(std::move(batched));
    const std::string t = fresh_table("opts", "id INT, name VARCHAR(30)",
                                      "INSERT INTO $T VALUES (1, 'x'), (2, NULL)");
    const std::string query = "SELECT id, name FROM " + t + " ORDER BY id";
    const std::string port = std::to_string(gateway().port());
    const std::vector<std::string> login = {"-u", db().user(), "-p" + db().password()};
    auto with = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = {cli_program()};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), login.begin(), login.end());
        argv.push_back(db().database());
        return argv;
    };
    struct Case {
        std::string what;
        std::vector<std::string> argv;
        std::string out;
    };
    const Case cases[] = {
        {"-h and -P name the gateway",
         with({"-h", "127.0.0.1", "-P", port, "--db-host", "localhost", "-B", "-e", query}),
         "id\tname\n1\tx\n2\t\\N\n"},
        {"--host and --port", with({"--host=127.0.0.1", "--port=" + port, "-B", "-e", query}),
         "id\tname\n1\tx\n2\t\\N\n"},
        {"--gateway is a synonym", with({"--gateway=127.0.0.1:" + port, "-B", "-e", query}),
         "id\tname\n1\tx\n2\t\\N\n"},
        {"-N", with({"-h", "127.0.0.1", "-P", port, "-N", "-B", "-e", query}), "1\tx\n2\t\\N\n"},
        {"--skip-column-names then --column-names",
         with({"-h", "127.0.0.1", "-P", port, "--skip-column-names", "--column-names", "--csv",
               "-e", query}),
         "id,name\n1,x\n2,\n"},
        {"-N in a table", with({"-h", "127.0.0.1", "-P", port, "-N", "-t", "-e", query}),
         "+---+------+\n| 1 | x    |\n| 2 | NULL |\n+---+------+\n2 rows in set (T sec)\n\n"},
        {"-E", with({"-h", "127.0.0.1", "-P", port, "-E", "-e", query}),
         "*************************** 1. row ***************************\n"
         "  id: 1\nname: x\n"
         "*************************** 2. row ***************************\n"
         "  id: 2\nname: NULL\n2 rows in set (T sec)\n\n"},
        {"\\G in -e", with({"-h", "127.0.0.1", "-P", port, "-B", "-e", query + "\\G"}),
         "*************************** 1. row ***************************\n"
         "  id: 1\nname: x\n"
         "*************************** 2. row ***************************\n"
         "  id: 2\nname: NULL\n2 rows in set (T sec)\n\n"},
        {"-s drops the summaries",
         with({"-h", "127.0.0.1", "-P", port, "-s", "-t", "-e",
               "DELETE FROM " + t + " WHERE id > 5; " + query}),
         "+----+------+\n| id | name |\n+----+------+\n| 1  | x    |\n| 2  | NULL |\n"
         "+----+------+\n"},
    };
    for (const Case &k : cases) {
        const RunResult r = run_argv(k.argv, std::nullopt);
        EXPECT_EQ(r.status, ExitStatus::exit_code(0)) << k.what << ": " << r.err;
        EXPECT_EQ(untimed(r.out), k.out) << k.what;
        EXPECT_EQ(r.err, "") << k.what;
    }
    // -h names the gateway now: a database server name there is a gateway that is not found.
    const RunResult old_meaning =
        run_argv({cli_program(), "-h", "no-such-host.invalid", "-P", port, "-u", db().user(),
                  "-p" + db().password(), "-e", "SELECT 1", db().database()},
                 std::nullopt);
    EXPECT_EQ(old_meaning.status, ExitStatus::exit_code(1));
    EXPECT_THAT(old_meaning.err, HasSubstr("no-such-host.invalid"));
}

TEST_P(CliTest, TheOptionFileAndThePasswordFromTheEnvironment) {
    const std::string port = std::to_string(gateway().port());
    const std::string config = dir_.file(".config");
    ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((config + "/dbferry").c_str(), 0700), 0);
    const std::string path = config + "/dbferry/client.toml";
    auto write = [&](const std::string &text, mode_t mode) {
        std::ofstream(path, std::ios::trunc) << text;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    };
    const std::string file = "[client]\ngateway = \"127.0.0.1:" + port + "\"\nuser = \"" +
                             db().user() + "\"\ndatabase = \"" + db().database() + "\"\n";
    const std::vector<std::string> bare = {cli_program(), "--db-host", "localhost",
                                           "-B",          "-e",        "SELECT 'in'"};
    // The file names the gateway, user and database; the password comes from it when private.
    write(file + "password = \"" + db().password() + "\"\n", 0600);
    RunResult r = run_argv(bare, std::nullopt);
    EXPECT_EQ(r.status, ExitStatus::exit_code(0)) << r.err;
    EXPECT_EQ(r.out, "in\n");
    // Readable by others it is refused, naming the rule and never the password.
    write(file + "password = \"" + db().password() + "\"\n", 0644);
    r = run_argv(bare, std::nullopt);
    EXPECT_EQ(r.status, ExitStatus::exit_code(2));
    EXPECT_THAT(r.err, HasSubstr("mode 0644"));
    expect_no_password(r);
    // --no-defaults reads no file; --defaults-file another one.
    std::vector<std::string> no_defaults = bare;
    no_defaults.insert(no_defaults.begin() + 1, "--no-defaults");
    r = run_argv(no_defaults, std::nullopt);
    EXPECT_EQ(r.status, ExitStatus::exit_code(2));
    EXPECT_THAT(r.err, HasSubstr("no database given"));
    const std::string other = dir_.file("other.toml");
    std::ofstream(other) << file;
    std::vector<std::string> named = bare;
    named.insert(named.begin() + 1, "--defaults-file=" + other);
    // Without a password in the file, DBFERRY_PASSWORD gives it; -p on the command line wins.
    r = run_argv(named, std::nullopt, {{"DBFERRY_PASSWORD", db().password()}});
    EXPECT_EQ(r.status, ExitStatus::exit_code(0)) << r.err;
    EXPECT_EQ(r.out, "in\n");
    named.push_back("--password=Not-the-password");
    r = run_argv(named, std::nullopt, {{"DBFERRY_PASSWORD", db().password()}});
    EXPECT_EQ(r.status, ExitStatus::exit_code(1));
    EXPECT_THAT(r.err, HasSubstr("refused the login"));
    // A command-line option wins over the file.
    named.pop_back();
    named.insert(named.begin() + 1, "-P1");
    r = run_argv(named, std::nullopt, {{"DBFERRY_PASSWORD", db().password()}});
    EXPECT_EQ(r.status, ExitStatus::exit_code(1));
    EXPECT_THAT(r.err, HasSubstr("127.0.0.1:1"));
}

// The client's own commands on a terminal, and a history that outlives the session.
TEST_P(CliTest, InteractiveCommandsAndAHistoryFile) {
    testing::GatewayOptions batched;
    batched.settings = "result_batches = true";  // so that the columns have names
    restart(std::move(batched));
    const std::string history = dir_.file(".dbferry_history");
    {
        PtySession terminal(command({}), env());
        ASSERT_TRUE(terminal.wait_for("dbferry> ")) << terminal.screen();
        auto step = [&](const std::string &typed, const std::string &shown) {
            const std::size_t mark = terminal.screen().size();
            terminal.type(typed);
            EXPECT_TRUE(terminal.wait_for(shown, mark)) << typed << terminal.screen().substr(mark);
        };
        step("SELECT 5 AS five\\G\r",
             "*************************** 1. row ***************************\r\n"
             "five: 5\r\n1 row in set (");
        step("SELECT 'one',\r", "    -> ");
        step("'two';\r", "| one | two |\r\n+-----+-----+\r\n| one | two |");
        // \c drops the statement: nothing is sent, and the next one runs alone.
        step("SELECT nonsense\r", "    -> ");
        step("FROM \\c\r", "dbferry> ");
        step("SELECT 'clean';\r", "| clean |");
        step("help\r", "status, \\s");
        step("\\s\r", "Database:         " + db().database() + "\r\n");
        step("pager sed s/^/paged:/\r", "PAGER set to 'sed s/^/paged:/'");
        step("SELECT 'through';\r", "paged:| through |");
        // A pager that quits before the result's end costs the client nothing.
        step("pager head -n 1\r", "PAGER set to 'head -n 1'");
        step("SELECT seq FROM seq_1_to_100000;\r", "dbferry> ");
        step("nopager\r", "PAGER set to stdout");
        step("SELECT 'direct';\r", "\n| direct |");
        // source goes on after a failure in the file and names its line; tee copies what
        // is shown, errors too; use logs in anew, and a refused one leaves the session as it was.
        const std::string script = dir_.file("typed.sql");
        std::ofstream(script) << "SELECT 'first';\nSELECT nonsense FROM;\nSELECT 'third';\n";
        const std::string copy = dir_.file("copy.txt");
        step("tee " + copy + "\r", "Logging to file '" + copy + "'");
        step("source " + script + "\r", "| third |");
        EXPECT_THAT(terminal.screen(), HasSubstr("| first |\r\n+-------+\r\n1 row in set ("));
        EXPECT_THAT(terminal.screen(), HasSubstr("ERROR at line 2 in file: '" + script + "': "));
        step("notee\r", "Outfile disabled.");
        step("use no_such_database\r", "ERROR: the gateway refused the login");
        step("use " + db().database() + "\r", "Database changed");
        step("SELECT DATABASE();\r", "| " + db().database() + " |");
        const std::string copied = testing::read_file(copy);
        EXPECT_THAT(copied, HasSubstr("| third |\n"));
        EXPECT_THAT(copied, HasSubstr("ERROR at line 2 in file: '" + script + "': "));
        EXPECT_THAT(copied, Not(HasSubstr("Database changed")));
        step("SELECT 'my Password';\r", "| my Password |");
        step("SELECT 'from before';\r", "| from before |");
        terminal.type("quit\r");
        EXPECT_EQ(terminal.wait_exit(), ExitStatus::exit_code(0)) << terminal.screen();
    }
    struct stat st {};
    ASSERT_EQ(::stat(history.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string stored = testing::read_file(history);
    EXPECT_THAT(stored, HasSubstr("SELECT 'one',\\n'two';\n"));  // one entry of two lines
    EXPECT_THAT(stored, HasSubstr("SELECT 5 AS five\\\\G\n"));
    EXPECT_THAT(stored, Not(HasSubstr("Password")));
    EXPECT_THAT(stored, HasSubstr("SELECT 'from before';\nquit\n"));

    // The next session starts with it: two steps up is the statement before quit.
    {
        PtySession terminal(command({}), env());
        ASSERT_TRUE(terminal.wait_for("dbferry> ")) << terminal.screen();
        ASSERT_TRUE(terminal.wait_for_key_input());
        const std::size_t mark = terminal.screen().size();
        terminal.type("\x1b[A\x1b[A\r");
        EXPECT_TRUE(terminal.wait_for("| from before |", mark)) << terminal.screen().substr(mark);
        terminal.type("quit\r");
        EXPECT_EQ(terminal.wait_exit(), ExitStatus::exit_code(0)) << terminal.screen();
    }
    // DBFERRY_HISTFILE names another file; /dev/null keeps none.
    const std::string named = dir_.file("named_history");
    for (const std::string &path : {named, std::string("/dev/null")}) {
        PtySession terminal(command({}), env({{"DBFERRY_HISTFILE", path}}));
        ASSERT_TRUE(terminal.wait_for("dbferry> ")) << terminal.screen();
        terminal.type("SELECT 'elsewhere';\r");
        ASSERT_TRUE(terminal.wait_for("| elsewhere |")) << terminal.screen();
        terminal.type("quit\r");
        EXPECT_EQ(terminal.wait_exit(), ExitStatus::exit_code(0)) << terminal.screen();
    }
    EXPECT_EQ(testing::read_file(named), "SELECT 'elsewhere';\nquit\n");
    EXPECT_THAT(testing::read_file(history), Not(HasSubstr("elsewhere")));
}

// These tests run on one build, and some expected texts depend on it: "1 row affected" needs a
// build that sends counts.
INSTANTIATE_TEST_SUITE_P(Builds, CliTest, ::testing::Values(find_gateway_build("dbferry97")),
                         gateway_build_name);

class CliCountTest : public CliTest {};
// What every build runs alike but each build's gateway must carry: scripts and their failures.
class CliBuildsTest : public CliTest {};

// --force and source go on after a failure and name the line of each; use logs in anew; tee
// copies what is shown; help and status answer without the gateway being asked.
TEST_P(CliBuildsTest, ScriptsGoOnAfterFailuresWithForceAndSource) {
    const std::string t = fresh_table("force", "id INT");
    const std::string other = db().database() + "_other";
    db().execute("CREATE DATABASE IF NOT EXISTS " + other);
    db().execute("GRANT ALL ON " + other + ".* TO '" + db().user() + "'@'localhost'");
    db().execute("CREATE TABLE IF NOT EXISTS " + other + ".here (v INT)");
    db().execute("DELETE FROM " + other + ".here");
    db().execute("INSERT INTO " + other + ".here VALUES (7)");
    const std::string sourced = dir_.file("more.sql");
    std::ofstream(sourced) << "INSERT INTO " << t << " VALUES (10);\n"
                           << "SELECT nonsense FROM;\n"
                           << "INSERT INTO " << t << " VALUES (11);\n";
    const std::string tee = dir_.file("tee.txt");
    const std::string script = "INSERT INTO " + t +
                               " VALUES (1);\n"
                               "INSERT INTO no_such_table VALUES (1);\n"
                               "source " +
                               sourced +
                               "\n"
                               "tee " +
                               tee +
                               "\n"
                               "SELECT COUNT(*) FROM " +
                               t +
                               ";\n"
                               "notee\n"
                               "use no_such_database\n"
                               "use " +
                               other +
                               "\n"
                               "SELECT v FROM here;\n";
    const RunResult forced = run({"--force"}, script);
    EXPECT_EQ(forced.status, ExitStatus::exit_code(1));
    EXPECT_THAT(forced.err, HasSubstr("ERROR at line 2: "));
    EXPECT_THAT(forced.err, HasSubstr("ERROR at line 2 in file: '" + sourced + "': "));
    EXPECT_THAT(forced.err, HasSubstr("ERROR at line 7: the gateway refused the login"));
    EXPECT_EQ(std::count(forced.err.begin(), forced.err.end(), '\n'), 3) << forced.err;
    EXPECT_EQ(forced.out,
              "Logging to file '" + tee + "'\n3\nOutfile disabled.\nDatabase changed\n7\n");
    EXPECT_EQ(testing::read_file(tee), "Logging to file '" + tee + "'\n3\nOutfile disabled.\n");
    EXPECT_EQ(db().query("SELECT COUNT(*) FROM " + t)[0][0], "3");

    // Without --force the first failure ends a batch, but a sourced file still goes on, and so
    // does the batch after it.
    db().execute("DELETE FROM " + t);
    const RunResult stopped =
        run({}, "source " + sourced + "\nstatus\nINSERT INTO " + t +
                    " VALUES (2);\nSELECT nonsense FROM;\nINSERT INTO " + t + " VALUES (3);\n");
    EXPECT_EQ(stopped.status, ExitStatus::exit_code(1));
    EXPECT_EQ(db().query("SELECT COUNT(*) FROM " + t)[0][0], "3");  // 10, 11 and 2
    EXPECT_THAT(stopped.err, HasSubstr("ERROR at line 4: "));
    EXPECT_THAT(stopped.out, HasSubstr("Gateway: "));

    // help and status, from a file and from -e.
    const RunResult asked = run({}, "help\n\\s\n");
    EXPECT_EQ(asked.status, ExitStatus::exit_code(0)) << asked.err;
    EXPECT_THAT(asked.out, HasSubstr("source FILE, \\. FILE"));
    EXPECT_THAT(
        asked.out,
        HasSubstr("Gateway:          127.0.0.1:" + std::to_string(gateway().port()) + "\n"));
    EXPECT_THAT(asked.out, HasSubstr("Database:         " + db().database() + "\n"));
    EXPECT_THAT(run({"-e", "status"}).out, HasSubstr("Batched results:  off\n"));
}

TEST_P(CliCountTest, StatementsPrintTheirCountWhereTheBuildSendsOne) {
    const std::string t = fresh_table("count", "id INT");
    const RunResult r =
        run({"-t", "-e", "INSERT INTO " + t + " VALUES (1), (2); DELETE FROM " + t});
    EXPECT_EQ(r.status, ExitStatus::exit_code(0)) << r.err;
    if (build().affected_count) {
        EXPECT_EQ(untimed(r.out),
                  "Query OK, 2 rows affected (T sec)\n\nQuery OK, 2 rows affected (T sec)\n\n");
    } else {
        EXPECT_EQ(untimed(r.out), "Query OK (T sec)\n\nQuery OK (T sec)\n\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, CliCountTest, ::testing::ValuesIn(all_gateway_builds()),
                         gateway_build_name);
INSTANTIATE_TEST_SUITE_P(Builds, CliBuildsTest, ::testing::ValuesIn(all_gateway_builds()),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::client_test
