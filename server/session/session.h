// The state of one connection process (its client's channel, its database handle, its trace,
// the event log, the build's settings, the line buffers) and the ways it talks to its client:
// read a line, send a reply, record a failure, end. Handlers return a Flow that tells the
// request loop whether to read the next request or to end the process with a status.
#ifndef DBFERRY_SERVER_SESSION_H
#define DBFERRY_SERVER_SESSION_H

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "buffered_channel.h"
#include "build_settings.h"
#include "channel.h"
#include "database.h"
#include "event_log.h"
#include "login_failures.h"
#include "metrics.h"
#include "session_table.h"
#include "settings.h"
#include "trace.h"

namespace dbferry::gateway {

// Go on with the next request, or end the connection process with an exit status.
class [[nodiscard]] Flow {
  public:
    static constexpr Flow Next() { return Flow(-1); }
    static constexpr Flow End(int status) { return Flow(status); }
    bool ended() const { return status_ >= 0; }
    int status() const { return status_; }

  private:
    explicit constexpr Flow(int status) : status_(status) {}
    int status_;
};

// The message of a failure for a request that needs a database while none is logged in.
inline constexpr const char *kNotLoggedInMessage = "No database is logged in";

// What a line read waits for: the next request, or the client's answer inside a result
// dialogue. Each has its own time limits (login_timeout and idle_timeout, row_timeout).
enum class Awaiting { kRequest, kAnswer };

class Session {
  public:
    // Borrows everything but peer_address; all of it outlives the session. peer_address is the
    // client's address as text ("127.0.0.1", "::1"), empty when unknown. The client's bytes are
    // read through the session's own read-ahead buffer (BufferedChannel) over channel.
    Session(Channel &channel, Database &database, Trace &trace, const EventLog &log,
            const BuildSettings &settings, const Settings &run = DefaultSettings(),
            std::string peer_address = {})
        : channel_(channel),
          database_(database),
          trace_(trace),
          log_(log),
          settings_(settings),
          run_(run),
          peer_address_(std::move(peer_address)),
          started_(std::chrono::steady_clock::now()) {
        // Room for the rows of most results from the start: a row buffer that grows frees its
        // old copy unwiped, and the next connection of a pool process would find a row there.
        row_.reserve(kRowRoom);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    const BuildSettings &settings() const { return settings_; }
    // The run-time settings this connection process was forked with.
    const Settings &run() const { return run_; }
    const std::string &peer_address() const { return peer_address_; }
    Database &database() { return database_; }
    Trace &trace() { return trace_; }
    const EventLog &log() const { return log_; }

    // true from a successful CONNECTDB on: before it, the database handle is never used.
    bool logged_in() const { return logged_in_; }
    void set_logged_in(bool logged_in) { logged_in_ = logged_in; }
    // Whether the database refused a login of this connection (its client library then held
    // the password in memory it freed itself).
    bool database_refused_login() const { return database_refused_login_; }
    void note_database_refused_login() { database_refused_login_ = true; }

    // The largest batch the client may have of a query, once it has asked for batched results
    // (batch_dialogue.h); 0 while it has not, and its queries take the stock dialogue.
    int batch_rows() const { return batch_rows_; }
    void set_batch_rows(int rows) { batch_rows_ = rows; }
    // Whether the client asked for reply details (batch_dialogue.h); false until it has.
    bool details() const { return details_; }
    void set_details(bool details) { details_ = details; }

    // Reads the client's next line (the trace is flushed first unless the line has come
    // already, as the read may wait), puts a
    // NUL behind it and trims the run of LF at its end, then the run of CR; line() is the text.
    // A receive error or a closed connection records "Error of call recv." and ends (1). When
    // a time limit of the run-time settings applies to what is awaited and the line has not
    // come in time, the limit is recorded ("Login time-out", "Idle time-out", "Row time-out",
    // with the client's address), the database connection is dropped, so the database ends the
    // session and releases what it held, and the process ends (1).
    Flow ReadLine(Awaiting awaiting);
    const char *line() const { return line_.data(); }
    // true when the client's next line has arrived already (it sent it together with the one
    // before): ReadLine then returns it without waiting.
    bool LineWaiting() const { return channel_.HoldsLine(kLineEnd, kRequestLimit); }
    // true when the client has sent something not read yet (part of a line will do), or has
    // closed its end: a read would not wait. Asks the socket without waiting.
    bool ClientSpoke() { return channel_.WaitReadable(0) == 1; }

    // Sends word and CR LF in one send. A failed send records "Error of call send." and ends (1).
    Flow Reply(std::string_view word);
    // Sends bytes as they are, with the same failure rule.
    Flow Send(std::string_view bytes);
    // Sends what the client's socket takes at once of `pending`, without waiting for room, and
    // leaves the rest in `pending` for a later Send; the same failure rule.
    Flow SendNow(std::string_view &pending);
    // Sends the failure reply line and CR LF; for a client with details, in the same send,
    // "ERROR_DETAILS <code> <sqlstate>" CR LF and the message framed by its 4-byte length.
    //   ReplyFailure("EXECUTE_NO", {1146, "42S02", "Table 'd.t' doesn't exist"})
    Flow ReplyFailure(std::string_view line, const DatabaseError &error);
    // Sends the success reply line of a statement and CR LF; for a client with details, in the
    // same send, "OK_DETAILS <affected rows> <insert id> <warnings>" CR LF, the affected rows
    // signed (-1: the database gave no count).
    Flow ReplyExecuted(std::string_view line, std::uint64_t affected_rows, std::uint64_t insert_id,
                       unsigned warnings);

    // Records a fatal failure in the event log and ends the process with status 1.
    Flow Fail(const char *message);
    // Records message, " from " and the client's address (left out when unknown), then ": "
    // and detail unless it is empty.
    //   RecordFromClient("Login refused", "allow_users does not match user x")
    //   records "Login refused from 127.0.0.1: allow_users does not match user x"
    void RecordFromClient(std::string_view message, std::string_view detail = {}) const;
    // The text RecordFromClient records.
    std::string FromClient(std::string_view message, std::string_view detail = {}) const;
    // Writes out the trace, closes the client's connection (gracefully: Channel::Close of the
    // connection's channel waits briefly for the client's end) and ends with status.
    Flow CloseAndEnd(int status);

    // Where the connection reports to the listener's counters and sessions list; both are off
    // until set. entry outlives the session.
    void Instrument(const Counters &counters, SessionEntry *entry) {
        // Made anew in this process, so the traffic goes to this process's stripe.
        counters_ = Counters(counters.block());
        entry_ = entry;
    }
    // The failed-login blocking's shared counts; none (nullptr) unless the listener mapped them.
    const LoginFailures *login_failures() const { return login_failures_; }
    void set_login_failures(const LoginFailures *failures) { login_failures_ = failures; }
    Counters &counters() { return counters_; }
    const Counters &counters() const { return counters_; }
    // The connection's line of the sessions list (an empty entry, whose updates do nothing,
    // when the list is off).
    SessionEntry &entry() { return entry_ != nullptr ? *entry_ : no_entry_; }
    // The outcome of the request being handled, for the counters: ok unless its handler says
    // otherwise.
    void NoteOutcome(RequestResult result) { outcome_ = result; }
    RequestResult TakeOutcome() { return std::exchange(outcome_, RequestResult::kOk); }

    // Room for any word of a request (a whole line and its NUL).
    char *word_buffer() { return word_.data(); }
    // Wipes the request text and the word buffer, all of them, so that a password the line
    // carried is gone from them (line() is empty afterwards).
    void WipeRequest();
    // The row buffer's first capacity.
    static constexpr std::size_t kRowRoom = 64 * 1024;
    // Wipes the row, read-ahead and reply buffers, so that nothing of the rows sent stays in
    // them.
    void WipeRows();
    // The row being streamed; kept between rows so that its memory is reused.
    std::string &row() { return row_; }
    // The rows of a batched result read ahead of the client's request for them; kept between
    // queries so that its memory is reused, and wiped with the row buffer. It has no memory
    // until a batched result needs it, and whoever grows it wipes what it held.
    std::string &rows_ahead() { return ahead_; }

  private:
    // The earliest time limit on the line awaited and its record; no record: none applies.
    struct Deadline {
        std::chrono::steady_clock::time_point at;
        const char *record = nullptr;
    };
    Deadline DeadlineFor(Awaiting awaiting) const;
    Flow TimedOut(const char *record);

    BufferedChannel channel_;
    Database &database_;
    Trace &trace_;
    const EventLog &log_;
    const BuildSettings &settings_;
    const Settings &run_;
    std::string peer_address_;
    std::chrono::steady_clock::time_point started_;  // the connection's accept, near enough
    bool logged_in_ = false;
    bool database_refused_login_ = false;
    int batch_rows_ = 0;
    bool details_ = false;
    std::array<char, kRequestLimit + 1> line_{};
    std::array<char, kRequestLimit + 1> word_{};
    std::string reply_;
    std::string row_;
    std::string ahead_;
    Counters counters_;
    SessionEntry *entry_ = nullptr;
    SessionEntry no_entry_;
    const LoginFailures *login_failures_ = nullptr;
    RequestResult outcome_ = RequestResult::kOk;
};

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_SESSION_H
