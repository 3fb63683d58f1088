// Reading lines from the client, sending replies, and ending a connection process.
#include "session.h"

#include <dbferry/str_ex.h>

#include <cerrno>

#include "drain.h"
#include "line_framing.h"

namespace dbferry::gateway {

Flow Session::ReadLine() {
    trace_.Flush();
    const int got = ReadUntil(channel_, line_.data(), kLineEnd, kRequestLimit);
    if (got <= 0) {
        // A drain that ended the wait for the next request is no failure of the client.
        if (DrainClosedTheRead())
            return CloseAndEnd(0);
        return Fail("Error of call recv.");
    }
    line_[static_cast<std::size_t>(got)] = '\0';
    DelSpaceLast(line_.data(), '\n');
    DelSpaceLast(line_.data(), '\r');
    return Flow::Next();
}

Flow Session::Reply(std::string_view word) {
    reply_.assign(word).append(kLineEnd);
    return Send(reply_);
}

Flow Session::Send(std::string_view bytes) {
    // One send carries it all on a blocking socket; the loop only finishes a send that was
    // cut short, so that no byte of a reply or a row is ever lost.
    while (!bytes.empty()) {
        const ssize_t sent = channel_.Send(bytes.data(), bytes.size());
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return Fail("Error of call send.");
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return Flow::Next();
}

Flow Session::Fail(const char *message) {
    log_.Record(message);
    return Flow::End(1);
}

Flow Session::CloseAndEnd(int status) {
    trace_.Flush();
    channel_.Close();
    return Flow::End(status);
}

}  // namespace dbferry::gateway
