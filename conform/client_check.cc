// The client mode of the checker: a scripted gateway that checks each line the client sends.
#include "client_check.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include "batch_frames.h"
#include "peer.h"
#include "protocol_sessions.h"
#include "wire_row.h"

namespace dbferry::conform {
namespace {

using protocol::kRequestLimit;  // bytes of a request, CR LF included
using protocol::kWordLimit;

// The script's rows: an ordinary one, one whose second field is empty (how a NULL arrives),
// and one longer than any request may be, which a client must not take for a framing error.
std::vector<std::string> script_rows() {
    return {wire_row({"1", "kettle"}), wire_row({"2", ""}),
            wire_row({"3", std::string(6000, 'x')})};
}

// The same rows in the batched dialogue: there the NULL arrives as NULL.
std::vector<Values> script_values() {
    return {{"1", "kettle"}, {"2", std::nullopt}, {"3", std::string(6000, 'x')}};
}
const Column kScriptColumns[] = {{"id", "INT"}, {"name", "VARCHAR"}};

// What the checker offers a client that asks for features, and what it asked for.
struct Offer {
    std::size_t batch_rows = 0;  // 0: none, answered WRONG_OPERATOR as a stock gateway does
    bool details = false;        // reply details offered
    bool asked = false;          // the client asked, and its queries take the batched dialogue
    bool details_asked = false;  // the client asked, and gets the details of its replies

    // EXECUTE_OK,count and, for a client with details, its OK_DETAILS line.
    std::string executed(int count, int insert_id) const {
        std::string bytes = "EXECUTE_OK," + std::to_string(count) + "\r\n";
        if (details_asked) {
            bytes +=
                "OK_DETAILS " + std::to_string(count) + " " + std::to_string(insert_id) + " 0\r\n";
        }
        return bytes;
    }
    // A failure reply and, for a client with details, its ERROR_DETAILS line and the framed
    // message.
    std::string failed(std::string_view reply, int code, std::string_view sqlstate,
                       std::string_view message) const {
        std::string bytes = std::string(reply) + "\r\n";
        if (details_asked) {
            bytes += "ERROR_DETAILS " + std::to_string(code) + " " + std::string(sqlstate) + "\r\n";
            const auto size = static_cast<std::uint32_t>(message.size());
            for (const int shift : {24, 16, 8, 0})
                bytes.push_back(static_cast<char>((size >> shift) & 0xff));
            bytes += message;
        }
        return bytes;
    }
};

std::string upper(std::string_view word) {
    std::string upper(word);
    for (char &c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// The blank-separated words of a request line (CR LF removed).
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ')
            ++at;
        const std::size_t start = at;
        while (at < text.size() && text[at] != ' ')
            ++at;
        if (at > start)
            words.push_back(text.substr(start, at - start));
    }
    return words;
}

// Runs the parts of a step in turn up to the first that fails; its failure, or empty. Each part
// sends or reads only once the parts before it went right, so that a client that broke the
// step is sent nothing more of it.
std::string in_turn(std::initializer_list<std::function<std::string()>> parts) {
    for (const std::function<std::string()> &part : parts) {
        if (std::string failure = part(); !failure.empty())
            return failure;
    }
    return {};
}

// The line a client sends after END: OK_END, or the WAIT it sent early with its last OK (the
// gateway takes that one as the line after END, so such a client sends no OK_END).
std::string after_end(Peer &peer) {
    const std::string seen = peer.read_line(kRequestLimit);
    if (seen == "OK_END\r\n" || seen == "WAIT\r\n")
        return {};
    return Report::mismatch("OK_END\r\n", seen, peer.closed(), peer.timed_out()) +
           " (or the early |WAIT\\r\\n|)";
}

// Reads one answer of the dialogue and compares it with expected; empty when it matches.
std::string answer(Peer &peer, std::string_view expected) {
    const std::string seen = peer.read_line(kRequestLimit);
    if (seen == expected)
        return {};
    return Report::mismatch(expected, seen, peer.closed(), peer.timed_out());
}

enum class Expect { kLogin, kQuery, kStatement, kLogout };

// Reads the client's next request and checks its framing and kind; the text (without CR LF)
// on success, nullopt with *why set otherwise.
std::optional<std::string> read_one_request(Peer &peer, Expect expect, std::string *why,
                                            bool *extra);

// The client's next request of the script. Before it the client may send requests of its
// own for its session's set-up and its error reports: a SET is answered EXECUTE_OK,0, and
// SHOW ERRORS or SHOW WARNINGS an empty result; they are checked for framing like any other.
// A request for batched results (DBFERRY-FEATURES) is answered as a gateway that does not
// offer them answers it, WRONG_OPERATOR; or, with an offer, as a gateway with result_batches on
// answers it, and the SHOW of a client that asked then gets a batched empty result.
std::optional<std::string> read_request(Peer &peer, Expect expect, std::string *why, Offer &offer) {
    for (;;) {
        bool extra = false;
        std::optional<std::string> text = read_one_request(peer, expect, why, &extra);
        if (!text || !extra)
            return text;
        const std::vector<std::string_view> words = split_words(*text);
        const std::string first = upper(words[0]);
        std::string canned;
        const auto names = [&](std::string_view feature) {
            return std::any_of(words.begin() + 1, words.end(),
                               [&](std::string_view w) { return upper(w) == feature; });
        };
        if (first == "SET") {
            canned = offer.executed(0, 0);
        } else if (first == "DBFERRY-FEATURES" && offer.batch_rows == 0 && !offer.details) {
            canned = "WRONG_OPERATOR\r\n";
        } else if (first == "DBFERRY-FEATURES") {
            // The words turned on, in the order BATCHES:N, DETAILS.
            offer.asked = offer.batch_rows > 0 && names("BATCHES");
            offer.details_asked = offer.details && names("DETAILS");
            canned = "FEATURES_ON";
            if (offer.asked)
                canned += " BATCHES:" + std::to_string(offer.batch_rows);
            if (offer.details_asked)
                canned += " DETAILS";
            canned += "\r\n";
        } else if (offer.asked) {
            const Column columns[] = {
                {"Level", "VARCHAR"}, {"Code", "INT"}, {"Message", "VARCHAR"}};
            canned = batch_header(columns, false);
        }
        if (!canned.empty()) {
            if (!peer.send(canned)) {
                *why = "the client stopped reading";
                return std::nullopt;
            }
            continue;
        }
        // An empty result in the stock dialogue.
        const auto send = [&](std::string_view bytes) {
            return peer.send(bytes) ? std::string() : std::string("the client stopped reading");
        };
        if (std::string e = in_turn(
                {[&] { return send("BEGIN\r\n"); }, [&] { return answer(peer, "READY\r\n"); },
                 [&] { return send("END\r\n"); }, [&] { return after_end(peer); }});
            !e.empty()) {
            *why = "in the result of |" + render_bytes(*text) + "|: " + e;
            return std::nullopt;
        }
    }
}

std::optional<std::string> read_one_request(Peer &peer, Expect expect, std::string *why,
                                            bool *extra) {
    static constexpr const char *kWanted[] = {"a login (CONNECTDB and four words)",
                                              "a query (SELECT or SHOW)", "a statement",
                                              "the logout (DISCONNECTDB)"};
    const std::string line = peer.read_line(kRequestLimit);
    if (line.empty() && peer.closed()) {
        *why = std::string("the client closed the connection where ") +
               kWanted[static_cast<int>(expect)] + " was due";
        return std::nullopt;
    }
    if (!line.ends_with("\r\n")) {
        *why = "expected a request ended by CR LF of at most 5000 bytes, seen |" +
               render_bytes(line) + "|" +
               (peer.closed()      ? " and then the connection closed"
                : peer.timed_out() ? " and then nothing more in time"
                                   : "");
        return std::nullopt;
    }
    const std::string text = line.substr(0, line.size() - 2);
    if (text.find('\0') != std::string::npos) {
        *why = "the request |" + render_bytes(text) + "| holds a NUL byte";
        return std::nullopt;
    }
    const std::vector<std::string_view> words = split_words(text);
    const std::string first = words.empty() ? std::string() : upper(words[0]);
    // The gateway drops a connection whose first word, or a login word, is longer.
    const std::size_t checked =
        expect == Expect::kLogin ? words.size() : std::min<std::size_t>(words.size(), 1);
    for (std::size_t i = 0; i < checked; ++i) {
        if (words[i].size() > kWordLimit) {
            *why = "a word of the request has more than 90 bytes: |" + render_bytes(text) + "|";
            return std::nullopt;
        }
    }
    const bool query = first == "SELECT" || first == "SHOW";
    const std::string second = words.size() > 1 ? upper(words[1]) : std::string();
    if (first == "DBFERRY-FEATURES" ||
        (expect != Expect::kLogin &&
         (first == "SET" || (first == "SHOW" && (second == "ERRORS" || second == "WARNINGS"))))) {
        *extra = true;
        return text;
    }
    bool right = false;
    switch (expect) {
        case Expect::kLogin:
            right = first == "CONNECTDB" && words.size() == 5;
            break;
        case Expect::kQuery:
            right = query;
            break;
        case Expect::kStatement:
            right = !query && !first.empty() && first != "CONNECTDB" && first != "DISCONNECTDB";
            break;
        case Expect::kLogout:
            right = first == "DISCONNECTDB";
            break;
    }
    if (!right) {
        *why = std::string("expected ") + kWanted[static_cast<int>(expect)] + ", seen |" +
               render_bytes(text) + "|";
        return std::nullopt;
    }
    return text;
}

// Leads one connection through the script. Each step is a case; after a failed one the
// client and the script are out of step, so the rest are not reached. With batch_rows the
// checker offers batched results of at most that many rows a batch, and the queries take the
// batched dialogue, as they must once the client has asked.
void check_one(Peer &peer, Report &report, int number, std::size_t batch_rows, bool details) {
    const std::string tag = number > 1 ? " (client " + std::to_string(number) + ")" : "";
    Offer offer{batch_rows, details};
    const bool batched = batch_rows > 0;
    std::string why;
    const auto step = [&](const char *name, auto &&body) {
        if (!why.empty())
            return;
        why = body();
        if (why.empty())
            report.pass(name + tag);
        else
            report.fail(name + tag, why);
    };
    const auto request = [&](Expect expect) -> std::string {
        std::string problem;
        if (!read_request(peer, expect, &problem, offer))
            return problem;
        if (batched && expect == Expect::kQuery && !offer.asked) {
            return "expected the client to ask for batched results (DBFERRY-FEATURES BATCHES) "
                   "before its first query, as the checker offers them";
        }
        return std::string();
    };
    const auto reply = [&](std::string_view bytes) -> std::string {
        return peer.send(bytes) ? std::string() : "the client stopped reading";
    };
    const auto rows = [&](std::size_t count) -> std::string {
        const std::vector<std::string> all = script_rows();
        for (std::size_t i = 0; i < count; ++i) {
            if (std::string e = reply("STRING\r\n"); !e.empty())
                return e;
            if (std::string e = answer(peer, "WAIT\r\n"); !e.empty())
                return "row " + std::to_string(i + 1) + ": " + e;
            if (std::string e = reply(all[i]); !e.empty())
                return e;
            if (std::string e = answer(peer, "OK\r\n"); !e.empty())
                return "row " + std::to_string(i + 1) + ": " + e;
        }
        return {};
    };
    // The client's answer after NEXT: "MORE k" into *k, or a failure.
    const auto more = [&](std::size_t *k) -> std::string {
        const std::string seen = peer.read_line(kRequestLimit);
        if (const std::optional<std::size_t> asked = more_rows(seen)) {
            *k = *asked;
            return {};
        }
        return Report::mismatch("MORE k\r\n", seen, peer.closed(), peer.timed_out());
    };
    // A batched result of `values`: the header, then batches as the client asks for them, of at
    // most the offered rows each, `last` after the last one.
    const auto batches = [&](std::span<const Values> values, std::string_view last) {
        if (std::string e = reply(batch_header(kScriptColumns, !values.empty())); !e.empty())
            return e;
        for (std::size_t sent = 0; sent < values.size();) {
            std::size_t k = 0;
            if (std::string e = more(&k); !e.empty())
                return "after row " + std::to_string(sent) + ": " + e;
            const std::size_t m = std::min({k, batch_rows, values.size() - sent});
            const bool done = sent + m == values.size();
            if (std::string e = reply(batch(values.subspan(sent, m), done ? last : "NEXT\r\n"));
                !e.empty())
                return e;
            sent += m;
        }
        return std::string();
    };
    const std::vector<Values> values = script_values();
    // The failing query's reply: the table it names is not there.
    const auto no_table = [&] {
        return offer.failed("ERROR SELECT", 1146, "42S02", "Table 'shop.nowhere' doesn't exist");
    };

    step("the login is five blank-separated words ended by CR LF", [&] {
        std::string e = request(Expect::kLogin);
        return e.empty() ? reply("CONNECTDB_OK\r\n") : e;
    });
    if (batched) {
        step("a query is read to its end in batches, each asked for with MORE", [&] {
            std::string e = request(Expect::kQuery);
            return e.empty() ? batches(values, "END\r\n") : e;
        });
        step("a query without rows is read to the END after its header", [&] {
            std::string e = request(Expect::kQuery);
            return e.empty() ? batches({}, "END\r\n") : e;
        });
    } else {
        step("a query is read to its end, every row acknowledged", [&] {
            return in_turn({[&] { return request(Expect::kQuery); },
                            [&] { return reply("BEGIN\r\n"); },
                            [&] { return answer(peer, "READY\r\n"); }, [&] { return rows(3); },
                            [&] { return reply("END\r\n"); }, [&] { return after_end(peer); }});
        });
        step("a query without rows is read to its end", [&] {
            return in_turn({[&] { return request(Expect::kQuery); },
                            [&] { return reply("BEGIN\r\n"); },
                            [&] { return answer(peer, "READY\r\n"); },
                            [&] { return reply("END\r\n"); }, [&] { return after_end(peer); }});
        });
    }
    step("a query is stopped after its first row", [&] {
        std::size_t k = 0;
        // A client may ask for one batch ahead before it stops; each batch holds one row.
        const std::string e =
            batched
                ? in_turn({[&] { return request(Expect::kQuery); },
                           [&] { return reply(batch_header(kScriptColumns, true)); },
                           [&] { return more(&k); },
                           [&] { return reply(batch(std::span(values).first(1), "NEXT\r\n")); }})
                : in_turn({[&] { return request(Expect::kQuery); },
                           [&] { return reply("BEGIN\r\n"); },
                           [&] { return answer(peer, "READY\r\n"); },
                           [&] { return reply("STRING\r\n"); },
                           [&] { return answer(peer, "WAIT\r\n"); },
                           [&] { return reply(script_rows()[0]); }});
        if (!e.empty())
            return e;
        // Any line but the expected answer stops the dialogue; it must still be a line. A
        // client that took the first row (answered OK, or asked for the next batch ahead) may
        // still stop before a second one: the checker holds the next step back, as a result
        // whose next row is slow to come, until the client says a line ahead of it or the
        // time-out passes, so that a person at the client has the time to stop it.
        std::string stop = peer.read_line(kRequestLimit);
        const bool took_row = batched ? more_rows(stop).has_value() : stop == "OK\r\n";
        if (took_row) {
            (void)peer.await_line(kRequestLimit);
            if (std::string sent =
                    reply(batched ? batch(std::span(values).subspan(1, 1), "NEXT\r\n")
                                  : std::string("STRING\r\n"));
                !sent.empty())
                return sent;
            stop = peer.read_line(kRequestLimit);
        }
        const bool goes_on =
            batched ? more_rows(stop).has_value() : stop == (took_row ? "WAIT\r\n" : "OK\r\n");
        if (!stop.ends_with("\r\n") || goes_on) {
            const char *expected = batched    ? "|MORE k\\r\\n|"
                                   : took_row ? "|WAIT\\r\\n|"
                                              : "|OK\\r\\n|";
            return std::string("expected a line other than ") + expected +
                   " to stop after the first row, seen |" + render_bytes(stop) + "|";
        }
        return std::string();
    });
    step("a statement is sent as one request", [&] {
        std::string e = request(Expect::kStatement);
        return e.empty() ? reply(offer.executed(1, 7)) : e;
    });
    if (batched) {
        step("after ERROR SELECT in the middle of a result the client goes on", [&] {
            std::string e = request(Expect::kQuery);
            return e.empty() ? batches(std::span(values).first(1), no_table()) : e;
        });
    } else {
        step("after ERROR SELECT the client goes on", [&] {
            std::string e = request(Expect::kQuery);
            return e.empty() ? reply(no_table()) : e;
        });
    }
    step("after EXECUTE_NO the client goes on", [&] {
        std::string e = request(Expect::kStatement);
        return e.empty()
                   ? reply(offer.failed("EXECUTE_NO", 1054, "42S22", "Unknown column 'a' in 'SET'"))
                   : e;
    });
    step("the logout ends the connection", [&] {
        std::string e = request(Expect::kLogout);
        if (e.empty())
            e = reply("DISCONNECTDB_OK\r\n");
        if (!e.empty())
            return e;
        const std::string rest = peer.read_to_close();
        if (!rest.empty() || !peer.closed()) {
            return "expected the client to close, seen |" + render_bytes(rest) + "|" +
                   (peer.closed() ? "" : " and the connection stayed open");
        }
        return std::string();
    });
    if (!why.empty())
        report.fail("the rest of the script" + tag, "not reached");
}

client::detail::Socket listen(const ClientCheck &check, std::string *error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(check.port);
    if (const int rc = ::getaddrinfo(check.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        *error = check.host + ": " + ::gai_strerror(rc);
        return {};
    }
    client::detail::Socket socket(
        ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
    const int on = 1;
    if (!socket.valid() ||
        ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(socket.fd(), found->ai_addr, found->ai_addrlen) != 0 ||
        ::listen(socket.fd(), 8) != 0) {
        *error = "listen on " + check.host + ":" + port + ": " + std::strerror(errno);
        ::freeaddrinfo(found);
        return {};
    }
    ::freeaddrinfo(found);
    return socket;
}

std::uint16_t bound_port(int fd) {
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &size);
    return bound.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<const sockaddr_in6 *>(&bound)->sin6_port)
               : ntohs(reinterpret_cast<const sockaddr_in *>(&bound)->sin_port);
}

}  // namespace

void check_clients(const ClientCheck &check, Report &report, std::FILE *out) {
    std::string error;
    const client::detail::Socket listening = listen(check, &error);
    if (!listening.valid()) {
        report.fail("the checker listens", error);
        return;
    }
    std::fprintf(out, "listening on %s:%u\n", check.host.c_str(),
                 static_cast<unsigned>(bound_port(listening.fd())));
    std::fflush(out);
    for (int number = 1; number <= check.clients; ++number) {
        client::detail::Socket accepted(
            ::accept4(listening.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!accepted.valid()) {
            report.fail("a client connects", std::strerror(errno));
            return;
        }
        Peer peer(std::move(accepted), check.timeout);
        check_one(peer, report, number, check.batch_rows, check.details);
    }
}

}  // namespace dbferry::conform
