// What the listener keeps for the admin endpoint when the setting admin_listen asks for it: the
// shared counters and sessions list that its connection processes write to, the endpoint
// itself, and the database probe behind /ready. With admin_listen unset it holds only the
// failed-login blocking's shared table, and every other call does nothing.
#ifndef DBFERRY_SERVER_LISTENER_INSTRUMENTS_H
#define DBFERRY_SERVER_LISTENER_INSTRUMENTS_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "admin_server.h"
#include "build_settings.h"
#include "event_log.h"
#include "login_failures.h"
#include "metrics.h"
#include "session_table.h"
#include "settings.h"

namespace dbferry::gateway {

class ListenerInstruments {
  public:
    using Clock = std::chrono::steady_clock;

    // Maps the shared block and table, binds the admin endpoint and starts it. An empty result
    // on success (or when admin_listen is unset); else why it failed.
    std::string Start(const Settings &run, const BuildSettings &build);

    Counters counters() const { return Counters(metrics_.get()); }
    const SessionTable *sessions() const { return sessions_ ? &sessions_ : nullptr; }
    // The counts of the failed-login blocking, mapped whether or not the admin endpoint is on.
    const LoginFailures *login_failures() const {
        return login_failures_ ? &login_failures_ : nullptr;
    }

    // The listener took a connection, or has `active` connection processes now.
    void Accepted() const { counters().Accepted(); }
    void Active(std::size_t active) const;
    // A connection process (or the probe) ended with the wait status `status`.
    void Ended(pid_t pid, int status);
    // From now on /ready answers 503: the listener drains.
    void Draining() { draining_.store(true); }

    // When the next ready probe is due (Clock::time_point::max() when there is none).
    Clock::time_point NextProbe() const;
    // Starts the ready probe if it is due and none runs: a process of its own that logs in
    // with ready_check_backend and ends with status 0 when that worked. In the probe it never
    // returns. A probe that cannot be forked is recorded in `log` (at most once per interval, as
    // the next try waits for the next interval). The probe's pid when one was started, else 0.
    pid_t ProbeIfDue(const Settings &run, const BuildSettings &build, const EventLog &log);

    // In a process forked from the listener: lets go of the endpoint's socket.
    void InChild();

    // The endpoint's descriptor for the listener's event set (-1: none), the time it may
    // wait for the endpoint's own time-outs (-1: any), and the work to do when it is ready.
    int AdminFd() const { return admin_ ? admin_->poll_fd() : -1; }
    int AdminTimeoutMillis() const { return admin_ ? admin_->TimeoutMillis() : -1; }
    void ServeAdmin() {
        if (admin_)
            admin_->Serve();
    }

  private:
    std::string NotReady() const;

    SharedMetrics metrics_;
    SessionTable sessions_;
    LoginFailures login_failures_;
    std::unique_ptr<AdminServer> admin_;
    std::atomic<bool> draining_{false};
    bool probing_enabled_ = false;
    std::chrono::seconds probe_every_{10};
    std::chrono::seconds ready_for_{10};
    pid_t probe_ = 0;
    Clock::time_point next_probe_ = Clock::time_point::max();
    // When the last probe that succeeded ended, in steady-clock ticks; 0: none yet.
    std::atomic<Clock::rep> last_success_{0};
    std::atomic<bool> last_failed_{false};
};

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_LISTENER_INSTRUMENTS_H
