// The pool's policy: when to fork, how long to linger, what retires.
#include "pool_policy.h"

namespace dbferry::gateway {

// Decides from the pool's state, the settings and the time its caller passes in. No method here
// reads a clock or forks. RetireLingering and NextLingerEnd use the same prefork count and
// kIdleLinger, so the second tells when the first is next worth calling.
bool PoolPolicy::WantsIdleProcess(const ProcessPool &pool, const Settings &run, std::size_t busy,
                                  bool draining, Clock::time_point now) const {
    if (!Pooled(run) || draining || pool.idle() >= static_cast<std::size_t>(run.prefork) ||
        now < retry_at_)
        return false;
    // Zero means no bound; with max_connections 10, 7 busy and 3 idle give 10 < 10, so no process
    // is added.
    return run.max_connections == 0 ||
           busy + pool.idle() < static_cast<std::size_t>(run.max_connections);
}

bool PoolPolicy::RetiresAfterReport(const ProcessPool &pool, pid_t pid, const Settings &run,
                                    bool draining) const {
    return draining || !Pooled(run) || pool.GenerationOf(pid) != generation_;
}

void PoolPolicy::RetireLingering(ProcessPool &pool, const Settings &run,
                                 Clock::time_point now) const {
    pool.RetireIdleBeyond(static_cast<std::size_t>(run.prefork), now - kIdleLinger);
}

std::optional<PoolPolicy::Clock::time_point> PoolPolicy::NextLingerEnd(const ProcessPool &pool,
                                                                       const Settings &run) const {
    if (const auto idle = pool.LongestIdleSince(static_cast<std::size_t>(run.prefork)))
        return *idle + kIdleLinger;
    return std::nullopt;
}

}  // namespace dbferry::gateway
