// Request dispatch by the first word.
#include "dispatcher.h"

#include <dbferry/str_ex.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "batch_dialogue.h"
#include "drop_guard.h"
#include "fault_switch.h"
#include "login.h"
#include "result_dialogue.h"
#include "statements.h"
#include "trace.h"

namespace dbferry::gateway {
namespace {

using Clock = std::chrono::steady_clock;

// The longest part of a slow request that its record shows.
constexpr std::size_t kSlowRecordBytes = 200;

// The record of a request slower than slow_request_ms: its time and its first bytes; in the
// JSON form also the client, the duration and, for a query, the rows it sent.
void RecordSlow(Session &session, RequestKind kind, Clock::duration took, std::uint64_t rows,
                std::string_view head) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    const std::string title = "Slow request (" + std::to_string(ms) + " ms)";
    if (!session.log().json()) {
        // A line of the text form is a record: the request's bytes are escaped as the trace
        // writes them, so a line end in a request cannot forge records.
        std::string escaped;
        AppendEscaped(escaped, head);
        session.log().Record(session.FromClient(title, escaped).c_str());
        return;
    }
    const std::string text = session.FromClient(title, head);
    LogEvent slow = EventOfMessage(text.c_str());
    slow.client = session.peer_address();
    slow.duration_seconds = std::chrono::duration<double>(took).count();
    if (kind == RequestKind::kQuery)
        slow.rows = rows;
    session.log().Event(slow);
}

// Runs a request's handler and counts it: its kind, the outcome the handler noted, the time
// to the end of its reply or dialogue; a request slower than slow_request_ms is recorded.
template <typename Handler>
Flow Counted(Session &session, RequestKind kind, Handler handler) {
    const Clock::time_point start = Clock::now();
    const int slow_ms = session.run().slow_request_ms;
    // Kept before the handler runs: a dialogue reads its answers into the same line.
    const std::string head =
        slow_ms > 0 ? std::string(std::string_view(session.line()).substr(0, kSlowRecordBytes))
                    : std::string();
    if (kind != RequestKind::kOther)
        session.entry().State(SessionState::kRunningStatement);
    const std::uint64_t rows_before = session.counters().rows_sent();
    Flow flow = handler(session);
    const Clock::duration took = Clock::now() - start;
    session.counters().Request(kind, session.TakeOutcome(), took);
    session.entry().State(SessionState::kReadingRequest);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    if (slow_ms > 0 && ms > slow_ms)
        RecordSlow(session, kind, took, session.counters().rows_sent() - rows_before, head);
    return flow;
}

// CONNECTDB, counted as a login: ok once the session is logged in, else refused. The sessions
// list learns the user and the database (never the password); the words are cut without
// copying any other word, as a login's password must never land in a buffer that is not wiped.
Flow CountedLogIn(Session &session) {
    const Clock::time_point start = Clock::now();
    const std::string user(protocol::request_word(session.line(), 3));
    const std::string database(protocol::request_word(session.line(), 5));
    Flow flow = LogIn(session);
    const Clock::duration took = Clock::now() - start;
    session.counters().Login(session.logged_in(), took);
    if (session.logged_in())
        session.entry().LoggedIn(user.c_str(), database.c_str());
    if (session.log().json()) {
        LogEvent login;
        login.event = session.logged_in() ? "login_succeeded" : "login_failed";
        login.level = session.logged_in() ? LogLevel::kInfo : LogLevel::kWarning;
        login.pid = ::getpid();
        login.client = session.peer_address();
        login.user = user.c_str();
        login.database = database.c_str();
        login.duration_seconds = std::chrono::duration<double>(took).count();
        session.log().Event(login);
    }
    return flow;
}

Flow WrongOperator(Session &session) {
    session.NoteOutcome(RequestResult::kWrongOperator);
    if (Flow sent = session.Reply("WRONG_OPERATOR"); sent.ended())
        return sent;
    session.trace().Line("Sending WRONG_OPERATOR");
    return Flow::Next();
}

// A query by one of extra_query_words: refused like a statement when it would drop a database.
Flow RunExtraQuery(Session &session) {
    if (WouldDropDatabase(session.line()))
        return RefuseDrop(session);
    return session.batch_rows() > 0 ? RunBatchedQuery(session) : RunQuery(session);
}

Flow RunExtraStatement(Session &session) {
    return RunStatement(session, true);
}

bool Named(const std::vector<std::string> &words, const char *word) {
    for (const std::string &named : words) {
        if (named == word)
            return true;
    }
    return false;
}

}  // namespace

Flow Dispatch(Session &session) {
    char *first = session.word_buffer();
    CpWordN(session.line(), first, ' ', 1);
    if (Fault("tab-separates"))
        first[std::strcspn(first, "\t\v\f")] = '\0';
    if (lenstr(first) > kWordLimit + (Fault("first-word-limit-91") ? 1 : 0) -
                            (Fault("first-word-limit-89") ? 1 : 0))
        return session.Fail("Too long 1-st word.");
    if (!Fault("first-word-case-kept"))
        ToHIGH1(first);
    if ((Fault("replace-is-statement") && COMPstr(first, "REPLACE") == 0) ||
        (Fault("set-is-statement") && COMPstr(first, "SET") == 0))
        return Counted(session, RequestKind::kStatement,
                       [](Session &s) { return RunStatement(s); });

    if (COMPstr(first, "CONNECTDB") == 0)
        return CountedLogIn(session);
    if (COMPstr(first, "SELECT") == 0 || COMPstr(first, "SHOW") == 0)
        return Counted(session, RequestKind::kQuery,
                       session.batch_rows() > 0 ? RunBatchedQuery : RunQuery);
    const Settings &run = session.run();
    if (Named(run.extra_query_words, first) && !Fault("extra-query-words-ignored"))
        return Counted(session, RequestKind::kQuery, RunExtraQuery);
    for (const char *keyword : session.settings().statement_keywords) {
        if (COMPstr(first, keyword) == 0 &&
            !(Fault("grant-is-no-statement") && COMPstr(keyword, "GRANT") == 0))
            return Counted(session, RequestKind::kStatement,
                           [](Session &s) { return RunStatement(s); });
    }
    if (Named(run.extra_statement_words, first) && !Fault("extra-statement-words-ignored"))
        return Counted(session, RequestKind::kStatement, RunExtraStatement);
    if (COMPstr(first, "DISCONNECTDB") == 0)
        return Counted(session, RequestKind::kOther, LogOut);
    // Only a gateway that offers a feature knows the request; otherwise it is a word like any
    // other.
    if ((run.result_batches || run.reply_details) && COMPstr(first, kFeaturesRequest) == 0)
        return Counted(session, RequestKind::kOther, Negotiate);
    return Counted(session, RequestKind::kOther, WrongOperator);
}

}  // namespace dbferry::gateway
