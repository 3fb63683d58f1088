// pool_bench: the pool of connection processes: login cycles with the pool on and off beside
// (floor + direct login) at 1, 8 and 32 clients, 1000 clients connecting at once, and the
// memory of an idle logged-in session; with --before, an older dbferry97 with the pool off and
// on beside in each of them.
//
//   build/bench/gateway/pool_bench [--rounds N] [--quick] [--before OLD_DBFERRY97]

#include "bench_support.h"

namespace dbferry::gateway_bench {
namespace {

constexpr double kPoolLoginTargetOne = 1.2;   // at most, of floor + direct, 1 client
constexpr double kPoolLoginTargetMany = 0.8;  // at most, of floor + direct, 32 clients
constexpr std::size_t kPoolPrefork = 32;
constexpr const char *kPoolSettings =
    "listen_backlog = 4096\nprefork = 32\nconnection_reuse = 1000\n";
// At least, this program's speed against the older one's (its time / this one's).
constexpr double kBeforeTarget = 0.97;

// The sides of a comparison, in the order a round runs them: the floor and the direct login
// only in the login cycles, the older program's two only with --before.
enum Side : std::size_t { kOff, kOn, kFloor, kDirect, kBeforeOff, kBeforeOn };

// Wall microseconds per cycle while `clients` clients run `count` cycles between them, each
// client in a thread of its own: the inverse of the cycles per second.
double ConcurrentMicros(int clients, int count, const std::function<void()> &cycle) {
    const int each = count / clients;
    return SecondsOfAll(clients,
                        [&](int) {
                            for (int k = 0; k < each; ++k)
                                cycle();
                        }) *
           1e6 / (each * clients);
}

struct CrowdOutcome {
    double seconds = 0;  // from the first connect to the last CONNECTDB_OK
    int failed = 0;      // clients whose connect or login failed
};

// `clients` clients connect and log in at once; all stay logged in until the last is in.
CrowdOutcome Crowd(int port, const std::string &login, int clients) {
    std::latch start(1), in(clients);
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    Clock::time_point began;
    std::atomic<Clock::rep> last{0};
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            start.wait();
            std::optional<ProtocolClient> client;
            try {
                client.emplace(port);
                client->Expect(login, "CONNECTDB_OK");
                const Clock::rep now = Clock::now().time_since_epoch().count();
                Clock::rep seen = last.load();
                while (seen < now && !last.compare_exchange_weak(seen, now)) {
                }
            } catch (...) {
                ++failed;
                client.reset();
            }
            in.count_down();
            in.wait();
            if (client) {
                try {
                    client->Expect("DISCONNECTDB", "DISCONNECTDB_OK");
                } catch (...) {
                    ++failed;
                }
            }
        });
    }
    began = Clock::now();
    start.count_down();
    for (std::thread &t : threads)
        t.join();
    CrowdOutcome outcome;
    outcome.failed = failed.load();
    const Clock::time_point end{Clock::duration(last.load())};
    outcome.seconds = std::chrono::duration<double>(end - began).count();
    return outcome;
}

// The "Pss:" of /proc/<pid>/smaps_rollup in KiB, or -1.
long PssKiB(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
        if (line.rfind("Pss:", 0) == 0)
            return std::atol(line.c_str() + 4);
    return -1;
}

// The median PSS (KiB) of the connection processes while `sessions` clients are logged in and
// idle, each served by a process of its own; with idle_kib, also the median PSS of the
// listener's children that serve no client (a pool's idle processes; -1 when there are none).
long SessionPssKiB(GatewayProcess &gateway, const std::string &login, int sessions,
                   long *idle_kib) {
    std::vector<ProtocolClient> clients;
    for (int i = 0; i < sessions; ++i) {
        clients.emplace_back(gateway.port());
        clients.back().Expect(login, "CONNECTDB_OK");
    }
    std::vector<double> busy, idle;
    const std::set<std::string> tcp = testing::socket_inodes_seen_by(gateway.pid()).tcp;
    for (const testing::ProcessInfo &child : gateway.children()) {
        (testing::holds_one_of(child.pid, tcp) ? busy : idle)
            .push_back(static_cast<double>(PssKiB(child.pid)));
    }
    if (busy.size() != static_cast<std::size_t>(sessions))
        throw std::runtime_error("expected " + std::to_string(sessions) +
                                 " connection processes serving a client, found " +
                                 std::to_string(busy.size()));
    *idle_kib = idle.empty() ? -1 : static_cast<long>(Median(idle));
    for (ProtocolClient &c : clients)
        c.Expect("DISCONNECTDB", "DISCONNECTDB_OK");
    return static_cast<long>(Median(busy));
}

std::string Range(const std::vector<double> &values, int decimals) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return Fixed(Median(values), decimals) + " (" + Fixed(*low, decimals) + "–" +
           Fixed(*high, decimals) + ")";
}

int RunPool(const Options &options) {
    const auto began = Clock::now();
    // A crowd of clients, the gateway's processes and the database's connections need
    // descriptors; everything started from here inherits the limit.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    std::fprintf(stderr, "%s: starting a private MariaDB\n", program_invocation_short_name);
    PrivateMariaDb db;
    db.execute("SET GLOBAL max_connections = " + std::to_string(options.crowd * 2 + 200));
    const FloorServer floor(false, 0);
    testing::GatewayOptions pooled;
    pooled.settings = kPoolSettings;
    testing::GatewayOptions backlog;
    backlog.settings = "listen_backlog = 4096\n";
    GatewayProcess off(DBFERRY_GATEWAY_PROGRAM, db, backlog);
    GatewayProcess on(DBFERRY_GATEWAY_PROGRAM, db, pooled);
    std::optional<GatewayProcess> before_off, before_on;
    if (!options.before.empty()) {
        before_off.emplace(options.before, db, backlog);
        before_on.emplace(options.before, db, pooled);
    }
    const bool beside = before_off.has_value();
    const std::string login =
        "CONNECTDB localhost " + db.user() + " " + db.password() + " " + db.database();
    const DirectLogin direct{db.socket_path(), db.user(), db.password(), db.database()};
    const auto cycle_on = [&](int port) {
        return [&login, port] {
            ProtocolClient c(port);
            c.Expect(login, "CONNECTDB_OK");
            c.Expect("DISCONNECTDB", "DISCONNECTDB_OK");
        };
    };
    // Until the connection processes of ended connections have gone (without a pool), or the
    // idle processes a crowd left behind have ended (with the pool): counting children is cheap.
    const auto settle = [](GatewayProcess &gateway, std::size_t left) {
        testing::wait_until([&] { return gateway.children().size() <= left; },
                            std::chrono::seconds(30));
    };
    std::printf("## gateway: connection pool\n\n");
    std::printf(
        "Measured by `build/bench/gateway/pool_bench` (%s), %d alternating rounds, "
        "median (range). dbferry97 with `listen_backlog = 4096` alone (pool off: one process "
        "per connection, as without settings) beside dbferry97 with the pool:\n\n```toml\n%s```"
        "\n\nand the protocol's floor (`gateway_floor`, threads, no database) plus a direct "
        "login of the MariaDB C API. A login cycle is connect, CONNECTDB, DISCONNECTDB; with C "
        "clients at once, each in a thread, the figure is wall time / cycles (%d cycles a "
        "side and round).\n\n",
        options.crowd == 1000 ? "full run" : "with --quick, not the benchmark", options.rounds,
        kPoolSettings, options.logins);
    std::printf(
        "| C | pool off (us/cycle) | pool on | floor | direct login | off / (floor + "
        "direct) | on / (floor + direct) | target | |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    // The cycles of each client count beside the older program's: by client count, by side.
    std::vector<std::vector<std::vector<double>>> cycles;
    constexpr int kClientCounts[] = {1, 8, 32};
    for (const int clients : kClientCounts) {
        const std::string what = "login cycle, " + std::to_string(clients) + " clients";
        const auto cycles_at = [&](int port) {
            return [&, port] { return ConcurrentMicros(clients, options.logins, cycle_on(port)); };
        };
        // Without a pool, each round waits until the ended connections' processes have gone.
        const auto unpooled = [&](GatewayProcess &gateway) {
            return [&, measure = cycles_at(gateway.port())] {
                const double micros = measure();
                settle(gateway, 0);
                return micros;
            };
        };
        std::vector<std::function<double()>> sides(kBeforeOff);
        sides[kOff] = unpooled(off);
        sides[kOn] = cycles_at(on.port());
        sides[kFloor] = cycles_at(floor.port());
        sides[kDirect] = [&] {
            return ConcurrentMicros(clients, options.logins, [&] { DirectConnection d(direct); });
        };
        if (beside) {
            sides.push_back(unpooled(*before_off));
            sides.push_back(cycles_at(before_on->port()));
        }
        const auto f = Alternate(options.rounds, began, what.c_str(), sides);
        cycles.push_back(f);
        const auto off_ratios = RoundRatios(options.rounds, f, kOff, {kFloor, kDirect});
        const auto on_ratios = RoundRatios(options.rounds, f, kOn, {kFloor, kDirect});
        std::string target = "-";
        std::string verdict;
        if (clients == 1) {
            target = "<= " + Fixed(kPoolLoginTargetOne, 1);
            verdict = Verdict(Median(on_ratios) <= kPoolLoginTargetOne);
        } else if (clients == 32) {
            target = "<= " + Fixed(kPoolLoginTargetMany, 1);
            verdict = Verdict(Median(on_ratios) <= kPoolLoginTargetMany);
        }
        std::printf("| %d | %s | %s | %s | %s | %s | %s | %s | %s |\n", clients,
                    Range(f[kOff], 1).c_str(), Range(f[kOn], 1).c_str(),
                    Range(f[kFloor], 1).c_str(), Range(f[kDirect], 1).c_str(),
                    Range(off_ratios, 3).c_str(), Range(on_ratios, 3).c_str(), target.c_str(),
                    verdict.c_str());
        std::fflush(stdout);
    }

    if (beside) {
        std::printf(
            "\nThe same rounds beside the older program (`--before %s`) with the same settings; "
            "speed is its time / this one's (target >= %.2f):\n\n",
            options.before.c_str(), kBeforeTarget);
        std::printf(
            "| C | before, pool off (us/cycle) | now, pool off | speed | before, pool on | now, "
            "pool on | speed | |\n");
        std::printf("|---|---|---|---|---|---|---|---|\n");
        for (std::size_t k = 0; k < cycles.size(); ++k) {
            const auto &f = cycles[k];
            const auto off_speed = RoundRatios(options.rounds, f, kBeforeOff, {kOff});
            const auto on_speed = RoundRatios(options.rounds, f, kBeforeOn, {kOn});
            std::printf(
                "| %d | %s | %s | %s | %s | %s | %s | %s |\n", kClientCounts[k],
                Range(f[kBeforeOff], 1).c_str(), Range(f[kOff], 1).c_str(),
                Range(off_speed, 3).c_str(), Range(f[kBeforeOn], 1).c_str(),
                Range(f[kOn], 1).c_str(), Range(on_speed, 3).c_str(),
                Verdict(Median(off_speed) >= kBeforeTarget && Median(on_speed) >= kBeforeTarget)
                    .c_str());
        }
        std::fflush(stdout);
    }

    constexpr int kSessions = 16;
    // PSS by side, and of the pools' idle processes (this program's, the older one's).
    std::map<Side, std::vector<double>> pss, pss_idle;
    const auto session_pss = [&](Side side, GatewayProcess &gateway) {
        long idle = -1;
        pss[side].push_back(static_cast<double>(SessionPssKiB(gateway, login, kSessions, &idle)));
        if (idle >= 0)
            pss_idle[side].push_back(static_cast<double>(idle));
    };
    for (int r = 0; r < options.rounds; ++r) {
        session_pss(kOff, off);
        settle(off, 0);
        session_pss(kOn, on);
        if (beside) {
            session_pss(kBeforeOff, *before_off);
            settle(*before_off, 0);
            session_pss(kBeforeOn, *before_on);
        }
    }
    const double gib_kib = 1024.0 * 1024.0;
    const auto idle_text = [&](Side side) {
        return pss_idle[side].empty() ? std::string("-") : Range(pss_idle[side], 0);
    };
    std::printf(
        "\nMemory of an idle logged-in session (PSS of its connection process, "
        "/proc/PID/smaps_rollup, %d sessions at once): pool off %s KiB (%s sessions per GiB), "
        "pool on %s KiB (%s sessions per GiB); an idle process of the pool %s KiB.\n",
        kSessions, Range(pss[kOff], 0).c_str(), Thousands(gib_kib / Median(pss[kOff])).c_str(),
        Range(pss[kOn], 0).c_str(), Thousands(gib_kib / Median(pss[kOn])).c_str(),
        idle_text(kOn).c_str());
    if (beside) {
        std::printf(
            "The older program: pool off %s KiB, pool on %s KiB; an idle process of its pool %s "
            "KiB.\n",
            Range(pss[kBeforeOff], 0).c_str(), Range(pss[kBeforeOn], 0).c_str(),
            idle_text(kBeforeOn).c_str());
    }
    std::fflush(stdout);

    // Seconds of each round, and the failed connections of all rounds, by side.
    std::map<Side, std::vector<double>> crowd_seconds;
    std::map<Side, int> crowd_failed;
    // left: the children the gateway is back to before the next round (with a pool, its
    // prefork processes again, not the crowd's).
    const auto crowd_of = [&](Side side, GatewayProcess &gateway, std::size_t left) {
        return [&, side, left] {
            const CrowdOutcome got = Crowd(gateway.port(), login, options.crowd);
            settle(gateway, left);
            crowd_seconds[side].push_back(got.seconds);
            crowd_failed[side] += got.failed;
            return got.seconds;
        };
    };
    std::vector<std::function<double()>> crowd_sides = {crowd_of(kOff, off, 0),
                                                        crowd_of(kOn, on, kPoolPrefork + 8)};
    if (beside) {
        crowd_sides.push_back(crowd_of(kBeforeOff, *before_off, 0));
        crowd_sides.push_back(crowd_of(kBeforeOn, *before_on, kPoolPrefork + 8));
    }
    Alternate(options.rounds, began, "clients at once", crowd_sides);
    std::printf(
        "\n%d clients connecting and logging in at once (all kept logged in until the last is "
        "in): pool on %s s, %d failed connections in all rounds %s; pool off (the same "
        "backlog) %s s, %d failed.\n",
        options.crowd, Range(crowd_seconds[kOn], 3).c_str(), crowd_failed[kOn],
        Verdict(crowd_failed[kOn] == 0).c_str(), Range(crowd_seconds[kOff], 3).c_str(),
        crowd_failed[kOff]);
    if (beside) {
        std::printf("The older program: pool on %s s, %d failed; pool off %s s, %d failed.\n",
                    Range(crowd_seconds[kBeforeOn], 3).c_str(), crowd_failed[kBeforeOn],
                    Range(crowd_seconds[kBeforeOff], 3).c_str(), crowd_failed[kBeforeOff]);
    }
    return 0;
}

}  // namespace
}  // namespace dbferry::gateway_bench

int main(int argc, char **argv) {
    using namespace dbferry::gateway_bench;
    Options defaults;
    defaults.logins = 2000;
    const Options options = ParseOptions(
        argc, argv, defaults, "pool_bench [--rounds N] [--quick] [--before OLD_DBFERRY97]", true);
    return RunBenchmark([&] { return RunPool(options); });
}
