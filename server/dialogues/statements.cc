// Statements, the database-drop refusal, and their replies.
#include "statements.h"

#include <dbferry/str_ex.h>

#include <charconv>

#include "drop_guard.h"
#include "fault_switch.h"

namespace dbferry::gateway {
namespace {

// The details of the gateway's own refusals.
const DatabaseError kDropRefusal{0, "42000", "Dropping a database is refused by the gateway"};
const DatabaseError kNotLoggedIn{0, "HY000", kNotLoggedInMessage};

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

Flow RefuseDrop(Session &session) {
    session.NoteOutcome(RequestResult::kDropRefused);
    session.log().Record("Want to drop Database.");
    if (Flow sent = session.ReplyFailure("Cannot drop database", kDropRefusal); sent.ended())
        return sent;
    session.trace().Line("Sending Cannot drop database");
    return Flow::Next();
}

Flow RunStatement(Session &session, bool every_result) {
    const char *request = session.line();
    char *second = session.word_buffer();
    CpWordN(request, second, ' ', 2);
    if (lenstr(second) > kWordLimit + (Fault("statement-word-limit-91") ? 1 : 0))
        return session.Fail("Too long 2-d word.");

    if ((session.logged_in() || !Fault("drop-refused-only-logged-in")) &&
        WouldDropDatabase(request))
        return RefuseDrop(session);

    Database &db = session.database();
    const auto refuse = [&session](const DatabaseError &error) {
        if (Flow sent = session.ReplyFailure("EXECUTE_NO", error); sent.ended())
            return sent;
        session.trace().Line("Sending EXECUTE_NO");
        return Flow::Next();
    };
    if (!session.logged_in() && Fault("statement-before-login-unknown")) {
        if (Flow sent = session.Reply("WRONG_OPERATOR"); sent.ended())
            return sent;
        session.trace().Line("Sending WRONG_OPERATOR");
        return Flow::Next();
    }
    if (!session.logged_in()) {
        session.NoteOutcome(RequestResult::kRefused);
        return refuse(kNotLoggedIn);
    }
    if (!db.Query(request)) {
        session.NoteOutcome(RequestResult::kFailed);
        return refuse(db.LastError());
    }
    // A statement can return rows (INSERT ... RETURNING). Left unread, that result would put
    // the connection out of step for every later request, so it is read and let go here; its
    // row count is then the affected-row count.
    if (db.ResultPending())
        db.StoreResult();
    // A CALL gives a result per result set of the procedure and a last one of its own, whose
    // count is the procedure's: all of them are read, and a failure among them fails it.
    if (every_result) {
        for (MoreResults more = db.NextResult(); more != MoreResults::kNone;
             more = db.NextResult()) {
            if (more == MoreResults::kFailed) {
                session.NoteOutcome(RequestResult::kFailed);
                return refuse(db.LastError());
            }
            if (db.ResultPending())
                db.StoreResult();
        }
    }

    const bool counted =
        (session.settings().reply_counts_rows && !Fault("count-missing")) || Fault("count-in-8");
    const bool details = session.details();
    const std::uint64_t affected = counted || details ? db.AffectedRows() : 0;
    const std::uint64_t insert_id = details ? db.InsertId() : 0;
    const unsigned warnings = details ? db.Warnings() : 0;
    if (Flow sent = session.ReplyExecuted(ExecuteOkReply(counted ? affected : 0, counted), affected,
                                          insert_id, warnings);
        sent.ended())
        return sent;
    session.trace().Line("Sending EXECUTE_OK");
    return Flow::Next();
}

}  // namespace dbferry::gateway
