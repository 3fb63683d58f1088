// CONNECTDB and DISCONNECTDB.
#include "login.h"

#include <dbferry/str_ex.h>

#include <string.h>

#include <array>
#include <optional>
#include <string>

#include "fault_switch.h"
#include "login_rules.h"
#include "trace.h"

namespace dbferry::gateway {
namespace {

// Words 2 to 5 of CONNECTDB and the record for each when it is too long.
constexpr const char *kTooLong[] = {"Too long 2-nd word.", "Too long 3-d word.", "Too long 4 word.",
                                    "Too long 5 word."};
enum Slot { kHost, kUser, kPassword, kDatabase };

// With log_refused_logins, a login the database refused is recorded with the words it named
// (never the password).
void NoteDatabaseRefusal(Session &session, const char *host, const char *user, const char *database,
                         const DatabaseError &reason) {
    if (!session.run().log_refused_logins)
        return;
    // The database's own reason, as it would tell the client directly (it never holds the
    // password), escaped as the trace escapes, so that no byte of it can break the record.
    std::string text = "the database refused user " + RecordableWord(user) + " on host " +
                       RecordableWord(host) + " for database " + RecordableWord(database) + ": (" +
                       std::to_string(reason.code) + ") ";
    AppendEscaped(text, reason.message);
    session.RecordFromClient("Login refused", text);
}

using Slots = std::array<std::array<char, kWordLimit + 1>, 4>;

// Wipes the password from every buffer of the gateway that held it (the words of the login and
// the session's request text and word buffer) when the login is over, whichever way it ends.
class PasswordWiper {
  public:
    PasswordWiper(Session &session, Slots &slots) : session_(session), slots_(slots) {}
    PasswordWiper(const PasswordWiper &) = delete;
    PasswordWiper &operator=(const PasswordWiper &) = delete;
    ~PasswordWiper() { Wipe(); }
    void Wipe() {
        explicit_bzero(slots_.data(), sizeof slots_);
        session_.WipeRequest();
    }

  private:
    Session &session_;
    Slots &slots_;
};

// Counts a refused login towards the client's block, and records the block it starts.
void CountFailure(Session &session) {
    const LoginFailures *failures = session.login_failures();
    if (failures == nullptr)
        return;
    const std::uint32_t after = failures->Failed(session.peer_address(), session.run());
    if (after == 0)
        return;
    const std::optional<FailureKey> key = KeyOf(session.peer_address());
    session.log().Record(("Client " + KeyText(*key) + " blocked for " +
                          std::to_string(session.run().login_block_seconds) + " s after " +
                          std::to_string(after) + " failed logins")
                             .c_str());
}

// The reply details of a login the gateway's own rules refused: they name none of the rules (the
// event log does).
DatabaseError GatewayRefusal() {
    return {0, "HY000", kLoginRefusedMessage};
}

// Answers a refused login, with `error` as its details for a client that asked for them; one
// that reached the database or the gateway's rules counts towards the client's block.
Flow RefuseLogin(Session &session, const DatabaseError &error = GatewayRefusal(),
                 bool count = true) {
    if (count)
        CountFailure(session);
    if (Flow sent = session.ReplyFailure("CONNECTDB_NO", error); sent.ended())
        return sent;
    session.trace().Line("Sending CONNECTDB_NO");
    if (Fault("refused-login-stays-open"))
        return Flow::Next();
    return session.CloseAndEnd(0);
}

}  // namespace

std::string WithoutPassword(std::string_view request) {
    // Word 4 by the blank-separated word model: runs of blanks separate words.
    std::size_t pos = 0;
    for (int word = 1;; ++word) {
        const std::size_t gap = pos;
        while (pos < request.size() && request[pos] == ' ')
            ++pos;
        if (pos == request.size())
            return std::string(request);  // no password word
        while (pos < request.size() && request[pos] != ' ')
            ++pos;
        if (word == 4) {
            std::string shown(request.substr(0, gap));
            shown.append(request.substr(pos));
            return shown;
        }
    }
}

Flow LogIn(Session &session) {
    Trace &trace = session.trace();
    trace.EscapedLine("Reciived: ", WithoutPassword(session.line()));

    if (Fault("second-login-ignored") && session.logged_in())
        return session.Reply("CONNECTDB_OK");
    // As a gateway that takes every blank for a separator would find the words.
    if (Fault("login-blank-runs-split") && ::strstr(session.line(), "  ") != nullptr)
        return RefuseLogin(session);
    Slots slots{};
    PasswordWiper wiper(session, slots);
    char *word = session.word_buffer();
    for (int slot = kHost; slot <= kDatabase; ++slot) {
        CpWordN(session.line(), word, ' ', slot + 2);
        if (lenstr(word) > kWordLimit && Fault("login-word-limit-91"))
            word[kWordLimit] = '\0';  // cut to fit instead of ending the connection
        if (lenstr(word) > kWordLimit && slot == kDatabase && Fault("login-database-limit-91"))
            word[kWordLimit] = '\0';
        if (lenstr(word) > kWordLimit)
            return session.Fail(kTooLong[slot]);
        CpStr(word, slots[static_cast<std::size_t>(slot)].data());
    }
    const char *host = slots[kHost].data();
    const char *user = slots[kUser].data();
    const char *password = slots[kPassword].data();
    const char *database = slots[kDatabase].data();
    trace.EscapedLine({}, host);
    trace.EscapedLine({}, user);
    trace.EscapedLine({}, database);
    // A blocked client's login is refused before any rule or the database sees it.
    if (const LoginFailures *failures = session.login_failures();
        failures != nullptr && failures->Blocked(session.peer_address(), session.run())) {
        wiper.Wipe();
        session.counters().Refused(RefusalReason::kBlocked);
        return RefuseLogin(session, GatewayRefusal(), false);
    }
    // An empty host, user or password would let the client library fill in its defaults: the
    // local server, the gateway's own system user, no password. None of that is the client's.
    if (*host == '\0' || *user == '\0' || *password == '\0') {
        wiper.Wipe();
        return RefuseLogin(session);
    }
    if (const std::string refusal = LoginRefusal(session.run(), host, user, database);
        !refusal.empty()) {
        wiper.Wipe();
        session.RecordFromClient("Login refused", refusal);
        return RefuseLogin(session);
    }

    const BuildSettings &settings = session.settings();
    const bool with_database = settings.login == LoginCall::kConnectWithDatabase;
    Database &db = session.database();
    const std::optional<DatabaseError> refused = db.Connect(
        {host, user, password, with_database ? database : nullptr, settings.database_port});
    // The database word is still needed for choosing the database, and the host and user words
    // for the record of a refusal; none of them is a secret.
    std::array<char, kWordLimit + 1> chosen = slots[kDatabase];
    std::array<char, kWordLimit + 1> named_host = slots[kHost];
    std::array<char, kWordLimit + 1> named_user = slots[kUser];
    wiper.Wipe();
    database = chosen.data();
    host = named_host.data();
    user = named_user.data();
    trace.Line("After mysql_real_connect");
    if (refused) {
        session.note_database_refused_login();
        trace.Line("CONNECTDB - NULL");
        NoteDatabaseRefusal(session, host, user, database, *refused);
        return RefuseLogin(session, *refused);
    }
    if (!with_database && !db.SelectDatabase(database)) {
        const DatabaseError error = db.LastError();
        NoteDatabaseRefusal(session, host, user, database, error);
        return RefuseLogin(session, error);
    }

    session.set_logged_in(true);
    trace.Line("CONNECTDB- OK!");
    if (Flow sent = session.Reply("CONNECTDB_OK"); sent.ended())
        return sent;
    trace.Line("Sending CONNECTDB_OK");
    return Flow::Next();
}

Flow LogOut(Session &session) {
    if (session.logged_in())
        session.database().Close();
    session.set_logged_in(false);
    if (Flow sent = session.Reply("DISCONNECTDB_OK"); sent.ended())
        return sent;
    session.trace().Line("Sending DISCONNECTDB_OK");
    if (Fault("logout-stays-open"))
        return Flow::Next();
    return session.CloseAndEnd(0);
}

}  // namespace dbferry::gateway
