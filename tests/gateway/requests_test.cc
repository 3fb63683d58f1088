// Requests end to end, in every build: login and logout, statement replies, the refusal of
// database drops, requests before a login, word limits and the framing of request lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <thread>

#include "gateway_fixture.h"

namespace dbferry::gateway_test {
namespace {

using namespace std::chrono_literals;

// Everything of `trace` after its first line, which is checked to be the "Reciived" line of
// a login by the test user (host and user named, the password left out).
std::string after_received_line(const std::string &trace) {
    // A trace without a line end makes the whole text the first line and the rest empty. The odd
    // spelling "Reciived" is what the gateway writes, so it must be matched as it is.
    const auto end = trace.find('\n');
    const std::string first = trace.substr(0, end);
    EXPECT_EQ(first.rfind("Reciived: CONNECTDB localhost " + db().user() + " ", 0), 0u) << first;
    EXPECT_EQ(first.find(db().password()), std::string::npos) << first;
    return end == std::string::npos ? std::string() : trace.substr(end + 1);
}

class Requests : public GatewayTest {};

TEST_P(Requests, LoginAndLogoutReplyTraceAndClose) {
    // The mark is a position in the trace, taken before the client connects so that what comes
    // after it includes the first line of this session.
    const std::size_t mark = trace_mark();
    LineClient client(gateway().port());
    EXPECT_EQ(client.request(login_request()), "CONNECTDB_OK\r\n");
    EXPECT_EQ(client.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    EXPECT_EQ(client.read_to_close(), "");
    EXPECT_TRUE(client.peer_closed());

    const std::string trace = trace_since(mark, "Sending DISCONNECTDB_OK\n");
    // The words of the login are traced one to a line without the password. The comparison is
    // exact, so an extra line, or a password in one, fails here.
    EXPECT_EQ(after_received_line(trace), "localhost\n" + db().user() + "\n" + db().database() +
                                              "\nAfter mysql_real_connect\nCONNECTDB- OK!\n"
                                              "Sending CONNECTDB_OK\nSending DISCONNECTDB_OK\n");
    client.close();  // as a client does on the end; the gateway waits for it
    // The event log is read only after the process has ended, so that a record written on its way
    // out would be seen too.
    EXPECT_TRUE(testing::wait_until([&] { return connection_processes().empty(); }));
    EXPECT_EQ(gateway().event_log(), "") << "a clean logout records nothing";
}

TEST_P(Requests, LogoutWordsInAnyCaseAndWithMoreWords) {
    for (const char *request :
         {"disconnectdb", "DISCONNECTDB now", "  DisconnectDB", "DISCONNECTDB\r"}) {
        SCOPED_TRACE(request);
        // Every round needs a fresh login, since each of these spellings ends its connection.
        LineClient client = logged_in();
        EXPECT_EQ(client.request(request), "DISCONNECTDB_OK\r\n");
        EXPECT_EQ(client.read_to_close(), "");
        EXPECT_TRUE(client.peer_closed());
    }
}

TEST_P(Requests, FailedLoginsAnswerNoAndClose) {
    struct Case {
        const char *name;
        std::string request;
        // True when the connect call itself fails. With an unknown database that depends on the
        // build: one that names the database in the call fails there, while another connects first
        // and fails when it chooses the database, which leaves no such line.
        bool null_line;  // the trace shows "CONNECTDB - NULL"
        bool applies;
        bool called = true;  // the database was called ("After mysql_real_connect")
    } cases[] = {
        {"wrong password",
         "CONNECTDB localhost " + db().user() + " Wrong-pw-5521 " + db().database(), true, true},
        // Without a password the database is not even asked.
        {"host and user only", "CONNECTDB localhost " + db().user(), false, true, false},
        {"unknown database",
         "CONNECTDB localhost " + db().user() + " " + db().password() + " no_such_db",
         build().connect_with_database, true},
        // Choosing an empty database fails; a connect call that names no database cannot fail
        // for it, so only the builds that choose the database afterwards answer NO here.
        {"no database", "CONNECTDB localhost " + db().user() + " " + db().password(), false,
         !build().connect_with_database},
    };
    for (const Case &c : cases) {
        if (!c.applies)
            continue;
        SCOPED_TRACE(c.name);
        const std::size_t mark = trace_mark();
        LineClient client(gateway().port());
        EXPECT_EQ(client.request(c.request), "CONNECTDB_NO\r\n");
        EXPECT_EQ(client.read_to_close(), "");
        EXPECT_TRUE(client.peer_closed());
        const std::string trace = trace_since(mark, "Sending CONNECTDB_NO\n");
        // Only the end of the trace is compared, as the lines before it vary with the request. A
        // wrong password gives three lines here; a login without one gives only "Sending
        // CONNECTDB_NO".
        const std::string expected_tail =
            std::string(c.called ? "After mysql_real_connect\n" : "") +
            (c.null_line ? "CONNECTDB - NULL\n" : "") + "Sending CONNECTDB_NO\n";
        // Without this check a shorter trace would make the unsigned subtraction below wrap
        // around, and substr() would throw instead of showing the difference.
        ASSERT_GE(trace.size(), expected_tail.size());
        EXPECT_EQ(trace.substr(trace.size() - expected_tail.size()), expected_tail);
        EXPECT_EQ(trace.find(db().password()), std::string::npos);
        EXPECT_EQ(trace.find("Wrong-pw-5521"), std::string::npos);
    }
    EXPECT_EQ(gateway().event_log(), "");
}

// A listener on 127.0.0.1:3306 that counts the connections it is offered and closes them.
class PortProbe {
  public:
    // A failure here is no exception: it leaves bound() false, and the test decides to skip. The
    // thread starts last, when the socket is listening and the members it reads are set.
    PortProbe() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The connections an earlier probe accepted linger in TIME_WAIT on the port.
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(3306);
        bound_ = bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                 listen(fd_, 8) == 0;
        if (bound_)
            thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the flag ends the loop, the join waits for it, and only then is the
    // socket closed, so the thread never polls a descriptor that is gone. An unbound probe has no
    // thread to join.
    ~PortProbe() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    bool bound() const { return bound_; }
    int connections() const { return connections_; }

  private:
    void serve() {
        while (!stop_) {
            pollfd waiting{fd_, POLLIN, 0};
            // The wait is limited to 50 ms so that the loop looks at stop_ again; a plain accept()
            // with no client would block the join in the destructor for ever.
            if (poll(&waiting, 1, 50) <= 0)
                continue;
            int client = accept(fd_, nullptr, nullptr);
            if (client < 0)
                continue;
            // Counted before the close, so once the gateway sees its connection closed and answers
            // the client, the test already reads the new count.
            ++connections_;
            ::close(client);
        }
    }
    int fd_ = -1;
    bool bound_ = false;
    // The test's thread and the probe's thread both use these two, hence atomics. The socket and
    // bound_ are set before the thread starts and need none.
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

TEST_P(Requests, TcpLoginUsesTheLibraryPortOrAlways3306) {
    const std::string request =
        "CONNECTDB 127.0.0.1 " + db().user() + " " + db().password() + " " + db().database();
    // This branch comes before the probe because it does not need port 3306, so these builds are
    // tested even where the port is taken.
    if (!build().connect_with_database) {
        // Port 0 in the connect call: the library takes MYSQL_TCP_PORT, the private server.
        LineClient client(gateway().port());
        EXPECT_EQ(client.request(request), "CONNECTDB_OK\r\n");
        return;
    }
    // The probe must listen before the client logs in. If something else holds the port, it might
    // answer the login itself, and the test could tell nothing.
    PortProbe probe;
    if (!probe.bound())
        GTEST_SKIP() << "127.0.0.1:3306 is taken on this machine";
    LineClient client(gateway().port());
    EXPECT_EQ(client.request(request), "CONNECTDB_NO\r\n");
    EXPECT_EQ(probe.connections(), 1) << "the login went elsewhere than port 3306";
}

TEST_P(Requests, StatementRepliesAndTraceLines) {
    const std::string t = fresh_table("stmt", "id INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(20)");
    // kOk and kNo are statements in every build and kWrong in none. The two session kinds are
    // statements only in builds with session_statements; elsewhere their first word is unknown,
    // and they expect WRONG_OPERATOR.
    enum Kind { kOk, kNo, kWrong, kSessionOk, kSessionNo };
    // The cases run in this order over one connection, and later ones build on the rows left by
    // earlier ones, so moving one changes counts and the final table. Two of them have a first
    // word of exactly 90 characters, the longest allowed: it is merely unknown, while 91 would end
    // the connection.
    struct Case {
        std::string request;
        Kind kind;
        // The number of rows the reply reports; read only where the case expects success.
        long count;
    } cases[] = {
        {"INSERT INTO " + t + " (v) VALUES ('a'), ('b'), ('c')", kOk, 3},
        {"update " + t + " set v = 'z' where id < 3", kOk, 2},
        {"  DELETE FROM " + t + " WHERE id = 1", kOk, 1},
        {"ALTER TABLE " + t + " ADD COLUMN w INT", kOk, 0},
        {"CREATE TABLE " + t + "_b (a INT)", kOk, 0},
        {"DROP TABLE " + t + "_b", kOk, 0},
        {"INSERT INTO no_such_table VALUES (1)", kNo, 0},
        {"DROP", kNo, 0},
        {"DROP TABLE no_such_table", kNo, 0},
        {"LOAD DATA INFILE '/no/such/file' INTO TABLE " + t, kNo, 0},
        {"SET @a = 1", kSessionOk, 0},
        {"BEGIN", kSessionOk, 0},
        {"INSERT INTO " + t + " (v) VALUES ('in transaction')", kOk, 1},
        {"ROLLBACK", kSessionOk, 0},
        {"COMMIT", kSessionOk, 0},
        {"LOCK TABLES no_such_table READ", kSessionNo, 0},
        {"GRANT SELECT ON " + t + " TO nobody_here", kSessionNo, 0},
        // A statement that also returns rows: its result is read, and the session goes on.
        {"INSERT INTO " + t + " (v) VALUES ('r'), ('s') RETURNING id", kOk, 2},
        {"DELETE FROM " + t + " WHERE v = 'r' RETURNING id, v", kOk, 1},
        {"UPDATE " + t + " SET v = 'q' WHERE v = 's'", kOk, 1},
        {"SELECTX 1", kWrong, 0},
        {"", kWrong, 0},
        {"    ", kWrong, 0},
        {"SELECT\t1", kWrong, 0},
        {"UNLOCK TABLES", kWrong, 0},
        {"EXPLAIN SELECT 1", kWrong, 0},
        {std::string(90, 'W'), kWrong, 0},
        {"INSERT" + std::string(84, 'x') + " 1", kWrong, 0},
    };
    LineClient client = logged_in();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        std::string reply, trace_line;
        // BEGIN shows the choice: with session_statements it is a statement and gets the reply of
        // execute_ok() with 0 rows, without them it gets WRONG_OPERATOR. LOCK TABLES on a missing
        // table gets EXECUTE_NO or WRONG_OPERATOR in the same way.
        const bool statement =
            c.kind == kOk || c.kind == kNo ||
            (build().session_statements && (c.kind == kSessionOk || c.kind == kSessionNo));
        if (!statement) {
            reply = "WRONG_OPERATOR\r\n";
            trace_line = "Sending WRONG_OPERATOR\n";
        } else if (c.kind == kOk || c.kind == kSessionOk) {
            reply = execute_ok(build(), c.count);
            trace_line = "Sending EXECUTE_OK\n";
        } else {
            reply = "EXECUTE_NO\r\n";
            trace_line = "Sending EXECUTE_NO\n";
        }
        const std::size_t mark = trace_mark();
        EXPECT_EQ(client.request(c.request), reply);
        // The mark is taken anew for each request, so this also shows that a statement's own text
        // is not traced, only the reply sent for it.
        EXPECT_EQ(trace_since(mark, "\n"), trace_line);
    }
    const auto rows = db().query("SELECT id, v, w FROM " + t + " ORDER BY id");
    // Where BEGIN and ROLLBACK are no statements, the insert "in transaction" stays.
    std::vector<std::string> values;
    for (const auto &row : rows)
        values.push_back(row.at(1).value_or("NULL"));
    // Rows 1 to 3 start as a, b, c; the update makes the first two z, and the delete removes row
    // 1, leaving z and c. Of r and s, r is deleted and s becomes q.
    EXPECT_EQ(values, build().session_statements
                          ? std::vector<std::string>({"z", "c", "q"})
                          : std::vector<std::string>({"z", "c", "in transaction", "q"}));
    // Row 2 was there before column w was added, so w is NULL in it.
    EXPECT_EQ(rows.at(0), (testing::Row{"2", "z", std::nullopt}));
    EXPECT_EQ(gateway().event_log(), "");
}

TEST_P(Requests, DatabaseDropsAreRefusedHoweverWritten) {
    const std::string shop = "shop_" + build().name;
    db().execute("CREATE DATABASE IF NOT EXISTS " + shop);
    // The test user may drop it, so a drop that slipped through would really happen.
    db().execute("GRANT ALL ON " + shop + ".* TO '" + db().user() + "'@'localhost'");
    std::vector<std::string> refused = {
        "drop database " + shop,
        "DROP  DATABASE " + shop,
        "Drop Database",
        "DROP DATABASE IF EXISTS " + shop,
        "DROP SCHEMA " + shop,
        "drop schema if exists " + shop,
        "DROP \tDATABASE " + shop,
        "DROP \nDATABASE " + shop,
        "DROP \r\v\fSCHEMA " + shop,
        "DROP DATABASE/**/" + shop,
        "DROP /* x */ DATABASE " + shop,
        "DROP /* x */ /* y */ SCHEMA " + shop,
        "DROP -- note\nDATABASE " + shop,
        "DROP # note\nDATABASE " + shop,
        "DROP /*! DATABASE */ " + shop,
        "DROP /*!50000 SCHEMA */ " + shop,
        // The server skips a comment gated on a version above its own.
        "DROP /*!999999 x */ DATABASE " + shop,
        "DROP /*M!999999 x */ DATABASE " + shop,
        "DROP /*!99999 x */ DATABASE " + shop,
        "DROP /*!99999 x */ /*!50000 DATABASE */ " + shop,
        // It skips such a comment to its first "*/", whatever quotes the comment holds.
        "DROP /*!999999 '*/ DATABASE " + shop + " -- '*/",
        "DROP /*M!999999 \"*/ SCHEMA " + shop + " # \"*/",
        // A drop anywhere in the statement, not only at its start.
        "CREATE EVENT e_drop ON SCHEDULE AT CURRENT_TIMESTAMP DO DROP DATABASE " + shop,
        "CREATE PROCEDURE p_drop() DROP SCHEMA " + shop,
        // CREATE OR REPLACE drops the database and its tables before it makes it anew.
        "CREATE OR REPLACE DATABASE " + shop,
        "create or replace schema " + shop,
        "CREATE /*! OR REPLACE */ DATABASE " + shop,
        "CREATE EVENT e_drop ON SCHEDULE AT CURRENT_TIMESTAMP DO CREATE OR REPLACE DATABASE " +
            shop,
        // Literals as a session in another character set or sql_mode reads them.
        "CREATE EVENT e_drop ON SCHEDULE AT CURRENT_TIMESTAMP DO BEGIN SELECT '\xbf\\'; "
        "DROP DATABASE " +
            shop + "; END -- '",
        "INSERT INTO no_such_table VALUES ('it\\'s; DROP DATABASE " + shop + "')",
    };
    // The first word is cut at blanks only: these name no keyword and never reach the database.
    std::vector<std::string> no_keyword = {
        "DROP\tDATABASE " + shop,
        "DROP/**/DATABASE " + shop,
    };
    const std::string compound = "BEGIN NOT ATOMIC DROP DATABASE " + shop + "; END";
    (build().session_statements ? refused : no_keyword).push_back(compound);
    const std::string passed[] = {
        "DROP TABLE no_such_table",
        "DROP /* DATABASE */ TABLE no_such_table",
        "DROP DATABASEX " + shop,
        "CREATE DATABASE no_right_here",
        "DROP TABLE database_x",
        "INSERT INTO no_such_table VALUES ('drop database " + shop + "')",
    };
    LineClient client = logged_in();
    std::size_t records = 0;
    for (const std::string &request : refused) {
        SCOPED_TRACE(request);
        const std::size_t mark = trace_mark();
        EXPECT_EQ(client.request(request), "Cannot drop database\r\n");
        EXPECT_EQ(trace_since(mark, "\n"), "Sending Cannot drop database\n");
        const auto messages = wait_for_events(gateway(), ++records);
        ASSERT_EQ(messages.size(), records);
        EXPECT_EQ(messages.back(), "Want to drop Database.");
    }
    for (const std::string &request : no_keyword) {
        SCOPED_TRACE(request);
        EXPECT_EQ(client.request(request), "WRONG_OPERATOR\r\n");
    }
    for (const std::string &request : passed) {
        SCOPED_TRACE(request);
        EXPECT_EQ(client.request(request), "EXECUTE_NO\r\n");
    }
    EXPECT_EQ(event_messages(gateway().event_log()).size(), records);
    EXPECT_EQ(db().query("SHOW DATABASES LIKE '" + shop + "'").size(), 1u) << shop << " is gone";
}

// A session may switch how the database reads its literals; the refusal does not depend on it.
// The switches themselves run, and so does every statement without the drop.
TEST_P(Requests, DatabaseDropsAreRefusedWhateverLiteralReadingTheSessionChose) {
    if (!build().session_statements)
        GTEST_SKIP() << "SET is no statement in " << build().name;
    std::string victim = "victim_" + build().name + "_" + build().variant;
    std::erase_if(victim,
                  [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '_'; });
    db().execute("DROP DATABASE IF EXISTS " + victim + "; CREATE DATABASE " + victim +
                 "; CREATE TABLE " + victim + ".kept (a INT)");
    db().execute("GRANT ALL ON " + victim + ".* TO '" + db().user() + "'@'localhost'");
    const std::string drop = "; DROP DATABASE " + victim + "; END -- ";
    struct Case {
        const char *reading;
        std::string refused;
    } cases[] = {
        {"SET NAMES gbk", "BEGIN NOT ATOMIC SELECT '\xbf\\'" + drop + "'"},
        {"SET NAMES sjis", "BEGIN NOT ATOMIC SELECT 1 AS `\xa1\x81``" + drop + "`"},
        {"SET NAMES big5", "BEGIN NOT ATOMIC SELECT 1 AS `\xa4``" + drop + "`"},
        {"SET sql_mode = 'ANSI_QUOTES'", "BEGIN NOT ATOMIC SELECT 1 AS \"x\\\"" + drop + "\""},
        {"SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'",
         "BEGIN NOT ATOMIC SELECT 'x\\'" + drop + "'"},
        {"SET @@sql_mode = 'MSSQL'", "BEGIN NOT ATOMIC SELECT 1 AS [']" + drop + "'"},
        {"SET NAMES utf8mb4", "CREATE OR REPLACE DATABASE " + victim},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reading);
        LineClient client = logged_in();
        EXPECT_EQ(client.request(c.reading), execute_ok(build(), 0));
        EXPECT_EQ(client.request(c.refused), "Cannot drop database\r\n");
        EXPECT_EQ(client.request("INSERT INTO " + victim + ".kept VALUES (1)"),
                  execute_ok(build(), 1));
    }
    EXPECT_EQ(db().query("SELECT COUNT(*) FROM " + victim + ".kept").at(0).at(0), "7")
        << victim << " was dropped";
    db().execute("DROP DATABASE " + victim);
}

// Each kind of request gets the reply of its own failure, and the connection stays open for the
// next one. Logging out needs no login.
TEST_P(Requests, RequestsBeforeLoginNeverReachTheDatabase) {
    LineClient client(gateway().port());
    EXPECT_EQ(client.request("SELECT 1"), "ERROR SELECT\r\n");
    EXPECT_EQ(client.request("SHOW TABLES"), "ERROR SELECT\r\n");
    EXPECT_EQ(client.request("INSERT INTO t VALUES (1)"), "EXECUTE_NO\r\n");
    EXPECT_EQ(client.request("COMMIT"),
              build().session_statements ? "EXECUTE_NO\r\n" : "WRONG_OPERATOR\r\n");
    EXPECT_EQ(client.request("HELLO"), "WRONG_OPERATOR\r\n");
    EXPECT_EQ(client.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    EXPECT_EQ(client.read_to_close(), "");
    EXPECT_TRUE(client.peer_closed());
    client.close();  // as a client does on the end; the gateway waits for it
    EXPECT_TRUE(testing::wait_until([&] { return connection_processes().empty(); }));
    EXPECT_EQ(gateway().event_log(), "");
}

TEST_P(Requests, RepeatedLoginReplacesAndClosesTheOldConnection) {
    const std::string sessions =
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '" + db().user() + "'";
    const auto session_count = [&] { return db().query(sessions).at(0).at(0).value_or(""); };
    // Sessions of earlier tests may still be ending on the server. Starting from zero makes the
    // count of one at the end mean just the second login.
    ASSERT_TRUE(testing::wait_until([&] { return session_count() == "0"; }));

    LineClient client = logged_in();
    // A temporary table exists only in the session that made it, so it tells the two connections
    // apart: the insert works before the second login and must fail after it.
    EXPECT_EQ(client.request("CREATE TEMPORARY TABLE only_in_first (a INT)"),
              execute_ok(build(), 0));
    EXPECT_EQ(client.request("INSERT INTO only_in_first VALUES (1)"), execute_ok(build(), 1));
    EXPECT_EQ(client.request(login_request()), "CONNECTDB_OK\r\n");
    EXPECT_EQ(client.request("INSERT INTO only_in_first VALUES (2)"), "EXECUTE_NO\r\n")
        << "the request went to the replaced connection";
    // The server may list a closed session for a moment longer, so the count is waited for rather
    // than read once.
    EXPECT_TRUE(testing::wait_until([&] { return session_count() == "1"; }))
        << "the replaced connection is still open: " << session_count();
}

TEST_P(Requests, WordsOverNinetyCharactersEndTheConnectionWithARecord) {
    const std::string long_word(91, 'L');
    const std::string &user = db().user();
    const std::string &pw = db().password();
    const std::string &name = db().database();
    struct Case {
        // The records number the words unevenly, "2-nd" in a login but "2-d" in a statement, and
        // are compared letter by letter. CONNECTDB counts as the first word, so the password is
        // the fourth.
        std::string request;
        std::string record;
        bool logged_in;
    } cases[] = {
        {long_word, "Too long 1-st word.", false},
        {"CONNECTDB " + long_word + " " + user + " " + pw + " " + name, "Too long 2-nd word.",
         false},
        {"CONNECTDB localhost " + long_word + " " + pw + " " + name, "Too long 3-d word.", false},
        {"CONNECTDB localhost " + user + " " + long_word + " " + name, "Too long 4 word.", false},
        {"CONNECTDB localhost " + user + " " + pw + " " + long_word, "Too long 5 word.", false},
        {"INSERT " + long_word, "Too long 2-d word.", true},
    };
    std::size_t records = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        // The client comes from one of two places, with a login or without, and is made in place
        // once the case is known.
        std::optional<LineClient> client;
        if (c.logged_in)
            client.emplace(logged_in());
        else
            client.emplace(gateway().port());
        ASSERT_TRUE(testing::wait_until([&] { return connection_processes().size() == 1; }));
        // Taken after the login, whose lines would otherwise be counted: the case with INSERT
        // expects an empty trace.
        const std::size_t mark = trace_mark();
        client->send(c.request + "\r\n");
        EXPECT_EQ(client->read_to_close(), "") << "a request over the limit gets no reply";
        EXPECT_TRUE(client->peer_closed());
        const auto messages = wait_for_events(gateway(), ++records);
        ASSERT_EQ(messages.size(), records);
        EXPECT_EQ(messages.back(), c.record);
        client->close();  // as a client does on the end; the gateway waits for it
        // With the process gone no more lines can come, so the trace can be read at once; there is
        // no closing line to wait for when a request gets no reply.
        ASSERT_TRUE(testing::wait_until([&] { return connection_processes().empty(); }));
        const std::string trace = gateway().trace().substr(mark);
        if (c.request.starts_with("CONNECTDB")) {
            // The words are cut and tested before any is traced: only the "Reciived" line.
            ASSERT_EQ(std::count(trace.begin(), trace.end(), '\n'), 1) << trace;
            EXPECT_EQ(trace.rfind("Reciived: ", 0), 0u) << trace;
        } else {
            EXPECT_EQ(trace, "");
        }
        EXPECT_EQ(trace.find(pw), std::string::npos);
        // Here the long word stands in the password's place, so it must be left out of the
        // received line even though the login is never tried. In the other cases it is no secret
        // and may be traced.
        if (c.record == "Too long 4 word.") {
            EXPECT_EQ(trace.find(long_word), std::string::npos) << "the password is traced";
        }
    }
}

TEST_P(Requests, LinesEndAtCrLfOnlyAndLaterLinesSurvive) {
    // 3 letters and 4997 blanks make 5000 bytes with no line end. They are taken as one line, and
    // the DISCONNECTDB sent right behind them starts the next. The case before it reaches the same
    // 5000 with its CR LF counted in: 3 + 4995 + 2.
    const std::string blanks_to_5000 = "ABC" + std::string(5000 - 3, ' ');
    // The trimming takes the LFs off the end first and then the CRs. "DISCONNECTDB\r\r\n" loses
    // all three and is a logout; "DISCONNECTDB\n\r\n" loses the last LF and the CR, and the LF
    // left over makes its first word an unknown one.
    struct Case {
        const char *name;
        std::string sent;
        // In the last case the literal is split before END because a hex escape takes every hex
        // digit that follows: the E would become part of \x05.
        std::string replies;
    } cases[] = {
        {"two lines in one packet", "FOO\r\nBAR\r\n", "WRONG_OPERATOR\r\nWRONG_OPERATOR\r\n"},
        {"LF alone ends nothing", "X\nY\r\n", "WRONG_OPERATOR\r\n"},
        {"CR run trimmed", "DISCONNECTDB\r\r\n", "DISCONNECTDB_OK\r\n"},
        {"LF run trimmed before the CR run", "DISCONNECTDB\n\r\n", "WRONG_OPERATOR\r\n"},
        {"5000 bytes with the terminator are one line", "ABC" + std::string(5000 - 5, ' ') + "\r\n",
         "WRONG_OPERATOR\r\n"},
        {"5000 bytes without terminator, then the next line", blanks_to_5000 + "DISCONNECTDB\r\n",
         "WRONG_OPERATOR\r\nDISCONNECTDB_OK\r\n"},
        {"a whole session in one packet",
         login_request() + "\r\nSELECT 1\r\nREADY\r\nWAIT\r\nOK\r\nOK_END\r\nDISCONNECTDB\r\n",
         "CONNECTDB_OK\r\nBEGIN\r\nSTRING\r\n1\x03\x06\x05"
         "END\r\nDISCONNECTDB_OK\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LineClient client(gateway().port());
        ASSERT_TRUE(client.send(c.sent));
        EXPECT_EQ(client.read_exact(c.replies.size()), c.replies);
        if (!c.replies.ends_with("DISCONNECTDB_OK\r\n")) {
            // Nothing else is pending: the next reply is the one to the next request.
            EXPECT_EQ(client.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
        }
        EXPECT_EQ(client.read_to_close(), "");
    }
}

// A client may send its next requests before the reply that ends the connection arrives, and go
// on sending after it. Closing a socket with unread bytes makes the kernel answer with a reset,
// and a client like nc that meets the reset gives up and never reads the reply. The gateway
// reads and drops what comes after its last reply, so every such client gets all its replies.
TEST_P(Requests, TheReplyBeforeACloseSurvivesPipelinedRequests) {
    // 100 requests of 10 bytes, 1000 bytes in all, sent twice by each session: once along with its
    // own requests and once after the close.
    std::string pipelined;
    for (int i = 0; i < 100; ++i)
        pipelined += "SELECT 1\r\n";
    const std::string word91(91, 'W');
    const std::string login = login_request() + "\r\n";
    const struct {
        const char *name;
        std::string sent;
        // What must arrive in all, up to the reply that ends the connection; none of the SELECTs
        // behind it gets one. Where a word is too long the closing request has no reply itself, so
        // only those before it are listed.
        std::string replies;
    } cases[] = {
        {"refused login", "CONNECTDB localhost " + db().user() + " Wrong-pw-77 x\r\n",
         "CONNECTDB_NO\r\n"},
        {"login without a password", "CONNECTDB localhost " + db().user() + "\r\n",
         "CONNECTDB_NO\r\n"},
        {"logout", login + "DISCONNECTDB\r\n", "CONNECTDB_OK\r\nDISCONNECTDB_OK\r\n"},
        {"logout before a login", "HELLO\r\nDISCONNECTDB\r\n",
         "WRONG_OPERATOR\r\nDISCONNECTDB_OK\r\n"},
        {"first word too long", "HELLO\r\n" + word91 + "\r\n", "WRONG_OPERATOR\r\n"},
        {"login word too long", "HELLO\r\nCONNECTDB localhost " + word91 + "\r\n",
         "WRONG_OPERATOR\r\n"},
        {"statement word too long", login + "INSERT " + word91 + "\r\n", "CONNECTDB_OK\r\n"},
    };
    // Whether unread bytes meet a close depends on timing, so many sessions run at once and every
    // one has to succeed.
    constexpr int kSessions = 40;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> whole{0};
        std::vector<std::thread> sessions;
        for (int i = 0; i < kSessions; ++i) {
            // The threads use the case, the counter and the pipelined text by reference, which
            // holds because all are joined before the round ends.
            sessions.emplace_back([&] {
                LineClient client(gateway().port());
                client.send(c.sent + pipelined);
                // The next piece of its input, once the gateway has long answered and closed.
                std::this_thread::sleep_for(200ms);
                if (!client.send(pipelined))
                    return;  // a reset: the client gives up
                // The comparison is exact, so a reply to one of the dropped requests would count
                // as a failure just as a lost reply does.
                if (client.read_to_close() == c.replies && client.peer_closed())
                    ++whole;
            });
        }
        for (std::thread &session : sessions)
            session.join();
        EXPECT_EQ(whole, kSessions) << "sessions that got all their replies";
        // Reading on after the last reply must come to an end too: no process may stay behind once
        // its client has closed.
        EXPECT_TRUE(testing::wait_until([&] { return connection_processes().empty(); }));
    }
}

TEST_P(Requests, ClientThatHangsUpEndsOnlyItsConnection) {
    { LineClient silent(gateway().port()); }
    {
        LineClient partial(gateway().port());
        partial.send("ABC");
        // Only the sending side is closed, so the client can still read. The gateway takes the
        // three bytes without a line end as a line and answers them before it meets the end of the
        // input.
        partial.shutdown_write();
        EXPECT_EQ(partial.read_to_close(), "WRONG_OPERATOR\r\n");
    }
    // One record for each of the two clients: for the gateway the end of the input is an error of
    // recv when no logout came before it.
    const auto messages = wait_for_events(gateway(), 2);
    EXPECT_EQ(messages, (std::vector<std::string>{"Error of call recv.", "Error of call recv."}));
    EXPECT_TRUE(gateway().running());
    LineClient next = logged_in();
    EXPECT_EQ(next.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
}

INSTANTIATE_TEST_SUITE_P(Builds, Requests, ::testing::ValuesIn(builds_and_pool()),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::gateway_test
