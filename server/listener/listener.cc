// The event loop over every listening socket, the admin endpoint, the pool's control sockets and
// the ended children, the admission of each connection, the fork of connection processes (or
// the hand-over to one of the pool), reload and drain.
#include "listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <span>
#include <vector>

#include "channel.h"
#include "child_table.h"
#include "child_watch.h"
#include "connection.h"
#include "drain.h"
#include "event_set.h"
#include "fork_server.h"
#include "gateway.h"
#include "listen_sockets.h"
#include "listener_instruments.h"
#include "listener_signals.h"
#include "net_address.h"
#include "pool.h"
#include "pool_channel.h"
#include "pool_policy.h"
#include "pool_process.h"
#include "privileges.h"
#include "service_notify.h"
#include "settings_file.h"
#include "settings_reload.h"
#include "tls_channel.h"

namespace dbferry::gateway {
namespace {

using Clock = std::chrono::steady_clock;

// How long the listener leaves its sockets alone after accept ran out of descriptors or memory.
constexpr std::chrono::milliseconds kResourceBackoff{100};

// What a descriptor in the listener's event set stands for; the source's id is the listening
// socket's index (kListening) or the process's pid (kReport, kEnded).
enum EventKind : std::uint32_t {
    kSignal,     // the self-pipe of the listener's signals
    kListening,  // a listening socket
    kAdmin,      // the admin endpoint
    kReport,     // a pool process's control socket: a report, or the process gone
    kEnded,      // a child's pidfd: it ended
};

// The most events one pass of the loop takes; more ready ones come with the next pass.
constexpr std::size_t kEventsPerPass = 256;

// Records a failure of the listener's start in the event log and says on standard error what
// failed.
int StartFailure(const BuildSettings &settings, const EventLog &log, const char *record,
                 const std::string &what, int error) {
    log.Record(record);
    std::fprintf(stderr, "%.*s: %s: %s\n", static_cast<int>(settings.program.size()),
                 settings.program.data(), what.c_str(), std::strerror(error));
    return 1;
}

// Errors of accept that belong to the one connection being taken (it was reset or its network
// went away before it was accepted), not to the listening socket: the connection is lost, the
// listener goes on with the next one.
bool ConnectionWasLost(int error) {
    switch (error) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

// Errors of accept that say the system is short of descriptors or memory for the moment.
bool ResourcesRanOut(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// A record that goes to the event log at most once per second, so a flood of refused
// connections cannot flood the log.
class OncePerSecond {
  public:
    void Record(const EventLog &log, const std::string &message) {
        const std::time_t now = std::time(nullptr);
        if (now == last_)
            return;
        last_ = now;
        log.Record(message.c_str());
    }

  private:
    std::time_t last_ = 0;
};

// "1 connection process", "3 connection processes".
std::string Processes(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " connection process" : " connection processes");
}

const char *SignalName(int number) {
    return number == SIGINT ? "SIGINT" : "SIGTERM";
}

class Listener : private ForkServerHooks {
  public:
    Listener(const BuildSettings &settings, const Settings &run, const EventLog &log,
             const SettingsSource &source)
        : settings_(settings), log_(log), source_(source), run_(run), ranges_(ClientRanges(run)) {}

    // Starts, then runs the event loop until the listener ends (its exit status) or, in a
    // process it forked, serves that process's connections (their exit status).
    int Run();

  private:
    // What the loop does next.
    enum class Next { kGoOn, kExit, kFail, kServe };

    // Everything before the first wait: TLS, the admin endpoint, the listening sockets, the
    // privileges, the signals, the event set, the service manager's READY=1. An exit status
    // when it failed.
    std::optional<int> Start();
    // The event loop: signals and ended children, pool reports, accepts, the admin endpoint,
    // the ready probe, idle pool processes, the drain. Returns the listener's exit status, or in
    // a forked process the status of the connections it served (ServeForked).
    int Loop();
    // In a process forked for a connection (or for the pool): serves, and returns the status.
    int ServeForked();
    // Starts the fork server (a record when it cannot be forked); in each process it makes,
    // what that process is for.
    std::optional<Spawned> StartForkServer();
    // In a process the fork server made: takes what it was made for, and serves it.
    void TakeSpawned(Spawned spawned);
    // In a process forked from the listener (the fork server, or a connection process the
    // listener forks itself): closes the descriptors that are the listener's alone.
    void DropListenerDescriptors();
    // Ends the fork server and collects it (a drain, the second signal).
    void StopForkServer();
    // ForkServerHooks, run in the fork server.
    bool InServer() override;
    void BeforeSpawn(bool tls) override;
    void Reloaded(std::string_view text) override;

    // Collects the children that ended (those whose pidfds are among ready, and after SIGCHLD
    // those without one), then acts on the signals.
    Next OnSignalsAndEnds(std::span<const EventSet::Source> ready);
    // Puts the listening sockets into the event set (on) or takes them out: accepting is
    // paused after a resource error and ends with a drain. false (errno set) when one cannot
    // be added.
    bool WatchListening(bool on);
    Next Accept(const ListeningSocket &listening);
    // Refuses the connection, or hands it to an idle process of the pool, or forks its
    // connection process (kServe in that process); tls when it came to a TLS address.
    Next Admit(UniqueFd connection, const sockaddr_storage &peer, bool tls);
    // Has the fork server make a process for order (its pid, or -1 with errno set); without a
    // fork server, forks one: in it (0 returned) the listener's descriptors are closed and the
    // signals are a connection process's.
    pid_t Fork(const SpawnOrder &order);
    // Whether connection processes serve more than one connection or are forked ahead.
    bool Pooled() const { return PoolPolicy::Pooled(run_); }
    // The fork of an idle process when the policy wants one (kServe in it).
    Next AddIdleProcess();
    // Watches child, just made, until it is collected: a member of the pool (serving its first
    // connection or idle) when control is the listener's end of its control socket.
    void WatchNew(pid_t child, UniqueFd control, bool serving);
    // A process of the pool reported the end of a connection, or its control socket hung up.
    void OnReport(pid_t pid);
    // Records a pool process that ended without being told to.
    void RecordPoolDeath(pid_t pid, int status, bool serving) const;
    void Reload();
    void StartDrain(int signal);
    int FinishDrain();
    int PollTimeout() const;
    // Tells the service manager the number of connections when some ended since it last did.
    void NotifyIfConnectionsEnded() {
        if (connections_ended_) {
            connections_ended_ = false;
            NotifyConnections(children_.size());
        }
    }
    // What the listener does with each ended child: the child table, the counters, the sessions
    // list, the probe, the pool.
    ChildWatch::OnEnd Ended() {
        return [this](pid_t pid, int status) {
            if (fork_server_.Ended(pid, status, log_))
                return;  // no connection process
            if (children_.Forget(pid))
                connections_ended_ = true;
            const ProcessPool::End end = pool_.Ended(pid);
            if (end.report)  // the connection it reported before it ended
                instruments_.Ended(pid, W_EXITCODE(*end.report, 0));
            if (end.was == ProcessPool::Was::kIdle)
                RecordPoolDeath(pid, status, false);
            if (end.was == ProcessPool::Was::kServing && WIFSIGNALED(status))
                RecordPoolDeath(pid, status, true);
            if (end.was == ProcessPool::Was::kNoMember || end.was == ProcessPool::Was::kServing)
                instruments_.Ended(pid, status);
            instruments_.Active(children_.size());
        };
    }

    const BuildSettings &settings_;
    const EventLog &log_;
    const SettingsSource &source_;
    Settings run_;
    std::optional<std::vector<CidrRange>> ranges_;
    std::vector<ListeningSocket> listening_;
    // The TLS context of the tls_listen addresses, made at start; none without them.
    std::optional<TlsServerContext> tls_;
    // Every descriptor the loop waits for, each added once when it is made; the members below
    // that add theirs come after it, so they are gone before it.
    EventSet events_;
    bool listening_watched_ = false;
    ChildTable children_;
    ChildWatch watch_{events_, kEnded};
    bool connections_ended_ = false;  // since the last NotifyConnections
    ProcessPool pool_{events_, kReport};
    // Makes the connection and pool processes; while none runs, the listener forks them.
    ForkServer fork_server_;
    // Counts the reloads: a process of the pool serves only under the settings it was forked
    // with, so one of an older generation ends instead of taking another connection.
    PoolPolicy policy_;  // when the pool grows, shrinks and retires its processes
    ListenerInstruments instruments_;
    OncePerSecond too_many_, refused_, fork_failed_, accept_failed_, nodelay_failed_;
    Clock::time_point accept_again_{};  // after a resource error: the end of the back-off
    // A descriptor held back for the event log's record when accept finds none left.
    UniqueFd reserve_;
    bool draining_ = false;
    Clock::time_point drain_deadline_{};
    // Set in a new connection process: the connection it serves first (none in a process
    // forked ahead for the pool), and in a pool process its end of the control socket.
    UniqueFd served_;
    sockaddr_storage served_peer_{};
    bool served_tls_ = false;
    UniqueFd member_control_;
};

int Listener::Run() {
    if (const std::optional<int> failed = Start())
        return *failed;
    // Before the loop builds any table, so that the processes it makes start small.
    if (std::optional<Spawned> spawned = StartForkServer()) {
        TakeSpawned(std::move(*spawned));
        return ServeForked();
    }
    return Loop();
}

std::optional<Spawned> Listener::StartForkServer() {
    std::optional<Spawned> spawned = fork_server_.Start(*this);
    if (!spawned && !fork_server_.running())
        fork_failed_.Record(
            log_, std::string("Error of call fork (fork server): ") + std::strerror(errno));
    if (!spawned && fork_server_.running())
        watch_.Watch(fork_server_.pid());
    return spawned;
}

void Listener::TakeSpawned(Spawned spawned) {
    served_ = std::move(spawned.connection);
    served_peer_ = spawned.peer;
    served_tls_ = spawned.tls;
    member_control_ = std::move(spawned.control);
}

void Listener::DropListenerDescriptors() {
    listening_.clear();
    reserve_.reset();
    instruments_.InChild();
    events_.CloseInChild();
    watch_.CloseInChild();
    pool_.CloseInChild();
}

void Listener::StopForkServer() {
    const pid_t server = fork_server_.pid();
    fork_server_.Stop();  // collected there, at once
    if (server > 0)
        watch_.Forget(server);
}

bool Listener::InServer() {
    DropListenerDescriptors();
    // A server started again after the first one ended copies the listener's tables; the
    // processes it makes must not.
    children_ = ChildTable();
    return ArrangeDrain() && ResetSignalsInConnectionProcess(settings_);
}

void Listener::BeforeSpawn(bool tls) {
    // The process that takes a TLS connection gets the ticket keys as they are now.
    if (tls && tls_)
        tls_->RotateTicketKeysIfDue();
}

void Listener::Reloaded(std::string_view text) {
    ReloadedSettings reloaded = ReloadSettings(text, source_.path, settings_, run_, source_.port);
    if (reloaded.errors.empty())
        run_ = std::move(reloaded.settings);
}

std::optional<int> Listener::Start() {
    if (!run_.tls_listen.empty()) {
        std::string why;
        tls_ = TlsServerContext::Make(run_, &why);
        if (!tls_) {
            log_.Record(("Cannot set up TLS: " + why).c_str());
            std::fprintf(stderr, "%.*s: cannot set up TLS: %s\n",
                         static_cast<int>(settings_.program.size()), settings_.program.data(),
                         why.c_str());
            return 1;
        }
    }
    // Bound before the privileges go, and before the listening sockets, so that whoever sees
    // the gateway listening can reach its admin endpoint too.
    if (const std::string why = instruments_.Start(run_, settings_); !why.empty()) {
        log_.Record("Error of call admin");
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(settings_.program.size()),
                     settings_.program.data(), why.c_str());
        return 1;
    }
    ListenFailure failure;
    listening_ = OpenListeningSockets(run_, &failure);
    if (failure.call != nullptr) {
        const std::string record = std::string("Error of call ") + failure.call;
        return StartFailure(settings_, log_, record.c_str(),
                            std::string(failure.call) + " " + ListenAddressText(failure.address),
                            failure.error);
    }
    if (const std::string why = DropPrivileges(run_.user, run_.group); !why.empty()) {
        log_.Record(("Cannot drop privileges: " + why).c_str());
        std::fprintf(stderr, "%.*s: cannot drop privileges: %s\n",
                     static_cast<int>(settings_.program.size()), settings_.program.data(),
                     why.c_str());
        return 1;
    }
    if (run_.user || run_.group) {
        if (const int error = log_.CheckAppend(); error != 0) {
            std::fprintf(stderr, "%.*s: event log %s: %s (after dropping privileges)\n",
                         static_cast<int>(settings_.program.size()), settings_.program.data(),
                         log_.path().c_str(), std::strerror(error));
            return 1;
        }
    }
    reserve_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (const char *failed = ArrangeListenerSignals(!source_.path.empty())) {
        const int error = errno;
        return StartFailure(settings_, log_, ("Error of call " + std::string(failed)).c_str(),
                            failed, error);
    }
    // The admin endpoint stays in the set during a drain too: /ready then says so.
    if (!events_.Open() || !events_.Add(ListenerSignalFd(), {kSignal, 0}) ||
        !WatchListening(true) ||
        (instruments_.AdminFd() >= 0 && !events_.Add(instruments_.AdminFd(), {kAdmin, 0}))) {
        const int error = errno;
        return StartFailure(settings_, log_, "Error of call epoll", "epoll", error);
    }
    NotifyReady(0);
    return std::nullopt;
}

bool Listener::WatchListening(bool on) {
    if (on == listening_watched_)
        return true;
    listening_watched_ = on;
    for (std::size_t i = 0; i < listening_.size(); ++i) {
        const int socket = listening_[i].socket.get();
        if (!on) {
            events_.Remove(socket);
            continue;
        }
        if (!events_.Add(socket, {kListening, static_cast<std::int32_t>(i)})) {
            const int error = errno;
            WatchListening(false);
            errno = error;
            return false;
        }
    }
    return true;
}

int Listener::Loop() {
    EventSet::Source events[kEventsPerPass];
    for (;;) {
        // Accepting again once a back-off has passed; a socket that cannot be watched yet
        // waits for the next back-off.
        if (!draining_ && !listening_watched_ && Clock::now() >= accept_again_ &&
            !WatchListening(true)) {
            accept_failed_.Record(log_,
                                  std::string("Error of call epoll_ctl: ") + std::strerror(errno));
            accept_again_ = Clock::now() + kResourceBackoff;
        }
        const int count = events_.Wait(events, PollTimeout());
        if (count < 0)
            return StartFailure(settings_, log_, "Error of call epoll_wait", "epoll_wait", errno);
        const std::span<const EventSet::Source> ready(events, static_cast<std::size_t>(count));
        Next next = OnSignalsAndEnds(ready);
        // Reports first: a process they free is idle for the connections accepted next.
        for (const EventSet::Source &source : ready) {
            if (source.kind == kReport)
                OnReport(source.id);
        }
        NotifyIfConnectionsEnded();
        for (const EventSet::Source &source : ready) {
            if (next != Next::kGoOn || draining_ || !listening_watched_)
                break;
            if (source.kind == kListening &&
                static_cast<std::size_t>(source.id) < listening_.size())
                next = Accept(listening_[static_cast<std::size_t>(source.id)]);
        }
        // Accepting pauses while a resource error's back-off lasts.
        if (next == Next::kGoOn && Clock::now() < accept_again_)
            WatchListening(false);
        // Also when the wait ended by its time-out: the endpoint's own time-outs are due then.
        if (next == Next::kGoOn)
            instruments_.ServeAdmin();
        if (next == Next::kGoOn) {
            if (const pid_t probe = instruments_.ProbeIfDue(run_, settings_, log_); probe > 0)
                watch_.Watch(probe);
        }
        if (next == Next::kGoOn)
            next = AddIdleProcess();
        policy_.RetireLingering(pool_, run_, Clock::now());
        if (next == Next::kServe)
            return ServeForked();
        if (next == Next::kExit)
            return 0;
        if (next == Next::kFail)
            return 1;
        if (draining_ && ((children_.empty() && pool_.empty()) || Clock::now() >= drain_deadline_))
            return FinishDrain();
    }
}

int Listener::ServeForked() {
    ConnectionReports reports{instruments_.counters(), instruments_.sessions(),
                              PortOf(served_peer_), instruments_.login_failures()};
    const TlsServerContext *tls = tls_ ? &*tls_ : nullptr;
    if (member_control_) {
        std::optional<HandedConnection> first;
        if (served_)
            first = HandedConnection{std::move(served_), served_peer_, served_tls_};
        return ServePoolConnections(std::move(first), std::move(member_control_), settings_, run_,
                                    log_, reports, tls);
    }
    const std::string address = AddressText(
        AddressOf(reinterpret_cast<const sockaddr *>(&served_peer_)).value_or(IpAddress{}));
    return ServeConnection(std::move(served_), settings_, run_, log_, address, reports,
                           served_tls_ ? tls : nullptr);
}

int Listener::PollTimeout() const {
    const auto until = [](Clock::time_point when) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
        // A drain_timeout of years still fits epoll_wait's milliseconds.
        return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
    };
    Clock::time_point wake = draining_ ? drain_deadline_ : instruments_.NextProbe();
    if (!draining_ && Clock::now() < accept_again_)
        wake = std::min(wake, accept_again_);
    if (const auto linger_end = policy_.NextLingerEnd(pool_, run_))
        wake = std::min(wake, *linger_end);
    int wait = wake == Clock::time_point::max() ? -1 : until(wake);
    if (policy_.WantsIdleProcess(pool_, run_, children_.size(), draining_, Clock::now()))
        wait = 0;
    // The admin endpoint's own time-outs (an idle HTTP connection to close) wake it too.
    if (const int admin = instruments_.AdminTimeoutMillis();
        admin >= 0 && (wait < 0 || admin < wait))
        wait = admin;
    return wait;
}

Listener::Next Listener::OnSignalsAndEnds(std::span<const EventSet::Source> ready) {
    const bool signalled = std::any_of(
        ready.begin(), ready.end(), [](EventSet::Source source) { return source.kind == kSignal; });
    const PendingSignals pending = signalled ? TakePendingSignals() : PendingSignals{};
    if (pending.child_ended)
        watch_.CollectUnwatched(Ended());
    for (const EventSet::Source &source : ready) {
        if (source.kind == kEnded)
            watch_.Collect(source.id, Ended());
    }
    NotifyIfConnectionsEnded();
    if (pending.reload && !draining_)
        Reload();
    if (pending.stops > 0) {
        if (draining_ || pending.stops > 1) {
            log_.Record((std::string("Second signal ") + SignalName(pending.stop_signal) + ": " +
                         Processes(children_.size()) + " terminated at once")
                            .c_str());
            StopForkServer();
            children_.SignalAll(SIGKILL);
            pool_.SignalAll(SIGKILL);
            watch_.WaitAll(Ended());
            return Next::kExit;
        }
        StartDrain(pending.stop_signal);
    }
    return Next::kGoOn;
}

void Listener::StartDrain(int signal) {
    draining_ = true;
    WatchListening(false);
    listening_.clear();  // no new connection from now on
    StopForkServer();    // nor a new process
    instruments_.Draining();
    drain_deadline_ = Clock::now() + std::chrono::seconds(run_.drain_timeout);
    log_.Record(
        (std::string("Signal ") + SignalName(signal) + ": draining " + Processes(children_.size()))
            .c_str());
    NotifyStopping(children_.size());
    children_.SignalAll(SIGTERM);
    // Idle processes of the pool end at once; busy ones end after their connection.
    pool_.RetireIdle();
}

int Listener::FinishDrain() {
    watch_.CollectEnded(Ended());
    if (!children_.empty() || !pool_.empty()) {
        if (!children_.empty())
            log_.Record(("Drain time-out: " + Processes(children_.size()) + " terminated").c_str());
        children_.SignalAll(SIGKILL);
        pool_.SignalAll(SIGKILL);
        watch_.WaitAll(Ended());
    }
    log_.Record("Drained: the listener ends");
    return 0;
}

void Listener::Reload() {
    // Read once: the fork server takes its settings from these same bytes.
    std::string text;
    ReloadedSettings read;
    if (std::optional<SettingsError> error = ReadSettingsBytes(source_.path, &text))
        read.errors.push_back(std::move(*error));
    else
        read = ReloadSettings(text, source_.path, settings_, run_, source_.port);
    if (!read.errors.empty()) {
        for (const SettingsError &error : read.errors)
            log_.Record(("Settings reload refused: " + ErrorText(error)).c_str());
        return;
    }
    run_ = std::move(read.settings);
    fork_server_.Reload(text);
    ranges_ = ClientRanges(run_);
    // Idle processes of the pool hold the old settings: they end, and new ones are forked.
    policy_.Reloaded(pool_);
    log_.Record(("Settings reloaded from " + source_.path).c_str());
    // "Settings reload: listen, listen_backlog, user and group change at the next start"
    for (const std::vector<std::string_view> &names : read.kept) {
        std::string record = "Settings reload: ";
        for (std::size_t i = 0; i < names.size(); ++i)
            record.append(i == 0 ? "" : i + 1 < names.size() ? ", " : " and ").append(names[i]);
        record += names.size() == 1 ? " changes at the next start" : " change at the next start";
        log_.Record(record.c_str());
    }
}

Listener::Next Listener::Accept(const ListeningSocket &listening) {
    sockaddr_storage peer{};
    socklen_t peer_size = sizeof peer;
    UniqueFd connection(
        ::accept(listening.socket.get(), reinterpret_cast<sockaddr *>(&peer), &peer_size));
    if (!connection) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || ConnectionWasLost(error))
            return Next::kGoOn;
        if (ResourcesRanOut(error)) {
            // The reserve descriptor makes room for the record's file.
            reserve_.reset();
            accept_failed_.Record(log_,
                                  std::string("Error of call accept: ") + std::strerror(error));
            reserve_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            accept_again_ = Clock::now() + kResourceBackoff;
            return Next::kGoOn;
        }
        StartFailure(settings_, log_, "Error of call accept",
                     "accept " + ListenAddressText(listening.address), error);
        return Next::kFail;
    }
    return Admit(std::move(connection), peer, listening.tls);
}

Listener::Next Listener::Admit(UniqueFd connection, const sockaddr_storage &peer, bool tls) {
    instruments_.Accepted();
    const IpAddress address =
        AddressOf(reinterpret_cast<const sockaddr *>(&peer)).value_or(IpAddress{});
    // Over a limit or outside the allowlist: accepted and closed at once (the protocol has no
    // reply for it).
    if (ranges_ && !AnyContains(*ranges_, address)) {
        instruments_.counters().Refused(RefusalReason::kRule);
        refused_.Record(log_, "Client " + AddressText(address) + " refused by allow_clients");
        return Next::kGoOn;
    }
    if ((run_.max_connections > 0 &&
         children_.size() >= static_cast<std::size_t>(run_.max_connections)) ||
        (run_.max_connections_per_address > 0 &&
         children_.CountFrom(address) >= run_.max_connections_per_address)) {
        instruments_.counters().Refused(RefusalReason::kLimit);
        too_many_.Record(log_, "Too many connections from " + AddressText(address));
        return Next::kGoOn;
    }
    if (run_.tcp_nodelay) {
        const int on = 1;
        if (::setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
            const int error = errno;
            nodelay_failed_.Record(log_, "Cannot set TCP_NODELAY for client " +
                                             AddressText(address) + ": " + std::strerror(error));
        }
    }
    pid_t child = 0;
    if (Pooled())
        child = pool_.Hand(connection.get(), peer, tls, policy_.generation());
    if (child == 0) {
        // A process of the pool when its control socket can be made, else one of its own.
        UniqueFd control[2];
        const bool member = Pooled() && MakeControlPair(control);
        child = Fork({connection.get(), peer, tls, control[1].get()});
        if (child == 0) {
            served_ = std::move(connection);
            served_peer_ = peer;
            served_tls_ = tls;
            member_control_ = std::move(control[1]);
            return Next::kServe;
        }
        if (child < 0) {
            // This one connection is lost; the listener goes on with the next.
            instruments_.counters().Refused(RefusalReason::kFork);
            fork_failed_.Record(log_, "Error of call fork");
            return Next::kGoOn;
        }
        WatchNew(child, member ? std::move(control[0]) : UniqueFd(), true);
    }
    children_.Add(child, address);
    instruments_.Active(children_.size());
    NotifyConnections(children_.size());
    return Next::kGoOn;  // the listener's copy of the connection closes here
}

pid_t Listener::Fork(const SpawnOrder &order) {
    if (fork_server_.running()) {
        bool taken = false;
        const pid_t child = fork_server_.Spawn(order, &taken);
        if (taken)
            return child;
    }
    BeforeSpawn(order.tls);
    // Signals wait until the new process has its own handlers.
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    const pid_t child = ::fork();
    if (child == 0) {
        // A process that cannot have its own handlers must not serve: it would end on the
        // listener's signals without draining.
        if (!ArrangeDrain() || !ResetSignalsInConnectionProcess(settings_))
            ::_exit(1);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        DropListenerDescriptors();
        return 0;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return child;
}

Listener::Next Listener::AddIdleProcess() {
    // A fork server that ended is started again here, where no connection is at hand.
    if (fork_server_.WantsRestart() && !draining_) {
        if (std::optional<Spawned> spawned = StartForkServer()) {
            TakeSpawned(std::move(*spawned));
            return Next::kServe;
        }
    }
    // One per turn of the loop, so that a burst of connections is not kept waiting for all.
    if (!policy_.WantsIdleProcess(pool_, run_, children_.size(), draining_, Clock::now()))
        return Next::kGoOn;
    UniqueFd control[2];
    if (!MakeControlPair(control)) {
        fork_failed_.Record(log_, std::string("Error of call socketpair: ") + std::strerror(errno));
        policy_.IdleProcessFailed(Clock::now());
        return Next::kGoOn;
    }
    const pid_t child = Fork({-1, {}, false, control[1].get()});
    if (child == 0) {
        member_control_ = std::move(control[1]);
        return Next::kServe;
    }
    if (child < 0) {
        fork_failed_.Record(log_, "Error of call fork");
        policy_.IdleProcessFailed(Clock::now());
        return Next::kGoOn;
    }
    WatchNew(child, std::move(control[0]), false);
    return Next::kGoOn;
}

void Listener::WatchNew(pid_t child, UniqueFd control, bool serving) {
    // A member of the pool is watched by its control socket alone: no pidfd while it lives.
    if (control && pool_.Add(child, std::move(control), serving, policy_.generation()))
        watch_.WatchBySocket(child);
    else
        watch_.Watch(child);
}

void Listener::OnReport(pid_t pid) {
    const ProcessPool::Report report = pool_.TakeReport(pid);
    if (report.gone)
        watch_.SocketHungUp(pid, Ended());
    const std::optional<int> status = report.status;
    if (!status)
        return;
    children_.Forget(pid);
    instruments_.Ended(pid, W_EXITCODE(*status, 0));
    instruments_.Active(children_.size());
    NotifyConnections(children_.size());
    if (policy_.RetiresAfterReport(pool_, pid, run_, draining_))
        pool_.Retire(pid);
}

void Listener::RecordPoolDeath(pid_t pid, int status, bool serving) const {
    // In a drain the listener itself ends them (SIGTERM, and SIGKILL after drain_timeout).
    if (draining_)
        return;
    const std::string how = WIFSIGNALED(status)
                                ? "by signal " + std::to_string(WTERMSIG(status))
                                : "with status " + std::to_string(WEXITSTATUS(status));
    log_.Record(("Pool process " + std::to_string(pid) + " ended " + how +
                 (serving ? " while serving a connection" : " while idle") +
                 (Pooled() && run_.prefork > 0 && !draining_ ? ": replaced" : ""))
                    .c_str());
}

}  // namespace

int RunListener(const BuildSettings &settings, const Settings &run, const EventLog &log,
                const SettingsSource &source) {
    Listener listener(settings, run, log, source);
    return listener.Run();
}

}  // namespace dbferry::gateway

extern "C" void Chi(int /*signal_number*/) {
    const int saved = errno;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}
