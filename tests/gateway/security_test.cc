// What a client of the gateway must never get, in every build: the gateway's files through the
// database, the gateway's own database identity, or a database login without a password.
#include <pwd.h>
#include <unistd.h>

#include <fstream>

#include "dbferry/testing/temp_dir.h"
#include "gateway_fixture.h"
#include "scripted_database.h"

namespace dbferry::gateway_test {
namespace {

class Security : public GatewayTest {};

std::string os_user() {
    const passwd *entry = getpwuid(geteuid());
    return entry != nullptr ? entry->pw_name : "";
}

// A file of the gateway's machine that no client may read, with a text that shows where it
// went.
struct SecretFile {
    testing::TempDir dir{"dbferry-secret"};
    std::string path = dir.file("secret.txt");
    std::string text = "7\n8\n9\nsecret-of-the-gateway-host\n";
    SecretFile() { std::ofstream(path) << text; }
};

TEST_P(Security, LoadDataLocalReadsNoFile) {
    const SecretFile secret;
    const std::string t = fresh_table("infile", "a VARCHAR(64)");
    LineClient client = logged_in();
    EXPECT_EQ(client.request("LOAD DATA LOCAL INFILE '" + secret.path + "' INTO TABLE " + t),
              "EXECUTE_NO\r\n");
    EXPECT_EQ(db().query("SELECT a FROM " + t).size(), 0u) << "the file went into the table";
    // The connection goes on.
    EXPECT_EQ(client.request("INSERT INTO " + t + " VALUES ('x')"), execute_ok(build(), 1));
}

// A database server that the client names may ask for a file or for the password in clear at
// any time; the gateway's client library sends neither.
TEST_P(Security, ADatabaseServerThatAsksGetsNothing) {
    const SecretFile secret;
    const std::string password = "Pw-for-the-scripted-server-41";
    const std::string login = "CONNECTDB localhost u " + password + " fakedb";
    struct Case {
        const char *name;
        ScriptedDatabase::Ask ask;
        std::string login_reply;
    } cases[] = {
        {"a file", ScriptedDatabase::Ask::kFile, "CONNECTDB_OK\r\n"},
        {"the password in clear", ScriptedDatabase::Ask::kClearPassword, "CONNECTDB_NO\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDatabase scripted(c.ask, secret.path);
        GatewayOptions options;
        options.env["MYSQL_UNIX_PORT"] = scripted.socket_path();
        restart(options);
        {
            LineClient client(gateway().port());
            ASSERT_EQ(client.request(login), c.login_reply);
            if (c.ask == ScriptedDatabase::Ask::kFile) {
                EXPECT_EQ(client.request("INSERT INTO t VALUES (1)"), "EXECUTE_NO\r\n");
                EXPECT_EQ(client.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
            }
        }
        const std::string received = scripted.received();
        EXPECT_NE(received, "") << "the gateway never reached the scripted server";
        EXPECT_EQ(received.find("secret-of-the-gateway-host"), std::string::npos);
        EXPECT_EQ(received.find(password), std::string::npos);
    }
}

// An empty host, user or password word would leave the choice to the client library's
// defaults (the local server, the gateway's own system user, no password): refused before the
// database is called. The harness's root account has no password, so each of these logins,
// had it been made, would have been root's.
TEST_P(Security, LoginsWithoutHostUserOrPasswordAreRefusedUnasked) {
    const std::string requests[] = {
        "CONNECTDB",
        "CONNECTDB localhost",
        "CONNECTDB localhost root",
        "CONNECTDB   localhost   root  ",
        "connectdb localhost " + db().user(),
    };
    for (const std::string &request : requests) {
        SCOPED_TRACE(request);
        const std::size_t mark = trace_mark();
        LineClient client(gateway().port());
        EXPECT_EQ(client.request(request), "CONNECTDB_NO\r\n");
        EXPECT_EQ(client.read_to_close(), "");
        const std::string trace = trace_since(mark, "Sending CONNECTDB_NO\n");
        EXPECT_EQ(trace.find("After mysql_real_connect"), std::string::npos) << trace;
    }
    EXPECT_EQ(gateway().event_log(), "");
}

// An account that admits whoever runs as its name on the database server's machine
// (IDENTIFIED VIA unix_socket) would admit every client of a gateway that runs as that name,
// with any password. Such an account is never reached; password accounts still are.
TEST_P(Security, SocketCredentialAccountsAreNeverReached) {
    const std::string name = os_user();
    ASSERT_NE(name, "");
    const std::string own_password = "Own-pw-of-the-os-account-83";
    if (name == "root") {
        // The usual root of a database server: socket credentials, or a password.
        db().execute(
            "ALTER USER root@localhost IDENTIFIED VIA unix_socket OR mysql_native_password "
            "USING PASSWORD('" +
            own_password + "')");
    } else {
        db().execute("CREATE USER IF NOT EXISTS '" + name +
                     "'@localhost IDENTIFIED VIA unix_socket OR mysql_native_password USING "
                     "PASSWORD('" +
                     own_password + "')");
    }
    const std::string via = "CONNECTDB localhost " + name + " ";
    struct Case {
        std::string request;
        const char *reply;
    } cases[] = {
        {via + "anything " + db().database(), "CONNECTDB_NO\r\n"},
        {via + "anything", "CONNECTDB_NO\r\n"},
        // Even the account's own password does not help: over the socket, the server would
        // have let the login in by the credentials before it looked at the password.
        {via + own_password + " " + db().database(), "CONNECTDB_NO\r\n"},
        {login_request(), "CONNECTDB_OK\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        const std::size_t mark = trace_mark();
        LineClient client(gateway().port());
        EXPECT_EQ(client.request(c.request), c.reply);
        if (std::string_view(c.reply) == "CONNECTDB_NO\r\n") {
            EXPECT_EQ(client.read_to_close(), "");
            EXPECT_NE(trace_since(mark, "Sending CONNECTDB_NO\n").find("CONNECTDB - NULL\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(client.request("SELECT CURRENT_USER()"), "BEGIN\r\n");
        }
    }
}

// The bytes of a client's request, answer or stored value never start a trace line of their
// own: a client cannot invent "CONNECTDB- OK!" or any other line for the operator to read.
TEST_P(Security, TraceLinesShowClientBytesEscaped) {
    const std::string user = "u\nCONNECTDB-\x01OK!";
    const std::string login = "CONNECTDB localhost " + user + " Pw-1\t\\x db\x7f";
    std::size_t mark = trace_mark();
    {
        LineClient client(gateway().port());
        EXPECT_EQ(client.request(login), "CONNECTDB_NO\r\n");
    }
    EXPECT_EQ(trace_since(mark, "Sending CONNECTDB_NO\n"),
              "Reciived: CONNECTDB localhost u\\nCONNECTDB-\\x01OK! db\\x7f\n"
              "localhost\nu\\nCONNECTDB-\\x01OK!\ndb\\x7f\n"
              "After mysql_real_connect\nCONNECTDB - NULL\nSending CONNECTDB_NO\n");

    LineClient client = logged_in();
    mark = trace_mark();
    client.send("SELECT 'a\\nb\\\\c'\r\nREADY\r\nWAIT\r\nOK\nCONNECTDB- OK!\r\n");
    EXPECT_EQ(client.read_exact(23), "BEGIN\r\nSTRING\r\na\nb\\c\x03\x06\x05");
    EXPECT_EQ(client.request("HELLO"), "WRONG_OPERATOR\r\n");
    const std::string trace = trace_since(mark, "Sending WRONG_OPERATOR\n");
    EXPECT_NE(trace.find("\nrow: a\\nb\\\\c\nbufR: a\nb\\c\x03\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("\nAnswer: OK\\nCONNECTDB- OK!\n"), std::string::npos) << trace;
}

// Once the login call has returned, the password is in no buffer of the connection process:
// not in the request line, the words, the read-ahead of the socket, the client library's
// handle, nor in memory freed since. Looked for whole and by its end (a freed block loses its
// first bytes to the allocator's own use).
TEST_P(Security, ThePasswordIsGoneFromMemoryAfterTheLogin) {
    const std::string password =
        "Pw-kept-nowhere-" + std::to_string(getpid()) + "-abcdefghijklmnopqrstuvwxyz0123456789";
    // The tail starts with the process id, so it is no text a library holds (the alphabet and
    // digits alone are in libcrypto's and libgpg-error's tables).
    const std::string tail = password.substr(16);
    const std::string user = "mem_" + build().name;
    db().execute("CREATE USER IF NOT EXISTS '" + user + "'@'localhost' IDENTIFIED BY '" + password +
                 "'; GRANT ALL ON " + db().database() + ".* TO '" + user + "'@'localhost'");
    const std::string login =
        "CONNECTDB localhost " + user + " " + password + " " + db().database();
    const struct {
        const char *name;
        std::string sent;     // the login and what follows it in the same packet
        std::string replies;  // the replies to all of it
    } cases[] = {
        {"a login alone", login + "\r\n", "CONNECTDB_OK\r\n"},
        {"a login with requests behind it", login + "\r\nHELLO\r\nSELECT 1\r\nREADY\r\n",
         "CONNECTDB_OK\r\nWRONG_OPERATOR\r\nBEGIN\r\nSTRING\r\n"},
        {"a second login replacing the first", login + "\r\n" + login + "\r\n",
         "CONNECTDB_OK\r\nCONNECTDB_OK\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testing::wait_until([&] { return connection_processes().empty(); }));
        LineClient client(gateway().port());
        ASSERT_TRUE(client.send(c.sent));
        EXPECT_EQ(client.read_exact(c.replies.size()), c.replies);
        const auto children = connection_processes();
        ASSERT_EQ(children.size(), 1u);
        EXPECT_EQ(places_in_memory(children[0].pid, password), "");
        EXPECT_EQ(places_in_memory(children[0].pid, tail), "");
        // The search is no blind one: the user's name, from the same line, is there (the
        // client library keeps it).
        EXPECT_NE(places_in_memory(children[0].pid, user), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, Security, ::testing::ValuesIn(builds_and_pool()),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::gateway_test
