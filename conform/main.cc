// dbferry-conform: checks a gateway, or a client, against the protocol, case by case.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_check.h"
#include "gateway_check.h"
#include "password_prompt.h"
#include "protocol_document.h"
#include "report.h"

#ifndef DBFERRY_VERSION
// Stands in when the build passes no version. The value has to be a string literal, since it is
// printed through %s.
#define DBFERRY_VERSION "unknown"
#endif

namespace dbferry::conform {
namespace {

// Printed to stderr after the problem by usage(), and to stdout ahead of kHelp by --help. It goes
// out as a %s argument, so a percent sign in it would need no doubling.
constexpr const char *kUsage =
    "usage: dbferry-conform gateway HOST:PORT --login \"DBHOST USER DATABASE\"\n"
    "                       [--build 97|94|82|8] [--extra-query-words WORDS]\n"
    "                       [--extra-statement-words WORDS] [--timeout SECONDS]\n"
    "       dbferry-conform client --listen [HOST:]PORT [--clients N] [--batches N]\n"
    "                       [--details] [--timeout SECONDS]\n"
    "       dbferry-conform --help | --version\n";

// Begins with an empty line because it is printed straight after kUsage. The limits and exit
// statuses it names are repeated by hand from the code below, so a change there has to be made
// here too.
constexpr const char *kHelp =
    "\n"
    "gateway: checks a running gateway at HOST:PORT. It plays the worked sessions of the\n"
    "  protocol document and its own cases of every documented rule (the line and word\n"
    "  limits from both sides, the trimming of CR and LF runs, blanks as the only separator,\n"
    "  every first word of the build's table in any case, the exact answers of the result\n"
    "  dialogue, the read after END, a second and a failed CONNECTDB, DISCONNECTDB's close,\n"
    "  requests before a login, the drop refusal, the affected-row count, NUL bytes,\n"
    "  pipelined requests and the batched dialogue where the gateway offers it), logged in\n"
    "  as USER on DATABASE at the database host DBHOST, in a scratch table that it creates\n"
    "  and drops (the account needs the rights to create, fill and drop a table). The\n"
    "  password comes from the environment variable DBFERRY_PASSWORD, or is asked for on\n"
    "  the terminal; it is never an argument.\n"
    "client: listens on [HOST:]PORT (default host 127.0.0.1; port 0 lets the system choose\n"
    "  and prints it) and plays a gateway for the client under test, which must, on one\n"
    "  connection: log in; run a query and read all its rows; run a query that has no rows;\n"
    "  run a query and stop it after its first row; run a statement; run a query that fails\n"
    "  and go on; run a statement that fails and go on; log out and close. Between these it\n"
    "  may send SET requests and SHOW ERRORS or SHOW WARNINGS of its own. Every answer form\n"
    "  the protocol allows is accepted (the early WAIT, requests sent ahead). After a failed\n"
    "  step the checker sends nothing more and closes the connection.\n"
    "\n"
    "Each case prints one line: PASS, FAIL with the bytes expected and seen, or SKIP with\n"
    "the reason it was not played; NOTE lines say what cannot be checked from outside. The\n"
    "last line is \"N passed, M failed, K skipped\". The exit status is 0 when no case\n"
    "failed, 1 when one failed, 2 for a wrong command line or no password.\n"
    "\n"
    "  --login \"DBHOST USER DATABASE\"\n"
    "                     gateway mode: the login of its sessions (the password is not part\n"
    "                     of it)\n"
    "  --build 97|94|82|8 gateway mode: the build to check against; without it the build is\n"
    "                     found out from the gateway's answers (97 and 94 are alike on the\n"
    "                     wire)\n"
    "  --extra-query-words WORDS, --extra-statement-words WORDS\n"
    "                     gateway mode: the first words the gateway's settings\n"
    "                     extra_query_words and extra_statement_words add, separated by\n"
    "                     commas (WITH,VALUES); they are checked as queries and statements,\n"
    "                     and the sessions that name these settings are played\n"
    "  --listen [HOST:]PORT\n"
    "                     client mode: where to listen\n"
    "  --clients N        client mode: check N connections one after another (default 1)\n"
    "  --batches N        client mode: offer batched results of at most N rows a batch; the\n"
    "                     client must ask for them and read its results in batches\n"
    "  --details          client mode: offer reply details; a client that asks for them\n"
    "                     gets OK_DETAILS after each EXECUTE_OK and ERROR_DETAILS and a\n"
    "                     framed message after each failure reply, and must stay in step\n"
    "  --timeout SECONDS  both modes: how long each answer may take (default 10)\n"
    "  --help             this text\n"
    "  --version          the version\n";

// The comma-separated words of `text` upper-cased into `words`; false for an empty word or
// one of other characters than letters, digits and _.
bool first_words(std::string_view text, std::vector<std::string> &words) {
    // A repeated option replaces the words of the earlier one instead of adding to them. After a
    // false result the vector may still hold the words that came before the bad one.
    words.clear();
    // The <= gives the end of the text a turn of its own, so that empty text and a trailing comma
    // are refused: in "WITH," the second turn starts at 5, the size, and finds an empty word.
    for (std::size_t at = 0; at <= text.size();) {
        // Without a further comma find returns npos, the largest size_t, which min turns into the
        // end of the text.
        const std::size_t end = std::min(text.find(',', at), text.size());
        std::string word(text.substr(at, end - at));
        if (word.empty())
            return false;
        for (char &c : word) {
            // Plain ASCII ranges, so the result does not depend on the locale, and a byte outside
            // ASCII fails the checks and refuses the whole list.
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            else if (!(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9') && c != '_')
                return false;
        }
        words.push_back(std::move(word));
        // Steps over the comma. After the last word this is size + 1, which ends the loop:
        // "WITH,VALUES" has 11 characters, and `at` goes 0, 5, 12.
        at = end + 1;
    }
    return true;
}

// Returns the exit status for a wrong command line, so that a caller can report and leave in one
// `return usage(...)`.
int usage(const std::string &problem) {
    std::fprintf(stderr, "dbferry-conform: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

// A decimal number from 0 to `most`, or nothing. from_chars accepts no blank and no sign here and
// reports overflow as an error; comparing `end` with the end of the text refuses leftovers such as
// "97x". Empty text is an error as well, while leading zeros pass. Callers for which 0 is wrong
// check that themselves.
std::optional<unsigned> parse_number(std::string_view text, unsigned most) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > most)
        return std::nullopt;
    return value;
}

// "HOST:PORT" or "[IPv6]:PORT"; the port may be 0 only where `zero_ok`.
bool split_endpoint(std::string_view text, bool zero_ok, std::string *host, std::uint16_t *port) {
    // The last colon splits, because an IPv6 address has colons of its own: "[::1]:3307" gives the
    // name "[::1]" and the port 3307. `host` and `port` are written only on success, so defaults
    // in them survive a refusal.
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view name = text.substr(0, colon);
    // Both brackets must be there, so the name has at least two characters and the subtraction
    // cannot wrap. "[]" becomes empty and is refused below.
    if (name.starts_with("[") && name.ends_with("]"))
        name = name.substr(1, name.size() - 2);
    // The bound of 65535 is what lets the cast to 16 bits below keep the value; 70000 is refused
    // instead of being cut down.
    const std::optional<unsigned> number = parse_number(text.substr(colon + 1), 65535);
    if (name.empty() || !number || (*number == 0 && !zero_ok))
        return false;
    *host = std::string(name);
    *port = static_cast<std::uint16_t>(*number);
    return true;
}

// Whether there is a terminal to ask for the password on.
bool have_terminal() {
    // Opens the controlling terminal instead of looking at stdin, so a redirected stdin does not
    // count as having none. The descriptor is only a probe and is closed at once.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Reads the options into a target, then gets the password, then runs the checks, so a wrong
// command line is reported before anyone is asked for a password. The result is the exit status.
int run_gateway(const std::vector<std::string_view> &args) {
    GatewayTarget target;
    bool have_login = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // An option that needs a value but stands last matches none of the branches below and ends
        // up as an unknown argument.
        const bool has_value = i + 1 < args.size();
        // The first argument is taken as the endpoint whatever it looks like, so options can only
        // follow it. Port 0 is refused here, as there is nothing to connect to on it.
        if (i == 0) {
            if (!split_endpoint(arg, false, &target.host, &target.port))
                return usage("the gateway is HOST:PORT");
        } else if (arg == "--login" && has_value) {
            std::vector<std::string> words;
            std::string word;
            // The blank added at the end flushes the last word. Runs of blanks make no empty
            // words, and only the blank separates: a tab stays part of its word.
            for (const char c : std::string(args[++i]) + " ") {
                if (c != ' ') {
                    word.push_back(c);
                } else if (!word.empty()) {
                    words.push_back(std::move(word));
                    // A moved-from string has an unspecified value, so it has to be cleared before
                    // the next word is built in it.
                    word.clear();
                }
            }
            if (words.size() != 3)
                return usage("--login takes \"DBHOST USER DATABASE\"");
            target.db_host = words[0];
            target.user = words[1];
            target.database = words[2];
            have_login = true;
        } else if ((arg == "--extra-query-words" || arg == "--extra-statement-words") &&
                   has_value) {
            // A reference, so that first_words fills the list in the target itself.
            std::vector<std::string> &words = arg == "--extra-query-words"
                                                  ? target.extra_query_words
                                                  : target.extra_statement_words;
            if (!first_words(args[++i], words))
                return usage(std::string(arg) +
                             " takes words of letters, digits and _ "
                             "separated by commas");
        } else if (arg == "--build" && has_value) {
            // The bound only limits the number; the test below picks out the four builds, so 50
            // parses but is refused.
            const std::optional<unsigned> build = parse_number(args[++i], 97);
            if (!build || (*build != 97 && *build != 94 && *build != 82 && *build != 8))
                return usage("--build takes 97, 94, 82 or 8");
            target.build = static_cast<int>(*build);
        } else if (arg == "--timeout" && has_value) {
            const std::optional<unsigned> seconds = parse_number(args[++i], 3600);
            if (!seconds || *seconds == 0)
                return usage("--timeout takes 1 to 3600 seconds");
            target.timeout = std::chrono::seconds(*seconds);
        } else {
            return usage("unknown argument '" + std::string(arg) + "'");
        }
    }
    // Any first argument that is not an endpoint has already returned from the loop, so a login
    // seen here implies that the endpoint was read too.
    if (args.empty() || !have_login)
        return usage("gateway needs HOST:PORT and --login");
    // The environment goes before the terminal. A variable that is set but empty counts as an
    // empty password and brings up no prompt.
    if (const char *password = std::getenv("DBFERRY_PASSWORD")) {
        target.password = password;
    } else if (!have_terminal()) {
        std::fprintf(stderr,
                     "dbferry-conform: no password: set the environment variable "
                     "DBFERRY_PASSWORD, or run on a terminal to be asked for it\n");
        return 2;
    } else {
        std::string error;
        std::optional<std::string> asked = cli::ask_password("Password: ", error);
        if (!asked) {
            std::fprintf(stderr, "dbferry-conform: no password: %s\n", error.c_str());
            return 2;
        }
        target.password = std::move(*asked);
    }
    Report report(stdout);
    check_gateway(target, protocol_document_text(), report);
    // Has to come after the check, which logs in with this password. explicit_bzero is used
    // because a plain memset of memory that is not read again may be optimised away.
    explicit_bzero(target.password.data(), target.password.size());
    return report.finish();
}

// Unlike gateway mode this has no positional argument, so its options may come in any order. The
// result is the exit status.
int run_client(const std::vector<std::string_view> &args) {
    ClientCheck check;
    bool have_port = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const bool has_value = i + 1 < args.size();
        if (arg == "--listen" && has_value) {
            const std::string_view where = args[++i];
            // Without a colon the value is a bare port, and the host keeps its default. With one,
            // both parts are needed: ":3307" has an empty host and is refused. Port 0 passes in
            // both forms and lets the system choose.
            if (where.find(':') == std::string_view::npos) {
                const std::optional<unsigned> port = parse_number(where, 65535);
                if (!port)
                    return usage("--listen takes [HOST:]PORT");
                check.port = static_cast<std::uint16_t>(*port);
            } else if (!split_endpoint(where, true, &check.host, &check.port)) {
                return usage("--listen takes [HOST:]PORT");
            }
            // Kept apart from the port itself, since 0 is a valid port and could not mark a
            // missing option.
            have_port = true;
        } else if (arg == "--clients" && has_value) {
            const std::optional<unsigned> count = parse_number(args[++i], 1000);
            if (!count || *count == 0)
                return usage("--clients takes 1 to 1000");
            check.clients = static_cast<int>(*count);
        } else if (arg == "--batches" && has_value) {
            const std::optional<unsigned> rows = parse_number(args[++i], 100000);
            if (!rows || *rows == 0)
                return usage("--batches takes 1 to 100000 rows");
            check.batch_rows = *rows;
        } else if (arg == "--details") {
            // Takes no value, so it is matched without has_value and may stand last.
            check.details = true;
        } else if (arg == "--timeout" && has_value) {
            const std::optional<unsigned> seconds = parse_number(args[++i], 3600);
            if (!seconds || *seconds == 0)
                return usage("--timeout takes 1 to 3600 seconds");
            check.timeout = std::chrono::seconds(*seconds);
        } else {
            return usage("unknown argument '" + std::string(arg) + "'");
        }
    }
    if (!have_port)
        return usage("client needs --listen");
    Report report(stdout);
    check_clients(check, report, stdout);
    return report.finish();
}

int run(int argc, char **argv) {
    // Views into argv, whose strings last as long as the process, so they can be passed on without
    // copying.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    // Looks through all arguments before any is checked, so `gateway --help` prints the help
    // without an endpoint or login. Whichever of the two options comes first wins.
    for (const std::string_view arg : args) {
        if (arg == "--help") {
            std::printf("%s%s", kUsage, kHelp);
            return 0;
        }
        if (arg == "--version") {
            std::printf("dbferry-conform %s\n", DBFERRY_VERSION);
            return 0;
        }
    }
    if (args.empty())
        return usage("say gateway or client");
    const std::string_view mode = args.front();
    // Drops the mode so that index 0 in run_gateway is the endpoint. `mode` stays valid, being a
    // view of argv's characters and not of the vector's element.
    args.erase(args.begin());
    if (mode == "gateway")
        return run_gateway(args);
    if (mode == "client")
        return run_client(args);
    return usage("unknown mode '" + std::string(mode) + "'");
}

}  // namespace
}  // namespace dbferry::conform

int main(int argc, char **argv) {
    return dbferry::conform::run(argc, argv);
}
