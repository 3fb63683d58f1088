// The command-line client's parts without a gateway: cutting input into statements, reading the
// command line, and the printed forms of fields and outcomes.
#include <stdio.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "captured_output.h"
#include "cell_text.h"
#include "options.h"
#include "result_printer.h"
#include "statement_splitter.h"

namespace dbferry::cli {
namespace {

using ::testing::ElementsAre;

// The statements of `lines` fed one by one, with the unterminated rest at the end.
std::vector<std::string> split(const std::vector<std::string> &lines) {
    // The splitter is emptied after each line, which may complete no statement, one or several.
    StatementSplitter splitter;
    std::vector<std::string> out;
    for (const std::string &line : lines) {
        splitter.feed(line);
        while (auto s = splitter.next())
            out.push_back(s->text);
    }
    // Turns text without a closing semicolon into a last statement, as for "SELECT 3" in the
    // comment case; the loop after it collects that one.
    splitter.finish();
    while (auto s = splitter.next())
        out.push_back(s->text);
    return out;
}

TEST(StatementSplitter, CutsAtSemicolonsOutsideQuotesAndComments) {
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::string> statements;
    };
    // Outside quotes, a run of blanks, tabs, line breaks and comments shrinks to one blank, and
    // what is left at the ends is cut. Inside quotes a line break stays as it is. "--1" is no
    // comment because no blank follows the dashes, and empty statements vanish.
    const Case cases[] = {
        {{"SELECT *", "  FROM t; -- all"}, {"SELECT * FROM t"}},
        {{"SELECT 1; SELECT 2;"}, {"SELECT 1", "SELECT 2"}},
        {{"SELECT 'a;b', \"c;d\", `e;f`;"}, {"SELECT 'a;b', \"c;d\", `e;f`"}},
        {{"SELECT 'it''s;', 'back\\';slash';"}, {"SELECT 'it''s;', 'back\\';slash'"}},
        {{"INSERT INTO t VALUES ('two", "lines');"}, {"INSERT INTO t VALUES ('two\nlines')"}},
        {{"SELECT\t1,\t\t2 ;"}, {"SELECT 1, 2"}},
        {{"SELECT 1 /* ; */ + 2; # ;", "SELECT 3"}, {"SELECT 1 + 2", "SELECT 3"}},
        {{"/* a", " ; b */ SELECT 4;"}, {"SELECT 4"}},
        {{"SELECT 5 --1;"}, {"SELECT 5 --1"}},
        {{";;", "  ;"}, {}},
        {{"SELECT 6\r"}, {"SELECT 6"}},
    };
    for (const Case &k : cases)
        EXPECT_EQ(split(k.lines), k.statements) << k.lines.front();
}

TEST(StatementSplitter, KnowsWhereAStatementBeganAndWhetherOneIsOpen) {
    StatementSplitter splitter;
    splitter.feed("");
    EXPECT_FALSE(splitter.pending());
    splitter.feed("SELECT");
    EXPECT_TRUE(splitter.pending());
    splitter.feed("1; SELECT 'open");
    // True because of the open quote: the statement before it is complete and merely waits to be
    // taken.
    EXPECT_TRUE(splitter.pending());
    auto first = splitter.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->line, 2u);
    // Open text is not handed out; it stays inside until a later line ends it.
    EXPECT_FALSE(splitter.next());
    splitter.feed("';");
    auto second = splitter.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->line, 3u);
    EXPECT_FALSE(splitter.pending());
}

// Takes the arguments by value because parse_command_line() needs writable text: it overwrites
// passwords in place. The strings end with this call, so the result must own what it keeps. No
// program name goes in front; the first element is already an option.
ParsedCommandLine parse(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    return parse_command_line(argv);
}

TEST(CommandLine, ReadsShortLongAndClusteredOptions) {
    // Covers a value attached to its letter (-uann), one in the next word, one after an equals
    // sign, and two flags in one word (-Bt). The --csv that follows -Bt decides the format.
    const ParsedCommandLine p = parse({"-uann", "--db-host", "db.local", "--gateway", "gw:4000",
                                       "-Bt", "--csv", "-e", "SELECT 1", "--timeout=30", "shop"});
    ASSERT_EQ(p.action, ParsedCommandLine::Action::run) << p.error;
    EXPECT_EQ(p.options.user, "ann");
    EXPECT_EQ(p.options.db_host, "db.local");
    EXPECT_EQ(p.options.gateway_host, "gw");
    EXPECT_EQ(p.options.gateway_port, 4000);
    EXPECT_EQ(p.options.format, Format::csv);
    EXPECT_EQ(p.options.execute, "SELECT 1");
    EXPECT_EQ(p.options.timeout_seconds, 30);
    EXPECT_EQ(p.options.database, "shop");
    EXPECT_FALSE(p.options.ask_password);

    const ParsedCommandLine q = parse({"--user=bob", "--database=inv", "--execute=SHOW TABLES"});
    ASSERT_EQ(q.action, ParsedCommandLine::Action::run) << q.error;
    EXPECT_EQ(q.options.user, "bob");
    EXPECT_EQ(q.options.database, "inv");
    // Nothing on this command line names the gateway, so host and port are the defaults.
    EXPECT_EQ(q.options.gateway_host, "localhost");
    EXPECT_EQ(q.options.gateway_port, 3310);
}

TEST(CommandLine, HostAndPortNameTheGatewayAsInTheMysqlClient) {
    struct Case {
        std::vector<std::string> args;
        std::string host;
        int port;
        std::string db_host;
    };
    // A --gateway without a port changes the host alone: after "-P 4002", "--gateway=other" gives
    // other and still 4002. The database host is a separate setting that -h does not touch.
    const Case cases[] = {
        {{"-h", "gw.example", "-P", "3311", "shop"}, "gw.example", 3311, "localhost"},
        {{"--host=gw", "--port=4000", "--db-host=db1", "shop"}, "gw", 4000, "db1"},
        {{"-hgw", "-P4000", "shop"}, "gw", 4000, "localhost"},
        // --gateway is the same as -h and -P; the last one given wins.
        {{"--gateway", "[::1]:4001", "shop"}, "::1", 4001, "localhost"},
        {{"--gateway=gw:4000", "-P", "4002", "shop"}, "gw", 4002, "localhost"},
        {{"-P", "4002", "--gateway=other", "shop"}, "other", 4002, "localhost"},
    };
    for (const Case &k : cases) {
        const ParsedCommandLine p = parse(k.args);
        ASSERT_EQ(p.action, ParsedCommandLine::Action::run) << k.args.front() << p.error;
        EXPECT_EQ(p.options.gateway_host, k.host) << k.args.front();
        EXPECT_EQ(p.options.gateway_port, k.port) << k.args.front();
        EXPECT_EQ(p.options.db_host, k.db_host) << k.args.front();
    }
    // The cluster -NEfs sets four flags at once: no column names, vertical form, force and silent.
    const ParsedCommandLine flags =
        parse({"-NEfs", "--connect-timeout=7", "--column-names", "--defaults-file=x", "shop"});
    ASSERT_EQ(flags.action, ParsedCommandLine::Action::run) << flags.error;
    EXPECT_EQ(flags.options.format, Format::vertical);
    EXPECT_TRUE(flags.options.column_names);  // --column-names came after -N
    EXPECT_TRUE(flags.options.force);
    EXPECT_TRUE(flags.options.silent);
    EXPECT_EQ(flags.options.connect_timeout_seconds, 7);
    EXPECT_FALSE(parse({"-N", "shop"}).options.column_names);
    // Port 0, a port beyond 16 bits, a missing value and a value that is no number each make the
    // whole command line an error.
    for (const std::vector<std::string> &wrong : std::vector<std::vector<std::string>>{
             {"-P", "0"}, {"--port=70000"}, {"-P"}, {"--connect-timeout=soon"}}) {
        EXPECT_EQ(parse(wrong).action, ParsedCommandLine::Action::error) << wrong.front();
    }
}

// The file has to be chosen first because its values are the starting point for reading the
// command line: option_file_choice() finds the path, and parse_command_line() then works on the
// options read from it.
TEST(CommandLine, TheOptionFileIsChosenBeforeTheCommandLineIsRead) {
    std::vector<std::string> args = {"--defaults-file", "/etc/x.toml", "shop"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    OptionFileChoice choice = option_file_choice(argv);
    EXPECT_EQ(choice.path, "/etc/x.toml");
    EXPECT_TRUE(choice.required);
    std::string none = "--no-defaults";
    // --no-defaults wins here although --defaults-file and its path stand before it; an empty path
    // means no file is read.
    char *no_defaults[] = {argv[0], argv[1], none.data()};
    EXPECT_EQ(option_file_choice(no_defaults).path, "");
    // Options given on the command line win over those of the file.
    Options from_file;
    from_file.user = "file-user";
    from_file.database = "file-db";
    from_file.gateway_host = "file-gw";
    std::string user = "-ucli";
    char *override[] = {user.data()};
    // The second argument holds the starting values. Only the user is named on the command line,
    // so database and gateway host stay those of the file.
    const ParsedCommandLine p = parse_command_line(override, from_file);
    EXPECT_EQ(p.options.user, "cli");
    EXPECT_EQ(p.options.database, "file-db");
    EXPECT_EQ(p.options.gateway_host, "file-gw");
}

TEST(CommandLine, APasswordIsTakenAttachedOnlyAndHiddenInTheArguments) {
    std::vector<std::string> args = {"-pS3cret", "--password=Other1", "-p", "shop"};
    // Built here and not by parse(), whose strings are gone when it returns: the test has to look
    // at the arguments after they were overwritten.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    ParsedCommandLine p = parse_command_line(argv);
    ASSERT_EQ(p.action, ParsedCommandLine::Action::run) << p.error;
    // The last -p, without a value, asks; "shop" stays the database and is no password.
    EXPECT_TRUE(p.options.ask_password);
    // The bare -p also discards the two passwords given before it, so an old value is not used by
    // mistake.
    EXPECT_FALSE(p.options.password);
    EXPECT_EQ(p.options.database, "shop");
    // Both passwords have six characters, so the six x fill exactly their bytes and the arguments
    // keep their length.
    EXPECT_EQ(std::string(argv[0]), "-pxxxxxx");
    EXPECT_EQ(std::string(argv[1]), "--password=xxxxxx");

    const ParsedCommandLine given = parse({"-B", "--password=two words", "shop"});
    EXPECT_EQ(given.options.password, "two words");
    EXPECT_FALSE(given.options.ask_password);
}

TEST(CommandLine, RefusesWhatItCannotMeanAndAnswersHelpAndVersion) {
    // "--gateway=::1" is refused because an IPv6 address needs brackets to set it apart from a
    // port. "a b" names two databases, and --batch takes no value.
    const std::vector<std::vector<std::string>> wrong = {
        {"--frobnicate"}, {"-Z"},     {"--gateway=gw:0"}, {"--gateway=gw:70000"}, {"--gateway"},
        {"-u"},           {"a", "b"}, {"--timeout=soon"}, {"--batch=yes"},        {"--gateway=::1"},
    };
    for (const auto &args : wrong)
        EXPECT_EQ(parse(args).action, ParsedCommandLine::Action::error) << args.front();
    EXPECT_EQ(parse({"--help"}).action, ParsedCommandLine::Action::help);
    EXPECT_EQ(parse({"-V"}).action, ParsedCommandLine::Action::version);
    // Help wins even when --version comes first.
    EXPECT_EQ(parse({"--version", "--help"}).action, ParsedCommandLine::Action::help);
}

TEST(CommandLine, GatewayAddresses) {
    struct Case {
        std::string text;
        std::string host;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"gw", "gw", 3310},          {"gw:1", "gw", 1},      {":4000", "localhost", 4000},
        {"[::1]:4000", "::1", 4000}, {"[::1]", "::1", 3310},
    };
    for (const Case &k : cases) {
        // Starts empty, so the "localhost" expected for ":4000" has to come from parse_gateway()
        // itself.
        std::string host;
        // Set to the default beforehand, as for a caller who has one: "gw" and "[::1]" carry no
        // port and must end with 3310.
        std::uint16_t port = 3310;
        ASSERT_TRUE(parse_gateway(k.text, host, port)) << k.text;
        EXPECT_EQ(host, k.host) << k.text;
        EXPECT_EQ(port, k.port) << k.text;
    }
}

TEST(Fields, EscapedSoThatNoValueBreaksItsLine) {
    std::string batch;
    // The length is given because the value holds a NUL byte, at which a plain C string would end.
    // The nine bytes become 13 characters, with the tab, newline, backslash and NUL taking two
    // each.
    append_batch_field(batch, std::string("a\tb\nc\\d\0e", 9));
    EXPECT_EQ(batch, "a\\tb\\nc\\\\d\\0e");
    std::string csv;
    append_csv_field(csv, "plain");
    append_csv_field(csv, "say \"hi\", twice");
    append_csv_field(csv, "two\nlines");
    // append_csv_field() adds no separator, so the three fields run together here. Only fields
    // that need it are quoted, inner quotes are doubled, and the line break stays inside its
    // quotes.
    EXPECT_EQ(csv, "plain\"say \"\"hi\"\", twice\"\"two\nlines\"");
    EXPECT_EQ(table_cell("a\tb\x1b[31m"), "a\\tb\\x1b[31m");
    // The é takes two bytes but one column, so six bytes give a width of 5.
    EXPECT_EQ(display_width("h\xc3\xa9llo"), 5u);
    EXPECT_EQ(timing(1.234), "(1.23 sec)");
}

TEST(Cells, EscapeControlsAndWhatIsNoUtf8AndKeepUtf8Text) {
    struct Case {
        std::string_view value;
        std::string_view cell;
    };
    // Each refused byte gets its own escape, so the bytes can still be read off the cell. Among
    // the refused ones are overlong forms (c0 af), surrogates (ed a0 80), values above U+10FFFF
    // (f4 90 80 80) and sequences cut short (e2 82), after which ordinary text goes on as usual.
    const Case cases[] = {
        {"plain text", "plain text"},
        {"\x7f\x1b[2J\x07", "\\x7f\\x1b[2J\\x07"},
        // C1 controls: raw, and written as UTF-8 characters.
        {"\x9b"
         "2J",
         "\\x9b2J"},
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"},
        {"\xc2\x85\xc2\x80", "\\xc2\\x85\\xc2\\x80"},
        // Well-formed UTF-8 passes, also where continuation bytes fall in 0x80-0x9F.
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xe2\x82\xac 5", "\xe2\x82\xac 5"},
        {"\xc3\x9b", "\xc3\x9b"},
        {"\xc2\xa0|\xc2\xbf", "\xc2\xa0|\xc2\xbf"},
        {"\xf0\x9d\x84\x9e", "\xf0\x9d\x84\x9e"},
        {"\xef\xbf\xbd\xf4\x8f\xbf\xbf", "\xef\xbf\xbd\xf4\x8f\xbf\xbf"},
        // Bytes outside well-formed UTF-8, one escape each.
        {"caf\xe9", "caf\\xe9"},
        {"\x80\xbf", "\\x80\\xbf"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80"},
        {"\xe2\x82", "\\xe2\\x82"},
        {"\xe2\x9b"
         "2J",
         "\\xe2\\x9b2J"},
        {"\xf0\x9d\x84"
         "x",
         "\\xf0\\x9d\\x84x"},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(table_cell(k.value), k.cell) << k.cell;
        // This works because table_cell() leaves a backslash alone, unlike append_batch_field(),
        // which doubles it. The price is that an escape cannot be told from the same characters in
        // the value.
        EXPECT_EQ(table_cell(k.cell), k.cell) << k.cell;  // a cell is shown as it is
    }
}

TEST(Cells, CutIntoLinesBetweenCharacters) {
    struct Case {
        std::string_view cell;
        std::size_t columns;
        std::string_view front;
        std::string_view rest;
    };
    // Widths count characters, not bytes: two columns of é€x take five bytes. A width of 0 still
    // takes one character, so a loop that cuts until nothing is left always comes to an end.
    const Case cases[] = {
        {"abcd\xc3\xa9", 3, "abc", "d\xc3\xa9"},
        {"d\xc3\xa9", 5, "d\xc3\xa9", ""},
        {"\xc3\xa9\xe2\x82\xacx", 2, "\xc3\xa9\xe2\x82\xac", "x"},
        {"\xf0\x9d\x84\x9e"
         "a",
         1, "\xf0\x9d\x84\x9e", "a"},
        {"", 3, "", ""},
        {"ab", 0, "a", "b"},
    };
    for (const Case &k : cases) {
        std::string_view rest = k.cell;
        // take_columns() returns the front and moves `rest` past it, so the next check sees what
        // remains.
        EXPECT_EQ(take_columns(rest, k.columns), k.front) << k.cell;
        EXPECT_EQ(rest, k.rest) << k.cell;
    }
}

// What a printer writes, through a memory stream.
TEST(Printers, TableBatchAndCsvFormsOfOneResult) {
    const client::Row rows[] = {{"1", "x"}, {"22", ""}};
    struct Case {
        Format format;
        std::string expected;
    };
    // The table pads each column to its widest value, here two characters for "22". The batch and
    // CSV forms have no frame and no count, and an empty last field still leaves its separator.
    const Case cases[] = {
        {Format::table,
         "+----+---+\n| 1  | x |\n| 22 |   |\n+----+---+\n2 rows in set (0.50 sec)\n\n"},
        {Format::batch, "1\tx\n22\t\n"},
        {Format::csv, "1,x\n22,\n"},
    };
    for (const Case &k : cases) {
        Captured out;
        auto printer = make_printer(k.format, out.file());
        for (const client::Row &row : rows)
            printer->row(row);
        printer->finish(2, 0.5);
        EXPECT_EQ(out.text(), k.expected);
    }
    Captured empty;
    // Without a row there is no frame either, just the count.
    make_printer(Format::table, empty.file())->finish(0, 0);
    EXPECT_EQ(empty.text(), "0 rows in set (0.00 sec)\n\n");
}

TEST(Printers, ATableHoldsItsFirstRowsOnlyThenPrintsAsRowsArrive) {
    struct Case {
        std::string what;
        // Limits on what is held back to measure the columns. Once one is passed, the widths are
        // fixed and the held rows printed; later rows follow at once.
        TableBounds bounds;
        std::vector<client::Row> rows;
        std::string printed;  // before the result ends
        std::string closing;  // at its end
    };
    // In the first case "1", "22" and "abc" fix the widths at 2 and 3, so "abcdefgh" in the third
    // row wraps into abc, def and gh. In the third case a short row is filled with blanks, while a
    // surplus field is added to the right of the frame.
    const Case cases[] = {
        {.what = "row bound; a wider value wraps inside its column",
         .bounds = {.rows = 2},
         .rows = {{"1", "abc"}, {"22", ""}, {"3", "abcdefgh"}, {"4", "\xc3\xa9\xe2\x82\xac"}},
         .printed = "+----+-----+\n"
                    "| 1  | abc |\n"
                    "| 22 |     |\n"
                    "| 3  | abc |\n"
                    "|    | def |\n"
                    "|    | gh  |\n"
                    "| 4  | \xc3\xa9\xe2\x82\xac  |\n",
         .closing = "+----+-----+\n4 rows in set (0.50 sec)\n\n"},
        {.what = "byte bound; an empty column gets room for one character",
         .bounds = {.rows = 1000, .bytes = 1},
         .rows = {{"a", ""}, {"bc", "d"}},
         .printed = "+---+---+\n"
                    "| a |   |\n"
                    "| b | d |\n"
                    "| c |   |\n",
         .closing = "+---+---+\n2 rows in set (0.50 sec)\n\n"},
        {.what = "rows of other lengths than the first",
         .bounds = {.rows = 1},
         .rows = {{"a", "b"}, {"c"}, {"d", "e", "f"}},
         .printed = "+---+---+\n"
                    "| a | b |\n"
                    "| c |   |\n"
                    "| d | e | f |\n",
         .closing = "+---+---+\n3 rows in set (0.50 sec)\n\n"},
        {.what = "within the bounds, nothing shows before the end",
         .bounds = {.rows = 3},
         .rows = {{"1", "abc"}, {"22", ""}},
         .printed = "",
         .closing = "+----+-----+\n| 1  | abc |\n| 22 |     |\n+----+-----+\n"
                    "2 rows in set (0.50 sec)\n\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Captured out;
        auto printer = make_printer(Format::table, out.file(), k.bounds);
        for (const client::Row &row : k.rows)
            printer->row(row);
        // Checked before finish() to show what has come out while rows still arrive; text()
        // flushes first, so nothing is left in the buffer.
        EXPECT_EQ(out.text(), k.printed);
        printer->finish(k.rows.size(), 0.5);
        EXPECT_EQ(out.text(), k.printed + k.closing);
    }
}

TEST(Printers, AStoppedTableClosesWhatItPrintedAndDropsWhatItHeld) {
    // With a bound of 2, one row is still held and is dropped without a trace. The third row
    // passes the bound, so all three are printed, and abandon() adds the closing border but no
    // count.
    for (std::size_t rows : {1, 3}) {
        Captured out;
        auto printer = make_printer(Format::table, out.file(), {.rows = 2});
        for (std::size_t i = 0; i < rows; ++i)
            printer->row({std::to_string(i)});
        printer->abandon();
        EXPECT_EQ(out.text(), rows == 1 ? "" : "+---+\n| 0 |\n| 1 |\n| 2 |\n+---+\n") << rows;
    }
}

TEST(Printers, StatementOutcomeWithAndWithoutACount) {
    struct Case {
        Format format;
        std::optional<std::int64_t> count;
        std::string expected;
    };
    // A count of -1 is treated like a missing one and is not printed. Batch and CSV output stays
    // empty, so it holds nothing but rows.
    const Case cases[] = {
        {Format::table, 3, "Query OK, 3 rows affected (0.01 sec)\n\n"},
        {Format::table, 1, "Query OK, 1 row affected (0.01 sec)\n\n"},
        {Format::table, std::nullopt, "Query OK (0.01 sec)\n\n"},
        {Format::table, -1, "Query OK (0.01 sec)\n\n"},
        {Format::batch, 3, ""},
        {Format::csv, 3, ""},
    };
    for (const Case &k : cases) {
        Captured out;
        print_statement_done(k.format, out.file(), client::ExecuteResult{k.count}, 0.01);
        EXPECT_EQ(out.text(), k.expected);
    }
}

}  // namespace
}  // namespace dbferry::cli
