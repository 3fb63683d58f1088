// The checker's own cases for the rules of the protocol document that its worked sessions do
// not pin down: every limit from both sides, the trimming and splitting of lines, each build's
// first words, the exact answers of the result dialogue, logins, the drop refusal, the
// affected-row count, NUL bytes and pipelined requests. Each case is a script that a gateway
// breaking its rule fails.
#ifndef DBFERRY_CONFORM_GATEWAY_RULES_H
#define DBFERRY_CONFORM_GATEWAY_RULES_H

#include <cstddef>
#include <string>
#include <vector>

#include "gateway_script.h"

namespace dbferry::conform {

struct RuleTarget {
    std::string db_host, user, password, database;  // the checker's login
    std::string table;        // the scratch table, set up afresh for a case that needs it
    int build = 97;           // 97 (also 94), 82 or 8
    std::size_t offered = 0;  // the most rows of a batch the gateway offers; 0: none
    bool details = false;     // the gateway offers reply details
    // First words the gateway's settings add as queries and as statements, upper-cased.
    std::vector<std::string> extra_query_words;
    std::vector<std::string> extra_statement_words;
};

struct RuleCase {
    std::string name;
    bool needs_table = false;  // the document's set-up runs before the case
    // The case of the drop refusal, which the checker plays first: a gateway that fails it
    // could drop the checker's database in a session that sends a drop of it.
    bool drop_refusal = false;
    Script script;  // played on a fresh connection
};

std::vector<RuleCase> gateway_rule_cases(const RuleTarget &target);

// What the protocol document says that no client can see, printed once in the report.
inline constexpr const char *kNotCheckable =
    "not checkable from outside, so not checked: the event-log records (\"Too long 1-st "
    "word.\", \"Want to drop Database.\" ...), which of CONNECTDB's over-long words is found "
    "first, that the database is not called before a login or for a refused drop, and how "
    "ended connection processes are collected";

}  // namespace dbferry::conform

#endif  // DBFERRY_CONFORM_GATEWAY_RULES_H
