// The query's result-set dialogue: BEGIN / READY, then STRING / WAIT / row / OK per row, then
// END / OK_END; the result read whole or row by row, and the limits on what is sent.
#include "result_dialogue.h"

#include <dbferry/str_ex.h>
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fault_switch.h"
#include "row_text.h"

namespace dbferry::gateway {
namespace {

// The announcement of a row, STRING and CR LF, as a reply sends it.
constexpr std::string_view kAnnounce = "STRING\r\n";

// Reads the client's answer into session.line(); *matches tells whether it is exactly word
// (case-sensitive, no upper-casing).
Flow ReadAnswer(Session &session, const char *word, bool *matches) {
    session.entry().State(SessionState::kWaitingForClient);
    Flow read = session.ReadLine(Awaiting::kAnswer);
    session.entry().State(SessionState::kStreamingRows);
    *matches = !read.ended() &&
               (COMPstr(session.line(), word) == 0 ||
                (Fault("answer-blank-ignored") &&
                 std::string_view(session.line()) == std::string(word) + " ") ||
                (Fault("answer-any-case-", word) && ::strcasecmp(session.line(), word) == 0));
    return read;
}

// The setting whose limit the next row would pass, given what was sent before it; null when
// the row may go. The row's size on the wire is measured only when a byte limit asks for it.
const char *LimitPassed(const Settings &run, std::uint64_t rows_sent, std::uint64_t bytes_sent,
                        const char *const *values, unsigned fields) {
    std::uint64_t size = 0;
    if (run.max_result_bytes > 0) {
        size = fields + kRowEnd.size();
        for (unsigned i = 0; i < fields; ++i)
            size += values[i] != nullptr ? std::strlen(values[i]) : 0;
    }
    return ResultLimitPassed(run, rows_sent, bytes_sent, size);
}

}  // namespace

const char *ResultLimitPassed(const Settings &run, std::uint64_t rows_sent,
                              std::uint64_t bytes_sent, std::uint64_t size) {
    if (run.max_result_rows > 0 && rows_sent >= run.max_result_rows)
        return "max_result_rows";
    if (run.max_result_bytes > 0 && bytes_sent + size > run.max_result_bytes)
        return "max_result_bytes";
    return nullptr;
}

Flow ReplyNoResult(Session &session) {
    session.NoteOutcome(RequestResult::kFailed);
    Database &db = session.database();
    if (session.run().statement_timeout > 0 && db.StatementTimedOut()) {
        if (Flow sent = session.ReplyFailure("ERROR SELECT", db.LastError()); sent.ended())
            return sent;
        session.trace().Line("Sending ERROR SELECT");
        return Flow::Next();
    }
    if (Flow sent = session.ReplyFailure("ERROR STORE", db.LastError()); sent.ended())
        return sent;
    session.trace().Line("ERROR STORE");
    return Flow::Next();
}

Flow OpenResult(Session &session, std::unique_ptr<QueryResult> &result,
                const char *const *&first_row) {
    Database &db = session.database();
    result.reset();
    if (!session.logged_in() && Fault("query-before-login-not-stored"))
        return session.Reply("ERROR STORE");
    const bool logged_in = session.logged_in();
    if (!logged_in || !db.Query(session.line())) {
        session.NoteOutcome(logged_in ? RequestResult::kFailed : RequestResult::kRefused);
        const DatabaseError error =
            logged_in ? db.LastError() : DatabaseError{0, "HY000", kNotLoggedInMessage};
        if (Flow sent = session.ReplyFailure("ERROR SELECT", error); sent.ended())
            return sent;
        session.trace().Line("Sending ERROR SELECT");
        return Flow::Next();
    }
    result = session.run().result_buffering == ResultBuffering::kStream ? db.StreamResult()
                                                                        : db.StoreResult();
    if (!result)
        return ReplyNoResult(session);
    // The first row is read before the dialogue starts, so that a streamed query the database
    // fails before its first row is answered as a stored one is.
    first_row = result->FetchRow();
    if (first_row == nullptr && result->Failed()) {
        // Answered before the result is let go, which could read past the failure.
        Flow flow = ReplyNoResult(session);
        result.reset();
        return flow;
    }
    return Flow::Next();
}

Flow RunQuery(Session &session) {
    Trace &trace = session.trace();
    const Settings &run = session.run();
    std::unique_ptr<QueryResult> result;
    const char *const *values = nullptr;
    if (Flow opened = OpenResult(session, result, values); opened.ended() || !result)
        return opened;
    const unsigned fields = result->FieldCount();

    trace.Line("");
    if (Flow sent = session.Reply("BEGIN"); sent.ended())
        return sent;
    bool ready = false;
    if (Flow read = ReadAnswer(session, "READY", &ready); read.ended() || !ready)
        return read;
    trace.Line("Select - before while.");
    trace.Line("Num of fields ", std::to_string(static_cast<int>(fields)));

    std::string &row = session.row();
    bool stopped = false;
    const char *cut = nullptr;  // the setting that cut the result short
    std::uint64_t rows_sent = 0;
    std::uint64_t bytes_sent = 0;
    for (; values != nullptr; values = result->FetchRow()) {
        if ((cut = LimitPassed(run, rows_sent, bytes_sent, values, fields)) != nullptr)
            break;
        trace.Line("Inside while.");
        // The row is built behind its announcement, so that both can go in one send.
        row.assign(kAnnounce);
        for (unsigned i = 0; i < fields; ++i) {
            trace.Line("Inside for.");
            // Each value is measured once, for its trace line and the row alike.
            const std::string_view value = values[i] != nullptr ? values[i] : std::string_view();
            // Values are what clients stored: escaped like their requests. (The "bufR: " line
            // shows the row as it goes on the wire, unescaped.)
            if (values[i] != nullptr)
                trace.EscapedLine("row: ", value);
            else
                trace.Line("row: ", "NULL");
            AppendField(row, value);
            trace.Line("bufR: ", std::string_view(row).substr(kAnnounce.size()));
        }
        trace.Line("After for.");
        EndRow(row);
        const std::string_view announced(row);
        const std::string_view row_text = announced.substr(kAnnounce.size());
        bool wait = false;
        if (session.LineWaiting()) {
            // The client sent its answer to STRING with its answer to the row before: it is
            // read now, and on WAIT the announcement and the row go out in one send, the same
            // bytes in the same order as in two.
            if (Flow read = ReadAnswer(session, "WAIT", &wait); read.ended())
                return read;
            if (Flow sent = session.Send(wait ? announced : announced.substr(0, kAnnounce.size()));
                sent.ended())
                return sent;
        } else {
            if (Flow sent = session.Send(announced.substr(0, kAnnounce.size())); sent.ended())
                return sent;
            if (Flow read = ReadAnswer(session, "WAIT", &wait); read.ended())
                return read;
            if (wait) {
                if (Flow sent = session.Send(row_text); sent.ended())
                    return sent;
            }
        }
        if (!wait) {
            stopped = true;
            break;
        }
        ++rows_sent;
        bytes_sent += row_text.size();
        session.counters().RowSent();
        session.entry().Rows(rows_sent);

        bool ok = false;
        if (Flow read = ReadAnswer(session, "OK", &ok); read.ended())
            return read;
        trace.EscapedLine("Answer: ", session.line());
        if (!ok) {
            stopped = true;
            break;
        }
    }
    if (!stopped && cut == nullptr && result->Failed())
        return ReplyNoResult(session);
    // A streamed result that was not read to its end reads and drops its remaining rows here.
    result.reset();
    if (stopped)
        return Flow::Next();
    if (cut != nullptr)
        session.RecordFromClient(std::string("Result cut short by ") + cut);

    trace.Line("END");
    if (Flow sent = session.Reply("END"); sent.ended())
        return sent;
    // The closing line is read and compared with OK_END; whatever it is, the dialogue is over.
    bool closed = false;
    if (Fault("no-read-after-end"))
        return Flow::Next();
    return ReadAnswer(session, "OK_END", &closed);
}

}  // namespace dbferry::gateway
