// The command line and DBFERRY_PORT: what starts a listener, what is an option, what is
// refused.
#include <gtest/gtest.h>

#include "program.h"

namespace dbferry::gateway {
namespace {

TEST(Start, PortNumbers) {
    const struct {
        const char *text;
        int port;  // 0: refused
    } cases[] = {
        {"3310", 3310},
        {"1", 1},
        {"65535", 65535},
        {"0", 0},
        {"65536", 0},
        {"", 0},
        {" 3310", 0},
        {"3310 ", 0},
        {"+3310", 0},
        {"-1", 0},
        {"33x", 0},
        {"0x10", 0},
        {"99999999999999999999", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto port = ParsePort(c.text);
        EXPECT_EQ(port.has_value(), c.port != 0);
        if (port) {
            EXPECT_EQ(*port, c.port);
        }
    }
    EXPECT_FALSE(ParsePort(nullptr));
}

TEST(Start, Arguments) {
    using K = StartRequest::Kind;
    const struct {
        const char *name;
        std::vector<const char *> argv;
        const char *port_variable;
        K kind;
        std::string log;
        int port;
    } cases[] = {
        {"no argument", {"dbferry97"}, nullptr, K::kUsageError, "", 0},
        {"the event log", {"dbferry97", "events.log"}, nullptr, K::kServe, "events.log", 3310},
        {"further arguments are ignored",
         {"dbferry97", "ev.log", "x"},
         nullptr,
         K::kServe,
         "ev.log",
         3310},
        {"DBFERRY_PORT", {"dbferry97", "ev.log"}, "4410", K::kServe, "ev.log", 4410},
        {"bad DBFERRY_PORT", {"dbferry97", "ev.log"}, "http", K::kBadPort, "ev.log", 0},
        {"empty DBFERRY_PORT", {"dbferry97", "ev.log"}, "", K::kBadPort, "ev.log", 0},
        {"--help", {"dbferry97", "--help"}, nullptr, K::kHelp, "", 0},
        {"--version even with a bad port", {"dbferry97", "--version"}, "bad", K::kVersion, "", 0},
        {"any other dash word names the log", {"dbferry97", "-v"}, nullptr, K::kServe, "-v", 3310},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const StartRequest start =
            ParseStart(static_cast<int>(c.argv.size()), c.argv.data(), c.port_variable);
        EXPECT_EQ(start.kind, c.kind);
        if (c.kind == K::kServe) {
            EXPECT_EQ(start.log_path, c.log);
            EXPECT_EQ(start.port, c.port);
        }
    }
}

}  // namespace
}  // namespace dbferry::gateway
