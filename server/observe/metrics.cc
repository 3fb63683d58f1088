// The shared counter block, its updates and its Prometheus text rendering.
#include "metrics.h"

#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <utility>

namespace dbferry::gateway {
namespace {

// The label value of each enumerator, in its order; a name too many or too few does not build.
constexpr auto kKindNames = std::to_array<std::string_view>({"statement", "query", "other"});
constexpr auto kResultNames =
    std::to_array<std::string_view>({"ok", "refused", "failed", "wrong_operator", "drop_refused"});
constexpr auto kReasonNames = std::to_array<std::string_view>({"limit", "rule", "fork", "blocked"});
constexpr auto kTimeoutNames = std::to_array<std::string_view>({"login", "idle", "row"});
// std::to_array takes each table's size from its list, so these comparisons tie the list to the
// enumeration. RenderMetrics runs its loops to the enumeration's count and indexes the tables with
// the same number, so a short table would be read past its end.
static_assert(kKindNames.size() == kRequestKinds && kResultNames.size() == kRequestResults &&
              kReasonNames.size() == kRefusalReasons && kTimeoutNames.size() == kTimeoutKinds);

// The enumerators start at 0 and have no gaps, so the value is itself the array position:
// RequestKind::kQuery is 1, the second row of requests. There is no range check; a value cast from
// outside the enumeration would index past the array.
template <typename Enum>
constexpr std::size_t Index(Enum value) {
    return static_cast<std::size_t>(value);
}

// Relaxed order is enough because no other data is published through a counter. It also means two
// counters read one after the other need not belong to the same moment.
std::uint64_t Read(const std::atomic<std::uint64_t> &counter) {
    return counter.load(std::memory_order_relaxed);
}

// Builds the text: a HELP and TYPE line per family, then its samples.
class Exposition {
  public:
    // Call this before the family's samples, as the format wants the samples grouped under their
    // header. The help text goes out unescaped, so it must hold no newline and no backslash.
    void Family(std::string_view name, std::string_view type, std::string_view help) {
        text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
        text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
    }

    // name{labels} value; labels is "" or a list such as kind="query",le="1".
    void Sample(std::string_view name, std::string_view labels, std::uint64_t value) {
        Head(name, labels);
        // The longest value, 18446744073709551615, has 20 digits, so the conversion cannot run out
        // of room and its error code needs no test.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        text_.append(digits, end).append("\n");
    }
    // Takes the signed gauge of active connections. With three overloads, a plain int argument
    // would be ambiguous, which is why callers pass an exact type such as std::uint64_t{1}.
    void Sample(std::string_view name, std::string_view labels, std::int64_t value) {
        Head(name, labels);
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        text_.append(digits, end).append("\n");
    }
    void Sample(std::string_view name, std::string_view labels, double value) {
        Head(name, labels);
        text_.append(Number(value)).append("\n");
    }

    // The buckets (cumulative, as the format wants), sum and count of one histogram.
    void Histogram(std::string_view name, std::string_view labels, const SharedHistogram &h) {
        // The comma belongs to the prefix, so that le can follow with or without other labels:
        // kind="query" gives kind="query",le="0.0025", and empty labels give le="0.0025" alone.
        const std::string prefix = labels.empty() ? std::string() : std::string(labels) + ",";
        std::uint64_t cumulative = 0;
        for (std::size_t i = 0; i < h.buckets.size(); ++i) {
            // Each stored bucket holds just its own observations. Stored counts of 3, 0 and 2 are
            // written as 3, 3 and 5.
            cumulative += Read(h.buckets[i]);
            // There is one bucket more than there are bounds; the extra one at the end has no
            // upper limit and takes the label +Inf.
            const std::string le =
                i < kDurationBuckets.size() ? Number(kDurationBuckets[i]) : std::string("+Inf");
            Sample(std::string(name) + "_bucket", prefix + "le=\"" + le + "\"", cumulative);
        }
        // The sum is kept in whole nanoseconds so that it can be added to atomically as an
        // integer, and becomes seconds here: 1500000000 is written as 1.5.
        Sample(std::string(name) + "_sum", labels, static_cast<double>(Read(h.sum_ns)) / 1e9);
        // Reuses the running total instead of reading the buckets again. Other processes may be
        // counting meanwhile, and a second read could differ from the +Inf bucket just written,
        // which the format requires to be equal.
        Sample(std::string(name) + "_count", labels, cumulative);
    }

    // Moves the text out, so this is the last call on an Exposition.
    std::string Take() { return std::move(text_); }

  private:
    void Head(std::string_view name, std::string_view labels) {
        text_.append(name);
        // Without labels the braces are left out as well, giving a line such as "name 5".
        if (!labels.empty())
            text_.append("{").append(labels).append("}");
        text_.append(" ");
    }

    // The shortest text that reads back as the same double ("0.0005", "2.5", "10").
    static std::string Number(double value) {
        // The shortest form of a double takes at most 24 characters, sign and exponent included,
        // so 32 is enough and the error code is not tested.
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        return std::string(digits, end);
    }

    std::string text_;
};

// The value is put between the quotes as it is. Text that does not come from the fixed name tables
// has to go through Escaped first.
std::string Label(std::string_view key, std::string_view value) {
    return std::string(key) + "=\"" + std::string(value) + "\"";
}

// A label value with the three bytes the format escapes (backslash, quote, newline) escaped.
std::string Escaped(std::string_view value) {
    std::string out;
    for (const char c : value) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        // A raw newline would end the sample line in the middle of its label, so it becomes the
        // two characters backslash and n. The continue keeps the raw byte from being added after
        // them.
        if (c == '\n') {
            out.append("\\n");
            continue;
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

void SharedHistogram::Observe(std::chrono::nanoseconds duration) {
    const double seconds = std::chrono::duration<double>(duration).count();
    std::size_t bucket = 0;
    // The comparison is strict, so a duration equal to a bound stays in that bound's bucket, as le
    // (less or equal) demands. 3 ms passes 0.0005, 0.001 and 0.0025 and stops at 0.005, bucket 3;
    // 11 s passes all 14 bounds and lands in bucket 14, the last.
    while (bucket < kDurationBuckets.size() && seconds > kDurationBuckets[bucket])
        ++bucket;
    buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    // A negative duration would turn into a huge number as unsigned and spoil the sum for good. It
    // adds 0 instead, while still being counted in the first bucket.
    const auto ns = duration.count() > 0 ? static_cast<std::uint64_t>(duration.count()) : 0;
    sum_ns.fetch_add(ns, std::memory_order_relaxed);
}

SharedMetrics SharedMetrics::Create() {
    // MAP_SHARED is what makes the counts common: with a private mapping, each forked process
    // would add to its own copy of the page and the listener would see none of it.
    void *memory = ::mmap(nullptr, sizeof(MetricsBlock), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return SharedMetrics();
    // A fresh anonymous mapping is zeroed, which is every counter's start; constructing the
    // block there makes the atomics' lifetime begin properly.
    return SharedMetrics(std::construct_at(static_cast<MetricsBlock *>(memory)));
}

// Emptying the source leaves one owner in this process, so the block is unmapped once.
SharedMetrics::SharedMetrics(SharedMetrics &&other) noexcept
    : block_(std::exchange(other.block_, nullptr)) {}

SharedMetrics &SharedMetrics::operator=(SharedMetrics &&other) noexcept {
    // Without this test, moving an owner onto itself would unmap the block it is meant to keep.
    if (this != &other) {
        Reset();
        block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
}

SharedMetrics::~SharedMetrics() {
    Reset();
}

// Gives up the block in the calling process. The mapping of other processes stays, so they go on
// counting in it.
void SharedMetrics::Reset() {
    if (block_ == nullptr)
        return;
    // The block lives inside the mapping, so it has to be destroyed before the memory goes away.
    std::destroy_at(block_);
    ::munmap(block_, sizeof(MetricsBlock));
    block_ = nullptr;
}

// The member pointer picks which of the stripe's counts is summed, so one loop serves rows and
// both byte counts.
std::uint64_t MetricsBlock::Total(std::atomic<std::uint64_t> TrafficStripe::*count) const {
    std::uint64_t sum = 0;
    for (const TrafficStripe &stripe : traffic)
        sum += Read(stripe.*count);
    return sum;
}

// Pid 4099 gets stripe 4099 % 16 = 3. Pids 16 apart share a stripe, which costs some contention
// but no accuracy, as the adds are atomic. The pid is taken here once, so an object copied through
// a fork keeps its parent's stripe.
Counters::Counters(MetricsBlock *block)
    : block_(block), stripe_(static_cast<std::size_t>(::getpid()) % kTrafficStripes) {}

void Counters::Request(RequestKind kind, RequestResult result,
                       std::chrono::nanoseconds duration) const {
    if (block_ == nullptr)
        return;
    // The count and the duration are separate atomic adds, so a rendering that falls between them
    // shows the request in one family and not yet in the other. The histogram is split by kind
    // alone; refused and failed requests are timed along with the successful ones.
    block_->requests[Index(kind)][Index(result)].fetch_add(1, std::memory_order_relaxed);
    block_->request_duration[Index(kind)].Observe(duration);
}

void Counters::Login(bool ok, std::chrono::nanoseconds duration) const {
    if (block_ == nullptr)
        return;
    (ok ? block_->logins_ok : block_->logins_refused).fetch_add(1, std::memory_order_relaxed);
    // Both outcomes go into the same histogram, so its count covers refused logins too.
    block_->login_duration.Observe(duration);
}

void Counters::Timeout(TimeoutKind kind) const {
    if (block_ != nullptr)
        block_->timeouts[Index(kind)].fetch_add(1, std::memory_order_relaxed);
}

void Counters::Refused(RefusalReason reason) const {
    if (block_ != nullptr)
        block_->connections_refused[Index(reason)].fetch_add(1, std::memory_order_relaxed);
}

// The step is signed, so the same call serves a connection's start and its end.
void Counters::ActiveChanged(std::int64_t by) const {
    if (block_ != nullptr)
        block_->connections_active.fetch_add(by, std::memory_order_relaxed);
}

void Counters::Exited(int status) const {
    if (block_ == nullptr)
        return;
    // Slot 256 takes whatever is not an exit status: -1 for an end by a signal, and also any
    // number above 255, so the index stays inside the array.
    const std::size_t slot = status >= 0 && status <= 255 ? static_cast<std::size_t>(status) : 256;
    block_->exits[slot].fetch_add(1, std::memory_order_relaxed);
}

std::string RenderMetrics(const MetricsBlock &block, std::string_view program,
                          std::string_view version, const ListenerGauges &gauges) {
    Exposition out;
    out.Family("dbferry_build_info", "gauge", "The gateway program and its version (always 1).");
    // Program and version are the caller's text, so they are escaped; a quote in either would
    // otherwise end the label early.
    out.Sample("dbferry_build_info",
               Label("program", Escaped(program)) + "," + Label("version", Escaped(version)),
               std::uint64_t{1});

    out.Family("dbferry_ready", "gauge",
               "1 while the instance takes traffic (what /ready answers with 200), else 0.");
    // The suffix u matters: the braces refuse a signed int chosen at run time as a narrowing
    // conversion, and the exact type picks the unsigned overload.
    out.Sample("dbferry_ready", "", std::uint64_t{gauges.ready ? 1u : 0u});

    out.Family("dbferry_connections_accepted_total", "counter",
               "Connections accepted by the listener.");
    out.Sample("dbferry_connections_accepted_total", "", Read(block.connections_accepted));

    out.Family("dbferry_connections_active", "gauge", "Connection processes running now.");
    out.Sample("dbferry_connections_active", "",
               block.connections_active.load(std::memory_order_relaxed));

    out.Family("dbferry_connections_refused_total", "counter",
               "Connections closed at accept, by the limit, rule or failed fork that closed them, "
               "and logins refused to a blocked client (blocked).");
    // Reasons with a count of 0 are written as well, so each series exists before its first
    // refusal.
    for (std::size_t r = 0; r < kRefusalReasons; ++r) {
        out.Sample("dbferry_connections_refused_total", Label("reason", kReasonNames[r]),
                   Read(block.connections_refused[r]));
    }

    out.Family("dbferry_logins_total", "counter", "CONNECTDB requests by their outcome.");
    out.Sample("dbferry_logins_total", Label("result", "ok"), Read(block.logins_ok));
    out.Sample("dbferry_logins_total", Label("result", "refused"), Read(block.logins_refused));
    out.Family("dbferry_clients_blocked", "gauge",
               "Client addresses that failed-login blocking holds now.");
    // This number comes from the listener's own gauges, not from the shared block.
    out.Sample("dbferry_clients_blocked", "", static_cast<std::uint64_t>(gauges.clients_blocked));

    out.Family("dbferry_requests_total", "counter",
               "Statements, queries and other requests by their outcome.");
    // Writes all 15 pairs of kind and result, zeros included.
    for (std::size_t k = 0; k < kRequestKinds; ++k) {
        for (std::size_t r = 0; r < kRequestResults; ++r) {
            out.Sample("dbferry_requests_total",
                       Label("kind", kKindNames[k]) + "," + Label("result", kResultNames[r]),
                       Read(block.requests[k][r]));
        }
    }

    out.Family("dbferry_rows_sent_total", "counter", "Result rows sent to clients.");
    out.Sample("dbferry_rows_sent_total", "", block.Total(&TrafficStripe::rows_sent));
    out.Family("dbferry_bytes_sent_total", "counter", "Bytes sent to clients.");
    out.Sample("dbferry_bytes_sent_total", "", block.Total(&TrafficStripe::bytes_sent));
    out.Family("dbferry_bytes_received_total", "counter", "Bytes received from clients.");
    out.Sample("dbferry_bytes_received_total", "", block.Total(&TrafficStripe::bytes_received));

    out.Family("dbferry_timeouts_total", "counter", "Connections closed by a time-out.");
    for (std::size_t t = 0; t < kTimeoutKinds; ++t) {
        out.Sample("dbferry_timeouts_total", Label("kind", kTimeoutNames[t]),
                   Read(block.timeouts[t]));
    }

    out.Family("dbferry_request_duration_seconds", "histogram",
               "Time from a request's arrival to the end of its reply or result dialogue.");
    // One family header covers the histograms of all kinds; each adds 15 bucket lines, a sum and a
    // count, told apart by the kind label.
    for (std::size_t k = 0; k < kRequestKinds; ++k) {
        out.Histogram("dbferry_request_duration_seconds", Label("kind", kKindNames[k]),
                      block.request_duration[k]);
    }
    out.Family("dbferry_login_duration_seconds", "histogram",
               "Time a CONNECTDB took, its database login included.");
    out.Histogram("dbferry_login_duration_seconds", "", block.login_duration);

    out.Family("dbferry_connection_exits_total", "counter",
               "Ended connection processes by exit status (\"signal\": ended by a signal).");
    for (std::size_t s = 0; s < block.exits.size(); ++s) {
        const std::uint64_t count = Read(block.exits[s]);
        // Statuses 0 and 1 are the ones the gateway uses, and an end by a signal is what alerts
        // watch for: these are always there, so that the first of them is an increase. Other
        // statuses appear once they happened.
        if (count == 0 && s > 1 && s != 256)
            continue;
        // The slot number is the exit status itself, except for the last slot, which needs a word
        // of its own.
        const std::string status = s == 256 ? std::string("signal") : std::to_string(s);
        out.Sample("dbferry_connection_exits_total", Label("status", status), count);
    }
    return out.Take();
}

}  // namespace dbferry::gateway
