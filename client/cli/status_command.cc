// The status command: a small HTTP/1.1 exchange with the admin endpoint and the table of
// sessions.
#include "status_command.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

namespace dbferry::cli {
namespace {

// Asks a gateway's admin endpoint for its sessions, or tells it to end one, and prints the answer.
// run_status() drives the work: it parses the arguments, makes one exchange() for the sessions or
// the kill, and after a sessions list a second one for the blocked clients. The JSON bodies go
// through sessions_table() and blocked_table(), which build rows of cells and let aligned() lay
// them out. This limit applies to each exchange separately, and errors travel back as text through
// an `error` pointer or as exceptions from the table functions.
constexpr auto kTimeout = std::chrono::seconds(5);

struct HttpReply {
    int status = 0;
    std::string body;
};

// Owns a socket descriptor.
class Socket {
  public:
    // Accepts a negative descriptor from a failed socket() call, which the destructor then leaves
    // alone. Copying is deleted because two owners would close the same descriptor twice.
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// "HOST:PORT" or "[IPv6]:PORT".
bool parse_endpoint(std::string_view text, StatusRequest *request) {
    std::string_view host;
    std::string_view port;
    if (text.starts_with("[")) {
        // In "[::1]:9310" the match is at index 4, so the host is the 3 characters from index 1,
        // "::1", and the port starts at index 6.
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos)
            return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    unsigned value = 0;
    const auto [end, fault] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The number must fill the whole port text: "94x0" stops at the x and is refused, as are an
    // empty port, 0 and 65536. The request is written only after these checks, so a refused text
    // leaves it unchanged.
    if (host.empty() || fault != std::errc() || end != port.data() + port.size() || value == 0 ||
        value > 65535) {
        return false;
    }
    request->host = std::string(host);
    request->port = static_cast<std::uint16_t>(value);
    return true;
}

// One request with "Connection: close"; the reply is read to the end of the stream, every wait
// bounded by one deadline for the whole exchange.
std::optional<HttpReply> exchange(const StatusRequest &where, std::string_view method,
                                  std::string_view path, std::string *error) {
    // The zeroed address family means unspecified, so the lookup may return both IPv4 and IPv6
    // addresses.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(where.port);
    if (const int rc = ::getaddrinfo(where.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        *error = where.host + ": " + ::gai_strerror(rc);
        return std::nullopt;
    }
    // Frees the address list on every way out of the function, and must outlive the loop that
    // walks it.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    const std::string request = std::string(method) + " " + std::string(path) +
                                " HTTP/1.1\r\nHost: " + where.host +
                                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // One budget covers connecting, sending and receiving, shared by all the addresses tried: an
    // address that uses up 4 of the 5 seconds leaves 1 for the rest.
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    const auto wait = [&](int fd, short events) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A negative timeout would make poll() wait without limit, so a spent budget is answered
        // here.
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        // True also when poll() reports an error or hang-up on the socket. The call that follows
        // then meets the failure itself.
        return ::poll(&p, 1, static_cast<int>(left.count())) == 1;
    };
    for (const addrinfo *a = found; a != nullptr; a = a->ai_next) {
        Socket socket(
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (socket.get() < 0)
            continue;
        if (::connect(socket.get(), a->ai_addr, a->ai_addrlen) != 0) {
            int fault = 0;
            socklen_t size = sizeof fault;
            // A non-blocking connect() normally returns EINPROGRESS. The socket turns writable
            // once the attempt has ended, and SO_ERROR then tells whether it succeeded. After a
            // timeout `fault` is still 0, so the message carries no system reason.
            if (errno != EINPROGRESS || !wait(socket.get(), POLLOUT) ||
                ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &fault, &size) != 0 ||
                fault != 0) {
                *error = "cannot connect to the admin endpoint at " + where.host + ":" + port +
                         (fault != 0 ? std::string(": ") + std::strerror(fault) : std::string());
                continue;
            }
        }
        std::string_view rest = request;
        // send() may take just part of the request, so the rest is offered again until nothing is
        // left. Whatever remains after a failure or timeout is noticed by the check on `rest`
        // below.
        while (!rest.empty() && wait(socket.get(), POLLOUT)) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return, where
            // SIGPIPE would by default end the process.
            const ssize_t sent = ::send(socket.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                break;
            rest.remove_prefix(static_cast<std::size_t>(sent));
        }
        std::string raw;
        char chunk[4096];
        // Ends when the peer closes, on an error or at the deadline. The bytes gathered until then
        // are judged below.
        while (wait(socket.get(), POLLIN)) {
            const ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            raw.append(chunk, static_cast<std::size_t>(got));
        }
        const std::size_t head_end = raw.find("\r\n\r\n");
        // At least 12 bytes are needed because the status digits are read from offsets 9 to 11, as
        // in "HTTP/1.1 200".
        if (!rest.empty() || !raw.starts_with("HTTP/1.") || raw.size() < 12 ||
            head_end == std::string::npos) {
            *error = "no complete answer from the admin endpoint at " + where.host + ":" + port;
            // Returns without trying a further address: once connected, the endpoint may already
            // have acted on the request, and a kill must not be sent twice.
            return std::nullopt;
        }
        HttpReply reply;
        // If there are no digits at that place, the status stays 0, which the caller treats like
        // any other answer than 200.
        std::from_chars(raw.data() + 9, raw.data() + 12, reply.status);
        reply.body = raw.substr(head_end + 4);
        return reply;
    }
    // Keeps the more precise message of a failed connect() and fills in a general one when no
    // socket could be created. An earlier address may leave a message even though a later one
    // succeeds, so callers must go by the returned optional and not by the text.
    if (error->empty())
        *error = "cannot connect to the admin endpoint at " + where.host + ":" + port;
    return std::nullopt;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// A text cell: control bytes shown as '?', so that no name a client chose can move the cursor
// of the operator's terminal.
std::string cell(const nlohmann::json &value) {
    // A string is taken without its JSON quotes. Other values are shown as JSON text, so the
    // number 4242 becomes "4242".
    std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    for (char &c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = '?';
    }
    return text;
}

std::string seconds(const nlohmann::json &value) {
    char text[32];
    // Gives one decimal, so 12.34 shows as "12.3". A value that is no number shows as "0.0".
    std::snprintf(text, sizeof text, "%.1f", value.is_number() ? value.get<double>() : 0.0);
    return text;
}

// Rows in columns two blanks apart, the first row the heading.
std::string aligned(const std::vector<std::vector<std::string>> &rows) {
    // Needs at least one row, and no later row may have more cells than the first, because
    // `widths` has one entry per heading cell. Widths are counted in bytes.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto &row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    std::string table;
    for (const auto &row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // With "PID" above "4242" the width is 4, so the heading gets 4 - 3 + 2 = 3 blanks and
            // the cell gets 2. The last cell needs no padding.
            if (c + 1 < row.size())
                line.append(widths[c] - row[c].size() + 2, ' ');
        }
        // An empty last cell would otherwise leave the padding of the one before it at the line's
        // end.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        table += line + "\n";
    }
    return table;
}

}  // namespace

std::optional<StatusRequest> parse_status_arguments(std::span<char *const> args,
                                                    std::string *error) {
    StatusRequest request;
    // Each option consumes its value by advancing the index. When an option is repeated, the later
    // value wins.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const bool has_value = i + 1 < args.size();
        if (arg == "--admin" && has_value) {
            if (!parse_endpoint(args[++i], &request)) {
                *error = "--admin takes HOST:PORT";
                return std::nullopt;
            }
        } else if (arg == "--kill" && has_value) {
            const std::string_view text = args[++i];
            long pid = 0;
            const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), pid);
            // Takes whole positive numbers alone: "42x", "0", "-1" and a value too large for long
            // are all refused.
            if (fault != std::errc() || end != text.data() + text.size() || pid <= 0) {
                *error = "--kill takes a process id";
                return std::nullopt;
            }
            request.kill = pid;
        } else {
            *error = "unknown status argument '" + std::string(arg) + "'";
            return std::nullopt;
        }
    }
    return request;
}

std::string sessions_table(std::string_view json) {
    // Malformed JSON throws here. The library's exceptions derive from std::exception, so the
    // handler in run_status() catches them together with the one thrown below.
    const nlohmann::json sessions = nlohmann::json::parse(json);
    if (!sessions.is_array())
        throw std::runtime_error("the sessions list is no array");
    if (sessions.empty())
        return "no open sessions\n";
    const std::vector<std::string> heading = {"PID",   "CLIENT",   "BUILD", "USER", "DATABASE",
                                              "STATE", "IN STATE", "AGE",   "ROWS"};
    std::vector<std::vector<std::string>> rows = {heading};
    for (const nlohmann::json &s : sessions) {
        // value() falls back to the given default when a key is missing, but throws when the entry
        // is not an object or the value cannot be converted to the default's type.
        const std::string client =
            cell(s.value("client_address", "")) + ":" + cell(s.value("client_port", 0));
        // The cells must stay in the order of the heading, nine in each row. A session without
        // "rows" gets an empty last cell, unlike one that reports 0.
        rows.push_back({cell(s.value("pid", 0)), client, cell(s.value("build", 0)),
                        cell(s.value("user", "")), cell(s.value("database", "")),
                        cell(s.value("state", "")), seconds(s.value("seconds_in_state", 0.0)),
                        seconds(s.value("age_seconds", 0.0)),
                        s.contains("rows") ? cell(s["rows"]) : std::string()});
    }
    return aligned(rows);
}

std::string blocked_table(std::string_view json) {
    const nlohmann::json blocks = nlohmann::json::parse(json);
    if (!blocks.is_array())
        throw std::runtime_error("the list of blocked clients is no array");
    // An empty text tells run_status() to print nothing, not even the heading.
    if (blocks.empty())
        return {};
    std::vector<std::vector<std::string>> rows = {{"BLOCKED CLIENT", "FAILURES", "SECONDS LEFT"}};
    for (const nlohmann::json &b : blocks) {
        rows.push_back({cell(b.value("client", "")), cell(b.value("failures", 0)),
                        seconds(b.value("seconds_left", 0.0))});
    }
    return aligned(rows);
}

int run_status(std::span<char *const> args, std::FILE *out, std::FILE *err) {
    std::string error;
    const std::optional<StatusRequest> request = parse_status_arguments(args, &error);
    if (!request) {
        std::fprintf(err,
                     "dbferry status: %s\nusage: dbferry status [--admin HOST:PORT] [--kill PID]\n",
                     error.c_str());
        return 2;
    }
    // "--kill 4242" becomes a POST to /sessions/4242/kill. The id was parsed as a positive number,
    // so the path holds just its digits.
    const std::string path =
        request->kill ? "/sessions/" + std::to_string(*request->kill) + "/kill" : "/sessions";
    const std::optional<HttpReply> reply =
        exchange(*request, request->kill ? "POST" : "GET", path, &error);
    if (!reply) {
        std::fprintf(err, "dbferry status: %s\n", error.c_str());
        return 1;
    }
    if (reply->status != 200) {
        // The body's own line ends are cut off because the format already supplies one.
        std::fprintf(err, "dbferry status: the admin endpoint answered %d: %s\n", reply->status,
                     trimmed(reply->body).c_str());
        return 1;
    }
    if (request->kill) {
        std::fprintf(out, "session %ld ended\n", *request->kill);
        return 0;
    }
    try {
        // The whole table is built before anything is written, so a list that cannot be read
        // leaves no partial output.
        std::fputs(sessions_table(reply->body).c_str(), out);
    } catch (const std::exception &fault) {
        std::fprintf(err, "dbferry status: the sessions list cannot be read: %s\n", fault.what());
        return 1;
    }
    // A gateway without failed-login blocking lists no blocked client (one from before it
    // answers 404): nothing more is shown then.
    const std::optional<HttpReply> blocked = exchange(*request, "GET", "/blocked", &error);
    // By now the sessions are printed, so a failed second exchange or another status is passed
    // over and the command still returns 0. A 200 answer whose body cannot be read does return 1.
    if (blocked && blocked->status == 200) {
        try {
            // The leading line end separates this table from the sessions above it.
            if (const std::string table = blocked_table(blocked->body); !table.empty())
                std::fprintf(out, "\n%s", table.c_str());
        } catch (const std::exception &fault) {
            std::fprintf(err, "dbferry status: the list of blocked clients cannot be read: %s\n",
                         fault.what());
            return 1;
        }
    }
    return 0;
}

}  // namespace dbferry::cli
