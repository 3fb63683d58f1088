// The settings file: every key read into its field, every kind of bad file refused with its
// file, line and key (all errors, not the first only), the listing that --check-config prints
// read back to the same settings; and the address texts the file's lists hold. Addresses here
// are loopback or documentation-free forms; nothing is dialled.
#include <netinet/in.h>
#include <sys/stat.h>

#include <cstring>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbferry/testing/temp_dir.h"
#include "net_address.h"
#include "settings_file.h"

namespace dbferry::gateway {
namespace {

// Each row parses its text and hands the settings to its own check. The checks are lambdas without
// captures, as they must be to convert to the plain function pointer in the table; whatever a
// check compares has to be written inside it. The first two rows compare listings, so a file that
// sets nothing has to give the defaults in every key the listing shows.
TEST(SettingsFile, GoodFilesSetTheirKeysAndKeepEveryOtherDefault) {
    const struct {
        const char *name;
        const char *text;
        void (*expect)(const Settings &);
    } cases[] = {
        {"empty file", "", [](const Settings &s) { EXPECT_EQ(SettingsText(s), SettingsText({})); }},
        {"comments only", "# nothing\n\n   # set\n",
         [](const Settings &s) { EXPECT_EQ(SettingsText(s), SettingsText({})); }},
        {"every listener form",
         "listen = [\"127.0.0.1:4000\", \"[::1]:4001\", \"0.0.0.0:4002\", \"[::]:4003\"]\n",
         [](const Settings &s) {
             // The brackets of an IPv6 entry belong to the file's notation only: the host is kept
             // without them and the port apart, in the order of the file.
             EXPECT_EQ(s.listen,
                       (std::vector<ListenAddress>{
                           {"127.0.0.1", 4000}, {"::1", 4001}, {"0.0.0.0", 4002}, {"::", 4003}}));
         }},
        {"no listener", "listen = []\n", [](const Settings &s) { EXPECT_TRUE(s.listen.empty()); }},
        {"listener keys",
         "listen_backlog = 4096\ntcp_nodelay = true\nuser = \"nobody\"\ngroup = \"nogroup\"\n"
         "max_connections = 200\nmax_connections_per_address = 0\n"
         "allow_clients = [\"127.0.0.0/8\", \"::1\"]\ndrain_timeout = 0\n",
         [](const Settings &s) {
             EXPECT_EQ(s.listen_backlog, 4096);
             EXPECT_TRUE(s.tcp_nodelay);
             EXPECT_EQ(s.user, "nobody");
             EXPECT_EQ(s.group, "nogroup");
             EXPECT_EQ(s.max_connections, 200);
             // 0 is a legal value here, while the table of bad files shows -1 refused.
             EXPECT_EQ(s.max_connections_per_address, 0);
             EXPECT_EQ(s.allow_clients, (std::vector<std::string>{"127.0.0.0/8", "::1"}));
             EXPECT_EQ(s.drain_timeout, 0);
             // The row sets several listener keys but not listen itself, which has to keep its
             // default.
             EXPECT_EQ(s.listen, DefaultSettings().listen);
         }},
        {"connection keys",
         "login_timeout = 5\nidle_timeout = 600\nrow_timeout = 30\nbackend_connect_timeout = 3\n"
         "backend_read_timeout = 60\nstatement_timeout = 2147483647\nresult_buffering = "
         "\"stream\"\nmax_result_rows = 9000000000\nmax_result_bytes = 1\n"
         "allow_hosts = [\"localhost\", \"127.0.0.0/8\", \"db.internal\"]\n"
         "allow_databases = [\"app_*\"]\nallow_users = []\nlog_refused_logins = true\n"
         "trace = false\n",
         [](const Settings &s) {
             EXPECT_EQ(s.login_timeout, 5);
             EXPECT_EQ(s.idle_timeout, 600);
             EXPECT_EQ(s.row_timeout, 30);
             EXPECT_EQ(s.backend_connect_timeout, 3);
             EXPECT_EQ(s.backend_read_timeout, 60);
             // The largest value an int holds is still accepted; the bad file with drain_timeout =
             // 2147483648 is one beyond it.
             EXPECT_EQ(s.statement_timeout, 2147483647);
             EXPECT_EQ(s.result_buffering, ResultBuffering::kStream);
             // 9000000000 doesn't fit into 32 bits, so this fails if the value passes through an
             // int on its way from the file to the field.
             EXPECT_EQ(s.max_result_rows, 9000000000u);
             EXPECT_EQ(s.max_result_bytes, 1u);
             EXPECT_EQ(s.allow_hosts,
                       (std::vector<std::string>{"localhost", "127.0.0.0/8", "db.internal"}));
             EXPECT_EQ(s.allow_databases, std::vector<std::string>{"app_*"});
             // An assertion, because the next line reads through the optional. It ends only this
             // lambda; the loop goes on with the next row.
             ASSERT_TRUE(s.allow_users.has_value());
             EXPECT_TRUE(s.allow_users->empty()) << "an empty list allows nothing";
             EXPECT_TRUE(s.log_refused_logins);
             EXPECT_FALSE(s.trace);
             // The row leaves allow_clients out, and it has to stay unset: unset means no rule,
             // whereas the empty allow_users above is a rule that allows nothing.
             EXPECT_FALSE(s.allow_clients.has_value());
         }},
        {"store by name", "result_buffering = \"store\"\n",
         [](const Settings &s) { EXPECT_EQ(s.result_buffering, ResultBuffering::kStore); }},
        {"batched results", "result_batches = true\nresult_batch_rows = 1\n",
         [](const Settings &s) {
             EXPECT_TRUE(s.result_batches);
             // 1 is the smallest batch allowed; the bad files show 0 refused.
             EXPECT_EQ(s.result_batch_rows, 1);
         }},
        {"reply details and more first words",
         "reply_details = true\nextra_query_words = [\"With\", \"EXPLAIN\"]\n"
         "extra_statement_words = [\"call\", \"DO_2\"]\n",
         [](const Settings &s) {
             EXPECT_TRUE(s.reply_details);
             EXPECT_EQ(s.extra_query_words, (std::vector<std::string>{"WITH", "EXPLAIN"}))
                 << "kept upper-cased, as first words are compared";
             // The case is folded and nothing else: call becomes CALL, while the digit and the
             // underscore of DO_2 are legal after the first letter.
             EXPECT_EQ(s.extra_statement_words, (std::vector<std::string>{"CALL", "DO_2"}));
         }},
        {"TLS keys",
         "listen = []\ntls_listen = [\"127.0.0.1:3311\", \"[::1]:3311\"]\n"
         "tls_cert = \"/etc/dbferry/cert.pem\"\ntls_key = \"/etc/dbferry/key.pem\"\n"
         "tls_client_ca = \"/etc/dbferry/clients.pem\"\n"
         "backend_tls = \"verify\"\nbackend_ca = \"/etc/dbferry/db-ca.pem\"\n",
         [](const Settings &s) {
             // Plain listeners may be switched off entirely while TLS ones are set; the two lists
             // are independent, and the same port on two different addresses is no duplicate.
             EXPECT_TRUE(s.listen.empty());
             EXPECT_EQ(s.tls_listen,
                       (std::vector<ListenAddress>{{"127.0.0.1", 3311}, {"::1", 3311}}));
             EXPECT_EQ(s.tls_cert, "/etc/dbferry/cert.pem");
             EXPECT_EQ(s.tls_key, "/etc/dbferry/key.pem");
             EXPECT_EQ(s.tls_client_ca, "/etc/dbferry/clients.pem");
             EXPECT_EQ(s.backend_tls, BackendTls::kVerify);
             EXPECT_EQ(s.backend_ca, "/etc/dbferry/db-ca.pem");
         }},
        {"backend TLS without a CA", "backend_tls = \"required\"\n",
         [](const Settings &s) {
             // Only verify depends on backend_ca. The value required is accepted without it, and
             // this row keeps that check from being widened by mistake.
             EXPECT_EQ(s.backend_tls, BackendTls::kRequired);
             EXPECT_TRUE(s.tls_listen.empty());
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsFile read = ParseSettings(c.text, "good.toml");
        // gtest evaluates the streamed part only when the expectation fails, so front() isn't
        // called on an empty list.
        EXPECT_TRUE(read.errors.empty()) << ErrorText(read.errors.front());
        c.expect(read.settings);
    }
}

TEST(SettingsFile, BadFilesNameFileLineAndKeyOfEveryError) {
    using E = std::vector<SettingsError>;
    // Only a label for the messages: ParseSettings works on the text it is given, and no file of
    // this name is opened.
    const std::string f = "bad.toml";
    const struct {
        const char *name;
        const char *text;
        E errors;
    } cases[] = {
        {"unknown key", "max_connection = 3\n", E{{f, 1, "max_connection", "unknown key"}}},
        {"keys are top-level", "[limits]\nmax_connections = 3\n",
         E{{f, 1, "limits", "unknown key"}}},
        {"integer as string", "\n\nmax_connections = \"10\"\n",
         E{{f, 3, "max_connections", "must be an integer, not a string"}}},
        {"float duration", "idle_timeout = 1.5\n",
         E{{f, 1, "idle_timeout", "must be an integer, not a floating-point number"}}},
        {"negative count", "max_connections_per_address = -1\n",
         E{{f, 1, "max_connections_per_address", "must be at least 0, not -1"}}},
        {"backlog of 0", "listen_backlog = 0\n",
         E{{f, 1, "listen_backlog", "must be at least 1, not 0"}}},
        {"beyond an int", "drain_timeout = 2147483648\n",
         E{{f, 1, "drain_timeout", "must be at most 2147483647, not 2147483648"}}},
        {"negative 64-bit count", "max_result_rows = -5\n",
         E{{f, 1, "max_result_rows", "must be at least 0, not -5"}}},
        {"boolean as string", "tcp_nodelay = \"yes\"\n",
         E{{f, 1, "tcp_nodelay", "must be a boolean (true or false), not a string"}}},
        {"batch of no rows", "result_batch_rows = 0\n",
         E{{f, 1, "result_batch_rows", "must be at least 1, not 0"}}},
        {"words not a list", "extra_query_words = \"WITH\"\n",
         E{{f, 1, "extra_query_words", "must be an array of strings, not a string"}}},
        {"a word in both lists",
         "extra_query_words = [\"WITH\"]\nextra_statement_words = [\"with\"]\n",
         E{{f, 2, "extra_statement_words", "\"WITH\" is in extra_query_words as well"}}},
        {"not a plain word", "extra_statement_words = [\"1DO\"]\n",
         E{{f, 1, "extra_statement_words",
            "\"1DO\" is not a plain word (ASCII letters, digits and _, a letter first, at most "
            "90)"}}},
        {"the gateway's own request", "extra_query_words = [\"ConnectDB\"]\n",
         E{{f, 1, "extra_query_words", "\"ConnectDB\" is a request of the gateway's own"}}},
        {"batches as string", "result_batches = \"on\"\n",
         E{{f, 1, "result_batches", "must be a boolean (true or false), not a string"}}},
        {"boolean as integer", "trace = 1\n",
         E{{f, 1, "trace", "must be a boolean (true or false), not an integer"}}},
        {"buffering word", "result_buffering = \"Stream\"\n",
         E{{f, 1, "result_buffering", "must be \"store\" or \"stream\", not \"Stream\""}}},
        {"empty user", "user = \"\"\n", E{{f, 1, "user", "must not be empty"}}},
        {"group as list", "group = [\"a\"]\n",
         E{{f, 1, "group", "must be a string, not an array"}}},
        {"listen as string", "listen = \"127.0.0.1:3310\"\n",
         E{{f, 1, "listen", "must be an array of strings, not a string"}}},
        {"listen without port", "listen = [\"127.0.0.1\"]\n",
         E{{f, 1, "listen",
            "\"127.0.0.1\" is not HOST:PORT (an IPv4 address, or an IPv6 address in brackets, "
            "and a port of 1 to 65535)"}}},
        {"IPv6 listen without brackets", "listen = [\"::1:3310\"]\n",
         E{{f, 1, "listen",
            "\"::1:3310\" is not HOST:PORT (an IPv4 address, or an IPv6 address in brackets, "
            "and a port of 1 to 65535)"}}},
        {"listen entry not a string", "listen = [3310]\n",
         E{{f, 1, "listen", "every entry must be a string, not an integer"}}},
        {"TLS listener without its certificate", "tls_listen = [\"127.0.0.1:3311\"]\n",
         E{{f, 1, "tls_listen", "needs tls_cert and tls_key as well"}}},
        {"TLS listener without its key",
         "tls_cert = \"c.pem\"\n\ntls_listen = [\"127.0.0.1:3311\"]\n",
         E{{f, 3, "tls_listen", "needs tls_cert and tls_key as well"}}},
        {"TLS listener address", "tls_listen = [\"localhost:3311\"]\n",
         E{{f, 1, "tls_listen",
            "\"localhost:3311\" is not HOST:PORT (an IPv4 address, or an IPv6 address in "
            "brackets, and a port of 1 to 65535)"}}},
        {"backend TLS word", "backend_tls = \"on\"\n",
         E{{f, 1, "backend_tls",
            "must be \"off\", \"preferred\", \"required\" or \"verify\", not \"on\""}}},
        {"backend TLS as boolean", "backend_tls = true\n",
         E{{f, 1, "backend_tls",
            "must be \"off\", \"preferred\", \"required\" or \"verify\", not a boolean"}}},
        {"verify without its CA", "\nbackend_tls = \"verify\"\n",
         E{{f, 2, "backend_tls",
            "\"verify\" needs backend_ca, the CA that signed the database's certificate"}}},
        {"empty CA file name", "tls_client_ca = \"\"\n",
         E{{f, 1, "tls_client_ca", "must not be empty"}}},
        {"client range with host bits", "allow_clients = [\"127.0.0.0/8\", \"127.0.0.1/8\"]\n",
         E{{f, 1, "allow_clients",
            "\"127.0.0.1/8\" is not an address or CIDR range (such as 127.0.0.0/8 or ::1/128)"}}},
        {"client by name", "allow_clients = [\"localhost\"]\n",
         E{{f, 1, "allow_clients",
            "\"localhost\" is not an address or CIDR range (such as 127.0.0.0/8 or ::1/128)"}}},
        {"host range too long", "allow_hosts = [\"127.0.0.0/33\"]\n",
         E{{f, 1, "allow_hosts",
            "\"127.0.0.0/33\" is not a CIDR range (such as 127.0.0.0/8 or ::1/128)"}}},
        {"empty pattern", "allow_users = [\"\"]\n",
         E{{f, 1, "allow_users", "an entry must not be empty"}}},
        // prefork is bounded (and at run time the pool never outgrows max_connections).
        {"prefork beyond any pool", "prefork = 1001\n",
         E{{f, 1, "prefork", "must be at most 1000, not 1001"}}},
        // An address bound twice would fail at start.
        {"listen names an address twice",
         "listen = [\"127.0.0.1:3310\", \"127.0.0.2:3310\", \"127.0.0.1:3310\"]\n",
         E{{f, 1, "listen", "\"127.0.0.1:3310\" is named twice"}}},
        {"an IPv6 address however written", "listen = [\"[::1]:3310\", \"[0:0::1]:3310\"]\n",
         E{{f, 1, "listen", "\"[0:0::1]:3310\" is named twice"}}},
        {"the admin endpoint on a listen address",
         "listen = [\"127.0.0.1:3310\"]\nadmin_listen = \"127.0.0.1:3310\"\n",
         E{{f, 2, "admin_listen", "\"127.0.0.1:3310\" is named in listen as well"}}},
        // Bounds on the parser's input: refused before it is parsed.
        {"arrays nested too deep", "trace = true\nx = [[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]\n",
         E{{f, 2, "", "arrays or tables nest more than 16 deep"}}},
        {"a key of too many dotted parts", "a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r = 1\n",
         E{{f, 1, "", "a key has more than 16 dotted parts"}}},
        {"every error, in line order",
         "max_connections = -2\nbogus = 1\nlisten = [\n  \"127.0.0.1:3310\",\n]\n"
         "trace = \"no\"\nidle_timeout = 5\n",
         E{{f, 1, "max_connections", "must be at least 0, not -2"},
           {f, 2, "bogus", "unknown key"},
           {f, 6, "trace", "must be a boolean (true or false), not a string"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseSettings(c.text, f).errors, c.errors);
    }
}

TEST(SettingsFile, SyntaxErrorsAndUnreadableFilesAreErrorsWithTheirPlace) {
    const struct {
        const char *name;
        const char *text;
        unsigned line;
    } cases[] = {
        {"no value", "max_connections =\n", 1},
        {"a key twice", "trace = true\ntrace = false\n", 2},
        {"unclosed string", "\nuser = \"nobody\n", 2},
        {"bare word", "listen_backlog = 4096\nnonsense\n", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsFile read = ParseSettings(c.text, "syntax.toml");
        // Has to stop the test on failure, as the lines below index the first element.
        ASSERT_EQ(read.errors.size(), 1u);
        EXPECT_EQ(read.errors[0].file, "syntax.toml");
        EXPECT_EQ(read.errors[0].line, c.line);
        EXPECT_TRUE(read.errors[0].key.empty());
        // With a start position of 0, rfind can match at the beginning only, so this is a prefix
        // test. What follows the prefix is the parser's wording and is left open.
        EXPECT_EQ(read.errors[0].message.rfind("syntax error: ", 0), 0u) << read.errors[0].message;
    }

    testing::TempDir dir("settings");
    const std::string missing = dir.file("missing.toml");
    using E = std::vector<SettingsError>;
    EXPECT_EQ(ReadSettingsFile(missing).errors,
              (E{{missing, 0, "", "cannot read: No such file or directory"}}));
    const std::string folder = dir.file("folder.toml");
    // A directory in the file's place is reported with the system's own text, unlike the FIFO and
    // the device in the next test, which get "not a regular file".
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(ReadSettingsFile(folder).errors, (E{{folder, 0, "", "cannot read: Is a directory"}}));
}

// A settings file is read in bounded time and memory: a FIFO is not waited for, a device or an
// oversized file is not read to its end, and neither deep nesting nor masses of keys reach the
// parser. Those bytes inside strings and comments do not count.
TEST(SettingsFile, HostileFilesAreRefusedUnparsed) {
    using E = std::vector<SettingsError>;
    testing::TempDir dir("settings");
    const std::string fifo = dir.file("fifo.toml");
    // Nobody ever opens this FIFO for writing, so a reader that opened it in blocking mode would
    // hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ReadSettingsFile(fifo).errors, (E{{fifo, 0, "", "cannot read: not a regular file"}}));
    // Reading this device never reaches an end, so the refusal has to come from the kind of file
    // and not from its contents.
    EXPECT_EQ(ReadSettingsFile("/dev/zero").errors,
              (E{{"/dev/zero", 0, "", "cannot read: not a regular file"}}));

    // Writes the text byte for byte and returns the path. The check inside is an EXPECT because
    // the fatal ASSERT macros return without a value and don't compile in a function that returns
    // a string. fclose flushes, so the file is complete when the caller reads it.
    const auto write = [&](const std::string &name, const std::string &text) {
        const std::string path = dir.file(name);
        FILE *out = std::fopen(path.c_str(), "w");
        EXPECT_NE(out, nullptr);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        return path;
    };
    // 13 bytes of setting and a comment as long as the limit make the file 13 bytes too big. Its
    // content is valid TOML, so size is the only ground for refusing it.
    const std::string big =
        write("big.toml", "trace = true\n" + std::string(kSettingsFileLimit, '#'));
    EXPECT_EQ(ReadSettingsFile(big).errors,
              (E{{big, 0, "", "cannot read: larger than 65536 bytes"}}));
    // The setting, its newline and the # take 15 bytes, hence the 15 subtracted: the file is
    // exactly as long as the limit, which is still allowed.
    const std::string limit =
        write("limit.toml", "trace = false\n#" + std::string(kSettingsFileLimit - 15, 'x'));
    const SettingsFile at_limit = ReadSettingsFile(limit);
    EXPECT_TRUE(at_limit.errors.empty());
    // Shows that the file at the limit was really parsed, not just passed over without an error.
    EXPECT_FALSE(at_limit.settings.trace);

    // What crashed or stalled the parser before.
    const std::string nested =
        write("nested.toml", "x = " + std::string(10000, '[') + std::string(10000, ']'));
    // The nesting is refused on the opening brackets, with the same single error as for 17 levels.
    // 10000 levels must not reach a parser that may recurse once per level.
    EXPECT_EQ(ReadSettingsFile(nested).errors,
              (E{{nested, 1, "", "arrays or tables nest more than 16 deep"}}));
    std::string dotted;
    for (int i = 0; i < 1001; ++i)
        dotted.append("k").append(std::to_string(i)).append(".a = 1\n");
    // One error only: had the parser run, each of these names would have been reported as an
    // unknown key.
    EXPECT_EQ(ParseSettings(dotted, "d.toml").errors,
              (E{{"d.toml", 1001, "", "more than 1000 keys"}}));

    // The counted bytes inside strings and comments are text.
    const SettingsFile quoted = ParseSettings(
        "user = \"[[[[[[[[[[[[[[[[[.................=\" # [[[[[[[[[[[[[[[[[[.................\n"
        "group = '''\n[[[[[[[[[[[[[[[[[[\n'''\nallow_users = [\"a\\\"[[[[[[[[[[[[[[[[[[\"]\n",
        "q.toml");
    EXPECT_TRUE(quoted.errors.empty())
        << (quoted.errors.empty() ? "" : ErrorText(quoted.errors[0]));
    // The brackets, dots and equals sign come back unchanged, and the comment behind the string,
    // full of the same bytes, is dropped.
    EXPECT_EQ(quoted.settings.user, "[[[[[[[[[[[[[[[[[.................=");
    // The escaped quote doesn't end the string. A scan that took it for the end would count the
    // brackets after it as nesting and refuse the file.
    EXPECT_EQ(quoted.settings.allow_users, (std::vector<std::string>{"a\"[[[[[[[[[[[[[[[[[["}));
}

// Lists the settings, parses the listing and lists them again; both texts have to be equal. This
// is done for the defaults and for a set that differs in many kinds of value: addresses, strings,
// numbers, words and lists.
TEST(SettingsFile, TheListingReadsBackToTheSameSettings) {
    Settings changed;
    changed.listen = {{"127.0.0.1", 4000}, {"::1", 4001}};
    changed.user = "nobody";
    changed.max_connections = 7;
    changed.allow_clients = std::vector<std::string>{"127.0.0.0/8"};
    // A quote and a trailing backslash: unescaped in the listing, either would end the string
    // early or swallow its closing quote.
    changed.allow_databases = std::vector<std::string>{"say \"hi\"\\"};
    changed.result_buffering = ResultBuffering::kStream;
    // Larger than 32 bits hold, so a listing or a parse that narrows the number changes the text.
    changed.max_result_bytes = 123456789012;
    changed.trace = false;
    changed.tls_listen = {{"::", 3311}};
    // The certificate and the key aren't optional extras: with tls_listen set, reading the listing
    // back without them would be an error.
    changed.tls_cert = "cert.pem";
    changed.tls_key = "key.pem";
    // Chosen among the values that need no backend_ca; verify alone would make the listing
    // unreadable.
    changed.backend_tls = BackendTls::kPreferred;
    for (const Settings &settings : {Settings{}, changed}) {
        const std::string text = SettingsText(settings);
        const SettingsFile read = ParseSettings(text, "listing.toml");
        ASSERT_TRUE(read.errors.empty()) << text << ErrorText(read.errors.front());
        EXPECT_EQ(SettingsText(read.settings), text);
    }
    // The round trip can't notice a key that the listing leaves out, because both texts would lack
    // it equally. These searches therefore pin some lines literally.
    EXPECT_NE(SettingsText({}).find("listen = [\"0.0.0.0:3310\"]\n"), std::string::npos);
    // An unset list is written as a comment, so that it reads back as unset. Written as [] it
    // would come back as a rule that allows nothing.
    EXPECT_NE(SettingsText({}).find("# allow_hosts (unset)\n"), std::string::npos);
    EXPECT_NE(SettingsText({}).find("tls_listen = []\n"), std::string::npos);
    EXPECT_NE(SettingsText({}).find("backend_tls = \"off\"\n"), std::string::npos);
    EXPECT_NE(SettingsText(changed).find("backend_tls = \"preferred\"\n"), std::string::npos);
    EXPECT_NE(SettingsText(changed).find("listen = [\"127.0.0.1:4000\", \"[::1]:4001\"]\n"),
              std::string::npos);
}

TEST(SettingsFile, ExtraWordsOfTheBuildsOwnAreErrorsOfThatBuild) {
    const SettingsFile read = ParseSettings(
        "extra_query_words = [\"SHOW\", \"WITH\"]\nextra_statement_words = [\"SET\"]\n", "w.toml");
    ASSERT_TRUE(read.errors.empty()) << ErrorText(read.errors.front());
    EXPECT_EQ(DispatchWordErrors(read.settings, SettingsOf(97), "w.toml"),
              (std::vector<SettingsError>{{"w.toml", 0, "extra_query_words",
                                           "\"SHOW\" is already a first word of dbferry97"},
                                          {"w.toml", 0, "extra_statement_words",
                                           "\"SET\" is already a first word of dbferry97"}}));
    // SET is no statement of dbferry82: there it may be added.
    EXPECT_EQ(DispatchWordErrors(read.settings, SettingsOf(82), "w.toml"),
              (std::vector<SettingsError>{{"w.toml", 0, "extra_query_words",
                                           "\"SHOW\" is already a first word of dbferry82"}}));
}

// One port goes to all listeners while their hosts and order stay. Two entries may share 5000 here
// because their addresses differ.
TEST(SettingsFile, TheEnvironmentPortReplacesEveryListenPort) {
    Settings settings =
        ParseSettings("listen = [\"127.0.0.1:4000\", \"[::1]:4001\"]\n", "p.toml").settings;
    ReplacePorts(settings, 5000);
    EXPECT_EQ(settings.listen, (std::vector<ListenAddress>{{"127.0.0.1", 5000}, {"::1", 5000}}));
}

// The parts are joined as file:line: key: message. A line of 0 and an empty key are left out
// together with their colon, so that no ":0" and no empty field shows up.
TEST(SettingsFile, ErrorText) {
    EXPECT_EQ(ErrorText({"a.toml", 3, "max_connections", "must be at least 0, not -1"}),
              "a.toml:3: max_connections: must be at least 0, not -1");
    EXPECT_EQ(ErrorText({"a.toml", 2, "", "syntax error: x"}), "a.toml:2: syntax error: x");
    EXPECT_EQ(ErrorText({"a.toml", 0, "", "cannot read: No such file or directory"}),
              "a.toml: cannot read: No such file or directory");
}

// The port has to be plain digits from 1 to 65535, so +80, 0 and 65536 are refused, and so is a
// missing one. Brackets are for IPv6 only and required there: ::1:3310 is by itself a complete
// IPv6 address, and its last group can't be told from a port. Names are refused, as nothing is
// resolved.
TEST(NetAddress, ListenAddresses) {
    const struct {
        const char *text;
        const char *host;  // null: refused
        // Not compared in the refused rows, where it is 0 just to fill the field.
        int port;
    } cases[] = {
        {"127.0.0.1:3310", "127.0.0.1", 3310},
        {"0.0.0.0:1", "0.0.0.0", 1},
        {"[::1]:65535", "::1", 65535},
        {"[::]:3310", "::", 3310},
        {"[::ffff:127.0.0.1]:3310", "::ffff:127.0.0.1", 3310},
        {"127.0.0.1:0", nullptr, 0},
        {"127.0.0.1:65536", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {"127.0.0.1:+80", nullptr, 0},
        {":3310", nullptr, 0},
        {"localhost:3310", nullptr, 0},
        {"::1:3310", nullptr, 0},
        {"[127.0.0.1]:3310", nullptr, 0},
        {"[::1:3310", nullptr, 0},
        {"127.0.0.1", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = ParseListenAddress(c.text);
        ASSERT_EQ(parsed.has_value(), c.host != nullptr);
        if (parsed) {
            EXPECT_EQ(parsed->host, c.host);
            EXPECT_EQ(parsed->port, c.port);
            // Writing the address and parsing it again gives the same one, which for IPv6 works
            // only if the brackets are put back.
            EXPECT_EQ(ParseListenAddress(ListenAddressText(*parsed)), parsed);
        }
    }
}

TEST(NetAddress, RangesContainTheirAddressesOnly) {
    const struct {
        const char *range;
        const char *address;
        bool contained;
    } cases[] = {
        {"127.0.0.0/8", "127.0.0.1", true},
        {"127.0.0.0/8", "127.255.255.255", true},
        {"127.0.0.0/9", "127.127.255.255", true},
        {"127.0.0.0/9", "127.128.0.0", false},
        {"127.0.0.128/25", "127.0.0.200", true},
        {"127.0.0.128/25", "127.0.0.127", false},
        {"127.0.0.2", "127.0.0.2", true},
        {"127.0.0.2", "127.0.0.3", false},
        {"127.0.0.2/32", "127.0.0.2", true},
        {"0.0.0.0/0", "127.1.2.3", true},
        {"0.0.0.0/0", "::1", false},
        {"::1", "::1", true},
        {"::1/128", "::2", false},
        {"::/0", "::1", true},
        {"::/127", "::1", true},
        {"::/127", "::2", false},
        {"::/0", "127.0.0.1", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.range) + " " + c.address);
        const auto range = ParseCidr(c.range);
        const auto address = ParseIpAddress(c.address);
        // Both texts have to parse before the comparison; otherwise a row expecting false could
        // not tell a bad address from one outside the range.
        ASSERT_TRUE(range && address);
        EXPECT_EQ(range->Contains(*address), c.contained);
    }
    for (const char *bad :
         {"", "/8", "127.0.0.0/", "127.0.0.0/33", "127.0.0.1/8", "::1/129", "::1/64",
          "127.0.0.0/8/8", "127.0.0.0/-1", "localhost", "127.0.0.0/ 8"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseCidr(bad));
    }
}

// An IPv6 socket that also takes IPv4 clients reports them in the mapped form ::ffff:a.b.c.d.
// AddressOf has to turn that into the IPv4 address, or IPv4 rules would not apply to such clients.
TEST(NetAddress, AnIpv4MappedSocketAddressIsTheIpv4Address) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    const auto mapped = ParseIpAddress("::ffff:127.0.0.9");
    ASSERT_TRUE(mapped);
    // Relies on ParseIpAddress keeping the mapped form as 16 bytes in network order, the layout of
    // sin6_addr. The folding into IPv4 is thus left to AddressOf, the function under test.
    std::memcpy(&v6.sin6_addr, mapped->bytes.data(), 16);
    const auto address = AddressOf(reinterpret_cast<const sockaddr *>(&v6));
    ASSERT_TRUE(address);
    EXPECT_EQ(address, ParseIpAddress("127.0.0.9"));
    EXPECT_EQ(AddressText(*address), "127.0.0.9");
    // The practical effect: as an IPv6 address it would lie outside every IPv4 range, as the table
    // of ranges above shows.
    EXPECT_TRUE(ParseCidr("127.0.0.0/8")->Contains(*address));
}

}  // namespace
}  // namespace dbferry::gateway
