// sessions_bench: what held sessions cost a gateway. Two dbferry97 programs side by side in one
// run, each with the pool and without: for N sessions held open, the time to log them all in,
// login cycles per second and the listener's CPU time per cycle while they are held, and the
// memory per idle session after a fresh start and after an earlier peak.
//
//   build/bench/gateway/sessions_bench --before OLD/dbferry97 [--after NEW/dbferry97]
//       [--sessions 0,1000,5000,10000] [--rounds N] [--quick]
//
// --after defaults to the dbferry97 of this build, --before to the same program (a run that
// compares a program with itself checks the benchmark). --sessions always includes 0; the
// targets are judged at its least N above 0, the one below the largest, and the largest
// (1 000, 5 000 and 10 000 by default). --quick is a smoke run at small N; its figures are not
// the benchmark's. Progress goes to standard error, the Markdown report to standard output.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <numeric>

#include <protocol/wire.h>

#include "dbferry/testing/send_all.h"
#include "side_by_side.h"

namespace dbferry::gateway_bench {
namespace {

using protocol::kLineEnd;

// The pool of the comparison; the side without it has the same backlog and trace setting.
constexpr int kPrefork = 16;
constexpr int kConnectionReuse = 1000;
constexpr int kBacklog = 4096;

// Logins in flight at once while sessions are opened: enough to keep every core of the gateway
// busy, far below the backlog, so the kernel never drops a connection attempt.
constexpr std::size_t kLoginWindow = 128;
// Clients running login cycles at once, each in a thread of its own.
constexpr int kCyclers = 8;
// Held sessions and the cycles use two loopback addresses, so that neither runs short of
// ephemeral ports because of the other.
constexpr const char *kHeldAddress = "127.0.0.2";
constexpr const char *kCycleAddress = "127.0.0.1";

// The targets, with the pool.
constexpr double kCycleTarget = 0.8;      // cycles/s at the middle N held, at least, of none held
constexpr double kPssGrowthTarget = 1.3;  // PSS per session at the middle N, at most, of the least
constexpr double kPssTargetKiB = 300;     // PSS per session at the middle N, at most

struct SessionsOptions {
    std::string before;  // empty: the same program as `after`
    std::string after = DBFERRY_GATEWAY_PROGRAM;
    std::vector<int> sessions = {0, 1000, 5000, 10000};
    int rounds = 3;
    double cycle_seconds = 2;  // of login cycles at each N
    bool quick = false;
    std::string command;  // as it was given, for the report
};

// ---- what /proc tells ---------------------------------------------------------------------

// The first bytes of a small /proc file (stat, smaps_rollup), or nothing when it is gone.
std::string ReadProcFile(const std::string &path) {
    const Socket file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return {};
    std::string text(8192, '\0');
    const ssize_t got = ::read(file.get(), text.data(), text.size());
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

// The number after "\n<field>" in a /proc text, or -1.
long FieldOf(const std::string &text, const char *field) {
    const std::size_t at = text.find(std::string("\n") + field);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 1 + std::strlen(field));
}

struct TreeProcess {
    pid_t pid;
    char state;
};

// The gateway's processes: the listener first, then every process below it, whichever of them
// forked it.
std::vector<TreeProcess> ProcessTree(pid_t root) {
    std::multimap<pid_t, TreeProcess> by_parent;
    const std::unique_ptr<DIR, int (*)(DIR *)> proc(opendir("/proc"), closedir);
    while (const dirent *entry = proc ? readdir(proc.get()) : nullptr) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        // pid (comm) state ppid ...: comm may hold anything, so read from the last ')'.
        const std::string stat = ReadProcFile(std::string("/proc/") + entry->d_name + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 > stat.size())
            continue;
        const auto ppid = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
        by_parent.emplace(
            ppid, TreeProcess{static_cast<pid_t>(std::atoi(entry->d_name)), stat[close + 2]});
    }
    std::vector<TreeProcess> tree = {{root, 'S'}};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const auto [first, last] = by_parent.equal_range(tree[i].pid);
        for (auto it = first; it != last; ++it)
            tree.push_back(it->second);
    }
    return tree;
}

// The sum of the proportional set sizes (KiB) of the gateway's processes. Pages shared among
// them are split among them, so the sum is what the gateway occupies, however it shares.
double TreePssKiB(pid_t root) {
    double sum = 0;
    for (const TreeProcess &p : ProcessTree(root)) {
        const long pss =
            FieldOf(ReadProcFile("/proc/" + std::to_string(p.pid) + "/smaps_rollup"), "Pss:");
        sum += pss > 0 ? static_cast<double>(pss) : 0;
    }
    return sum;
}

// CPU seconds of every process of the gateway: each live one's own, and those of the ones that
// ended, which their parent collected (so counted once, there).
double TreeCpuSeconds(pid_t root) {
    double sum = 0;
    for (const TreeProcess &p : ProcessTree(root))
        sum += CpuSeconds(p.pid, true);
    return sum;
}

// CPU seconds of this process, all its threads.
double BenchCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The three load averages of the machine, "1.50 1.20 0.90".
std::string LoadAverage() {
    const std::string load = ReadProcFile("/proc/loadavg");
    std::size_t end = 0;
    for (int field = 0; field < 3 && end != std::string::npos; ++field)
        end = load.find(' ', end + (field > 0));
    return load.substr(0, end);
}

long ReadNumber(const char *path) {
    return std::atol(ReadProcFile(path).c_str());
}

// Throws unless the machine has room for `more` processes (each held session is a gateway
// process) and the memory they and their database connections will take.
void CheckRoomFor(std::size_t more) {
    const long pid_max = ReadNumber("/proc/sys/kernel/pid_max");
    const std::string load = ReadProcFile("/proc/loadavg");  // "0.1 0.2 0.3 running/tasks ..."
    const long tasks = std::atol(load.c_str() + load.find('/') + 1);
    if (pid_max - tasks < static_cast<long>(more) + 1000)
        throw std::runtime_error("kernel.pid_max is " + std::to_string(pid_max) + " and " +
                                 std::to_string(tasks) + " tasks run: no room for " +
                                 std::to_string(more) + " more processes");
    // A generous MiB per session (gateway process and database connection), and 1 GiB to spare.
    const long available = FieldOf("\n" + ReadProcFile("/proc/meminfo"), "MemAvailable:");
    if (available < static_cast<long>(more) * 1024 + 1024 * 1024)
        throw std::runtime_error("only " + std::to_string(available / 1024) +
                                 " MiB of memory available, too little for " +
                                 std::to_string(more) + " more sessions");
}

// The descriptor limit the packaged service gives the gateway (LimitNOFILE in
// deploy/dbferry.service): the gateway is measured as it is deployed.
constexpr rlim_t kServiceDescriptorLimit = 65536;

// Raises this process's descriptor limit (which the gateway and the database inherit) to at
// least `needed`: the soft limit to the hard one, and the hard one too where privileges allow,
// to the service's limit when that is more.
rlim_t RaiseDescriptorLimit(rlim_t needed) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    const rlim_t wanted = std::max(needed, kServiceDescriptorLimit);
    if (files.rlim_max < wanted) {
        const rlimit raised{wanted, wanted};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            files = raised;
    }
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < needed)
        throw std::runtime_error("needs " + std::to_string(needed) +
                                 " descriptors (ulimit -n), the hard limit is " +
                                 std::to_string(files.rlim_max));
    return files.rlim_cur;
}

// ---- the clients --------------------------------------------------------------------------

// Sessions held open by this process, all to one gateway. They are logged in from this one
// thread without blocking, kLoginWindow at a time, so that a burst of logins is the gateway's
// work and not the driver's.
class HeldSessions {
  public:
    HeldSessions(int port, const std::string &login) : login_(login + std::string(kLineEnd)) {
        address_.sin_family = AF_INET;
        address_.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, kHeldAddress, &address_.sin_addr);
    }

    std::size_t size() const { return held_.size(); }

    // Opens and logs in `count` more sessions (connect, CONNECTDB, CONNECTDB_OK) and returns
    // the seconds from the first connect to the last CONNECTDB_OK. Throws when one fails.
    double Open(std::size_t count) {
        const Socket events(::epoll_create1(EPOLL_CLOEXEC));
        struct Login {
            Socket socket;
            std::string reply;
            bool sent = false;
        };
        std::vector<Login> logins(kLoginWindow);
        std::vector<std::size_t> free_slots(kLoginWindow);
        std::iota(free_slots.begin(), free_slots.end(), 0);
        std::size_t started = 0, done = 0;
        const auto start = Clock::now();
        while (done < count) {
            for (; started < count && !free_slots.empty(); ++started) {
                const std::size_t slot = free_slots.back();
                free_slots.pop_back();
                logins[slot] = Login{Socket(Connect()), {}, false};
                Watch(events.get(), EPOLL_CTL_ADD, logins[slot].socket.get(), EPOLLOUT, slot);
            }
            epoll_event ready[256];
            const int n = ::epoll_wait(events.get(), ready, 256, 60000);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::runtime_error("no login was answered within 60 s (" +
                                         std::to_string(done) + " of " + std::to_string(count) +
                                         " done)");
            for (int i = 0; i < n; ++i) {
                const std::size_t slot = ready[i].data.u64;
                Login &login = logins[slot];
                if (!login.sent) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    ::getsockopt(login.socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
                    if (error != 0)
                        throw std::runtime_error(std::string("connect: ") + std::strerror(error));
                    if (::send(login.socket.get(), login_.data(), login_.size(), MSG_NOSIGNAL) !=
                        static_cast<ssize_t>(login_.size()))
                        throw std::runtime_error(std::string("send: ") + std::strerror(errno));
                    login.sent = true;
                    Watch(events.get(), EPOLL_CTL_MOD, login.socket.get(), EPOLLIN, slot);
                    continue;
                }
                char bytes[256];
                const ssize_t got = ::recv(login.socket.get(), bytes, sizeof bytes, 0);
                if (got < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                if (got <= 0)
                    throw std::runtime_error(
                        "the gateway closed a session before its login "
                        "was answered");
                login.reply.append(bytes, static_cast<std::size_t>(got));
                if (login.reply.find(kLineEnd) == std::string::npos)
                    continue;
                if (login.reply != "CONNECTDB_OK\r\n")
                    throw std::runtime_error("a login was answered \"" + login.reply + "\"");
                Watch(events.get(), EPOLL_CTL_DEL, login.socket.get(), 0, slot);
                held_.push_back(std::move(login.socket));
                free_slots.push_back(slot);
                ++done;
            }
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    // Logs every session out (DISCONNECTDB) and closes each once the gateway has closed it.
    void CloseAll() {
        constexpr std::size_t kAtOnce = 1024;
        const Socket events(::epoll_create1(EPOLL_CLOEXEC));
        for (std::size_t first = 0; first < held_.size(); first += kAtOnce) {
            const std::size_t end = std::min(held_.size(), first + kAtOnce);
            const std::string logout = "DISCONNECTDB" + std::string(kLineEnd);
            for (std::size_t k = first; k < end; ++k) {
                ::send(held_[k].get(), logout.data(), logout.size(), MSG_NOSIGNAL);
                Watch(events.get(), EPOLL_CTL_ADD, held_[k].get(), EPOLLIN, k);
            }
            for (std::size_t open = end - first; open > 0;) {
                epoll_event ready[256];
                const int n = ::epoll_wait(events.get(), ready, 256, 60000);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    throw std::runtime_error(
                        "the gateway did not close sessions after "
                        "DISCONNECTDB within 60 s");
                for (int i = 0; i < n; ++i) {
                    Socket &session = held_[ready[i].data.u64];
                    char bytes[256];
                    const ssize_t got = ::recv(session.get(), bytes, sizeof bytes, 0);
                    if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR)))
                        continue;     // DISCONNECTDB_OK; the close follows
                    session.reset();  // also leaves the epoll set
                    --open;
                }
            }
        }
        held_.clear();
    }

  private:
    int Connect() const {
        Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (socket.get() < 0)
            throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        if (::connect(socket.get(), reinterpret_cast<const sockaddr *>(&address_),
                      sizeof address_) != 0 &&
            errno != EINPROGRESS)
            throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
        return socket.release();
    }

    static void Watch(int events, int operation, int fd, std::uint32_t what, std::size_t slot) {
        epoll_event event{};
        event.events = what;
        event.data.u64 = slot;
        if (::epoll_ctl(events, operation, fd, &event) != 0)
            throw std::runtime_error(std::string("epoll_ctl: ") + std::strerror(errno));
    }

    sockaddr_in address_{};
    std::string login_;
    std::vector<Socket> held_;
};

// One login cycle on a connection of its own: connect, CONNECTDB, DISCONNECTDB, and the
// gateway's close awaited before this side closes (so no TIME_WAIT is left on this side).
void LoginCycle(int port, const std::string &login) {
    const Socket socket(ConnectTo(kCycleAddress, port));
    LineReader reader(socket.get());
    const auto expect = [&](const std::string &request, std::string_view reply) {
        if (!testing::send_all(socket.get(), request + std::string(kLineEnd)))
            throw std::runtime_error(std::string("send: ") + std::strerror(errno));
        const auto line = reader.ReadThrough(kLineEnd);
        if (!line || line->substr(0, line->size() - kLineEnd.size()) != reply)
            throw std::runtime_error("a login cycle did not get " + std::string(reply));
    };
    expect(login, "CONNECTDB_OK");
    expect("DISCONNECTDB", "DISCONNECTDB_OK");
    if (reader.ReadThrough(kLineEnd))
        throw std::runtime_error("the gateway sent more after DISCONNECTDB_OK");
}

// ---- one gateway's run --------------------------------------------------------------------

// The two configurations of each program.
struct Mode {
    const char *name;
    std::string settings;
    std::size_t idle;  // processes serving nobody that the gateway keeps at least
};

std::vector<Mode> Modes() {
    const std::string common = "listen_backlog = " + std::to_string(kBacklog) + "\ntrace = false\n";
    return {{"with the pool",
             common + "prefork = " + std::to_string(kPrefork) +
                 "\nconnection_reuse = " + std::to_string(kConnectionReuse) + "\n",
             kPrefork},
            {"without the pool", common, 0}};
}

// One program's figures in one mode and round, by sessions held.
struct Run {
    std::map<int, double> login_seconds;  // time to log all N in
    std::map<int, double> listener_busy;  // the listener's CPU over that time, in cores
    std::map<int, double> cycles;         // login cycles per second
    std::map<int, double> listener_us;    // the listener's CPU per cycle
    std::map<int, double> gateway_us;     // CPU per cycle of all the gateway's processes
    std::map<int, double> pss_kib;        // PSS per idle session
    // The same after the peak: every session closed, the gateway back to its size after the
    // fresh start, then N opened again.
    std::map<int, double> again_seconds, again_pss_kib;
    double burst_cores = 0;  // the bench's own CPU during its busiest burst of logins, in cores
    double cycle_cores = 0;  // the same during its busiest run of cycles
};

class GatewayRun {
  public:
    GatewayRun(const std::string &program, const Mode &mode, const PrivateMariaDb &db,
               const SessionsOptions &options)
        : mode_(mode),
          options_(options),
          login_(LoginLine(db)),
          gateway_(Start(program, db)),
          held_(gateway_.port(), login_) {
        // A fresh start: once the pool is full, what the gateway occupies with no session.
        if (!testing::wait_until([&] { return Processes() >= 1 + mode_.idle; },
                                 std::chrono::seconds(30)))
            throw std::runtime_error("the gateway did not start its pool");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        fresh_processes_ = Processes();
        fresh_pss_kib_ = TreePssKiB(gateway_.pid());
    }

    // Opens the sessions in steps of the list, measuring at each, then closes them all, waits
    // until the gateway is back to its fresh size and opens them again in the same steps.
    Run Measure(const std::function<void(const std::string &)> &progress) {
        Run run;
        double took = 0, listener_cpu = 0;
        for (const int n : options_.sessions) {
            progress(Thousands(n) + " held");
            if (n > 0) {
                const double cpu = CpuSeconds(gateway_.pid());
                took += OpenUpTo(n, run);
                listener_cpu += CpuSeconds(gateway_.pid()) - cpu;
                run.login_seconds[n] = took;
                run.listener_busy[n] = listener_cpu / took;
                run.pss_kib[n] = PssPerSession(n);
            }
            MeasureCycles(n, run);
        }
        progress("after the peak");
        CloseAll();
        took = 0;
        for (const int n : options_.sessions) {
            if (n > 0) {
                took += OpenUpTo(n, run);
                run.again_seconds[n] = took;
                run.again_pss_kib[n] = PssPerSession(n);
            }
        }
        held_.CloseAll();
        return run;
    }

  private:
    GatewayProcess Start(const std::string &program, const PrivateMariaDb &db) const {
        testing::GatewayOptions options;
        options.settings = mode_.settings;
        return GatewayProcess(program, db, options);
    }

    std::size_t Processes() const { return ProcessTree(gateway_.pid()).size(); }

    double OpenUpTo(int n, Run &run) {
        const std::size_t more = static_cast<std::size_t>(n) - held_.size();
        CheckRoomFor(more);
        const double cpu = BenchCpuSeconds();
        const double seconds = held_.Open(more);
        run.burst_cores = std::max(run.burst_cores, (BenchCpuSeconds() - cpu) / seconds);
        return seconds;
    }

    // (Sum of PSS now - the sum after the fresh start) / n, once the gateway has forked what
    // it keeps idle besides the n sessions.
    double PssPerSession(int n) const {
        const std::size_t expected = 1 + static_cast<std::size_t>(n) + mode_.idle;
        testing::wait_until([&] { return Processes() >= expected; }, std::chrono::seconds(5));
        return (TreePssKiB(gateway_.pid()) - fresh_pss_kib_) / n;
    }

    // Login cycles from kCyclers clients for cycle_seconds, with the CPU time they cost.
    void MeasureCycles(int n, Run &run) {
        const pid_t listener = gateway_.pid();
        const std::size_t processes = Processes();
        const double listener_cpu = CpuSeconds(listener), gateway_cpu = TreeCpuSeconds(listener);
        const double bench_cpu = BenchCpuSeconds();
        std::atomic<long> cycles{0};
        const auto deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(options_.cycle_seconds));
        const double seconds = SecondsOfAll(kCyclers, [&](int) {
            while (Clock::now() < deadline) {
                LoginCycle(gateway_.port(), login_);
                ++cycles;
            }
        });
        const double bench_cores = (BenchCpuSeconds() - bench_cpu) / seconds;
        // The last cycles' processes collected (without the pool they end with their cycle).
        testing::wait_until(
            [&] {
                const std::vector<TreeProcess> tree = ProcessTree(listener);
                return std::none_of(tree.begin(), tree.end(),
                                    [](const TreeProcess &p) { return p.state == 'Z'; }) &&
                       (mode_.idle > 0 || tree.size() <= processes);
            },
            std::chrono::seconds(5));
        const double count = static_cast<double>(cycles.load());
        run.cycles[n] = count / seconds;
        run.listener_us[n] = (CpuSeconds(listener) - listener_cpu) * 1e6 / count;
        run.gateway_us[n] = (TreeCpuSeconds(listener) - gateway_cpu) * 1e6 / count;
        run.cycle_cores = std::max(run.cycle_cores, bench_cores);
    }

    // Closes every held session and waits until the gateway is back to its fresh size (with the
    // pool: its idle processes beyond prefork have ended).
    void CloseAll() {
        held_.CloseAll();
        if (!testing::wait_until([&] { return Processes() <= fresh_processes_; },
                                 std::chrono::seconds(90)))
            throw std::runtime_error("the gateway kept " + std::to_string(Processes()) +
                                     " processes after its sessions closed, " +
                                     std::to_string(fresh_processes_) + " after its start");
    }

    const Mode &mode_;
    const SessionsOptions &options_;
    const std::string login_;
    GatewayProcess gateway_;
    HeldSessions held_;
    std::size_t fresh_processes_ = 0;
    double fresh_pss_kib_ = 0;
};

// Waits until the database has let go of every connection of the gateways.
void WaitForDatabase(const PrivateMariaDb &db) {
    testing::wait_until(
        [&] {
            const auto rows = db.query("SHOW GLOBAL STATUS LIKE 'Threads_connected'");
            return !rows.empty() && rows[0].size() == 2 && rows[0][1] &&
                   std::atol(rows[0][1]->c_str()) <= 2;
        },
        std::chrono::seconds(60));
}

// ---- the report ---------------------------------------------------------------------------

std::string Hundredths(double value) {
    return Fixed(value, 2);
}

// The figures of a field at n, one per round; empty when not measured.
std::vector<double> At(const std::vector<Run> &runs, std::map<int, double> Run::*field, int n) {
    std::vector<double> values;
    for (const Run &run : runs)
        if (const auto it = (run.*field).find(n); it != (run.*field).end())
            values.push_back(it->second);
    return values;
}

enum Side { kBefore, kAfter, kSides };

// Each side's runs in each mode (0 with the pool, 1 without), one per round.
using Runs = std::array<std::array<std::vector<Run>, 2>, kSides>;

struct Measure {
    const char *what;
    std::map<int, double> Run::*field;
    std::string (*text)(double);
    bool needs_sessions;  // not measured with none held
};

void PrintMode(const SessionsOptions &options, const Runs &runs, std::size_t mode) {
    const Measure measures[] = {
        {"time to log all in (s)", &Run::login_seconds, Hundredths, true},
        {"the listener's CPU while they log in (cores)", &Run::listener_busy, Hundredths, true},
        {"login cycles/s while held", &Run::cycles, Whole, false},
        {"listener CPU per cycle (us)", &Run::listener_us, Tenths, false},
        {"CPU per cycle, all the gateway's processes (us)", &Run::gateway_us, Tenths, false},
        {"PSS per idle session (KiB)", &Run::pss_kib, Whole, true},
        {"time to log all in after the peak (s)", &Run::again_seconds, Hundredths, true},
        {"PSS per idle session after the peak (KiB)", &Run::again_pss_kib, Whole, true},
    };
    std::printf("| Measure | sessions held | before | after | after / before |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const Measure &m : measures) {
        for (const int n : options.sessions) {
            if (n == 0 && m.needs_sessions)
                continue;
            const std::vector<double> before = At(runs[kBefore][mode], m.field, n);
            const std::vector<double> after = At(runs[kAfter][mode], m.field, n);
            std::printf("| %s | %s | %s | %s | %s |\n", m.what, Thousands(n).c_str(),
                        Spread(before, m.text).c_str(), Spread(after, m.text).c_str(),
                        Fixed(Median(Quotients(after, before)), 3).c_str());
        }
    }
    std::printf("\n");
}

// The session counts the targets are stated for: the least above 0 ("1 000"), the one below
// the peak ("5 000") and the peak ("10 000"); none when the list has fewer than three above 0.
struct Roles {
    int least = 0, middle = 0, peak = 0;
};

Roles RolesOf(const std::vector<int> &sessions) {
    std::vector<int> above;
    std::copy_if(sessions.begin(), sessions.end(), std::back_inserter(above),
                 [](int n) { return n > 0; });
    if (above.size() < 3)
        return {};
    return {above.front(), above[above.size() - 2], above.back()};
}

// A target's line: per side the median of its per-round figure and the verdict.
void PrintTarget(const std::string &target, const Runs &runs,
                 const std::function<double(const Run &pool, const Run &plain)> &figure,
                 const std::function<bool(double)> &met, std::string (*text)(double)) {
    std::printf("| %s |", target.c_str());
    for (const Side side : {kBefore, kAfter}) {
        std::vector<double> by_round;
        for (std::size_t r = 0; r < runs[side][0].size() && r < runs[side][1].size(); ++r)
            by_round.push_back(figure(runs[side][0][r], runs[side][1][r]));
        const double value = Median(by_round);
        std::printf(" %s %s |", text(value).c_str(), Verdict(met(value)).c_str());
    }
    std::printf("\n");
}

std::string Ratio(double value) {
    return Fixed(value, 2) + "x";
}
std::string KiB(double value) {
    return Thousands(value) + " KiB";
}

void PrintTargets(const SessionsOptions &options, const Runs &runs) {
    const Roles n = RolesOf(options.sessions);
    if (n.peak == 0) {
        std::printf("The targets need three session counts above 0; not judged.\n\n");
        return;
    }
    const std::string least = Thousands(n.least), middle = Thousands(n.middle),
                      peak = Thousands(n.peak);
    std::printf("| Target (with the pool) | before | after |\n|---|---|---|\n");
    PrintTarget(
        "login cycles/s with " + middle + " held >= " + Fixed(kCycleTarget, 1) +
            "x the rate with none",
        runs,
        [&](const Run &pool, const Run &) { return pool.cycles.at(n.middle) / pool.cycles.at(0); },
        [](double v) { return v >= kCycleTarget; }, Ratio);
    PrintTarget(
        peak + " sessions log in at least as fast as without the pool (time with / without <= 1)",
        runs,
        [&](const Run &pool, const Run &plain) {
            return pool.login_seconds.at(n.peak) / plain.login_seconds.at(n.peak);
        },
        [](double v) { return v <= 1; }, Ratio);
    for (const bool again : {false, true}) {
        const auto field = again ? &Run::again_pss_kib : &Run::pss_kib;
        const std::string when = again ? ", after a peak of " + peak : "";
        PrintTarget(
            "PSS per idle session at " + middle + " <= " + Fixed(kPssGrowthTarget, 1) +
                "x that at " + least + when,
            runs,
            [&](const Run &pool, const Run &) {
                return (pool.*field).at(n.middle) / (pool.*field).at(n.least);
            },
            [](double v) { return v <= kPssGrowthTarget; }, Ratio);
        PrintTarget(
            "PSS per idle session at " + middle + " <= " + Thousands(kPssTargetKiB) + " KiB" + when,
            runs, [&](const Run &pool, const Run &) { return (pool.*field).at(n.middle); },
            [](double v) { return v <= kPssTargetKiB; }, KiB);
    }
    std::printf("\n");
}

double MostOf(const Runs &runs, double Run::*field) {
    double most = 0;
    for (const auto &side : runs)
        for (const auto &mode : side)
            for (const Run &run : mode)
                most = std::max(most, run.*field);
    return most;
}

// ---- the run ------------------------------------------------------------------------------

int RunSessions(const SessionsOptions &options) {
    const auto began = Clock::now();
    const int peak = options.sessions.back();
    // Each held session is a socket here, a process (with the pool: and its control socket at
    // the listener) in the gateway and a connection in the database.
    const rlim_t files = RaiseDescriptorLimit(static_cast<rlim_t>(peak) + 1024);
    const std::string load_at_start = LoadAverage();

    std::fprintf(stderr, "%s: starting a private MariaDB\n", program_invocation_short_name);
    testing::MariaDbOptions db_options;
    // Idle connections need no thread of their own with the pool of threads, so ten thousand
    // of them stay far below kernel.pid_max.
    db_options.server_options = {"--max-connections=" + std::to_string(peak + 500),
                                 "--open-files-limit=" + std::to_string(peak + 4000),
                                 "--thread-handling=pool-of-threads"};
    const PrivateMariaDb db(db_options);
    const auto server = db.query("SELECT @@max_connections, @@open_files_limit, @@thread_handling");
    if (std::atol(server.at(0).at(0).value_or("0").c_str()) < peak + 100)
        throw std::runtime_error("MariaDB allows only " + server[0][0].value_or("?") +
                                 " connections");

    const std::string programs[kSides] = {options.before.empty() ? options.after : options.before,
                                          options.after};
    const std::vector<Mode> modes = Modes();
    Runs runs;
    // Every round runs each program in each mode once, the order reversed every other round.
    for (int round = 0; round < options.rounds; ++round) {
        std::vector<std::pair<std::size_t, Side>> order;
        for (std::size_t mode = 0; mode < modes.size(); ++mode)
            for (const Side side : {kBefore, kAfter})
                order.emplace_back(mode, side);
        if (round % 2)
            std::reverse(order.begin(), order.end());
        for (const auto &[mode, side] : order) {
            const auto progress = [&, mode = mode, side = side](const std::string &step) {
                std::fprintf(stderr, "%s: %6.1f s: round %d of %d, %s, %s: %s\n",
                             program_invocation_short_name,
                             std::chrono::duration<double>(Clock::now() - began).count(), round + 1,
                             options.rounds, side == kBefore ? "before" : "after", modes[mode].name,
                             step.c_str());
            };
            GatewayRun gateway(programs[side], modes[mode], db, options);
            runs[side][mode].push_back(gateway.Measure(progress));
            WaitForDatabase(db);
        }
    }
    const double minutes = std::chrono::duration<double>(Clock::now() - began).count() / 60;

    std::printf("## gateway: held sessions\n\n");
    std::printf(
        "Measured by `%s` (%s) in %.1f minutes, %d alternating round%s, median [lowest, "
        "highest]; the last column is the median of the per-round ratios.\n\n- before: "
        "`%s`\n- after: `%s`\n\n",
        options.command.c_str(), options.quick ? "with --quick, not the benchmark" : "full run",
        minutes, options.rounds, options.rounds == 1 ? "" : "s", programs[kBefore].c_str(),
        programs[kAfter].c_str());
    for (std::size_t mode = 0; mode < modes.size(); ++mode) {
        std::printf("### %c%s\n\n```toml\n%s```\n\n", std::toupper(modes[mode].name[0]),
                    modes[mode].name + 1, modes[mode].settings.c_str());
        PrintMode(options, runs, mode);
    }
    PrintTargets(options, runs);
    std::printf(
        "Sessions are opened in steps of the list from one process, %zu logins in flight at "
        "once (nonblocking connect, CONNECTDB, CONNECTDB_OK; to %s), and kept open and idle; "
        "the time to log all N in is the sum of the steps up to N, and the listener's CPU time "
        "over "
        "them divided by that time tells how busy it was (1.00: a whole core, the listener is "
        "the limit). Login cycles (connect, "
        "CONNECTDB, DISCONNECTDB, the gateway's close) run from %d clients at once for %.1f s "
        "at each N (to %s). CPU times are utime + stime from /proc/PID/stat: the listener's "
        "own, and all the gateway's processes' (each live one's, plus what ended ones left "
        "with their parent). PSS per idle session is (the sum of Pss in "
        "/proc/PID/smaps_rollup over the listener and every process below it) minus the same "
        "sum after the fresh start with none held (listener and idle pool), divided by N; after "
        "the peak it is measured the same way, with the same fresh-start sum, once all %s "
        "sessions were closed, the gateway was back to its processes after the start and N "
        "were opened again.\n\n",
        kLoginWindow, kHeldAddress, kCyclers, options.cycle_seconds, kCycleAddress,
        Thousands(peak).c_str());
    std::printf(
        "The bench itself used at most %.2f cores during a burst of logins (one thread: 1.00 "
        "would make it the limit) and %.2f cores during the login cycles. Descriptor limit of "
        "the bench, the gateways and the database: %s. MariaDB %s: max_connections %s, "
        "open_files_limit %s, thread_handling %s. Load average (which counts the bench's own "
        "bursts of processes) at the start: %s, at the end: "
        "%s. CPU: %s, %ld cores.\n",
        MostOf(runs, &Run::burst_cores), MostOf(runs, &Run::cycle_cores),
        Thousands(static_cast<double>(files)).c_str(),
        db.query("SELECT VERSION()").at(0).at(0).value_or("?").c_str(),
        server[0][0].value_or("?").c_str(), server[0][1].value_or("?").c_str(),
        server[0][2].value_or("?").c_str(), load_at_start.c_str(), LoadAverage().c_str(),
        FirstLineOf("/proc/cpuinfo", "model name").c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    return 0;
}

// --sessions 0,1000,5000: sorted, 0 added when missing (the rate with none held is the
// baseline of the cycles).
std::vector<int> ParseSessions(const std::string &list) {
    std::vector<int> sessions = {0};
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');) {
        char *end = nullptr;
        const long n = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || n < 0 || n > 1000000)
            return {};
        sessions.push_back(static_cast<int>(n));
    }
    std::sort(sessions.begin(), sessions.end());
    sessions.erase(std::unique(sessions.begin(), sessions.end()), sessions.end());
    return sessions;
}

}  // namespace
}  // namespace dbferry::gateway_bench

int main(int argc, char **argv) {
    using namespace dbferry::gateway_bench;
    constexpr const char *kUsage =
        "sessions_bench [--before DBFERRY97] [--after DBFERRY97] [--sessions N,N,...] "
        "[--rounds N] [--quick]";
    SessionsOptions options;
    std::string sessions;
    int rounds = 0;
    options.command = "sessions_bench";
    for (int i = 1; i < argc; ++i)
        options.command += std::string(" ") + argv[i];
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--before" && has_value) {
            options.before = argv[++i];
        } else if (arg == "--after" && has_value) {
            options.after = argv[++i];
        } else if (arg == "--sessions" && has_value) {
            sessions = argv[++i];
        } else if (arg == "--rounds" && has_value && std::atoi(argv[i + 1]) > 0) {
            rounds = std::atoi(argv[++i]);
        } else if (arg == "--quick") {
            options.quick = true;
        } else {
            std::fprintf(stderr, "usage: %s\n", kUsage);
            return 2;
        }
    }
    if (options.quick) {
        options.sessions = {0, 20, 50, 100};
        options.rounds = 1;
        options.cycle_seconds = 0.3;
    }
    if (!sessions.empty())
        options.sessions = ParseSessions(sessions);
    if (rounds > 0)
        options.rounds = rounds;
    if (options.sessions.size() < 2) {
        std::fprintf(stderr, "usage: %s\n", kUsage);
        return 2;
    }
    return RunBenchmark([&] { return RunSessions(options); });
}
