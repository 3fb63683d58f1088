// The gateway's counters, exact across its fork-per-connection model: one block of shared memory
// that the listener maps before its first fork, so every connection process inherits the same
// block and adds to it with lock-free atomic operations. Nothing is sent between processes and
// nothing is lost when a process is killed, beyond what the request it was in had not yet
// counted. The listener renders the block in the Prometheus text format for the admin endpoint.
//
// With metrics off, a process holds no block, and every count is one test of a null pointer.
#ifndef DBFERRY_SERVER_METRICS_H
#define DBFERRY_SERVER_METRICS_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dbferry::gateway {

// Each enumeration's count is one past its last enumerator, and metrics.cc checks at compile
// time that its table of label values has exactly that many names.
enum class RequestKind : std::uint8_t { kStatement, kQuery, kOther };
inline constexpr std::size_t kRequestKinds = static_cast<std::size_t>(RequestKind::kOther) + 1;

enum class RequestResult : std::uint8_t { kOk, kRefused, kFailed, kWrongOperator, kDropRefused };
inline constexpr std::size_t kRequestResults =
    static_cast<std::size_t>(RequestResult::kDropRefused) + 1;

// kBlocked: a login refused, without asking the database, from a client that failed-login
// blocking holds.
enum class RefusalReason : std::uint8_t { kLimit, kRule, kFork, kBlocked };
inline constexpr std::size_t kRefusalReasons =
    static_cast<std::size_t>(RefusalReason::kBlocked) + 1;

enum class TimeoutKind : std::uint8_t { kLogin, kIdle, kRow };
inline constexpr std::size_t kTimeoutKinds = static_cast<std::size_t>(TimeoutKind::kRow) + 1;

// Upper bounds of the duration histograms' buckets, in seconds; a last bucket takes the rest.
inline constexpr std::array<double, 14> kDurationBuckets = {
    0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

// A duration histogram in shared memory. Each observation lands in one bucket (not cumulative:
// the rendering adds them up), so an observation is two atomic adds and the count is the sum of
// the buckets, never out of step with them.
struct SharedHistogram {
    std::array<std::atomic<std::uint64_t>, kDurationBuckets.size() + 1> buckets;
    std::atomic<std::uint64_t> sum_ns;

    void Observe(std::chrono::nanoseconds duration);
};

// The counts made for every row and every send or receive, in stripes of a cache line each: a
// process adds to the stripe its pid picks, so connection processes streaming at the same time
// seldom contend for a line, and the rendering adds the stripes up (each is exact, so is the
// sum, and a sum of counters that only grow only grows).
struct alignas(64) TrafficStripe {
    std::atomic<std::uint64_t> rows_sent;
    std::atomic<std::uint64_t> bytes_sent;
    std::atomic<std::uint64_t> bytes_received;
};
inline constexpr std::size_t kTrafficStripes = 16;

// Every count, laid out once in shared memory. Plain atomics, zero at start.
struct MetricsBlock {
    std::atomic<std::uint64_t> connections_accepted;
    std::atomic<std::int64_t> connections_active;
    std::array<std::atomic<std::uint64_t>, kRefusalReasons> connections_refused;
    std::atomic<std::uint64_t> logins_ok;
    std::atomic<std::uint64_t> logins_refused;
    std::array<std::array<std::atomic<std::uint64_t>, kRequestResults>, kRequestKinds> requests;
    std::array<std::atomic<std::uint64_t>, kTimeoutKinds> timeouts;
    std::array<SharedHistogram, kRequestKinds> request_duration;
    SharedHistogram login_duration;
    // Ended connection processes by exit status 0 to 255; the last entry counts those ended
    // by a signal.
    std::array<std::atomic<std::uint64_t>, 257> exits;
    std::array<TrafficStripe, kTrafficStripes> traffic;

    // The sum of one traffic count over the stripes.
    std::uint64_t Total(std::atomic<std::uint64_t> TrafficStripe::*count) const;
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "counters shared between processes must be lock-free");

// Owner of the shared block: made by the listener, inherited by every fork. Move-only; an empty
// owner means metrics are off.
class SharedMetrics {
  public:
    SharedMetrics() = default;
    // Maps a fresh zeroed block shared with every process forked later; empty when the system
    // refuses the mapping (errno tells why).
    static SharedMetrics Create();
    SharedMetrics(SharedMetrics &&other) noexcept;
    SharedMetrics &operator=(SharedMetrics &&other) noexcept;
    SharedMetrics(const SharedMetrics &) = delete;
    SharedMetrics &operator=(const SharedMetrics &) = delete;
    ~SharedMetrics();

    MetricsBlock *get() const { return block_; }
    explicit operator bool() const { return block_ != nullptr; }

  private:
    explicit SharedMetrics(MetricsBlock *block) : block_(block) {}
    void Reset();
    MetricsBlock *block_ = nullptr;
};

// The counts a connection process makes, each doing nothing to the shared block when metrics
// are off. The rows a connection sent are also kept here, for the record of its end, whether
// metrics are on or off.
class Counters {
  public:
    Counters() = default;
    // Counts into block, the traffic into the stripe of the calling process: a connection
    // process makes its own Counters after the fork.
    explicit Counters(MetricsBlock *block);

    void Request(RequestKind kind, RequestResult result, std::chrono::nanoseconds duration) const;
    void Login(bool ok, std::chrono::nanoseconds duration) const;
    void RowSent() {
        ++rows_sent_;
        AddTraffic(&TrafficStripe::rows_sent, 1);
    }
    // The rows sent through this copy of the counters: one connection's, as each session
    // keeps its own copy.
    std::uint64_t rows_sent() const { return rows_sent_; }
    void BytesSent(std::size_t count) const { AddTraffic(&TrafficStripe::bytes_sent, count); }
    void BytesReceived(std::size_t count) const {
        AddTraffic(&TrafficStripe::bytes_received, count);
    }
    void Timeout(TimeoutKind kind) const;
    void Refused(RefusalReason reason) const;
    void Accepted() const { Add(&MetricsBlock::connections_accepted, 1); }
    void ActiveChanged(std::int64_t by) const;
    // A connection process ended with exit status (0 to 255), or by a signal (status < 0).
    void Exited(int status) const;

    MetricsBlock *block() const { return block_; }

  private:
    void Add(std::atomic<std::uint64_t> MetricsBlock::*counter, std::uint64_t by) const {
        if (block_ != nullptr)
            (block_->*counter).fetch_add(by, std::memory_order_relaxed);
    }
    void AddTraffic(std::atomic<std::uint64_t> TrafficStripe::*count, std::uint64_t by) const {
        if (block_ != nullptr)
            (block_->traffic[stripe_].*count).fetch_add(by, std::memory_order_relaxed);
    }
    MetricsBlock *block_ = nullptr;
    std::size_t stripe_ = 0;
    std::uint64_t rows_sent_ = 0;
};

// What the listener knows now, rendered beside the shared counts.
struct ListenerGauges {
    bool ready = true;                // what /ready answers (dbferry_ready)
    std::size_t clients_blocked = 0;  // addresses failed-login blocking holds
};

// The block in the Prometheus text exposition format, version 0.0.4, with the build_info of
// program and version, and the listener's gauges. Counters are read one by one while other
// processes go on counting; each value is exact at the moment it was read.
std::string RenderMetrics(const MetricsBlock &block, std::string_view program,
                          std::string_view version, const ListenerGauges &gauges = {});

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_METRICS_H
