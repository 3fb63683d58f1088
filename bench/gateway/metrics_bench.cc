// metrics_bench: what the admin endpoint's counters and sessions list cost dbferry97 (rows per
// second with 1 and 8 clients, the login cycle), against none, and how long a scrape of
// /metrics takes while 64 connections are busy.
//
//   build/bench/gateway/metrics_bench [--rounds N] [--quick]

#include "bench_support.h"
#include "http_get.h"
#include "side_by_side.h"

namespace dbferry::gateway_bench {
namespace {

// Clients that keep a gateway busy from construction until Stop(): every second one streams
// the whole table over and over, the others run 'SET @a=1' in a loop, each on a connection of
// its own logged in before the constructor returns.
class BusyClients {
  public:
    BusyClients(const Endpoint &server, int count, const SelectOutcome &expected)
        : failures_(static_cast<std::size_t>(count)) {
        std::vector<ProtocolClient> connections;
        for (int i = 0; i < count; ++i) {
            connections.emplace_back(server.port);
            connections.back().Expect(server.login, "CONNECTDB_OK");
        }
        std::latch running(count);
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back(
                [this, &running, &expected, i,
                 c = std::move(connections[static_cast<std::size_t>(i)])]() mutable {
                    running.count_down();
                    try {
                        while (!stop_.load(std::memory_order_relaxed)) {
                            if (i % 2 == 0) {
                                if (c.Select(SelectAllSql()) != expected)
                                    throw std::runtime_error("a busy client got other rows");
                            } else {
                                c.Expect("SET @a=1", "EXECUTE_OK,0");
                            }
                            requests_.fetch_add(1, std::memory_order_relaxed);
                        }
                        c.Expect("DISCONNECTDB", "DISCONNECTDB_OK");
                    } catch (...) {
                        failures_[static_cast<std::size_t>(i)] = std::current_exception();
                    }
                });
        }
        running.wait();
    }
    BusyClients(const BusyClients &) = delete;
    BusyClients &operator=(const BusyClients &) = delete;
    ~BusyClients() {
        stop_ = true;
        for (std::thread &t : threads_)
            if (t.joinable())
                t.join();
    }

    // Ends every loop after its current request; rethrows the first client's failure.
    void Stop() {
        stop_ = true;
        for (std::thread &t : threads_)
            t.join();
        for (const std::exception_ptr &failure : failures_)
            if (failure)
                std::rethrow_exception(failure);
    }
    long requests() const { return requests_.load(); }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<long> requests_{0};
    std::vector<std::exception_ptr> failures_;
    std::vector<std::thread> threads_;
};

// The value of the sample `series` ("name" or "name{labels}") in a scrape, or -1.
double SampleOf(const std::string &metrics, const std::string &series) {
    const std::string head = "\n" + series + " ";
    const std::size_t at = ("\n" + metrics).find(head);
    return at == std::string::npos ? -1 : std::atof(metrics.c_str() + at + head.size() - 1);
}

struct Scrapes {
    std::vector<double> millis;  // each GET, connect to close
    std::size_t bytes = 0;       // of the last body
    std::string last;            // the last body
};

// `count` GETs of path, each timed from connect to the server's close, 2 ms apart; each must
// answer 200 with a body that holds `must_hold`.
Scrapes TimedGets(int port, const char *path, int count, std::string_view must_hold) {
    Scrapes s;
    for (int i = 0; i < count; ++i) {
        HttpReply reply;
        s.millis.push_back(SecondsOf([&] { reply = HttpGet(port, path); }) * 1e3);
        if (reply.status != 200 || reply.body.find(must_hold) == std::string::npos)
            throw std::runtime_error(std::string("GET ") + path + " answered " +
                                     std::to_string(reply.status) + " without what it must hold");
        s.bytes = reply.body.size();
        s.last = std::move(reply.body);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return s;
}

double Highest(const std::vector<double> &values) {
    return *std::max_element(values.begin(), values.end());
}

// The cost of metrics: dbferry97 with the trace off beside the same with the admin endpoint on
// (so the shared counters and the sessions list are live), and then the time a scrape of
// /metrics takes while 64 connections are busy.
int RunMetrics(const Options &options) {
    constexpr int kBusy = 64;
    constexpr double kScrapeTargetMs = 5;
    const auto began = Clock::now();
    PrivateMariaDb db;
    FillTable(db, options.rows);
    const testing::PortReservation admin;
    const std::string metrics_off = "trace = false\n";
    const std::string metrics_on =
        metrics_off + "admin_listen = \"127.0.0.1:" + std::to_string(admin.port()) + "\"\n";
    testing::GatewayOptions off_options, on_options;
    off_options.settings = metrics_off;
    on_options.settings = metrics_on;
    GatewayProcess off(DBFERRY_GATEWAY_PROGRAM, db, off_options);
    GatewayProcess on(DBFERRY_GATEWAY_PROGRAM, db, on_options);
    if (!testing::wait_until([&] { return !testing::port_is_free(admin.port()); }))
        throw std::runtime_error("the admin endpoint did not start listening");
    SelectOutcome expected;
    {
        DirectConnection d({db.socket_path(), db.user(), db.password(), db.database()});
        expected = d.Select(SelectAllSql());
    }
    const std::string login = LoginLine(db);
    const SideBySide compare{"metrics", "with metrics off", "with metrics on", options.clients};
    const SideFigures figures =
        MeasureSideBySide(options, began, compare, off, on, login, expected);

    const int scrapes = options.rows == kTableRows ? 500 : 50;
    std::fprintf(stderr, "%s: %5.1f s: %d scrapes, idle\n", program_invocation_short_name,
                 std::chrono::duration<double>(Clock::now() - began).count(), scrapes);
    const Scrapes idle = TimedGets(admin.port(), "/metrics", scrapes, "dbferry_rows_sent_total");
    std::fprintf(stderr, "%s: %5.1f s: %d scrapes, %d busy connections\n",
                 program_invocation_short_name,
                 std::chrono::duration<double>(Clock::now() - began).count(), scrapes, kBusy);
    const Endpoint on_gateway = GatewayEndpoint("with metrics on", on, login);
    BusyClients busy(on_gateway, kBusy, expected);
    const Scrapes loaded = TimedGets(admin.port(), "/metrics", scrapes, "dbferry_rows_sent_total");
    const Scrapes sessions = TimedGets(admin.port(), "/sessions", scrapes / 5, "\"pid\"");
    const double active = SampleOf(loaded.last, "dbferry_connections_active");
    busy.Stop();
    const long busy_requests = busy.requests();
    on_gateway.settle();

    std::printf("### Metrics off and on\n\n");
    std::printf(
        "Measured by `build/bench/gateway/metrics_bench` (%s), %d alternating rounds, "
        "medians shown; dbferry97 with the trace off, without and with the admin endpoint (so "
        "with metrics on, every connection process counts into the shared block and keeps its "
        "line of the sessions list):\n\n",
        options.rows == kTableRows ? "full run" : "with --quick, not the benchmark",
        options.rounds);
    std::printf("```toml\n# metrics off\n%s# metrics on\n%s```\n\n", metrics_off.c_str(),
                metrics_on.c_str());
    ReportSideBySide(options, compare, figures);
    const double loaded_median = Median(loaded.millis);
    std::printf(
        "\nScrape of `/metrics` (ms, GET on a fresh loopback connection to the server's close, "
        "%d scrapes 2 ms apart, %zu bytes):\n\n",
        scrapes, loaded.bytes);
    std::printf("| Scrape | median | 90th percentile | highest | target | |\n");
    std::printf("|---|---|---|---|---|---|\n");
    const auto percentile = [](std::vector<double> v, double p) {
        std::sort(v.begin(), v.end());
        return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
    };
    std::printf("| `/metrics`, gateway idle | %s | %s | %s | - | |\n",
                Fixed(Median(idle.millis), 2).c_str(),
                Fixed(percentile(idle.millis, 0.9), 2).c_str(),
                Fixed(Highest(idle.millis), 2).c_str());
    std::printf("| `/metrics`, %d busy connections | %s | %s | %s | median < %.0f ms | %s |\n",
                kBusy, Fixed(loaded_median, 2).c_str(),
                Fixed(percentile(loaded.millis, 0.9), 2).c_str(),
                Fixed(Highest(loaded.millis), 2).c_str(), kScrapeTargetMs,
                Verdict(loaded_median < kScrapeTargetMs).c_str());
    std::printf(
        "| `/sessions`, %d busy connections (%d GETs, %zu bytes) | %s | %s | %s | - | |\n\n", kBusy,
        scrapes / 5, sessions.bytes, Fixed(Median(sessions.millis), 2).c_str(),
        Fixed(percentile(sessions.millis, 0.9), 2).c_str(),
        Fixed(Highest(sessions.millis), 2).c_str());
    std::printf(
        "The busy connections: %d, every second one streaming the whole table over and over, "
        "the others running 'SET @a=1' in a loop (%ld requests done while scraped; "
        "`dbferry_connections_active` read %.0f in the last scrape).\n",
        kBusy, busy_requests, active);
    return 0;
}

}  // namespace
}  // namespace dbferry::gateway_bench

int main(int argc, char **argv) {
    using namespace dbferry::gateway_bench;
    Options defaults;
    defaults.logins = 1000;  // enough CPU time per round for the clock's ticks
    const Options options =
        ParseOptions(argc, argv, defaults, "metrics_bench [--rounds N] [--quick]");
    return RunBenchmark([&] { return RunMetrics(options); });
}
