// The pool's policy, apart from the listener that carries it out: whether the settings ask for
// a pool, when one more idle process is wanted, how long an idle process beyond prefork may
// wait for a connection, which processes retire (after a reload, in a drain), and the pause
// after a process could not be made.
#ifndef DBFERRY_SERVER_POOL_POLICY_H
#define DBFERRY_SERVER_POOL_POLICY_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>

#include "pool.h"
#include "settings.h"

namespace dbferry::gateway {

class PoolPolicy {
  public:
    using Clock = std::chrono::steady_clock;

    // Idle processes beyond prefork end after this long without a connection, so a burst of
    // clients does not leave its processes behind for good.
    static constexpr std::chrono::seconds kIdleLinger{10};
    // After a failed socketpair or fork of an idle process, no other is tried for this long.
    static constexpr std::chrono::milliseconds kRetryAfter{100};

    // Whether the settings make a pool: processes that serve more than one connection, or idle
    // ones kept ready.
    static bool Pooled(const Settings &run) { return run.connection_reuse > 1 || run.prefork > 0; }

    // Whether one more idle process is wanted now, with `busy` processes serving connections:
    // fewer idle ones than prefork, no drain, no pause after a failure, and max_connections
    // (when set) bounding the busy and idle processes together.
    bool WantsIdleProcess(const ProcessPool &pool, const Settings &run, std::size_t busy,
                          bool draining, Clock::time_point now) const;
    // An idle process could not be made: the next try waits.
    void IdleProcessFailed(Clock::time_point now) { retry_at_ = now + kRetryAfter; }

    // Whether a process that has just reported the end of a connection retires instead of
    // taking the next: in a drain, without a pool any more, or when it was forked with
    // settings older than the current ones.
    bool RetiresAfterReport(const ProcessPool &pool, pid_t pid, const Settings &run,
                            bool draining) const;

    // Ends the idle processes beyond prefork that have waited kIdleLinger, and tells when the
    // next of them is due (none: nothing is waiting beyond prefork).
    void RetireLingering(ProcessPool &pool, const Settings &run, Clock::time_point now) const;
    std::optional<Clock::time_point> NextLingerEnd(const ProcessPool &pool,
                                                   const Settings &run) const;

    // The settings' generation processes are forked with; a reload starts the next one and
    // retires the idle processes of the ones before.
    unsigned generation() const { return generation_; }
    void Reloaded(ProcessPool &pool) {
        ++generation_;
        pool.RetireIdle(generation_);
    }

  private:
    unsigned generation_ = 0;
    Clock::time_point retry_at_{};
};

}  // namespace dbferry::gateway

#endif
