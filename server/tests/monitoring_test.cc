// The monitoring files of deploy/monitoring/ against the metrics the gateway exports: every
// metric name the alert rules and the dashboard's queries use is one the gateway renders, every
// family it renders has a place on the dashboard, and promtool parses each of the dashboard's
// queries.
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dbferry/testing/child_process.h"
#include "dbferry/testing/temp_dir.h"
#include "metrics.h"

#ifndef DBFERRY_MONITORING_DIR
#error "DBFERRY_MONITORING_DIR names deploy/monitoring"
#endif

namespace dbferry::gateway {
namespace {

// The families of the exposition ("# TYPE name kind"), and the names of its samples.
struct Exported {
    std::set<std::string> families;
    std::set<std::string> names;
};

Exported ExportedNames() {
    const SharedMetrics metrics = SharedMetrics::Create();
    const std::string text = RenderMetrics(*metrics.get(), "dbferry97", "1.0.0");
    Exported exported;
    const std::regex type("^# TYPE ([a-z_]+) ([a-z]+)$");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, type))
            continue;
        exported.families.insert(match[1]);
        exported.names.insert(match[1]);
        if (match[2] == "histogram") {
            for (const char *suffix : {"_bucket", "_sum", "_count"})
                exported.names.insert(match[1].str() + suffix);
        }
    }
    return exported;
}

// Every dbferry_ name in text.
std::set<std::string> NamesIn(const std::string &text) {
    std::set<std::string> names;
    const std::regex name("\\bdbferry_[a-z_]+\\b");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), name);
         it != std::sregex_iterator(); ++it) {
        names.insert(it->str());
    }
    return names;
}

// The query of each panel's target and of each templating variable.
std::vector<std::string> DashboardQueries(const nlohmann::json &dashboard) {
    std::vector<std::string> queries;
    for (const nlohmann::json &panel : dashboard.at("panels")) {
        for (const nlohmann::json &target : panel.value("targets", nlohmann::json::array()))
            queries.push_back(target.at("expr").get<std::string>());
    }
    for (const nlohmann::json &variable : dashboard.at("templating").at("list")) {
        if (variable.at("type") == "query")
            queries.push_back(variable.at("query").at("query").get<std::string>());
    }
    return queries;
}

TEST(Monitoring, AlertsAndDashboardUseOnlyExportedMetrics) {
    const Exported exported = ExportedNames();
    ASSERT_GT(exported.families.size(), 10u);
    const std::string rules =
        testing::read_file(std::string(DBFERRY_MONITORING_DIR) + "/dbferry-alerts.yml");
    ASSERT_FALSE(rules.empty());
    for (const std::string &name : NamesIn(rules)) {
        EXPECT_TRUE(exported.names.contains(name)) << "the alert rules use " << name;
    }

    const nlohmann::json dashboard = nlohmann::json::parse(
        testing::read_file(std::string(DBFERRY_MONITORING_DIR) + "/dbferry-dashboard.json"));
    std::set<std::string> used;
    for (const std::string &query : DashboardQueries(dashboard)) {
        for (const std::string &name : NamesIn(query)) {
            EXPECT_TRUE(exported.names.contains(name)) << "the dashboard uses " << name;
            used.insert(name);
        }
    }
    for (const std::string &family : exported.families) {
        const bool shown = used.contains(family) || used.contains(family + "_bucket");
        EXPECT_TRUE(shown) << "the dashboard shows nothing of " << family;
    }
}

TEST(Monitoring, PromtoolParsesEveryDashboardQuery) {
    if (::access("/usr/bin/promtool", X_OK) != 0)
        GTEST_SKIP() << "promtool is not installed";
    const nlohmann::json dashboard = nlohmann::json::parse(
        testing::read_file(std::string(DBFERRY_MONITORING_DIR) + "/dbferry-dashboard.json"));
    // Each query as a recording rule, Grafana's variables replaced by what they stand for.
    std::string rules = "groups:\n  - name: dashboard\n    rules:\n";
    int number = 0;
    for (std::string query : DashboardQueries(dashboard)) {
        if (query.starts_with("label_values("))
            continue;  // a Grafana function, not PromQL
        query = std::regex_replace(query, std::regex("\\$__rate_interval"), "5m");
        query = std::regex_replace(query, std::regex("\\$instance"), ".*");
        rules += "      - record: dashboard:query" + std::to_string(++number) +
                 "\n        expr: " + nlohmann::json(query).dump() + "\n";
    }
    ASSERT_GT(number, 10);
    const testing::TempDir dir;
    const std::string path = dir.file("queries.yml");
    std::ofstream(path) << rules;
    const testing::RunResult checked =
        testing::run_to_exit({"/usr/bin/promtool", "check", "rules", path});
    EXPECT_EQ(checked.status, testing::ExitStatus::exit_code(0))
        << checked.out << checked.err << rules;
}

}  // namespace
}  // namespace dbferry::gateway
