// gateway_floor: the protocol's floor. A minimal server of the gateway's line protocol that
// plays the same dialogue with the same reply lines and row framing from memory, with no
// database behind it: what is left of a request's cost is the protocol's own (its round trips
// and sends), so it is the fastest anything speaking this protocol can be.
//
//   gateway_floor [--fork] <port> [rows]
//
// Serves every local IPv4 address on <port>, each connection on a thread of its own (no
// process per connection); with --fork, each in a process of its own forked for it, as the
// gateway's listener does, which shows what that process model costs by itself. CONNECTDB is always
// accepted, a statement keyword is answered "EXECUTE_OK,0", SELECT and SHOW stream the benchmark
// table's first [rows] rows (default all), DISCONNECTDB ends the connection, anything else is
// "WRONG_OPERATOR". It runs until killed.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_table.h"
#include "dbferry/testing/send_all.h"
#include "line_reader.h"

namespace dbferry::gateway_bench {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

constexpr std::array<std::string_view, 13> kStatementWords = {
    "CREATE", "ALTER", "DROP",   "INSERT",   "UPDATE", "DELETE", "SET",
    "LOCK",   "BEGIN", "COMMIT", "ROLLBACK", "GRANT",  "LOAD"};

// The reply lines, made once.
struct Replies {
    std::string connect_ok = "CONNECTDB_OK\r\n";
    std::string execute_ok = "EXECUTE_OK,0\r\n";
    std::string disconnect_ok = "DISCONNECTDB_OK\r\n";
    std::string wrong_operator = "WRONG_OPERATOR\r\n";
    std::string begin = "BEGIN\r\n";
    std::string string = "STRING\r\n";
    std::string end = "END\r\n";
};

// The first blank-separated word, upper-cased.
std::string FirstWord(std::string_view line) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return {};
    line.remove_prefix(start);
    std::string word(line.substr(0, line.find(' ')));
    for (char &c : word)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return word;
}

class FloorConnection {
  public:
    FloorConnection(int fd, const std::vector<std::string> &rows, const Replies &replies)
        : socket_(fd), reader_(fd), rows_(rows), replies_(replies) {}

    void Serve() {
        while (const auto line = ReadLine()) {
            const std::string word = FirstWord(*line);
            bool go_on = true;
            if (word == "CONNECTDB")
                go_on = Send(replies_.connect_ok);
            else if (word == "SELECT" || word == "SHOW")
                go_on = PlayResult();
            else if (IsStatement(word))
                go_on = Send(replies_.execute_ok);
            else if (word == "DISCONNECTDB") {
                Send(replies_.disconnect_ok);
                return;
            } else
                go_on = Send(replies_.wrong_operator);
            if (!go_on)
                return;
        }
    }

  private:
    static bool IsStatement(std::string_view word) {
        for (const std::string_view keyword : kStatementWords)
            if (word == keyword)
                return true;
        return false;
    }

    // A line without its CR LF; nullopt when the client has gone.
    std::optional<std::string_view> ReadLine() {
        const auto line = reader_.ReadThrough(kLineEnd);
        if (!line)
            return std::nullopt;
        return line->substr(0, line->size() - kLineEnd.size());
    }

    bool Send(std::string_view bytes) { return testing::send_all(socket_.get(), bytes); }

    // The result dialogue; false when the connection failed. A wrong answer ends the dialogue
    // quietly, as the gateway does.
    bool PlayResult() {
        if (!Send(replies_.begin))
            return false;
        auto answer = ReadLine();
        if (!answer)
            return false;
        if (*answer != "READY")
            return true;
        for (const std::string &row : rows_) {
            if (!Send(replies_.string) || !(answer = ReadLine()))
                return false;
            if (*answer != "WAIT")
                return true;
            if (!Send(row) || !(answer = ReadLine()))
                return false;
            if (*answer != "OK")
                return true;
        }
        return Send(replies_.end) && ReadLine().has_value();
    }

    Socket socket_;
    LineReader reader_;
    const std::vector<std::string> &rows_;
    const Replies &replies_;
};

int Run(int port, int row_count, bool fork_per_connection) {
    std::vector<std::string> rows;
    rows.reserve(static_cast<std::size_t>(row_count));
    for (int id = 1; id <= row_count; ++id)
        rows.push_back(RowText(id));
    const Replies replies;

    Socket listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (listener.get() < 0 ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 60) != 0) {
        std::fprintf(stderr, "gateway_floor: listen on port %d: %s\n", port, std::strerror(errno));
        return 1;
    }
    for (;;) {
        const int fd = ::accept(listener.get(), nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            std::fprintf(stderr, "gateway_floor: accept: %s\n", std::strerror(errno));
            return 1;
        }
        if (!fork_per_connection) {
            std::thread([fd, &rows, &replies] {
                FloorConnection(fd, rows, replies).Serve();
            }).detach();
            continue;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            listener.reset();
            FloorConnection(fd, rows, replies).Serve();
            std::_Exit(0);
        }
        ::close(fd);
        if (child < 0) {
            std::fprintf(stderr, "gateway_floor: fork: %s\n", std::strerror(errno));
            return 1;
        }
    }
}

}  // namespace
}  // namespace dbferry::gateway_bench

int main(int argc, char **argv) {
    const bool fork_per_connection = argc > 1 && std::strcmp(argv[1], "--fork") == 0;
    if (fork_per_connection) {
        --argc;
        ++argv;
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: gateway_floor [--fork] <port> [rows]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int rows = argc == 3 ? std::atoi(argv[2]) : dbferry::gateway_bench::kTableRows;
    if (port <= 0 || port > 65535 || rows < 0) {
        std::fprintf(stderr, "gateway_floor: bad port or row count\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // Ended connection processes are collected by the system.
    ::signal(SIGCHLD, SIG_IGN);
    return dbferry::gateway_bench::Run(port, rows, fork_per_connection);
}
