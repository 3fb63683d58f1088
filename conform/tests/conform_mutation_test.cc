// The mutation test of dbferry-conform: gateway mode against test-only gateways that each
// break one documented rule (the faults of gateway_faults.txt beside this file); every fault
// must make a case fail, and the same gateways without a fault must pass every case.
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "gateway_fixture.h"

#ifndef DBFERRY_GATEWAY_FAULTS
#error "DBFERRY_GATEWAY_FAULTS names the list of faults"
#endif

namespace dbferry::gateway_test {
namespace {

using namespace std::chrono_literals;
using testing::ExitStatus;
using testing::RunResult;

struct FaultLine {
    std::string name;
    std::string build;     // "97", "82" or "8"
    std::string settings;  // the gateway's settings
    bool extra = false;    // its settings add first words, which the checker is given
    std::string what;
    int line = 0;
};

// The first words a gateway of the "extra" faults adds, and what the checker is told of them.
constexpr const char *kExtraWords =
    "extra_query_words = [\"WITH\", \"VALUES\"]\nextra_statement_words = [\"REPLACE\", \"DO\"]";
const std::vector<std::string> kExtraWordsGiven = {"--extra-query-words", "WITH,VALUES",
                                                   "--extra-statement-words", "REPLACE,DO"};

std::vector<FaultLine> ReadFaults() {
    std::ifstream in(DBFERRY_GATEWAY_FAULTS);
    std::vector<FaultLine> faults;
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        if (text.empty() || text.front() == '#')
            continue;
        std::istringstream words(text);
        FaultLine fault;
        std::string settings;
        words >> fault.name >> fault.build >> settings;
        std::getline(words >> std::ws, fault.what);
        fault.extra = settings == "extra";
        fault.settings = settings == "batches"   ? "result_batches = true"
                         : settings == "details" ? "reply_details = true"
                         : fault.extra           ? kExtraWords
                                                 : "";
        fault.line = number;
        faults.push_back(std::move(fault));
    }
    return faults;
}

std::string FaultyProgram(const std::string &build) {
    if (build == "97")
        return DBFERRY_FAULTY_97;
    if (build == "82")
        return DBFERRY_FAULTY_82;
    if (build == "8")
        return DBFERRY_FAULTY_8;
    return {};
}

// Gateway mode against a faulty gateway of `build`; fault empty: none switched on.
RunResult CheckFaulty(const std::string &build, const std::string &fault,
                      const std::string &settings, bool extra = false) {
    GatewayOptions options;
    if (!fault.empty())
        options.env["DBFERRY_FAULT"] = fault;
    options.settings = settings;
    GatewayProcess gateway(FaultyProgram(build), db(), std::move(options));
    // One second is ample on this machine; a case that waits for a close the faulty gateway
    // never makes then costs one second, not ten.
    std::vector<std::string> argv = {DBFERRY_CONFORM_PROGRAM,
                                     "gateway",
                                     "127.0.0.1:" + std::to_string(gateway.port()),
                                     "--login",
                                     "localhost " + db().user() + " " + db().database(),
                                     "--build",
                                     build,
                                     "--timeout",
                                     "1"};
    if (extra)
        argv.insert(argv.end(), kExtraWordsGiven.begin(), kExtraWordsGiven.end());
    return testing::run_to_exit(argv, {{"DBFERRY_PASSWORD", db().password()}}, 300s);
}

TEST(ConformMutation, TheFaultyGatewaysWithoutAFaultPassEveryCase) {
    for (const char *build : {"97", "82", "8"}) {
        for (const char *settings : {"", "result_batches = true",
                                     "result_batches = true\nreply_details = true", kExtraWords}) {
            SCOPED_TRACE(std::string(build) + " with |" + settings + "|");
            const RunResult run = CheckFaulty(build, "", settings, settings == kExtraWords);
            EXPECT_EQ(run.status, ExitStatus::exit_code(0)) << run.out << run.err;
            EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
        }
    }
}

// The switch is compiled into the test-only programs alone: the shipped ones do not even hold
// the name of its environment variable.
TEST(ConformMutation, OnlyTheFaultyProgramsHoldTheSwitch) {
    for (const testing::GatewayBuild &build : all_gateway_builds()) {
        SCOPED_TRACE(build.name);
        ASSERT_FALSE(build.program.empty());
        EXPECT_EQ(testing::read_file(build.program).find("DBFERRY_FAULT"), std::string::npos);
    }
    EXPECT_NE(testing::read_file(DBFERRY_FAULTY_97).find("DBFERRY_FAULT"), std::string::npos);
}

TEST(ConformMutation, EveryFaultOfTheListFailsACase) {
    const std::vector<FaultLine> faults = ReadFaults();
    ASSERT_FALSE(faults.empty()) << "no faults read from " << DBFERRY_GATEWAY_FAULTS;
    // Four gateways at a time: each run is short, but a fault that keeps a connection open
    // costs the checker's time-out.
    constexpr std::size_t kAtOnce = 4;
    for (std::size_t at = 0; at < faults.size(); at += kAtOnce) {
        std::vector<std::future<RunResult>> runs;
        for (std::size_t i = at; i < faults.size() && i < at + kAtOnce; ++i) {
            runs.push_back(std::async(std::launch::async, CheckFaulty, faults[i].build,
                                      faults[i].name, faults[i].settings, faults[i].extra));
        }
        for (std::size_t i = at; i < faults.size() && i < at + kAtOnce; ++i) {
            const FaultLine &fault = faults[i];
            SCOPED_TRACE("gateway_faults.txt line " + std::to_string(fault.line) + ": " +
                         fault.name + " (" + fault.what + ")");
            ASSERT_FALSE(FaultyProgram(fault.build).empty()) << "no faulty build " << fault.build;
            const RunResult run = runs[i - at].get();
            EXPECT_EQ(run.status, ExitStatus::exit_code(1)) << run.out << run.err;
            EXPECT_TRUE(run.out.starts_with("FAIL  ") ||
                        run.out.find("\nFAIL  ") != std::string::npos)
                << run.out;
            // Which cases caught it, for the test's log.
            std::istringstream lines(run.out);
            for (std::string line; std::getline(lines, line);) {
                if (line.starts_with("FAIL  "))
                    std::printf("%s: %s\n", fault.name.c_str(), line.substr(0, 150).c_str());
            }
        }
    }
}

}  // namespace
}  // namespace dbferry::gateway_test
