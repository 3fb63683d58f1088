// The status command's parts: its arguments and the table it prints from a sessions list.
#include "status_command.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dbferry::cli {
namespace {

// Takes `words` by value because the parser wants writable char pointers: they point into these
// strings, which live until the call returns and are not resized meanwhile.
std::optional<StatusRequest> parse(std::vector<std::string> words, std::string *error) {
    std::vector<char *> args;
    for (std::string &w : words)
        args.push_back(w.data());
    return parse_status_arguments(args, error);
}

TEST(StatusCommand, ReadsItsArguments) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::string host;
        int port;
        long kill;
    };
    // A `kill` of 0 means that the request holds none. The brackets of "[::1]:9311" must be gone
    // from the host. In cases with `ok` false the host, port and kill values are not looked at.
    const Case cases[] = {
        {.args = {}, .ok = true, .host = "127.0.0.1", .port = 9310, .kill = 0},
        {.args = {"--admin", "127.0.0.2:9400"},
         .ok = true,
         .host = "127.0.0.2",
         .port = 9400,
         .kill = 0},
        {.args = {"--admin", "[::1]:9311", "--kill", "77"},
         .ok = true,
         .host = "::1",
         .port = 9311,
         .kill = 77},
        {.args = {"--admin", "127.0.0.1"}, .ok = false, .host = "", .port = 0, .kill = 0},
        {.args = {"--admin", "127.0.0.1:0"}, .ok = false, .host = "", .port = 0, .kill = 0},
        {.args = {"--kill", "-3"}, .ok = false, .host = "", .port = 0, .kill = 0},
        {.args = {"--kill"}, .ok = false, .host = "", .port = 0, .kill = 0},
        {.args = {"--bogus"}, .ok = false, .host = "", .port = 0, .kill = 0},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        std::string error;
        const std::optional<StatusRequest> request = parse(c.args, &error);
        ASSERT_EQ(request.has_value(), c.ok) << error;
        // A refusal must also say why, and there is no request whose fields could be compared.
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(request->host, c.host);
        EXPECT_EQ(request->port, c.port);
        EXPECT_EQ(request->kill.value_or(0), c.kill);
    }
}

TEST(StatusCommand, PrintsOneAlignedLinePerSession) {
    const std::string json = R"([
        {"pid": 4242, "client_address": "127.0.0.1", "client_port": 50000, "build": 97,
         "user": "demo", "database": "shop", "state": "streaming rows",
         "seconds_in_state": 1.25, "age_seconds": 30, "rows": 17},
        {"pid": 7, "client_address": "::1", "client_port": 1, "build": 8,
         "state": "reading request", "seconds_in_state": 0, "age_seconds": 0.5}
    ])";
    EXPECT_EQ(
        sessions_table(json),
        "PID   CLIENT           BUILD  USER  DATABASE  STATE            IN STATE  AGE   ROWS\n"
        "4242  127.0.0.1:50000  97     demo  shop      streaming rows   1.2       30.0  17\n"
        "7     ::1:1            8                      reading request  0.0       0.5\n");
    EXPECT_EQ(sessions_table("[]"), "no open sessions\n");
}

TEST(StatusCommand, PrintsOneAlignedLinePerBlockedClient) {
    EXPECT_EQ(blocked_table(R"([
        {"client": "192.0.2.7", "failures": 10, "seconds_left": 287.44},
        {"client": "2001:db8:0:1::/64", "failures": 3, "seconds_left": 1}
    ])"),
              "BLOCKED CLIENT     FAILURES  SECONDS LEFT\n"
              "192.0.2.7          10        287.4\n"
              "2001:db8:0:1::/64  3         1.0\n");
    EXPECT_EQ(blocked_table("[]"), "") << "nothing shown without a blocked client";
    EXPECT_THROW(blocked_table("{}"), std::exception);
}

TEST(StatusCommand, ControlBytesOfNamesNeverReachTheTerminal) {
    // The JSON escapes become a real escape byte and a real newline once parsed. Each is replaced
    // by one '?', while the printable rest, such as "[2J", stays. A newline let through would also
    // split one session over two lines.
    const std::string table = sessions_table(
        R"([{"pid": 1, "user": "a\u001b[2Jb", "database": "x\ny", "state": "reading request"}])");
    EXPECT_EQ(table.find('\x1b'), std::string::npos);
    EXPECT_NE(table.find("a?[2Jb"), std::string::npos);
    EXPECT_NE(table.find("x?y"), std::string::npos);
}

TEST(StatusCommand, AnEndpointThatIsNotThereIsAFailure) {
    // The test relies on nothing listening on loopback port 1. The arguments themselves are valid,
    // so the 1 comes from the failed connection and not from parsing.
    std::vector<std::string> words = {"--admin", "127.0.0.1:1"};
    std::vector<char *> args;
    for (std::string &w : words)
        args.push_back(w.data());
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    EXPECT_EQ(run_status(args, out, err), 1);
    std::fclose(out);
    std::fclose(err);
}

}  // namespace
}  // namespace dbferry::cli
