// Reading lines from the client, sending replies, and ending a connection process.
#include "session.h"

#include <dbferry/str_ex.h>

#include <string.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "deadline_channel.h"
#include "drain.h"
#include "fault_switch.h"
#include "line_framing.h"

namespace dbferry::gateway {

Session::Deadline Session::DeadlineFor(Awaiting awaiting) const {
    using std::chrono::seconds;
    const auto now = std::chrono::steady_clock::now();
    Deadline earliest;
    const auto consider = [&](std::chrono::steady_clock::time_point at, const char *record) {
        if (earliest.record == nullptr || at < earliest.at)
            earliest = {at, record};
    };
    if (awaiting == Awaiting::kAnswer) {
        if (run_.row_timeout > 0)
            consider(now + seconds(run_.row_timeout), "Row time-out");
        return earliest;
    }
    if (run_.login_timeout > 0 && !logged_in_)
        consider(started_ + seconds(run_.login_timeout), "Login time-out");
    if (run_.idle_timeout > 0)
        consider(now + seconds(run_.idle_timeout), "Idle time-out");
    return earliest;
}

Flow Session::ReadLine(Awaiting awaiting) {
    // Written before a read that may wait; a line that has come already is read at once.
    if (!LineWaiting())
        trace_.Flush();
    const Deadline deadline = DeadlineFor(awaiting);
    const int limit = kRequestLimit - (Fault("line-limit-4999") ? 1 : 0);
    int got;
    if (deadline.record == nullptr) {
        got = ReadUntil(channel_, line_.data(), kLineEnd, limit);
    } else {
        DeadlineChannel timed(channel_, deadline.at);
        got = ReadUntil(timed, line_.data(), kLineEnd, limit);
        if (got < 0 && timed.expired())
            return TimedOut(deadline.record);
    }
    if (got <= 0) {
        // A drain that ended the wait for the next request is no failure of the client.
        if (DrainClosedTheRead())
            return CloseAndEnd(0);
        return Fail("Error of call recv.");
    }
    counters_.BytesReceived(static_cast<std::size_t>(got));
    line_[static_cast<std::size_t>(got)] = '\0';
    if (Fault("nul-kept"))
        std::replace(line_.begin(), line_.begin() + got, '\0', ' ');
    if (Fault("lf-ends-line"))
        line_[std::strcspn(line_.data(), "\n")] = '\0';
    if (!Fault("lf-run-kept"))
        DelSpaceLast(line_.data(), '\n');
    if (const std::size_t n = std::strlen(line_.data()); !Fault("cr-trimmed-once"))
        DelSpaceLast(line_.data(), '\r');
    else if (n > 0 && line_[n - 1] == '\r')
        line_[n - 1] = '\0';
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
        counters_.BytesSent(static_cast<std::size_t>(sent));
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return Flow::Next();
}

Flow Session::SendNow(std::string_view &pending) {
    while (!pending.empty()) {
        const ssize_t sent = channel_.SendNow(pending.data(), pending.size());
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (sent <= 0)
            return Fail("Error of call send.");
        counters_.BytesSent(static_cast<std::size_t>(sent));
        pending.remove_prefix(static_cast<std::size_t>(sent));
    }
    return Flow::Next();
}

Flow Session::ReplyFailure(std::string_view line, const DatabaseError &error) {
    reply_.assign(line).append(kLineEnd);
    if (details_) {
        reply_.append(protocol::kErrorDetails)
            .append(" ")
            .append(std::to_string(Fault("error-details-code-zero") ? 0 : error.code))
            .append(" ")
            .append(error.sqlstate)
            .append(kLineEnd);
        if (Fault("error-details-unframed"))
            reply_.append(error.message);
        else
            protocol::append_framed(reply_, error.message);
    }
    return Send(reply_);
}

Flow Session::ReplyExecuted(std::string_view line, std::uint64_t affected_rows,
                            std::uint64_t insert_id, unsigned warnings) {
    reply_.assign(line).append(kLineEnd);
    if (details_ && !Fault("ok-details-missing")) {
        reply_.append(protocol::kOkDetails)
            .append(" ")
            .append(std::to_string(static_cast<std::int64_t>(affected_rows)))
            .append(" ")
            .append(std::to_string(insert_id))
            .append(" ")
            .append(std::to_string(warnings))
            .append(kLineEnd);
    }
    return Send(reply_);
}

void Session::WipeRequest() {
    explicit_bzero(line_.data(), line_.size());
    explicit_bzero(word_.data(), word_.size());
}

void Session::WipeRows() {
    // The whole capacity: a shorter last row leaves the end of a longer one behind it.
    for (std::string *kept : {&row_, &ahead_, &reply_}) {
        kept->resize(kept->capacity());
        explicit_bzero(kept->data(), kept->size());
        kept->clear();
    }
}

Flow Session::Fail(const char *message) {
    log_.Record(message);
    return Flow::End(1);
}

std::string Session::FromClient(std::string_view message, std::string_view detail) const {
    std::string record(message);
    if (!peer_address_.empty())
        record.append(" from ").append(peer_address_);
    if (!detail.empty())
        record.append(": ").append(detail);
    return record;
}

void Session::RecordFromClient(std::string_view message, std::string_view detail) const {
    log_.Record(FromClient(message, detail).c_str());
}

Flow Session::TimedOut(const char *record) {
    RecordFromClient(record);
    const std::string_view which = record;
    counters_.Timeout(which.starts_with("Login") ? TimeoutKind::kLogin
                      : which.starts_with("Row") ? TimeoutKind::kRow
                                                 : TimeoutKind::kIdle);
    // Without a word to the database server the connection just ends, so the server rolls back
    // what the session left open and frees its locks, and a result still being read is not
    // read to its end first.
    database_.Abort();
    logged_in_ = false;
    return CloseAndEnd(1);
}

Flow Session::CloseAndEnd(int status) {
    trace_.Flush();
    channel_.Close();
    return Flow::End(status);
}

}  // namespace dbferry::gateway
