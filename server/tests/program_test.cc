// The command line and DBFERRY_PORT: what starts a listener, what is an option, what is
// refused.
#include <gtest/gtest.h>

#include "program.h"

namespace dbferry::gateway {
namespace {

TEST(Start, PortNumbers) {
    // Zero can mark a refused text in this table because port 0 is itself refused. The whole text
    // must be plain decimal digits: blanks, signs, a hex prefix or trailing letters are refused,
    // not skipped. The range is tested at both ends, 1 and 65535 against 0 and 65536. The 20-digit
    // number exceeds even 64 bits, so it must be refused and not wrap round into the valid range.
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
    // A null pointer is valid input too and gives no port.
    EXPECT_FALSE(ParsePort(nullptr));
}

TEST(Start, Arguments) {
    using K = StartRequest::Kind;
    // Null in port_variable means that the variable is unset, and the port is then 3310. An empty
    // text means that it is set, and is refused like any other bad port. Help and version win over
    // the other arguments, and version also over a bad port. An argument with a leading dash is
    // taken as an option, so a log of such a name has to be written with a path, as in "./-v".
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
        {"a second event log", {"dbferry97", "ev.log", "x"}, nullptr, K::kUsageError, "", 0},
        {"DBFERRY_PORT", {"dbferry97", "ev.log"}, "4410", K::kServe, "ev.log", 4410},
        {"bad DBFERRY_PORT", {"dbferry97", "ev.log"}, "http", K::kBadPort, "ev.log", 0},
        {"empty DBFERRY_PORT", {"dbferry97", "ev.log"}, "", K::kBadPort, "ev.log", 0},
        {"--help", {"dbferry97", "--help"}, nullptr, K::kHelp, "", 0},
        {"--help after the log", {"dbferry97", "ev.log", "--help"}, nullptr, K::kHelp, "", 0},
        {"--version even with a bad port", {"dbferry97", "--version"}, "bad", K::kVersion, "", 0},
        {"an unknown short option", {"dbferry97", "-v"}, nullptr, K::kUsageError, "", 0},
        {"an unknown long option",
         {"dbferry97", "--bogus", "ev.log"},
         nullptr,
         K::kUsageError,
         "",
         0},
        {"-h is no option", {"dbferry97", "-h"}, nullptr, K::kUsageError, "", 0},
        {"a dash log through ./", {"dbferry97", "./-v"}, nullptr, K::kServe, "./-v", 3310},
        {"only options", {"dbferry97", "--config", "a.toml"}, nullptr, K::kUsageError, "", 0},
        {"--config without a file",
         {"dbferry97", "ev.log", "--config"},
         nullptr,
         K::kUsageError,
         "",
         0},
        {"two settings files",
         {"dbferry97", "--config", "a", "--config", "b", "ev.log"},
         nullptr,
         K::kUsageError,
         "",
         0},
        {"--check-config and a log",
         {"dbferry97", "--check-config", "a.toml", "ev.log"},
         nullptr,
         K::kUsageError,
         "",
         0},
        {"--check-config",
         {"dbferry97", "--check-config", "a.toml"},
         nullptr,
         K::kCheckConfig,
         "",
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The vector holds no null pointer after the last argument, unlike the argv of main, so
        // parsing has to stop at the count it is given.
        const StartRequest start =
            ParseStart(static_cast<int>(c.argv.size()), c.argv.data(), c.port_variable);
        EXPECT_EQ(start.kind, c.kind);
        // The log path and the port are compared only for a request to serve. In the rows of other
        // kinds these two columns are just placeholders.
        if (c.kind == K::kServe) {
            EXPECT_EQ(start.log_path, c.log);
            EXPECT_EQ(start.port, c.port);
        }
    }
}

}  // namespace
}  // namespace dbferry::gateway

namespace dbferry::gateway {
namespace {

TEST(Start, TheSettingsFileAndThePort) {
    // The two variables stand for DBFERRY_PORT and DBFERRY_CONFIG, with null for unset. A file
    // named on the command line wins over the environment: with "a.toml" given and "env.toml" in
    // the variable, the path is "a.toml". The same holds for the file of --check-config. The
    // position of --config before or after the log makes no difference.
    const struct {
        const char *name;
        std::vector<const char *> argv;
        const char *port_variable;
        const char *config_variable;
        std::string config;
        bool port_from_environment;
    } cases[] = {
        {"none", {"dbferry97", "ev.log"}, nullptr, nullptr, "", false},
        {"--config",
         {"dbferry97", "--config", "a.toml", "ev.log"},
         nullptr,
         nullptr,
         "a.toml",
         false},
        {"--config after the log",
         {"dbferry97", "ev.log", "--config", "a.toml"},
         "4410",
         nullptr,
         "a.toml",
         true},
        {"DBFERRY_CONFIG", {"dbferry97", "ev.log"}, nullptr, "env.toml", "env.toml", false},
        {"--config wins over DBFERRY_CONFIG",
         {"dbferry97", "--config", "a.toml", "ev.log"},
         nullptr,
         "env.toml",
         "a.toml",
         false},
        {"--check-config names its own file",
         {"dbferry97", "--check-config", "c.toml"},
         "4410",
         "env.toml",
         "c.toml",
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const StartRequest start = ParseStart(static_cast<int>(c.argv.size()), c.argv.data(),
                                              c.port_variable, c.config_variable);
        // Both kinds carry a settings path, so the checks below apply to either. Any other kind
        // means the arguments were refused or asked for something else, and the row stops here.
        ASSERT_TRUE(start.kind == StartRequest::kServe || start.kind == StartRequest::kCheckConfig);
        EXPECT_EQ(start.config_path, c.config);
        // The flag tells a port that was set in the environment from the default one, which the
        // port number alone could not do when both are 3310. It is set for --check-config as well.
        EXPECT_EQ(start.port_from_environment, c.port_from_environment);
    }
}

}  // namespace
}  // namespace dbferry::gateway
