// Statements, the database-drop refusal, and their replies.
#include "statements.h"

#include <dbferry/str_ex.h>

#include <charconv>

#include "drop_guard.h"
#include "fault_switch.h"

namespace dbferry::gateway {
namespace {

Flow ReplyAndTrace(Session &session, const std::string &reply, const char *trace_line) {
    if (Flow sent = session.Reply(reply); sent.ended())
        return sent;
    session.trace().Line(trace_line);
    return Flow::Next();
}

}  // namespace

std::string ExecuteOkReply(std::uint64_t affected_rows, bool with_count) {
    std::string reply = "EXECUTE_OK";
    if (!with_count)
        return reply;
    const auto count = static_cast<std::int32_t>(static_cast<std::uint32_t>(affected_rows));
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
    reply.push_back(',');
    reply.append(digits, end);
    return reply;
}

Flow RunStatement(Session &session) {
    const char *request = session.line();
    char *second = session.word_buffer();
    CpWordN(request, second, ' ', 2);
    if (lenstr(second) > kWordLimit + (Fault("statement-word-limit-91") ? 1 : 0))
        return session.Fail("Too long 2-d word.");

    if ((session.logged_in() || !Fault("drop-refused-only-logged-in")) &&
        WouldDropDatabase(request)) {
        session.NoteOutcome(RequestResult::kDropRefused);
        session.log().Record("Want to drop Database.");
        return ReplyAndTrace(session, "Cannot drop database", "Sending Cannot drop database");
    }

    Database &db = session.database();
    if (!session.logged_in() && Fault("statement-before-login-unknown"))
        return ReplyAndTrace(session, "WRONG_OPERATOR", "Sending WRONG_OPERATOR");
    if (!session.logged_in() || !db.Query(request)) {
        session.NoteOutcome(session.logged_in() ? RequestResult::kFailed : RequestResult::kRefused);
        return ReplyAndTrace(session, "EXECUTE_NO", "Sending EXECUTE_NO");
    }
    // A statement can return rows (INSERT ... RETURNING). Left unread, that result would put
    // the connection out of step for every later request, so it is read and let go here; its
    // row count is then the affected-row count.
    if (db.ResultPending())
        db.StoreResult();

    const bool counted =
        (session.settings().reply_counts_rows && !Fault("count-missing")) || Fault("count-in-8");
    return ReplyAndTrace(session, ExecuteOkReply(counted ? db.AffectedRows() : 0, counted),
                         "Sending EXECUTE_OK");
}

}  // namespace dbferry::gateway
