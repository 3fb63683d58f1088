// The test program's private MariaDB and the fixture's helpers.
#include "gateway_fixture.h"

#include <time.h>

#include <regex>

#include "dbferry/testing/shared_mariadb.h"

namespace dbferry::gateway_test {
namespace {

// The local date and time stamps that a record written now would carry.
std::string stamp_now(const char *format) {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[32];
    strftime(text, sizeof text, format, &local);
    return text;
}

}  // namespace

PrivateMariaDb &db() {
    return *testing::shared_mariadb();
}

std::string login_request() {
    return "CONNECTDB localhost " + db().user() + " " + db().password() + " " + db().database();
}

std::string execute_ok(const Build &build, long count) {
    if (!build.affected_count)
        return "EXECUTE_OK\r\n";
    return "EXECUTE_OK," + std::to_string(count) + "\r\n";
}

void GatewayTest::TearDown() {
    if (has_gateway()) {
        // Whatever a test did, the password of the test user shows nowhere.
        EXPECT_EQ(gateway().trace().find(db().password()), std::string::npos);
        EXPECT_EQ(gateway().event_log().find(db().password()), std::string::npos);
        EXPECT_EQ(gateway().error_output().find(db().password()), std::string::npos);
    }
    GatewayBuildTest::TearDown();
}

namespace {
std::size_t occurrences(const std::string &text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}
}  // namespace

void GatewayTest::restart_with(std::optional<std::string> settings,
                               std::map<std::string, std::string> env) {
    GatewayOptions options;
    options.env = std::move(env);
    options.settings = std::move(settings);
    restart(std::move(options));
}

void GatewayTest::expect_closed_at_once(LineClient client) {
    EXPECT_EQ(client.read_to_close(), "");
    EXPECT_TRUE(client.peer_closed()) << "not closed";
}

LineClient GatewayTest::logged_in() {
    const std::size_t logins = occurrences(gateway().trace(), "Sending CONNECTDB_OK\n");
    LineClient client(gateway().port());
    const std::string reply = client.request(login_request());
    EXPECT_EQ(reply, "CONNECTDB_OK\r\n") << "login failed; event log: " << gateway().event_log();
    // The login's trace lines follow the reply; wait for them, so that a trace mark taken next
    // sees only what later requests write.
    EXPECT_TRUE(testing::wait_until(
        [&] { return occurrences(gateway().trace(), "Sending CONNECTDB_OK\n") > logins; }));
    return client;
}

std::string GatewayTest::trace_since(std::size_t mark, std::string_view until) {
    std::string delta;
    testing::wait_until([&] {
        const std::string trace = gateway().trace();
        delta = trace.size() > mark ? trace.substr(mark) : std::string();
        return delta.find(until) != std::string::npos;
    });
    return delta;
}

std::string GatewayTest::fresh_table(std::string_view suffix, std::string_view columns) {
    const std::string name = "t_" + build().name + "_" + std::string(suffix);
    db().execute("DROP TABLE IF EXISTS " + name + "; CREATE TABLE " + name + " (" +
                 std::string(columns) + ")");
    return name;
}

QueryOutcome run_query(LineClient &client, std::string_view query) {
    QueryOutcome out;
    out.reply = client.request(query);
    if (out.reply != "BEGIN\r\n")
        return out;
    std::string line = client.request("READY");
    while (line == "STRING\r\n") {
        client.send("WAIT\r\n");
        std::string row;
        while (!row.ends_with("\x06\x05")) {
            const std::string byte = client.read_exact(1);
            if (byte.empty())
                return out;  // the connection ended or the row did not come
            row += byte;
        }
        out.rows.push_back(std::move(row));
        line = client.request("OK");
    }
    out.last = line;
    if (line == "END\r\n")
        client.send("OK_END\r\n");
    return out;
}

std::vector<std::string> event_messages(const std::string &log) {
    static const std::regex record(
        R"((\d\d)/(\d\d)/(\d{4})  ([01]\d|2[0-3])\.([0-5]\d)\.([0-5]\d)  ([^\n]*)\n)");
    // Records are written during the test, so they carry today's date (or yesterday's, for a
    // run across midnight).
    const std::string today = stamp_now("%d/%m/%Y");
    std::vector<std::string> messages;
    std::size_t at = 0;
    while (at < log.size()) {
        std::smatch match;
        const std::string rest = log.substr(at);
        if (!std::regex_search(rest, match, record, std::regex_constants::match_continuous)) {
            ADD_FAILURE() << "malformed event log record at byte " << at << ": " << rest;
            break;
        }
        const std::string date = match.str(1) + "/" + match.str(2) + "/" + match.str(3);
        EXPECT_TRUE(date == today || stamp_now("%H") == "00") << "record dated " << date;
        messages.push_back(match.str(7));
        at += static_cast<std::size_t>(match.length(0));
    }
    return messages;
}

std::vector<std::string> wait_for_events(const GatewayProcess &gateway, std::size_t count) {
    testing::wait_until([&] {
        const std::string log = gateway.event_log();
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')) >= count;
    });
    return event_messages(gateway.event_log());
}

}  // namespace dbferry::gateway_test
