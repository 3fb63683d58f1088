// The gateway mode of the checker: finding the build, the scratch table, and the replay of the
// document's sessions.
#include "gateway_check.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include "peer.h"
#include "protocol_sessions.h"

namespace dbferry::conform {
namespace {

// Opens a connection without logging in, which replay needs because a session of the document
// starts from the first byte. On failure the socket's message goes to *error and the result is
// nullopt.
std::optional<Peer> connect(const GatewayTarget &target, std::string *error) {
    client::Result<client::detail::Socket> socket =
        client::detail::connect_tcp(target.host, target.port, target.timeout);
    if (!socket) {
        *error = socket.error().message;
        return std::nullopt;
    }
    // The socket is moved out of the result, so the Peer holds it from here on; the timeout that
    // bounded connecting is handed on to the Peer as well.
    return Peer(std::move(socket).value(), target.timeout);
}

// The fields go in unquoted with one blank between them, so each has to be a single non-empty
// word; a blank inside one would shift the words after it.
std::string login_line(const GatewayTarget &target) {
    return "CONNECTDB " + target.db_host + " " + target.user + " " + target.password + " " +
           target.database + "\r\n";
}

// A connection logged in with the target's account; nullopt with *error set when it is not.
std::optional<Peer> logged_in(const GatewayTarget &target, std::string *error) {
    std::optional<Peer> peer = connect(target, error);
    if (!peer)
        return std::nullopt;
    if (!peer->send(login_line(target))) {
        *error = "the login could not be sent";
        return std::nullopt;
    }
    const std::string reply = peer->read_line(100);
    // The whole line is compared, CR LF included, so a reply cut short by a timeout or a close
    // counts as a refused login.
    if (reply != "CONNECTDB_OK\r\n") {
        *error = "the login was answered |" + render_bytes(reply) + "|, not |CONNECTDB_OK\\r\\n|";
        return std::nullopt;
    }
    return peer;
}

// Runs statements on one logged-in connection; each must be answered EXECUTE_OK (with or
// without its count).
bool run_statements(const GatewayTarget &target, const std::vector<std::string> &statements,
                    std::string *error) {
    std::optional<Peer> peer = logged_in(target, error);
    if (!peer)
        return false;
    for (const std::string &statement : statements) {
        // The result of send is not looked at; whether the statement worked is judged by the reply
        // alone.
        peer->send(statement + "\r\n");
        const std::string reply = peer->read_line(100);
        // A prefix is enough because build 8 leaves out the count: both "EXECUTE_OK" and
        // "EXECUTE_OK,1" pass.
        if (!reply.starts_with("EXECUTE_OK")) {
            *error = '|' + render_bytes(statement) + "| was answered |" + render_bytes(reply) + "|";
            return false;
        }
    }
    peer->send("DISCONNECTDB\r\n");
    // Waits for the gateway to end this connection before the caller opens its next one; the
    // logout's answer itself is not checked.
    peer->read_to_close();
    return true;
}

// The build as the wire shows it: the session keywords are statements in 97 and 94 and no
// keywords in 82 and 8; only 8 sends no affected-row count.
std::optional<int> find_build(const GatewayTarget &target, const std::string &table,
                              std::string *error) {
    std::optional<Peer> peer = logged_in(target, error);
    if (!peer)
        return std::nullopt;
    // COMMIT separates 97 and 94, which run it, from 82 and 8, which answer WRONG_OPERATOR. The
    // CREATE TABLE after it then separates 82 from 8 by the ",0", and also leaves the scratch
    // table behind for check_gateway to drop.
    peer->send("COMMIT\r\n");
    const std::string commit = peer->read_line(100);
    peer->send("CREATE TABLE IF NOT EXISTS " + table + " (id INT)\r\n");
    const std::string create = peer->read_line(100);
    peer->send("DISCONNECTDB\r\n");
    peer->read_to_close();
    // Build 94 gives the same two answers, so 97 stands for either one here and the caller has to
    // allow for both.
    if (commit == "EXECUTE_OK,0\r\n" && create == "EXECUTE_OK,0\r\n")
        return 97;
    if (commit == "WRONG_OPERATOR\r\n" && create == "EXECUTE_OK,0\r\n")
        return 82;
    if (commit == "WRONG_OPERATOR\r\n" && create == "EXECUTE_OK\r\n")
        return 8;
    *error = "COMMIT was answered |" + render_bytes(commit) + "| and CREATE TABLE |" +
             render_bytes(create) + "|, which no build answers";
    return std::nullopt;
}

// Tells whether the session lists the given build among its programs. The number has to be mapped
// to a program name first, since the session holds names.
bool applies(const ProtocolSession &session, int build) {
    const auto names = [&](std::string_view program) {
        return std::find(session.builds.begin(), session.builds.end(), program) !=
               session.builds.end();
    };
    switch (build) {
        case 97:
        case 94:
            // Alike on the wire: a session of either one is checked.
            return names("dbferry97") || names("dbferry94");
        case 82:
            return names("dbferry82");
        case 8:
            return names("dbferry8");
    }
    // A build number outside the four matches no session, so none is replayed for it.
    return false;
}

// One session on a fresh connection; an empty result when every step matched.
std::string replay(const GatewayTarget &target, const ProtocolSession &session) {
    std::string error;
    std::optional<Peer> peer = connect(target, &error);
    if (!peer)
        return error;
    for (const SessionStep &step : session.steps) {
        const std::string where = "protocol.md line " + std::to_string(step.line) + ": ";
        switch (step.kind) {
            case SessionStep::kClientSends:
                if (!peer->send(step.bytes))
                    return where + "the gateway stopped reading before |" +
                           render_bytes(step.bytes) + "|";
                break;
            case SessionStep::kServerSends: {
                // Reads by count and not by line, as the bytes of a step need not end in CR LF. If
                // fewer arrive, the comparison fails and the mismatch tells whether the connection
                // closed or timed out.
                const std::string seen = peer->read_exact(step.bytes.size());
                if (seen != step.bytes) {
                    return where +
                           Report::mismatch(step.bytes, seen, peer->closed(), peer->timed_out());
                }
                break;
            }
            case SessionStep::kServerCloses: {
                const std::string seen = peer->read_to_close();
                // Both tests are needed: an empty read may also mean that the time ran out with
                // the connection still open.
                if (!seen.empty() || !peer->closed()) {
                    return where + "expected the connection to close, seen |" + render_bytes(seen) +
                           "|" + (peer->closed() ? "" : " and the connection stayed open");
                }
                break;
            }
        }
    }
    return {};
}

}  // namespace

// Finds the build first, then replays the sessions that apply to it, and drops the scratch table
// last. The process id in the table's name keeps checkers running at the same time on one machine
// from using the same table.
void check_gateway(const GatewayTarget &target, std::string_view document, Report &report) {
    const std::string table = "dbferry_conform_" + std::to_string(::getpid());
    const std::map<std::string, std::string> values = {{"host", target.db_host},
                                                       {"user", target.user},
                                                       {"password", target.password},
                                                       {"database", target.database},
                                                       {"table", table}};
    const ProtocolDocument doc = parse_protocol_document(document, values);
    // Stops before any connection is made, so there is no table to drop yet. Just the first error
    // is reported.
    if (!doc.errors.empty()) {
        report.fail("the protocol document is readable", doc.errors.front());
        return;
    }

    std::string error;
    std::optional<int> build = target.build;
    const std::optional<int> seen = find_build(target, table, &error);
    if (!seen) {
        report.fail("the gateway answers a login, COMMIT and CREATE TABLE", error);
        return;
    }
    // A target of 94 is accepted when 97 was seen, since the two look the same on the wire; a
    // target of 82 with 97 seen is a failure. Without a target build, whatever was seen passes.
    const bool alike = (*seen == 97 && (!build || *build == 94 || *build == 97));
    if (build && *build != *seen && !alike) {
        report.fail("the gateway is build " + std::to_string(*build),
                    "its answers are those of build " + std::to_string(*seen));
    } else {
        report.pass("the gateway answers as build " + (build         ? std::to_string(*build)
                                                       : *seen == 97 ? std::string("97 or 94")
                                                                     : std::to_string(*seen)));
    }
    // The build asked for wins over the one seen, even after a mismatch: with target 82 and 97
    // seen, the failure is reported and the sessions of 82 are still replayed.
    const int checked = build.value_or(*seen);

    for (const ProtocolSession &session : doc.sessions) {
        if (!applies(session, checked))
            continue;
        // The set-up runs again before each session that applies, on a connection of its own, so
        // its statements take effect after whatever the previous session did to the table. If it
        // fails, that session alone is marked failed and the loop goes on.
        if (!run_statements(target, doc.setup, &error)) {
            report.fail(session.name, "setting up the table: " + error);
            continue;
        }
        const std::string failure = replay(target, session);
        if (failure.empty())
            report.pass(session.name);
        else
            report.fail(session.name, failure);
    }
    // Reached even when sessions failed. IF EXISTS lets the drop succeed when the table is already
    // gone, and a drop that fails is reported as a case of its own.
    if (!run_statements(target, {"DROP TABLE IF EXISTS " + table}, &error))
        report.fail("the scratch table " + table + " is dropped", error);
}

}  // namespace dbferry::conform
