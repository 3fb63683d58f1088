// Request dispatch by the first word.
#include "dispatcher.h"

#include <dbferry/str_ex.h>

#include "batch_dialogue.h"
#include "login.h"
#include "result_dialogue.h"
#include "statements.h"

namespace dbferry::gateway {

Flow Dispatch(Session &session) {
    char *first = session.word_buffer();
    CpWordN(session.line(), first, ' ', 1);
    if (lenstr(first) > kWordLimit)
        return session.Fail("Too long 1-st word.");
    ToHIGH1(first);

    if (COMPstr(first, "CONNECTDB") == 0)
        return LogIn(session);
    if (COMPstr(first, "SELECT") == 0 || COMPstr(first, "SHOW") == 0)
        return session.batch_rows() > 0 ? RunBatchedQuery(session) : RunQuery(session);
    for (const char *keyword : session.settings().statement_keywords) {
        if (COMPstr(first, keyword) == 0)
            return RunStatement(session);
    }
    if (COMPstr(first, "DISCONNECTDB") == 0)
        return LogOut(session);
    // Only a gateway that offers batched results knows the request; otherwise it is a word like
    // any other.
    if (session.run().result_batches && COMPstr(first, kFeaturesRequest) == 0)
        return Negotiate(session);

    if (Flow sent = session.Reply("WRONG_OPERATOR"); sent.ended())
        return sent;
    session.trace().Line("Sending WRONG_OPERATOR");
    return Flow::Next();
}

}  // namespace dbferry::gateway
