// The query's result-set dialogue: BEGIN / READY, then STRING / WAIT / row / OK per row, then
// END / OK_END.
#include "result_dialogue.h"

#include <dbferry/str_ex.h>

#include <string>
#include <string_view>

#include "row_text.h"

namespace dbferry::gateway {
namespace {

// Reads the client's answer into session.line(); *matches tells whether it is exactly word
// (case-sensitive, no upper-casing).
Flow ReadAnswer(Session &session, const char *word, bool *matches) {
    Flow read = session.ReadLine();
    *matches = !read.ended() && COMPstr(session.line(), word) == 0;
    return read;
}

}  // namespace

Flow RunQuery(Session &session) {
    Database &db = session.database();
    Trace &trace = session.trace();
    if (!session.logged_in() || !db.Query(session.line())) {
        if (Flow sent = session.Reply("ERROR SELECT"); sent.ended())
            return sent;
        trace.Line("Sending ERROR SELECT");
        return Flow::Next();
    }
    std::unique_ptr<StoredResult> result = db.StoreResult();
    if (!result) {
        if (Flow sent = session.Reply("ERROR STORE"); sent.ended())
            return sent;
        trace.Line("ERROR STORE");
        return Flow::Next();
    }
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
    while (const char *const *values = result->FetchRow()) {
        trace.Line("Inside while.");
        row.clear();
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
            trace.Line("bufR: ", row);
        }
        trace.Line("After for.");
        if (Flow sent = session.Reply("STRING"); sent.ended())
            return sent;

        bool wait = false;
        if (Flow read = ReadAnswer(session, "WAIT", &wait); read.ended())
            return read;
        if (!wait) {
            stopped = true;
            break;
        }
        EndRow(row);
        if (Flow sent = session.Send(row); sent.ended())
            return sent;

        bool ok = false;
        if (Flow read = ReadAnswer(session, "OK", &ok); read.ended())
            return read;
        trace.EscapedLine("Answer: ", session.line());
        if (!ok) {
            stopped = true;
            break;
        }
    }
    result.reset();
    if (stopped)
        return Flow::Next();

    trace.Line("END");
    if (Flow sent = session.Reply("END"); sent.ended())
        return sent;
    // The closing line is read and compared with OK_END; whatever it is, the dialogue is over.
    bool closed = false;
    return ReadAnswer(session, "OK_END", &closed);
}

}  // namespace dbferry::gateway
