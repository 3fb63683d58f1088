// The shared counters: exact across forked processes, and rendered in a form promtool accepts.
#include "metrics.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbferry/testing/child_process.h"
#include "dbferry/testing/temp_dir.h"

namespace dbferry::gateway {
namespace {

using namespace std::chrono_literals;

// The value of the one sample line that starts with `series` followed by a blank.
std::string SampleValue(const std::string &text, const std::string &series) {
    // The newline ties the series to the start of a line and the blank ends it, so neither a
    // longer metric name nor a HELP or TYPE line can match.
    const std::string head = "\n" + series + " ";
    // The text gets a newline in front so that its first line can match as well. That shifts
    // positions by one, which makes the found newline's index equal to the line's own offset in
    // the unshifted text.
    const std::size_t at = ("\n" + text).find(head);
    if (at == std::string::npos)
        return "(missing)";
    // The head counts one newline that the unshifted text lacks at this place, hence the minus
    // one. For series x in "x 5" the head is 3 long and found at 0, so the value starts at 2.
    const std::size_t start = at + head.size() - 1;
    // Without a closing newline find gives npos, and substr then cuts at the end of the text.
    return text.substr(start, text.find('\n', start) - start);
}

// Eight children each add 5000 rows, 7 bytes per row and one 3 ms request per row, without any
// lock visible to the caller. A lost update in any of them would show, because the totals are
// compared exactly: 40000 rows and 280000 bytes.
TEST(SharedMetrics, CountsOfForkedProcessesAddUpExactly) {
    // Created before the forks, so that parent and children count in the same block; one made in a
    // child would be out of the parent's sight.
    SharedMetrics metrics = SharedMetrics::Create();
    ASSERT_TRUE(metrics);
    const Counters counters(metrics.get());
    constexpr int kProcesses = 8;
    constexpr int kEach = 5000;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Made in the child, as a connection process does: its traffic lands in the
            // stripe of its pid, and the rendering must add up every stripe.
            Counters own(metrics.get());
            for (int i = 0; i < kEach; ++i) {
                own.RowSent();
                own.BytesSent(7);
                own.Request(RequestKind::kQuery, RequestResult::kOk, 3ms);
            }
            ::_exit(0);
        }
        // Reached by the parent only, as the child leaves through _exit inside the branch above.
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        // Every child is reaped before the rendering below, so no count is still on its way when
        // the totals are read.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        counters.Exited(WEXITSTATUS(status));
    }
    const std::string text = RenderMetrics(*metrics.get(), "dbferry97", "1.0.0");
    const std::string total = std::to_string(kProcesses * kEach);
    EXPECT_EQ(SampleValue(text, "dbferry_rows_sent_total"), total);
    EXPECT_EQ(SampleValue(text, "dbferry_bytes_sent_total"),
              std::to_string(kProcesses * kEach * 7));
    EXPECT_EQ(SampleValue(text, "dbferry_requests_total{kind=\"query\",result=\"ok\"}"), total);
    EXPECT_EQ(SampleValue(text, "dbferry_request_duration_seconds_count{kind=\"query\"}"), total);
    // 3 ms lies above the 2.5 ms bound and within the 5 ms one.
    EXPECT_EQ(
        SampleValue(text, "dbferry_request_duration_seconds_bucket{kind=\"query\",le=\"0.0025\"}"),
        "0");
    EXPECT_EQ(
        SampleValue(text, "dbferry_request_duration_seconds_bucket{kind=\"query\",le=\"0.005\"}"),
        total);
    // 40000 requests of 3 ms are 120 seconds; the sum is expected in seconds and without a
    // fraction.
    EXPECT_EQ(SampleValue(text, "dbferry_request_duration_seconds_sum{kind=\"query\"}"), "120");
    EXPECT_EQ(SampleValue(text, "dbferry_connection_exits_total{status=\"0\"}"),
              std::to_string(kProcesses));
}

// A default-made Counters has no block behind it. Each call has to notice that and return, since
// callers don't ask first whether metrics are on.
TEST(SharedMetrics, OffMeansEveryCountIsANoOp) {
    Counters off;
    off.RowSent();
    off.Request(RequestKind::kOther, RequestResult::kWrongOperator, 1ms);
    off.Exited(-1);
    EXPECT_EQ(off.block(), nullptr);
}

// A copy keeps its own row count next to the shared one. Both copies here run in one process and
// feed the same block, yet read 3 and 1, while the block's total is 4.
TEST(SharedMetrics, EachCopyKeepsItsOwnConnectionsRows) {
    SharedMetrics metrics = SharedMetrics::Create();
    ASSERT_TRUE(metrics);
    Counters first(metrics.get()), second(metrics.get()), off;
    for (int i = 0; i < 3; ++i)
        first.RowSent();
    second.RowSent();
    off.RowSent();
    EXPECT_EQ(first.rows_sent(), 3u);
    EXPECT_EQ(second.rows_sent(), 1u);
    EXPECT_EQ(off.rows_sent(), 1u) << "kept with metrics off too";
    EXPECT_EQ(metrics.get()->Total(&TrafficStripe::rows_sent), 4u)
        << "the shared total leaves out the off copy";
}

TEST(SharedMetrics, RenderingHoldsEveryFamilyWithItsLabels) {
    SharedMetrics metrics = SharedMetrics::Create();
    ASSERT_TRUE(metrics);
    const Counters counters(metrics.get());
    // A status of -1 stands for a death by signal and is rendered under the label "signal"; 9 on
    // the next line is an ordinary exit code.
    counters.Exited(-1);
    counters.Exited(9);
    counters.Timeout(TimeoutKind::kRow);
    counters.Refused(RefusalReason::kFork);
    // One refused login moves two families: the result counter and the duration histogram, whose
    // count and +Inf bucket both become 1.
    counters.Login(false, 2ms);
    const std::string text = RenderMetrics(*metrics.get(), "dbferry8", "1.0.0");
    struct Case {
        const char *series;
        const char *value;
    };
    const Case cases[] = {
        {.series = "dbferry_build_info{program=\"dbferry8\",version=\"1.0.0\"}", .value = "1"},
        {.series = "dbferry_connections_active", .value = "0"},
        {.series = "dbferry_connections_refused_total{reason=\"fork\"}", .value = "1"},
        {.series = "dbferry_connections_refused_total{reason=\"limit\"}", .value = "0"},
        {.series = "dbferry_logins_total{result=\"refused\"}", .value = "1"},
        {.series = "dbferry_logins_total{result=\"ok\"}", .value = "0"},
        {.series = "dbferry_requests_total{kind=\"statement\",result=\"drop_refused\"}",
         .value = "0"},
        {.series = "dbferry_timeouts_total{kind=\"row\"}", .value = "1"},
        {.series = "dbferry_login_duration_seconds_count", .value = "1"},
        {.series = "dbferry_login_duration_seconds_bucket{le=\"+Inf\"}", .value = "1"},
        {.series = "dbferry_connection_exits_total{status=\"signal\"}", .value = "1"},
        {.series = "dbferry_connection_exits_total{status=\"9\"}", .value = "1"},
        {.series = "dbferry_connection_exits_total{status=\"1\"}", .value = "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.series);
        EXPECT_EQ(SampleValue(text, c.series), c.value);
    }
    // Status 1 was not counted either, but its row above expects a 0, so that label is listed in
    // advance. Status 2 has no such place and must not appear.
    EXPECT_EQ(text.find("status=\"2\""), std::string::npos) << "only statuses seen are listed";

    // Before anything happened: the series an alert watches are there, at 0; the listener's
    // gauges are what it says.
    const SharedMetrics fresh = SharedMetrics::Create();
    ASSERT_TRUE(fresh);
    const std::string at_start =
        RenderMetrics(*fresh.get(), "dbferry8", "1.0.0", {.ready = false, .clients_blocked = 3});
    const Case start_cases[] = {
        {.series = "dbferry_connection_exits_total{status=\"signal\"}", .value = "0"},
        {.series = "dbferry_connections_refused_total{reason=\"blocked\"}", .value = "0"},
        {.series = "dbferry_ready", .value = "0"},
        {.series = "dbferry_clients_blocked", .value = "3"},
    };
    for (const Case &c : start_cases) {
        SCOPED_TRACE(c.series);
        EXPECT_EQ(SampleValue(at_start, c.series), c.value);
    }
    // This text was rendered without the listener's gauges, and ready then defaults to 1.
    EXPECT_EQ(SampleValue(text, "dbferry_ready"), "1");
}

// Where promtool is absent the test is skipped, so a green run there says nothing about the
// format.
TEST(SharedMetrics, PromtoolAcceptsTheExposition) {
    if (::access("/usr/bin/promtool", X_OK) != 0)
        GTEST_SKIP() << "promtool is not installed";
    SharedMetrics metrics = SharedMetrics::Create();
    ASSERT_TRUE(metrics);
    const Counters counters(metrics.get());
    counters.Request(RequestKind::kStatement, RequestResult::kFailed, 40ms);
    counters.Login(true, 900us);
    counters.Exited(0);
    const testing::TempDir dir;
    const std::string path = dir.file("metrics.txt");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // shell opens the file.
    std::ofstream(path) << RenderMetrics(*metrics.get(), "dbferry97", "1.0.0");
    // A shell is started because promtool reads the metrics from standard input, which needs the
    // redirection.
    const testing::RunResult checked =
        testing::run_to_exit({"/bin/sh", "-c", "promtool check metrics < '" + path + "'"});
    EXPECT_EQ(checked.status, testing::ExitStatus::exit_code(0)) << checked.out << checked.err;
    // Lint remarks count as failures too, so both output streams have to be empty.
    EXPECT_EQ(checked.out + checked.err, "") << "promtool reports lint problems";
}

}  // namespace
}  // namespace dbferry::gateway
