// The gateway mode of the checker: finding the build, the scratch table, which sessions apply,
// and the order in which the sessions and rule cases are played.
#include "gateway_check.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "gateway_rules.h"
#include "gateway_script.h"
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

std::string joined(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// What the gateway offers a client that asks for every feature: the most rows of a batch (0
// when it offers no batched results) and reply details. A gateway with neither answers the
// request WRONG_OPERATOR, as every gateway without the settings result_batches and
// reply_details does.
struct Offered {
    std::size_t batch_rows = 0;
    bool details = false;
};

Offered offered_features(const GatewayTarget &target) {
    std::string error;
    std::optional<Peer> peer = connect(target, &error);
    if (!peer)
        return {};
    peer->send("DBFERRY-FEATURES BATCHES DETAILS\r\n");
    const std::string reply = peer->read_line(4096);  // far more than any reply
    peer->send("DISCONNECTDB\r\n");
    peer->read_to_close();
    constexpr std::string_view kOn = "FEATURES_ON";
    if (!reply.starts_with(kOn) || !reply.ends_with("\r\n"))
        return {};
    Offered offered;
    // The words turned on, each after one blank.
    std::string_view words = std::string_view(reply).substr(kOn.size());
    words.remove_suffix(2);
    constexpr std::string_view kBatches = " BATCHES:";
    if (words.starts_with(kBatches)) {
        words.remove_prefix(kBatches.size());
        offered.batch_rows = std::strtoul(std::string(words).c_str(), nullptr, 10);
        words.remove_prefix(std::min(words.find(' '), words.size()));
    }
    offered.details = words == " DETAILS";
    return offered;
}

// The words of a settings line's list, upper-cased and sorted: ["WITH", "Values"] gives
// VALUES, WITH.
std::vector<std::string> listed_words(const std::string &line) {
    std::vector<std::string> words;
    for (std::size_t at = line.find('"'); at != std::string::npos;) {
        const std::size_t end = line.find('"', at + 1);
        if (end == std::string::npos)
            break;
        std::string word = line.substr(at + 1, end - at - 1);
        for (char &c : word)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        words.push_back(std::move(word));
        at = line.find('"', end + 1);
    }
    std::sort(words.begin(), words.end());
    return words;
}

std::vector<std::string> sorted(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    return words;
}

// Why a session's settings do not hold for the gateway, as far as the checker can tell from
// outside; empty when they hold. A session without settings holds on every gateway (one with
// batched results or reply details on shows nothing of them to a client that does not ask); of
// other settings only the keys of batched results and reply details can be told, and a session
// naming any other key is skipped. The extra first words cannot be told either: a session
// naming them is played when the checker was given the same words (--extra-query-words,
// --extra-statement-words). A session for a gateway without batched results that does not name
// reply_details needs a gateway without them too: such a gateway answers the request for
// features WRONG_OPERATOR.
std::string settings_mismatch(const std::string &settings, const Offered &offered,
                              const GatewayTarget &target) {
    if (settings.empty())
        return {};
    bool batches = false;
    bool no_batches = false;
    std::optional<bool> details;
    std::size_t rows = 1000;
    for (std::size_t at = 0; at < settings.size();) {
        const std::size_t end = settings.find('\n', at);
        const std::string line = settings.substr(at, end - at);
        at = end == std::string::npos ? settings.size() : end + 1;
        if (line == "result_batches = true")
            batches = true;
        else if (line == "result_batches = false")
            no_batches = true;
        else if (line.starts_with("result_batch_rows = "))
            rows = std::strtoul(line.c_str() + 20, nullptr, 10);
        else if (line == "reply_details = true" || line == "reply_details = false")
            details = line.ends_with("true");
        else if (line.starts_with("extra_query_words = ") ||
                 line.starts_with("extra_statement_words = ")) {
            const bool query = line.starts_with("extra_query_words");
            if (listed_words(line) !=
                sorted(query ? target.extra_query_words : target.extra_statement_words)) {
                return "it needs the setting |" + line + "|, and " +
                       (query ? "--extra-query-words" : "--extra-statement-words") +
                       " names other words";
            }
        } else
            return "it needs the setting |" + line + "|, which cannot be told from outside";
    }
    if (no_batches && !details)
        details = false;
    const std::size_t offer_rows = offered.batch_rows;
    const std::string offer =
        offer_rows == 0 ? "the gateway offers no batched results"
                        : "the gateway offers batches of " + std::to_string(offer_rows) + " rows";
    if (batches && offer_rows != rows)
        return "it needs batches of " + std::to_string(rows) + " rows, " + offer;
    if (!batches && offer_rows != 0)
        return "it needs a gateway without batched results, " + offer;
    if (details && *details != offered.details) {
        return *details ? "it needs reply details, the gateway offers none"
                        : "it needs a gateway without reply details, the gateway offers them";
    }
    return {};
}

// The steps of a document session as a script.
Script script_of(const ProtocolSession &session) {
    Script script;
    for (const SessionStep &step : session.steps) {
        const ScriptStep::Kind kind = step.kind == SessionStep::kClientSends ? ScriptStep::kSend
                                      : step.kind == SessionStep::kServerSends
                                          ? ScriptStep::kExpect
                                          : ScriptStep::kCloses;
        script.add(kind, step.bytes, step.line);
    }
    return script;
}

// Whether the session sends a drop of a database (to see it refused).
bool sends_drop(const ProtocolSession &session) {
    std::string sent;
    for (const SessionStep &step : session.steps) {
        if (step.kind == SessionStep::kClientSends)
            sent += step.bytes;
    }
    for (char &c : sent)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return sent.find("drop database") != std::string::npos ||
           sent.find("drop schema") != std::string::npos;
}

// One case on a fresh connection, after the table's set-up when it needs one; true when it
// passed.
bool play_case(const GatewayTarget &target, const std::string &name, const Script &script,
               const std::vector<std::string> *setup, Report &report) {
    std::string error;
    if (setup != nullptr && !run_statements(target, *setup, &error)) {
        report.fail(name, "setting up the table: " + error);
        return false;
    }
    std::optional<Peer> peer = connect(target, &error);
    const std::string failure = peer ? play(script, *peer) : error;
    if (failure.empty())
        report.pass(name);
    else
        report.fail(name, failure);
    return failure.empty();
}

}  // namespace

void check_gateway(const GatewayTarget &target, std::string_view document, Report &report) {
    const std::string table = "dbferry_conform_" + std::to_string(::getpid());
    const std::map<std::string, std::string> values = {{"host", target.db_host},
                                                       {"user", target.user},
                                                       {"password", target.password},
                                                       {"database", target.database},
                                                       {"table", table}};
    const ProtocolDocument doc = parse_protocol_document(document, values);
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
    const bool alike = (*seen == 97 && (!build || *build == 94 || *build == 97));
    if (build && *build != *seen && !alike) {
        report.fail("the gateway is build " + std::to_string(*build),
                    "its answers are those of build " + std::to_string(*seen));
    } else {
        report.pass("the gateway answers as build " + (build         ? std::to_string(*build)
                                                       : *seen == 97 ? std::string("97 or 94")
                                                                     : std::to_string(*seen)));
    }
    const int checked = build.value_or(*seen);
    const Offered offered = offered_features(target);

    const RuleTarget rules{target.db_host,
                           target.user,
                           target.password,
                           target.database,
                           table,
                           checked,
                           offered.batch_rows,
                           offered.details,
                           target.extra_query_words,
                           target.extra_statement_words};
    const std::vector<RuleCase> cases = gateway_rule_cases(rules);
    // The drop refusal first, with a database name that does not exist: only a gateway that
    // refuses every drop form is sent the document's drop of the checker's own database.
    bool refuses_drops = true;
    for (const RuleCase &rule : cases) {
        if (rule.drop_refusal)
            refuses_drops =
                play_case(target, rule.name, rule.script, nullptr, report) && refuses_drops;
    }
    for (const ProtocolSession &session : doc.sessions) {
        if (!refuses_drops && sends_drop(session)) {
            report.skip(session.name,
                        "it drops the checker's database when the drop refusal "
                        "fails, as it did");
            continue;
        }
        if (!applies(session, checked)) {
            report.skip(session.name, "it is for " + joined(session.builds) + " only");
            continue;
        }
        if (const std::string why = settings_mismatch(session.settings, offered, target);
            !why.empty()) {
            report.skip(session.name, why);
            continue;
        }
        play_case(target, session.name, script_of(session), &doc.setup, report);
    }
    for (const RuleCase &rule : cases) {
        if (!rule.drop_refusal)
            play_case(target, rule.name, rule.script, rule.needs_table ? &doc.setup : nullptr,
                      report);
    }
    report.note(kNotCheckable);
    if (!run_statements(target, {"DROP TABLE IF EXISTS " + table}, &error))
        report.fail("the scratch table " + table + " is dropped", error);
}

}  // namespace dbferry::conform
