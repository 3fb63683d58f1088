// The listener's side of the admin endpoint: the shared memory, the endpoint, the ready probe.
#include "listener_instruments.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "connection.h"
#include "listen_sockets.h"
#include "listener_signals.h"
#include "mariadb_database.h"
#include "net_address.h"

#ifndef DBFERRY_VERSION
#define DBFERRY_VERSION "unknown"
#endif

namespace dbferry::gateway {
namespace {

// Sessions beyond this many are counted but not listed.
constexpr std::size_t kSessionSlots = 4096;
// Client addresses (IPv6: /64 networks) the failed-login blocking keeps counts of at once; the
// table's eviction rule (login_failures.h) decides beyond that. About 200 KiB.
constexpr std::size_t kFailureSlots = 4096;

// One login with ready_check_backend and DBFERRY_READY_PASSWORD, the way this build logs in.
bool ProbeLogin(const Settings &run, const BuildSettings &build) {
    std::istringstream words(*run.ready_check_backend);
    std::string host, user, database;
    words >> host >> user >> database;
    const char *password = std::getenv("DBFERRY_READY_PASSWORD");
    const bool with_database = build.login == LoginCall::kConnectWithDatabase;
    // Never longer than an interval: a silent database host must not keep the probe waiting.
    ConnectOptions options = ConnectOptionsOf(run);
    const auto interval = static_cast<unsigned>(run.ready_interval);
    if (options.connect_timeout == 0 || options.connect_timeout > interval)
        options.connect_timeout = interval;
    if (options.read_timeout == 0 || options.read_timeout > interval)
        options.read_timeout = interval;
    MariaDbDatabase db(options);
    if (db.Connect({host.c_str(), user.c_str(), password != nullptr ? password : "",
                    with_database ? database.c_str() : nullptr, build.database_port})) {
        return false;
    }
    return with_database || db.SelectDatabase(database.c_str());
}

// "admin endpoint: shared memory: REASON", of the errno the mapping left.
std::string SharedMemoryFailure(const char *what, int error) {
    return std::string(what) + ": shared memory: " + std::strerror(error);
}

}  // namespace

std::string ListenerInstruments::Start(const Settings &run, const BuildSettings &build) {
    // Mapped whatever the settings say, so that a reload can switch the blocking on; untouched
    // while max_login_failures is 0.
    login_failures_ = LoginFailures::Create(kFailureSlots);
    if (!login_failures_ && run.max_login_failures > 0)
        return SharedMemoryFailure("failed-login blocking", errno);
    if (!run.admin_listen)
        return {};
    // Each checked at once: the second mapping would set errno anew.
    metrics_ = SharedMetrics::Create();
    if (!metrics_)
        return SharedMemoryFailure("admin endpoint", errno);
    sessions_ = SessionTable::Create(kSessionSlots);
    if (!sessions_)
        return SharedMemoryFailure("admin endpoint", errno);

    Settings admin;
    admin.listen = {*run.admin_listen};
    admin.listen_backlog = 16;
    ListenFailure failure;
    std::vector<ListeningSocket> sockets = OpenListeningSockets(admin, &failure);
    if (failure.call != nullptr) {
        return std::string("admin endpoint: ") + failure.call + " " +
               ListenAddressText(*run.admin_listen) + ": " + std::strerror(failure.error);
    }
    AdminSources sources;
    sources.metrics = metrics_.get();
    sources.sessions = &sessions_;
    sources.login_failures = login_failures();
    sources.program = std::string(build.program);
    sources.version = DBFERRY_VERSION;
    sources.not_ready = [this] { return NotReady(); };
    std::string error;
    admin_ = AdminServer::Start(std::move(sockets.front().socket), std::move(sources), &error);
    if (!admin_)
        return error;

    if (run.ready_check_backend) {
        probing_enabled_ = true;
        ready_for_ = std::chrono::seconds(run.ready_interval);
        // Twice per interval, so a healthy database always has a login younger than it.
        probe_every_ = std::chrono::seconds(std::max(1, run.ready_interval / 2));
        next_probe_ = Clock::now();
    }
    return {};
}

void ListenerInstruments::Active(std::size_t active) const {
    if (MetricsBlock *block = metrics_.get())
        block->connections_active.store(static_cast<std::int64_t>(active));
}

void ListenerInstruments::Ended(pid_t pid, int status) {
    if (pid == probe_ && probe_ != 0) {
        probe_ = 0;
        const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        last_failed_.store(!ok);
        if (ok)
            last_success_.store(Clock::now().time_since_epoch().count());
        return;
    }
    if (!metrics_)
        return;
    counters().Exited(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    sessions_.Forget(pid);
}

ListenerInstruments::Clock::time_point ListenerInstruments::NextProbe() const {
    return probing_enabled_ && probe_ == 0 ? next_probe_ : Clock::time_point::max();
}

pid_t ListenerInstruments::ProbeIfDue(const Settings &run, const BuildSettings &build,
                                      const EventLog &log) {
    if (!probing_enabled_ || probe_ != 0 || Clock::now() < next_probe_)
        return 0;
    next_probe_ = Clock::now() + probe_every_;
    // A process of its own, as a connection process is: a thread of the listener inside the
    // client library could hold its locks across the next fork.
    const pid_t child = ::fork();
    if (child == 0) {
        if (!ResetSignalsInConnectionProcess(build))
            ::_exit(1);
        InChild();
        ::_exit(ProbeLogin(run, build) ? 0 : 1);
    }
    if (child > 0)
        probe_ = child;
    else
        log.Record("Error of call fork (ready probe)");
    return child > 0 ? child : 0;
}

void ListenerInstruments::InChild() {
    if (admin_)
        admin_->CloseInChild();
}

std::string ListenerInstruments::NotReady() const {
    if (draining_.load())
        return "draining";
    if (!probing_enabled_)
        return {};
    const Clock::rep last = last_success_.load();
    if (last == 0)
        return last_failed_.load() ? "the database login of ready_check_backend failed"
                                   : "no database login of ready_check_backend yet";
    const Clock::time_point when{Clock::duration(last)};
    if (Clock::now() - when > ready_for_)
        return "no database login of ready_check_backend succeeded in the last " +
               std::to_string(ready_for_.count()) + " seconds";
    return {};
}

}  // namespace dbferry::gateway
