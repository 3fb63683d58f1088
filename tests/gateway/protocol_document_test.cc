// The worked sessions of docs/protocol.md, replayed byte for byte against every build they
// name, so that the document cannot drift from what the gateway does; and the reader of those
// sessions, which must refuse a block it cannot take exactly.
#include <fstream>
#include <sstream>

#include "gateway_fixture.h"
#include "protocol_sessions.h"

using dbferry::conform::parse_protocol_document;
using dbferry::conform::ProtocolDocument;
using dbferry::conform::ProtocolSession;
using dbferry::conform::SessionStep;

#ifndef DBFERRY_PROTOCOL_DOCUMENT
#error "DBFERRY_PROTOCOL_DOCUMENT names docs/protocol.md"
#endif

namespace dbferry::gateway_test {
namespace {

// The first call reads and parses the document, and the static keeps the result, so the tests that
// call this share one parse. Reading in binary keeps each byte as the file has it. A file that
// cannot be opened is not reported here: the text is then empty, and the checks of the tests have
// to notice it.
const ProtocolDocument &document() {
    static const ProtocolDocument parsed = [] {
        std::ifstream in(DBFERRY_PROTOCOL_DOCUMENT, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return parse_protocol_document(text.str());
    }();
    return parsed;
}

TEST(ProtocolDocument, ParsesAndNamesOnlyKnownBuildsAndEveryBuild) {
    const ProtocolDocument &doc = document();
    // ADD_FAILURE does not stop the test, so one run lists all the errors of the document with
    // their texts.
    for (const std::string &error : doc.errors)
        ADD_FAILURE() << DBFERRY_PROTOCOL_DOCUMENT << ": " << error;
    ASSERT_FALSE(doc.sessions.empty());
    // prepare_account() and the replay fetch user, password and database with at(), which throws
    // on a missing key; a name missing from the document is told plainly here.
    for (const char *name : {"host", "user", "password", "database", "table"})
        EXPECT_TRUE(doc.values.contains(name)) << "no value {" << name << "}";
    EXPECT_FALSE(doc.setup.empty());
    std::map<std::string, int> sessions_per_build;
    for (const ProtocolSession &session : doc.sessions) {
        SCOPED_TRACE(session.name);
        for (const std::string &build : session.builds) {
            // A misspelt build would otherwise go unnoticed: the replay skips sessions that do not
            // name the running build, so a session for an unknown one would simply never be
            // played.
            EXPECT_NO_THROW(testing::find_gateway_build(build)) << build;
            ++sessions_per_build[build];
        }
    }
    // The subscript makes a zero entry for a build that no session names, so such a build fails
    // the comparison instead of raising an exception.
    for (const Build &build : all_gateway_builds())
        EXPECT_GT(sessions_per_build[build.name], 0) << build.name << " is named by no session";
}

TEST(ProtocolDocument, TheReaderRefusesWhatItCannotTakeExactly) {
    const std::string values = "```dbferry-values\nuser: ann\n```\n";
    // Wraps a body in a valid values block and session header, so that a case fails through its
    // own lines alone. The cases about an unclosed block and about steps before the builds break
    // that frame, so they write out their text themselves.
    auto session = [&](std::string_view body) {
        return values + "```dbferry-session\nname: x\nbuilds: dbferry8\n" + std::string(body) +
               "```\n";
    };
    struct Case {
        const char *name;
        std::string text;
        const char *error;  // a part of the first error; nullptr: none expected
    } cases[] = {
        {"bytes, repeats, values and their text form",
         session("C: 41*3 {user} 0d 0a  |AAA{user}\\r\\n|\nS: 03 5c  |\\x03\\\\|\n"
                 "S: 7c  |||\nS: closed\n"),
         nullptr},
        {"a text form that says other bytes", session("C: 41 42  |AC|\n"), "does not match"},
        {"an odd hex token", session("C: 4\n"), "not a byte token"},
        {"a repeat without a count", session("C: 41*\n"), "not a byte token"},
        {"a value the document lacks", session("C: {password}\n"), "no value named"},
        {"a step after the close", session("S: closed\nC: 41\n"), "nothing follows"},
        {"a stray line", session("X: 41\n"), "starts with"},
        {"a session without steps", session(""), "without steps"},
        {"an unclosed block", values + "```dbferry-session\nname: x\n", "not closed"},
        {"steps before the builds", values + "```dbferry-session\nC: 41\n```\n",
         "before its first step"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProtocolDocument doc = parse_protocol_document(c.text);
        if (c.error == nullptr) {
            // The accepted case must be checked in full here and then left with continue, since
            // what follows the branch demands an error.
            ASSERT_TRUE(doc.errors.empty()) << doc.errors.front();
            ASSERT_EQ(doc.sessions.size(), 1u);
            const std::vector<SessionStep> &steps = doc.sessions[0].steps;
            ASSERT_EQ(steps.size(), 3u) << "the two server lines are one step";
            EXPECT_EQ(steps[0].kind, SessionStep::kClientSends);
            // 41*3 gives AAA, {user} gives ann from the values block, and 0d 0a the line end. The
            // text form between the bars spells the same bytes, with {user} standing for its value
            // there too.
            EXPECT_EQ(steps[0].bytes, "AAAann\r\n");
            EXPECT_EQ(steps[1].kind, SessionStep::kServerSends);
            // The first S line brings 03 and 5c, the second 7c, which is the bar itself and is
            // written as ||| in its text form.
            EXPECT_EQ(steps[1].bytes, "\x03\\|");
            EXPECT_EQ(steps[2].kind, SessionStep::kServerCloses);
            continue;
        }
        // front() of an empty vector is undefined, so the test has to stop here when the reader
        // accepted a bad block. Only a part of the first error is compared: errors that follow
        // from it do not matter.
        ASSERT_FALSE(doc.errors.empty());
        EXPECT_NE(doc.errors.front().find(c.error), std::string::npos) << doc.errors.front();
    }
}

// A settings line may stand before the steps or among them; each one adds a line to the same text,
// quotes kept.
TEST(ProtocolDocument, SettingsLinesMakeTheSessionsSettingsFile) {
    const ProtocolDocument doc = parse_protocol_document(
        "```dbferry-session\nname: x\nbuilds: dbferry8\nsettings: a = 1\nC: 41\n"
        "settings: b = \"x\"\n```\n```dbferry-session\nname: y\nbuilds: dbferry8\nC: 41\n```\n");
    ASSERT_TRUE(doc.errors.empty()) << doc.errors.front();
    ASSERT_EQ(doc.sessions.size(), 2u);
    EXPECT_EQ(doc.sessions[0].settings, "a = 1\nb = \"x\"\n");
    EXPECT_EQ(doc.sessions[1].settings, "") << "each session has its own";
}

// The values passed by the caller win over the block in the document: user is ann in the text, yet
// {user} in the setup statement becomes bo.
TEST(ProtocolDocument, OverridesReplaceTheDocumentsValues) {
    const ProtocolDocument doc = parse_protocol_document(
        "```dbferry-values\nuser: ann\n```\n```dbferry-setup\nSELECT '{user}'\n```\n",
        {{"user", "bo"}});
    ASSERT_TRUE(doc.errors.empty());
    EXPECT_EQ(doc.setup, std::vector<std::string>{"SELECT 'bo'"});
}

class ProtocolSessions : public GatewayTest {
  protected:
    // The account and database of the document's values, made by root once per program.
    static void prepare_account(const ProtocolDocument &doc) {
        // One flag serves the tests of all builds in this program. It is set last, so an exception
        // on the way leaves it false and the next test tries again.
        static bool prepared = false;
        if (prepared)
            return;
        const std::string &database = doc.values.at("database");
        const std::string account = "'" + doc.values.at("user") + "'@'localhost'";
        db().execute("CREATE DATABASE IF NOT EXISTS " + database + "; CREATE USER IF NOT EXISTS " +
                     account + " IDENTIFIED BY '" + doc.values.at("password") + "'; GRANT ALL ON " +
                     database + ".* TO " + account);
        prepared = true;
    }

    // Plays one session on a fresh connection; stops at the first step that differs.
    void replay(const ProtocolSession &session) {
        LineClient client(gateway().port());
        for (const SessionStep &step : session.steps) {
            SCOPED_TRACE("protocol.md line " + std::to_string(step.line));
            switch (step.kind) {
                case SessionStep::kClientSends:
                    // A failed assertion leaves replay() only, not the test that called it: after
                    // one difference the rest of the session would be out of step, but the next
                    // session still runs.
                    ASSERT_TRUE(client.send(step.bytes));
                    break;
                case SessionStep::kServerSends:
                    // Reads just as many bytes as the step has. Surplus bytes from the gateway are
                    // met by the next server step, or by the close step, which accepts no byte
                    // before the end.
                    ASSERT_EQ(client.read_exact(step.bytes.size()), step.bytes);
                    break;
                case SessionStep::kServerCloses:
                    EXPECT_EQ(client.read_to_close(), "");
                    EXPECT_TRUE(client.peer_closed());
                    break;
            }
        }
    }
};

TEST_P(ProtocolSessions, EverySessionOfThisBuildIsWhatTheGatewaySends) {
    const ProtocolDocument &doc = document();
    ASSERT_TRUE(doc.errors.empty()) << doc.errors.front();
    prepare_account(doc);
    std::string setup = "USE " + doc.values.at("database");
    for (const std::string &statement : doc.setup)
        setup += "; " + statement;

    // A session that names no settings is played three times: on a gateway without settings, on
    // one that offers batched results, and on one that offers every feature and dispatches more
    // first words: a client that does not ask for a feature, or use such a word, never sees
    // them.
    std::string running;  // the settings of the gateway now running; the fixture starts none
    const auto play = [&](const ProtocolSession &session, const std::string &settings) {
        SCOPED_TRACE("session '" + session.name + "'" +
                     (settings.empty() ? "" : " with settings " + settings));
        if (settings != running) {
            GatewayOptions options;
            if (!settings.empty())
                options.settings = settings;
            restart(std::move(options));
            running = settings;
        }
        db().execute(setup);
        replay(session);
    };
    int played = 0;
    for (const ProtocolSession &session : doc.sessions) {
        if (std::find(session.builds.begin(), session.builds.end(), build().name) ==
            session.builds.end())
            continue;
        if (session.settings.empty()) {
            play(session, "");
            play(session, "result_batches = true\n");
            play(session,
                 "result_batches = true\nreply_details = true\n"
                 "extra_query_words = [\"WITH\", \"DESCRIBE\", \"DESC\", \"EXPLAIN\", \"VALUES\"]\n"
                 "extra_statement_words = [\"REPLACE\", \"CALL\", \"USE\", \"DO\"]\n");
        } else {
            play(session, session.settings);
        }
        ++played;
    }
    EXPECT_GT(played, 0);
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, ProtocolSessions, ::testing::ValuesIn(builds_and_pool()),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::gateway_test
