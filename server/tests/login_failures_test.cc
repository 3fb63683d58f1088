// The failed-login table: the unit a client is counted by, exact counts across forked
// processes, the window, and which slot a new address takes when the table is full.
#include "login_failures.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace dbferry::gateway {
namespace {

using namespace std::chrono_literals;

Settings Blocking(int failures, int window = 60, int block = 300) {
    Settings run;
    run.max_login_failures = failures;
    run.login_failure_window = window;
    run.login_block_seconds = block;
    return run;
}

TEST(LoginFailures, ClientsAreCountedByAddressOrIPv6Network) {
    const struct {
        const char *address;
        std::optional<std::string> unit;  // KeyText; nothing: not counted
    } cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8:0:1::5", "2001:db8:0:1::/64"},
        {"2001:db8:0:1:ffff:1:2:3", "2001:db8:0:1::/64"},
        {"2001:db8:0:2::5", "2001:db8:0:2::/64"},
        {"::1", "::/64"},
        {"", std::nullopt},
        {"localhost", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        const std::optional<FailureKey> key = KeyOf(c.address);
        ASSERT_EQ(key.has_value(), c.unit.has_value());
        if (key) {
            EXPECT_EQ(KeyText(*key), *c.unit);
        }
    }
    // An address and the IPv4-mapped form of it are one client; two /64s are two.
    EXPECT_EQ(KeyOf("192.0.2.7"), KeyOf("::ffff:192.0.2.7"));
    EXPECT_NE(KeyOf("2001:db8:0:1::5"), KeyOf("2001:db8:0:2::5"));

    const LoginFailures table = LoginFailures::Create(16);
    ASSERT_TRUE(table);
    const Settings run = Blocking(2);
    EXPECT_EQ(table.Failed("2001:db8:0:1::5", run), 0u);
    EXPECT_EQ(table.Failed("2001:db8:0:1::6", run), 2u);
    EXPECT_TRUE(table.Blocked("2001:db8:0:1::99", run));
    EXPECT_FALSE(table.Blocked("2001:db8:0:2::5", run));
    EXPECT_EQ(table.Failed("", run), 0u);
    EXPECT_FALSE(table.Blocked("", run));
}

TEST(LoginFailures, CountsOfForkedProcessesAreExact) {
    constexpr int kProcesses = 8;
    constexpr int kEach = 200;
    const LoginFailures table = LoginFailures::Create(64);
    ASSERT_TRUE(table);
    // Exactly one refusal of all of them is the one that reaches the limit.
    const Settings run = Blocking(kProcesses * kEach);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int blocks = 0;
            for (int i = 0; i < kEach; ++i) {
                // Other addresses in between, each in a slot of its own.
                table.Failed("198.51.100." + std::to_string(p + 1), Blocking(1000000));
                if (table.Failed("192.0.2.7", run) != 0)
                    ++blocks;
            }
            ::_exit(blocks);
        }
        children.push_back(child);
    }
    int blocks = 0;
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        blocks += WEXITSTATUS(status);
    }
    EXPECT_EQ(blocks, 1);
    EXPECT_TRUE(table.Blocked("192.0.2.7", run));
    const std::vector<BlockView> listed = table.Blocks();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].client, "192.0.2.7");
    EXPECT_EQ(listed[0].failures, static_cast<std::uint32_t>(kProcesses * kEach));
    EXPECT_GT(listed[0].seconds_left, 290);
}

TEST(LoginFailures, TheWindowOpensAtTheFirstRefusalAndOffCountsNothing) {
    const LoginFailures table = LoginFailures::Create(4);
    ASSERT_TRUE(table);
    EXPECT_EQ(table.Failed("192.0.2.1", Blocking(0)), 0u);
    EXPECT_FALSE(table.Blocked("192.0.2.1", Blocking(1)));
    EXPECT_TRUE(table.Blocks().empty()) << "nothing counted while off";

    const Settings run = Blocking(2, 1);
    EXPECT_EQ(table.Failed("192.0.2.1", run), 0u);
    std::this_thread::sleep_for(1100ms);
    // The window of the first refusal has closed: this one opens a new one.
    EXPECT_EQ(table.Failed("192.0.2.1", run), 0u);
    EXPECT_FALSE(table.Blocked("192.0.2.1", run));
    EXPECT_EQ(table.Failed("192.0.2.1", run), 2u);
    EXPECT_TRUE(table.Blocked("192.0.2.1", run));
    // A refusal that was in flight when the block began starts no second one.
    EXPECT_EQ(table.Failed("192.0.2.1", run), 0u);
}

TEST(LoginFailures, AFullTableGivesUpTheOldestUnblockedCountFirst) {
    const LoginFailures table = LoginFailures::Create(3);
    ASSERT_TRUE(table);
    const Settings run = Blocking(2);
    EXPECT_EQ(table.Failed("192.0.2.1", run), 0u);  // oldest count
    EXPECT_EQ(table.Failed("192.0.2.2", run), 0u);
    EXPECT_EQ(table.Failed("192.0.2.3", run), 0u);
    EXPECT_EQ(table.Failed("192.0.2.3", run), 2u);  // blocked
    // A fourth address takes the slot of .1: its next refusal is its first again.
    EXPECT_EQ(table.Failed("192.0.2.4", run), 0u);
    EXPECT_EQ(table.Failed("192.0.2.1", run), 0u);  // takes .2's slot
    EXPECT_EQ(table.Failed("192.0.2.2", run), 0u);  // takes .4's slot
    EXPECT_EQ(table.Failed("192.0.2.2", run), 2u);
    EXPECT_TRUE(table.Blocked("192.0.2.3", run)) << "blocks outlast counts";
    // Every slot blocked but .1's: .1 gives way; then the block that ends first does.
    EXPECT_EQ(table.Failed("192.0.2.5", run), 0u);
    EXPECT_TRUE(table.Blocked("192.0.2.2", run));
    EXPECT_TRUE(table.Blocked("192.0.2.3", run));
    EXPECT_EQ(table.Failed("192.0.2.5", run), 2u);
    EXPECT_EQ(table.Failed("192.0.2.6", run), 0u);
    EXPECT_FALSE(table.Blocked("192.0.2.3", run)) << "the block that ends first gives way";
    EXPECT_TRUE(table.Blocked("192.0.2.2", run));
    EXPECT_TRUE(table.Blocked("192.0.2.5", run));
}

}  // namespace
}  // namespace dbferry::gateway
