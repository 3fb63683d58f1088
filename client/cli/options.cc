// The command line of the `dbferry` client: short options (clustered or with attached values, as
// in `-uann -psecret -Bt`), long options (`--user=ann`, `--user ann`), and the database name as a
// positional argument.
#include "options.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace dbferry::cli {

namespace {

// Takes the whole text as one decimal number or refuses it: from_chars skips no leading blanks and
// accepts no plus sign, and the end check turns away trailing characters, so "3310x" fails
// although 3310 was read. A number too big for long comes back as an error code. The bounds are
// inclusive, and out is written only on success, so a caller's earlier value survives a refusal.
bool parse_number(std::string_view text, long min, long max, long &out) {
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return false;
    if (value < min || value > max)
        return false;
    out = value;
    return true;
}

// Overwrites the bytes of a password argument in place.
void hide(char *text) noexcept {
    // Each byte is replaced and the terminator stays, so the argument keeps its length: "secret"
    // becomes "xxxxxx". The text must be writable and must already have been copied, since nothing
    // of it remains afterwards.
    for (char *p = text; *p != '\0'; ++p)
        *p = 'x';
}

// Names an option independently of its spelling, so that -u and --user reach the same case of
// Parser::apply. The tables below are searched by name or letter, so the order of the enumerators
// carries no meaning.
enum class Key {
    gateway,
    host,
    port,
    db_host,
    user,
    password,
    database,
    execute,
    batch,
    csv,
    table,
    vertical,
    skip_column_names,
    column_names,
    force,
    silent,
    timeout,
    connect_timeout,
    tls,
    tls_ca,
    tls_cert,
    tls_key,
    defaults_file,
    no_defaults,
    help,
    version
};

// One row of the long-option table. takes_value decides whether parse_command_line demands a value
// or refuses one, and so whether apply gets a non-null value pointer: a key whose case reads value
// must be marked true here.
struct LongOption {
    std::string_view name;
    Key key;
    bool takes_value;  // password takes an optional attached value only
};

// Names are compared whole, so an abbreviation such as --pass is unknown. A new row needs a
// matching case in Parser::apply, and its flag must agree with what that case reads.
constexpr LongOption kLong[] = {
    {"gateway", Key::gateway, true},
    {"host", Key::host, true},
    {"port", Key::port, true},
    {"db-host", Key::db_host, true},
    {"user", Key::user, true},
    {"password", Key::password, false},
    {"database", Key::database, true},
    {"execute", Key::execute, true},
    {"batch", Key::batch, false},
    {"csv", Key::csv, false},
    {"table", Key::table, false},
    {"vertical", Key::vertical, false},
    {"skip-column-names", Key::skip_column_names, false},
    {"column-names", Key::column_names, false},
    {"force", Key::force, false},
    {"silent", Key::silent, false},
    {"timeout", Key::timeout, true},
    {"connect-timeout", Key::connect_timeout, true},
    {"tls", Key::tls, false},
    {"tls-ca", Key::tls_ca, true},
    {"tls-cert", Key::tls_cert, true},
    {"tls-key", Key::tls_key, true},
    {"defaults-file", Key::defaults_file, true},
    {"no-defaults", Key::no_defaults, false},
    {"help", Key::help, false},
    {"version", Key::version, false},
};

// The same contract as LongOption, for single letters. Letters are case-sensitive: -p is the
// password and -P the port.
struct ShortOption {
    char letter;
    Key key;
    bool takes_value;
};

// Here -h means the host, so the short form of help is -?. Keys without a row, such as csv or the
// TLS ones, can be given only in their long form. The false for 'p' is not consulted, because
// parse_command_line handles the password before it looks at the flag.
constexpr ShortOption kShort[] = {
    {'h', Key::host, true},      {'P', Key::port, true},
    {'u', Key::user, true},      {'p', Key::password, false},
    {'D', Key::database, true},  {'e', Key::execute, true},
    {'B', Key::batch, false},    {'t', Key::table, false},
    {'E', Key::vertical, false}, {'N', Key::skip_column_names, false},
    {'f', Key::force, false},    {'s', Key::silent, false},
    {'?', Key::help, false},     {'V', Key::version, false},
};

// Writes options into the ParsedCommandLine it was given, one call per option in command-line
// order, so a later option overrides an earlier one that sets the same field. It holds only a
// reference, so the result object must outlive it.
class Parser {
  public:
    explicit Parser(ParsedCommandLine &out) : out_(out) {}

    // Applies one option; false (with out_.error set) when its value is not acceptable.
    bool apply(Key key, const char *value, char *password_arg) {
        Options &o = out_.options;
        // value is non-null for the keys that the tables mark as taking one and null for the
        // others; password_arg matters to the password case alone. There is no default label,
        // which lets a compiler warn about an enumerator without a case.
        switch (key) {
            case Key::gateway:
                // When the text names no port, the port already in the options is kept: -P 4000
                // --gateway=gw connects to gw on 4000, while --gateway=gw:5000 after it replaces
                // both.
                if (!parse_gateway(value, o.gateway_host, o.gateway_port))
                    return fail("--gateway takes HOST[:PORT] with a port from 1 to 65535");
                return true;
            case Key::host:
                // Stored as it stands, without looking for a port or brackets; only the gateway
                // key splits its value.
                o.gateway_host = value;
                return true;
            case Key::port: {
                long port = 0;
                if (!parse_number(value, 1, 65535, port))
                    return fail("--port takes a port from 1 to 65535");
                // parse_number has held the value to 65535, so narrowing it to 16 bits loses
                // nothing.
                o.gateway_port = static_cast<std::uint16_t>(port);
                return true;
            }
            case Key::db_host:
                o.db_host = value;
                return true;
            case Key::vertical:
                // vertical, batch, csv and table all write this one field, so the last of them
                // given decides: -Bt prints a table.
                o.format = Format::vertical;
                return true;
            case Key::skip_column_names:
                o.column_names = false;
                return true;
            case Key::column_names:
                o.column_names = true;
                return true;
            case Key::force:
                o.force = true;
                return true;
            case Key::silent:
                o.silent = true;
                return true;
            case Key::connect_timeout: {
                long seconds = 0;
                // Zero is accepted, and the upper bound is one day in seconds. A negative number
                // parses but falls below the minimum.
                if (!parse_number(value, 0, 86400, seconds))
                    return fail("--connect-timeout takes a number of seconds from 0 to 86400");
                o.connect_timeout_seconds = static_cast<int>(seconds);
                return true;
            }
            case Key::defaults_file:
                o.defaults_file = value;
                return true;
            case Key::no_defaults:
                o.no_defaults = true;
                return true;
            case Key::user:
                o.user = value;
                return true;
            case Key::password:
                // Null means that no value was attached, as with -p alone; a password brought in
                // by the option file or an earlier option is then dropped in favour of asking. An
                // attached but empty value, as in --password=, is not null: it sets an empty
                // password and nothing is asked.
                if (password_arg == nullptr) {
                    o.password.reset();
                    o.ask_password = true;
                } else {
                    // The copy has to come before hide, which overwrites the very bytes
                    // password_arg points to.
                    o.password = std::string(password_arg);
                    o.ask_password = false;
                    hide(password_arg);
                }
                return true;
            case Key::database:
                o.database = value;
                return true;
            case Key::execute:
                o.execute = std::string(value);
                return true;
            case Key::batch:
                o.format = Format::batch;
                return true;
            case Key::csv:
                o.format = Format::csv;
                return true;
            case Key::table:
                o.format = Format::table;
                return true;
            case Key::timeout: {
                long seconds = 0;
                if (!parse_number(value, 0, 86400, seconds))
                    return fail("--timeout takes a number of seconds from 0 to 86400");
                o.timeout_seconds = static_cast<int>(seconds);
                return true;
            }
            case Key::tls:
                o.tls.enabled = true;
                return true;
            case Key::tls_ca:
                // Naming a CA, certificate or key file turns TLS on by itself, so --tls need not
                // be given as well.
                o.tls.enabled = true;
                o.tls.ca_file = value;
                return true;
            case Key::tls_cert:
                o.tls.enabled = true;
                o.tls.cert_file = value;
                return true;
            case Key::tls_key:
                o.tls.enabled = true;
                o.tls.key_file = value;
                return true;
            case Key::help:
                out_.action = ParsedCommandLine::Action::help;
                return true;
            case Key::version:
                // Help wins over version in either order: -V -? ends as help through the case
                // above, and -? -V stays help through this test.
                if (out_.action != ParsedCommandLine::Action::help)
                    out_.action = ParsedCommandLine::Action::version;
                return true;
        }
        // Reached only by a value outside the enumerators; each case above returns.
        return true;
    }

    // Replaces whatever action was set before, so --help followed by an unknown option ends as an
    // error. It returns false so that a case of apply can report and return in one statement.
    bool fail(std::string message) {
        out_.action = ParsedCommandLine::Action::error;
        out_.error = std::move(message);
        return false;
    }

  private:
    ParsedCommandLine &out_;
};

}  // namespace

// Splits HOST[:PORT] for both the command line and the option file. host and port are written only
// after all checks have passed, so a refused text changes neither. On entry port must hold the
// value to keep when the text names none.
bool parse_gateway(std::string_view text, std::string &host, std::uint16_t &port) {
    std::string_view h = text;
    std::string_view p;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return false;
        // For "[::1]:3310" the closing bracket is at 4, so the host is the three characters from
        // 1, "::1", and the rest is ":3310". After the bracket only nothing or a colon with a port
        // may follow.
        h = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':'))
                return false;
            p = rest.substr(1);
            if (p.empty())
                return false;
        }
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        // The first and last colon differ when there are several, as in "fe80::1", where host and
        // port could not be told apart.
        if (text.find(':') != colon)
            return false;  // a bare IPv6 address needs brackets
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
        if (p.empty())
            return false;
    }
    // Starts from the caller's port. An empty p below can only mean that no colon was written,
    // since "gw:" has already been refused.
    long number = port;
    if (!p.empty() && !parse_number(p, 1, 65535, number))
        return false;
    // An empty host stands for the local machine, so ":4000" gives localhost and port 4000.
    host = h.empty() ? "localhost" : std::string(h);
    port = static_cast<std::uint16_t>(number);
    return true;
}

// Walks the arguments once, left to right, applying each on top of base, so what base brings
// yields to the command line. The first error ends the walk, and the options applied up to then
// stay in the result. The arguments are modified: password values are overwritten where they
// stand.
ParsedCommandLine parse_command_line(std::span<char *> args, Options base) {
    ParsedCommandLine out;
    out.options = std::move(base);
    Parser parser(out);
    // Records the message and hands back a copy of out, so a failing branch can return in one
    // statement. Where apply itself has failed, the error is already set and out is returned
    // directly.
    auto error = [&](std::string message) {
        parser.fail(std::move(message));
        return out;
    };
    bool database_given = false;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        char *arg = args[i];
        const std::string_view a(arg);
        // A lone "-" counts as a positional argument, and so does everything after "--", which
        // allows a database name that begins with a dash.
        if (options_done || a == "-" || !a.starts_with('-')) {
            // Only a second positional argument is refused. -D does not set this flag, so with
            // both forms the later one wins: -D a b selects b.
            if (database_given)
                return error("unexpected argument: " + std::string(a));
            out.options.database = std::string(a);
            database_given = true;
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        if (a.starts_with("--")) {
            // For --user=ann the equals sign is at 6, so the name is the four characters from 2.
            // Only the first one splits, so a value may contain others.
            const std::size_t eq = a.find('=');
            const std::string_view name =
                a.substr(2, eq == std::string_view::npos ? a.npos : eq - 2);
            const LongOption *found = nullptr;
            for (const LongOption &o : kLong)
                if (o.name == name)
                    found = &o;
            if (found == nullptr)
                return error("unknown option --" + std::string(name));
            // Points into the argument itself rather than into a copy, because hide must reach the
            // original bytes. With nothing after the equals sign it points at the terminator and
            // is an empty value, not a missing one.
            char *attached = eq == std::string_view::npos ? nullptr : arg + eq + 1;
            // The password never takes the next argument: in "--password shop", shop is the
            // database.
            if (found->key == Key::password) {
                if (!parser.apply(found->key, nullptr, attached))
                    return out;
                continue;
            }
            const char *value = attached;
            if (found->takes_value && value == nullptr) {
                if (i + 1 >= args.size())
                    return error("--" + std::string(name) + " needs a value");
                // The next argument is taken whatever it looks like, even with a leading dash, and
                // the increment keeps the outer loop from reading it again as an option.
                value = args[++i];
            } else if (!found->takes_value && value != nullptr) {
                return error("--" + std::string(name) + " takes no value");
            }
            if (!parser.apply(found->key, value, nullptr))
                return out;
            continue;
        }
        // A cluster of short options; one that takes a value takes the rest of the argument or,
        // when nothing is left, the next argument. -p only ever takes an attached value.
        for (std::size_t j = 1; j < a.size(); ++j) {
            const ShortOption *found = nullptr;
            for (const ShortOption &o : kShort)
                if (o.letter == a[j])
                    found = &o;
            if (found == nullptr)
                return error("unknown option -" + std::string(1, a[j]));
            const std::string_view name(&a[j], 1);
            // Whatever follows the p belongs to the password, so -Bpsecret sets batch and then
            // "secret", while -pB sets the password "B". The cluster ends here either way.
            if (found->key == Key::password) {
                char *attached = j + 1 < a.size() ? arg + j + 1 : nullptr;
                if (!parser.apply(found->key, nullptr, attached))
                    return out;
                break;
            }
            if (!found->takes_value) {
                if (!parser.apply(found->key, nullptr, nullptr))
                    return out;
                continue;
            }
            const char *value = nullptr;
            // In -Nuann, N is applied first, then u at index 2 takes "ann" from index 3. With -u
            // as the last letter, the following argument is the value instead.
            if (j + 1 < a.size()) {
                value = arg + j + 1;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return error("-" + std::string(name) + " needs a value");
            }
            if (!parser.apply(found->key, value, nullptr))
                return out;
            break;
        }
    }
    return out;
}

// Scans the arguments without applying or changing them, so that the option file can be chosen and
// read before parse_command_line needs its base. With HOME unset or empty and no --defaults-file,
// no path is filled in.
OptionFileChoice option_file_choice(std::span<char *const> args) {
    OptionFileChoice choice;
    if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0')
        choice.path = std::string(home) + "/.config/dbferry/client.toml";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a(args[i]);
        if (a == "--")
            break;
        // Overrides a --defaults-file on either side of it, since it returns at once and discards
        // the choice made so far.
        if (a == "--no-defaults")
            return {};
        // The prefix is 16 characters long, so the rest is the path. The true marks a file that
        // was asked for by name, unlike the one under HOME; a later --defaults-file replaces an
        // earlier one.
        if (a.starts_with("--defaults-file=")) {
            choice = {std::string(a.substr(16)), true};
        } else if (a == "--defaults-file" && i + 1 < args.size()) {
            // When the path is absent because this is the last argument, the scan passes over it
            // and parse_command_line reports that the option needs a value.
            choice = {std::string(args[++i]), true};
        }
    }
    return choice;
}

std::string usage_text() {
    // A raw string, so the backslashes of \G and \q and the line breaks are printed as written.
    // Defaults and option names are typed in by hand here and must be changed together with the
    // tables and the parser.
    return R"(Usage: dbferry [OPTIONS] [DATABASE]
       dbferry status [--admin HOST:PORT] [--kill PID]
Runs SQL through a dbferry gateway: interactively on a terminal, otherwise read from standard
input (or given with -e), one statement after another, each ended by ';' (or \G: vertically).

  -h, --host=HOST         the gateway to connect to (default localhost)
  -P, --port=PORT         the gateway's port (default 3310)
      --gateway=HOST[:PORT]  the same as -h HOST -P PORT
      --db-host=HOST      the database server, as the gateway sees it (default localhost)
  -u, --user=NAME         the database user (default: your login name)
  -p, --password[=PASS]   the password; without a value it is asked for on the terminal
  -D, --database=NAME     the database to use (or give it as the last argument)
  -e, --execute=SQL       run these statements, print their results and end
  -B, --batch             print rows tab-separated, without borders
      --csv               print rows as comma-separated values
  -t, --table             print rows as an aligned table (the default on a terminal)
  -E, --vertical          print each row as a block of "column: value" lines
  -N, --skip-column-names  print no column headings
      --column-names      print column headings when the gateway names the columns (default)
  -f, --force             go on after a failed statement (the exit status is still 1)
  -s, --silent            no greeting, no farewell, no "rows in set" or "Query OK" lines
      --timeout=SECONDS   give up when connecting, sending a line, or receiving one whole reply
                          or row takes longer than this; a reply comes once the database is
                          done with the statement (default 0: never)
      --connect-timeout=SECONDS  give up when connecting to the gateway takes longer
      --tls               speak TLS to the gateway, checking its certificate against the
                          system's CA certificates and its name against the gateway host
      --tls-ca=FILE       TLS, the gateway's certificate signed by a CA of this PEM file
      --tls-cert=FILE     TLS, showing this certificate (PEM) to a gateway that asks for one
      --tls-key=FILE      the key of --tls-cert (default: read from the same file)
      --defaults-file=FILE  read this option file instead of ~/.config/dbferry/client.toml
      --no-defaults       read no option file
      --help              show this text and end
  -V, --version           show the version and end

The option file is TOML; its [client] table may set gateway = "HOST[:PORT]", user, password,
database and tls = true. The command line wins over it. A file that sets a password must be
readable by its owner only (chmod 600), else it is refused. DBFERRY_PASSWORD in the environment
gives the password when neither sets one; other users may see a process's environment, so a
file is safer.

Commands on the terminal (and in files run with source), never sent to the gateway:
  help, \h, ?        this list                 \c          drop the statement being typed
  \G                 end a statement, rows shown vertically
  status, \s         gateway, TLS, user, database and features of this session
  source FILE, \. FILE  run the statements of FILE, going on after failures
  tee FILE, notee    copy everything shown to FILE (appended) / stop
  pager [CMD], nopager  show results through CMD (default $PAGER, or less -S) / stop
  use DB             log in anew to database DB (the session stays as it was on failure)
  quit, exit, \q     leave
Interactive sessions keep their history in ~/.dbferry_history, loaded at the start; entries
that hold IDENTIFIED or PASSWORD are never written to it.

Environment:
  DBFERRY_PASSWORD   the password, when neither the command line nor the option file gives one
  DBFERRY_HISTFILE   the history file instead of ~/.dbferry_history; /dev/null keeps none

Statements whose first word is SELECT or SHOW are queries and print rows; the gateway runs
every other statement and reports the affected-row count where its build sends one.
Interactively, Ctrl-C while rows arrive stops that query and the session goes on.
A table sizes its columns by its first 1000 rows, then prints the rest as they arrive (a wider
value wraps inside its column); control characters and bytes that are no UTF-8 show escaped.
The password is never printed; a password given on the command line is hidden from the
process list as soon as the client starts, but asking for it (-p alone) is safer.
`dbferry status` lists the open sessions of a gateway from its admin endpoint (default
127.0.0.1:9310), and the clients its failed-login blocking holds; --kill PID ends a session.
Exit status: 0 when everything ran, 1 when a statement, the login or the connection failed,
2 for a wrong command line or option file.
)";
}

}  // namespace dbferry::cli
