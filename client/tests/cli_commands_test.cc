// The command-line client's newer parts without a gateway: its own commands, \G and \c in the
// input, the vertical form, the error lines, the option file and the history file.
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "captured_output.h"
#include "commands.h"
#include "dbferry/testing/temp_dir.h"
#include "line_input.h"
#include "option_file.h"
#include "result_printer.h"
#include "session.h"
#include "statement_splitter.h"

namespace dbferry::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A recognised line gives its kind with the argument stripped of surrounding blanks and of a
// closing semicolon, so "\. x.sql;" yields x.sql. A line that is no command gives nullopt and no
// error, which holds for a misspelt command and for one with a missing or surplus argument.
TEST(Commands, AreRecognisedInTheirLongAndBackslashForms) {
    using K = Command::Kind;
    struct Case {
        std::string line;
        std::optional<K> kind;
        // Compared only when the line is recognised; blank in the rows that expect no command.
        std::string argument;
    };
    const Case cases[] = {
        {"help", K::help, ""},
        {"\\h", K::help, ""},
        {"?", K::help, ""},
        {"  STATUS;", K::status, ""},
        {"\\s", K::status, ""},
        {"source /tmp/a b.sql", K::source, "/tmp/a b.sql"},
        {"\\. x.sql;", K::source, "x.sql"},
        {"tee out.txt", K::tee, "out.txt"},
        {"notee", K::notee, ""},
        {"\\t", K::notee, ""},
        {"\\T out.txt", K::tee, "out.txt"},
        {"pager", K::pager, ""},
        {"pager cat -n", K::pager, "cat -n"},
        {"nopager;", K::nopager, ""},
        {"use shop;", K::use, "shop"},
        {"USE shop", K::use, "shop"},
        {"\\u shop", K::use, "shop"},
        {"quit", K::quit, ""},
        {"Exit;", K::quit, ""},
        {"\\q", K::quit, ""},
        // Statements, and commands that lack their argument or have one they do not take.
        {"SELECT 1", std::nullopt, ""},
        {"use", std::nullopt, ""},
        {"source", std::nullopt, ""},
        {"help contents", std::nullopt, ""},
        {"status of x", std::nullopt, ""},
        {"sourced x", std::nullopt, ""},
        {"\\S", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const Case &k : cases) {
        const std::optional<Command> c = parse_command(k.line);
        // Both sides must agree before either optional is read: once they do, a set `c` means
        // `k.kind` is set too, so the dereference below is valid. When both are empty the case is
        // done.
        ASSERT_EQ(c.has_value(), k.kind.has_value()) << k.line;
        if (c) {
            EXPECT_EQ(c->kind, *k.kind) << k.line;
            EXPECT_EQ(c->argument, k.argument) << k.line;
        }
    }
}

// Complete statements queue up inside the splitter, so the test feeds every line first and takes
// the results out in one go at the end.
TEST(StatementSplitter, BackslashGEndsAVerticalStatementAndBackslashCDropsOne) {
    StatementSplitter splitter;
    splitter.feed("SELECT 1\\G SELECT 2\\g");
    // Inside quotes \G and the semicolon are plain text; only the \G after the closing quote ends
    // this statement.
    splitter.feed("SELECT 'a\\G;' \\G");
    splitter.feed("SELECT 3");
    // The \c also drops the line fed before it, so neither "SELECT 3" nor "FROM t" turns up in the
    // results.
    splitter.feed("FROM t \\c");
    // Three finished statements are still waiting here, so pending() speaks only of text that has
    // begun and not ended.
    EXPECT_FALSE(splitter.pending());
    splitter.feed("SELECT 4;");
    std::vector<std::pair<std::string, bool>> got;
    // The flag kept beside each text tells a statement ended by \G (true) from one ended by \g or
    // a semicolon (false).
    while (auto s = splitter.next())
        got.emplace_back(s->text, s->vertical);
    EXPECT_THAT(got, ElementsAre(std::pair<std::string, bool>{"SELECT 1", true},
                                 std::pair<std::string, bool>{"SELECT 2", false},
                                 std::pair<std::string, bool>{"SELECT 'a\\G;'", true},
                                 std::pair<std::string, bool>{"SELECT 4", false}));
}

// Names are padded on the left to the longest one: "long name" has nine characters, so "id" gets
// seven blanks before it and the colons line up.
TEST(VerticalForm, NumbersRowsAndAlignsNamesOnTheColon) {
    Captured out;
    auto printer = make_printer(Format::vertical, out.file());
    // The names have to reach the printer before the first row, since each row is printed with
    // them.
    printer->columns({{"id", "INT"}, {"long name", "VARCHAR"}});
    client::Row first;
    first.push_back("1");
    first.push_back(std::nullopt);
    client::Row second;
    second.push_back("22");
    // The tab in this value comes out as a backslash and a t, so a value cannot break the
    // one-line-per-field layout.
    second.push_back("a\tb");
    printer->row(first);
    printer->row(second);
    printer->finish(2, 0.01);
    EXPECT_EQ(out.text(),
              "*************************** 1. row ***************************\n"
              "       id: 1\n"
              "long name: NULL\n"
              "*************************** 2. row ***************************\n"
              "       id: 22\n"
              "long name: a\\tb\n"
              "2 rows in set (0.01 sec)\n\n");

    // Without names (the stock dialogue) the fields are numbered; without the summary no count.
    Captured stock;
    // The last argument turns the summary off: finish() then adds neither the count nor the blank
    // line after it. The braces before it keep the default table bounds.
    auto unnamed = make_printer(Format::vertical, stock.file(), {}, false);
    unnamed->columns({});
    unnamed->row(client::Row{"x", "y"});
    unnamed->finish(1, 0.01);
    EXPECT_EQ(stock.text(),
              "*************************** 1. row ***************************\n"
              "1: x\n"
              "2: y\n");
}

// A stand-in for client::Error once the library gives the database's code and SQLSTATE.
struct DetailedError {
    std::string message;
    int db_code = 0;
    std::string sqlstate;
};

TEST(ErrorLines, AreThoseOfTheMysqlClient) {
    EXPECT_EQ(error_line(1146, "42S02", "Table 'shop.x' doesn't exist"),
              "ERROR 1146 (42S02): Table 'shop.x' doesn't exist");
    EXPECT_EQ(error_line(1064, "42000", "You have an error", " at line 3"),
              "ERROR 1064 (42000) at line 3: You have an error");
    // A code of 0 alone does not shorten the line; with an SQLSTATE given, both are still printed.
    EXPECT_EQ(error_line(0, "HY000", "refused by the gateway's rules"),
              "ERROR 0 (HY000): refused by the gateway's rules");
    EXPECT_EQ(error_line("the database refused the query (ERROR SELECT)", " at line 7"),
              "ERROR at line 7: the database refused the query (ERROR SELECT)");
    // With details the line carries them; without (an empty SQLSTATE, or today's Error), the
    // message stands alone.
    EXPECT_EQ(failure_line(DetailedError{"Unknown table", 1051, "42S02"}, ""),
              "ERROR 1051 (42S02): Unknown table");
    EXPECT_EQ(failure_line(DetailedError{"lost", 0, ""}, " at line 2"), "ERROR at line 2: lost");
    EXPECT_EQ(failure_line(client::Error{client::Errc::query_failed, "refused"}, ""),
              "ERROR: refused");
    // The flag in the second argument decides whether a place is shown at all, and the file name
    // is added only when it is not empty. With the flag off, the result is empty even though line
    // and file are known.
    Statement s;
    s.line = 4;
    EXPECT_EQ(where_text(s, {true, "a.sql"}), " at line 4 in file: 'a.sql'");
    EXPECT_EQ(where_text(s, {true, ""}), " at line 4");
    EXPECT_EQ(where_text(s, {false, "a.sql"}), "");
}

// GoogleTest builds a new fixture for each test, so each one gets its own directory and no file
// carries over.
class Files : public ::testing::Test {
  protected:
    // The stream is a temporary that closes at the end of its statement, so the text is written
    // before the mode changes. The mode has to come last: with 0400 set first, an ordinary user
    // could not write the file. Setting it by chmod also keeps the umask out of it.
    std::string write(const std::string &name, const std::string &text, mode_t mode) {
        const std::string path = dir_.file(name);
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }
    testing::TempDir dir_{"dbferry-cli-files"};
};

TEST_F(Files, TheOptionFileGivesDefaultsAndAPasswordOnlyWhenPrivate) {
    const std::string text =
        "[client]\ngateway = \"gw.example:4000\"\nuser = \"app\"\npassword = \"Pw-1\"\n"
        "database = \"shop\"\ntls = true\n";
    Options o;
    std::string error;
    // The `true` says the file was asked for, which matters only when it is missing, as the checks
    // at the end show.
    ASSERT_TRUE(read_option_file(write("good.toml", text, 0600), true, o, error)) << error;
    EXPECT_EQ(o.gateway_host, "gw.example");
    EXPECT_EQ(o.gateway_port, 4000);
    EXPECT_EQ(o.user, "app");
    EXPECT_EQ(o.password, "Pw-1");
    EXPECT_EQ(o.database, "shop");
    EXPECT_TRUE(o.tls.on());

    struct Case {
        std::string what;
        std::string text;
        mode_t mode;
        std::string error;  // a part of the message; empty when the file is accepted
    };
    // The same text with a password passes with 0600 and 0400 but fails once the group or others
    // may read it. Without a password 0644 is fine, so the mode counts only when there is
    // something to hide.
    const Case cases[] = {
        {"password readable by the group", text, 0640, "has mode 0640"},
        {"password readable by all", text, 0644, "chmod 600"},
        {"no password, any mode", "[client]\nuser = \"app\"\n", 0644, ""},
        {"owner read only", text, 0400, ""},
        {"unknown key", "[client]\nhost = \"x\"\n", 0600, "unknown key 'host'"},
        {"unknown table", "[mysql]\nuser = \"x\"\n", 0600, "unknown table or key 'mysql'"},
        {"no TOML", "[client\n", 0600, ".toml:"},
        {"wrong type", "[client]\ntls = \"yes\"\n", 0600, ".toml:"},
        {"bad gateway", "[client]\ngateway = \"gw:0\"\n", 0600, "gateway takes"},
        // The parser recurses per level: a file of brackets is refused before it is parsed.
        {"deep nesting", "[client]\nuser = " + std::string(20000, '[') + "\n", 0600,
         "deeper than 16"},
    };
    int n = 0;
    for (const Case &k : cases) {
        Options options;
        std::string message;
        // A new name for each case: the 0400 file could not be opened again for writing by an
        // ordinary user.
        const std::string name = "bad" + std::to_string(++n) + ".toml";
        const bool ok = read_option_file(write(name, k.text, k.mode), true, options, message);
        EXPECT_EQ(ok, k.error.empty()) << k.what << ": " << message;
        if (!k.error.empty()) {
            EXPECT_THAT(message, HasSubstr(k.error)) << k.what;
            // Messages may quote parts of the file, such as an unknown key, but must not carry the
            // password.
            EXPECT_THAT(message, ::testing::Not(HasSubstr("Pw-1"))) << k.what;
        }
    }
    // A missing file counts only when it was asked for; a directory or FIFO is refused.
    Options options;
    EXPECT_TRUE(read_option_file(dir_.file("none.toml"), false, options, error));
    EXPECT_FALSE(read_option_file(dir_.file("none.toml"), true, options, error));
    EXPECT_FALSE(read_option_file(dir_.path().string(), false, options, error));
    // Opening a FIFO for reading blocks until a writer comes, and none does here, so a reader that
    // simply opened it would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(read_option_file(dir_.file("fifo"), false, options, error));
    EXPECT_THAT(error, HasSubstr("no regular file"));
}

TEST_F(Files, TheHistoryKeepsEntriesButNoPasswordsAndIsPrivate) {
    const std::string path = dir_.file("history");
    const HistoryFile history(path);
    history.append("SELECT 1");
    // The entry holds a real newline and a literal backslash followed by b; both have to come back
    // unchanged from load().
    history.append("SELECT 'a\\b'\nFROM t");  // two lines, one entry
    // This entry and the next two are left out whatever the case of their keywords, and
    // "identified via pam" goes too although it holds no password.
    history.append("CREATE USER u IDENTIFIED BY 'x'");
    history.append("set password = 'y'");
    history.append("ALTER USER u identified via pam");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The limit counts entries, not lines, and keeps the newest: a limit of 1 gives the two-line
    // entry whole.
    EXPECT_THAT(history.load(500), ElementsAre("SELECT 1", "SELECT 'a\\b'\nFROM t"));
    EXPECT_THAT(history.load(1), ElementsAre("SELECT 'a\\b'\nFROM t"));
    // The raw file is read as well, because load() alone could not tell an entry never written
    // from one skipped on reading.
    const std::string stored = testing::read_file(path);
    EXPECT_THAT(stored, ::testing::Not(HasSubstr("IDENTIFIED")));
    EXPECT_THAT(stored, ::testing::Not(HasSubstr("'y'")));

    // A file someone made wider keeps its mode; the client never changes it.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    history.append("SELECT 2");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // /dev/null (or no path) keeps no history.
    EXPECT_FALSE(HistoryFile("/dev/null").on());
    EXPECT_TRUE(HistoryFile("/dev/null").load(10).empty());
}

}  // namespace
}  // namespace dbferry::cli
