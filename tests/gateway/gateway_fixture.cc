// The test program's private MariaDB and the fixture's helpers.
#include "gateway_fixture.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "dbferry/testing/shared_mariadb.h"

namespace dbferry::gateway_test {
namespace {

// The local date and time stamps that a record written now would carry.
std::string stamp_now(const char *format) {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // The text and its NUL have to fit in these 32 bytes, since strftime leaves the array
    // unspecified when they do not; "%d/%m/%Y" takes 11.
    char text[32];
    strftime(text, sizeof text, format, &local);
    return text;
}

}  // namespace

std::vector<testing::ProcessInfo> GatewayTest::connection_processes() const {
    std::vector<testing::ProcessInfo> children = gateway().children();
    if (pooled()) {
        // An idle one of the pool holds its control socket and no client's; a process ending
        // after its one connection still counts, as it does for the limits.
        // The tables are read once: each lists every socket of the machine.
        const testing::SocketInodes sockets = testing::socket_inodes_seen_by(gateway().pid());
        // A child is dropped only when all three conditions hold, so a zombie stays in the list,
        // and so does a process with neither kind of socket. The children, the tables and the
        // descriptors are read one after another, so the result may already be out of date, which
        // is why a wait polls this method.
        std::erase_if(children, [&](const testing::ProcessInfo &child) {
            return child.state != 'Z' && !testing::holds_one_of(child.pid, sockets.tcp) &&
                   testing::holds_one_of(child.pid, sockets.unix_seqpacket);
        });
    }
    return children;
}

std::vector<testing::ProcessInfo> GatewayTest::busy() const {
    std::vector<testing::ProcessInfo> children = gateway().children();
    const std::set<std::string> tcp = testing::socket_inodes_seen_by(gateway().pid()).tcp;
    std::erase_if(children, [&](const testing::ProcessInfo &child) {
        // Zombies are dropped here, unlike in connection_processes(), and the TCP test applies
        // with or without a pool.
        return child.state == 'Z' || !testing::holds_one_of(child.pid, tcp);
    });
    return children;
}

std::size_t open_descriptors(pid_t pid) {
    std::error_code error;
    // With an error code given, a directory that cannot be opened yields the end iterator, so a
    // process that is gone counts as 0 instead of throwing.
    std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
    return static_cast<std::size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

std::size_t open_pidfds(pid_t pid) {
    std::error_code error;
    std::size_t count = 0;
    for (const auto &entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unread;
        // The comparison adds 1 or 0. A descriptor closed since the listing gives an empty path
        // and adds nothing.
        count += std::filesystem::read_symlink(entry.path(), unread) == "anon_inode:[pidfd]";
    }
    return count;
}

std::string places_in_memory(pid_t pid, std::string_view part) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::istringstream maps(testing::read_file(proc + "/maps"));
    const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    // The failure is reported as text because an empty result means "nowhere": a test expecting ""
    // then fails instead of passing without having looked.
    if (mem < 0)
        return "cannot read " + proc + "/mem";
    std::string found, line, chunk;
    while (std::getline(maps, line)) {
        unsigned long begin = 0, end = 0;
        char perms[5] = "";
        // Each line starts like "begin-end rw-p", in hexadecimal; the four permission letters and
        // the NUL fill perms. A mapping of exactly 1 GiB is still searched.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) != 3 || perms[0] != 'r' ||
            end - begin > (1ul << 30))
            continue;
        chunk.resize(end - begin);
        // Offsets in /proc/PID/mem are the process's virtual addresses. The search covers just the
        // bytes got, as the reused chunk may still hold bytes of an earlier mapping behind them.
        const ssize_t got = pread(mem, chunk.data(), chunk.size(), static_cast<off_t>(begin));
        if (got > 0 && std::string_view(chunk.data(), static_cast<std::size_t>(got)).find(part) !=
                           std::string_view::npos) {
            found += line + "\n";
        }
    }
    close(mem);
    return found;
}

PrivateMariaDb &db() {
    return *testing::shared_mariadb();
}

std::string login_request() {
    return "CONNECTDB localhost " + db().user() + " " + db().password() + " " + db().database();
}

std::string execute_ok(const Build &build, long count) {
    // For a count of 3, a build with affected_count replies "EXECUTE_OK,3" and any other plain
    // "EXECUTE_OK".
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

std::size_t occurrences(const std::string &text, std::string_view part) {
    std::size_t count = 0;
    // Moving on by one byte, not by the length of part, is what counts overlaps: "aa" occurs twice
    // in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

void GatewayTest::expect_closed_at_once(LineClient client) {
    EXPECT_EQ(client.read_to_close(), "");
    EXPECT_TRUE(client.peer_closed()) << "not closed";
}

LineClient GatewayTest::logged_in() {
    // Counted before the client connects, so that the wait below needs one more login than the
    // trace already held; after two earlier logins it waits for the third.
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
    // The result of the wait is ignored on purpose: after a time-out the caller gets what the
    // trace held at the last look, and its own comparison shows what is missing.
    testing::wait_until([&] {
        const std::string trace = gateway().trace();
        // substr throws when mark lies beyond the end, so a trace shorter than mark counts as
        // empty.
        delta = trace.size() > mark ? trace.substr(mark) : std::string();
        return delta.find(until) != std::string::npos;
    });
    return delta;
}

void GatewayTest::expect_no_connection_process_left(std::chrono::milliseconds timeout) {
    std::vector<testing::ProcessInfo> left;
    EXPECT_TRUE(testing::wait_until(
        [&] {
            // Kept outside the lambda for the failure message, which is evaluated only when the
            // wait failed; left is then not empty and front() is valid.
            left = connection_processes();
            return left.empty();
        },
        timeout))
        << left.size() << " connection processes left, the first in state " << left.front().state;
}

namespace {

// One event-log record at the start of text: "DD/MM/YYYY  HH.MM.SS  message" and LF, with an
// hour below 24 and minutes and seconds below 60.
struct EventRecord {
    std::string date;  // DD/MM/YYYY
    std::string message;
    std::size_t length = 0;  // bytes of the record, its LF included
};

std::optional<EventRecord> event_record(std::string_view text) {
    // A '0' stands for any digit, and every other character must match exactly. The shape is 22
    // bytes long, with the hour at offset 12, the minutes at 15 and the seconds at 18.
    constexpr std::string_view shape = "00/00/0000  00.00.00  ";
    if (text.size() < shape.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == '0' ? !digit : text[i] != shape[i]) {
            return std::nullopt;
        }
    }
    const auto number = [&](std::size_t at) {
        return (text[at] - '0') * 10 + (text[at + 1] - '0');
    };
    // Day and month are not checked for range here; event_messages() compares the whole date
    // instead.
    if (number(12) > 23 || number(15) > 59 || number(18) > 59) {
        return std::nullopt;
    }
    // A record without its LF, such as one still being written, counts as malformed.
    const std::size_t end = text.find('\n', shape.size());
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    // For the message "Hi" the LF is at 24, so the message is the 2 bytes from 22 and the length
    // is 25, the offset of the next record.
    return EventRecord{std::string(text.substr(0, 10)),
                       std::string(text.substr(shape.size(), end - shape.size())), end + 1};
}

}  // namespace

QueryOutcome run_query(LineClient &client, std::string_view query) {
    QueryOutcome out;
    out.reply = client.request(query);
    // Any other reply means no result follows, so rows and last stay empty.
    if (out.reply != "BEGIN\r\n")
        return out;
    std::string line = client.request("READY");
    while (line == "STRING\r\n") {
        // Sent without waiting for a line, because the answer is a raw row that ends in 0x06 0x05
        // and not in CR LF.
        client.send("WAIT\r\n");
        std::string row;
        while (!row.ends_with("\x06\x05")) {
            // Reading single bytes stops exactly at the row end, so nothing of what follows is
            // taken. The row "1" arrives as 1, 0x03, 0x06, 0x05, in four reads.
            const std::string byte = client.read_exact(1);
            if (byte.empty())
                return out;  // the connection ended or the row did not come
            row += byte;
        }
        out.rows.push_back(std::move(row));
        line = client.request("OK");
    }
    out.last = line;
    // Only END is answered with OK_END; anything else is left in last for the test to judge.
    if (line == "END\r\n")
        client.send("OK_END\r\n");
    return out;
}

std::vector<std::string> event_messages(const std::string &log) {
    // Records are written during the test, so they carry today's date (or yesterday's, for a
    // run across midnight).
    const std::string today = stamp_now("%d/%m/%Y");
    std::vector<std::string> messages;
    std::size_t at = 0;
    while (at < log.size()) {
        const std::string_view rest = std::string_view(log).substr(at);
        const std::optional<EventRecord> record = event_record(rest);
        if (!record) {
            // Without a valid record the start of the next one is unknown, so reading stops: the
            // test fails, and the messages found so far are returned.
            ADD_FAILURE() << "malformed event log record at byte " << at << ": " << rest;
            break;
        }
        // The date may differ only while the clock's hour is 00, which covers a record from before
        // midnight that is read after it.
        EXPECT_TRUE(record->date == today || stamp_now("%H") == "00")
            << "record dated " << record->date;
        messages.push_back(record->message);
        at += record->length;
    }
    return messages;
}

std::vector<std::string> wait_for_events(const GatewayProcess &gateway, std::size_t count) {
    testing::wait_until([&] {
        const std::string log = gateway.event_log();
        // Each record ends in one LF, so counting LFs leaves out a record still being written.
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')) >= count;
    });
    // The log is read afresh, so the result may hold more than count messages, or fewer after a
    // time-out; callers have to compare it themselves.
    return event_messages(gateway.event_log());
}

}  // namespace dbferry::gateway_test
