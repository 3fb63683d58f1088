// The `dbferry` command-line client: reads the option file and the command line, asks for the
// password when told to, logs in through the gateway and runs statements and its own commands
// from -e, the terminal or standard input.
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <dbferry/client.hpp>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "commands.h"
#include "interrupt.h"
#include "line_input.h"
#include "option_file.h"
#include "options.h"
#include "output.h"
#include "password_prompt.h"
#include "session.h"
#include "statement_splitter.h"
#include "status_command.h"

#ifndef DBFERRY_VERSION
// Takes the process from its command line to its exit status. run() hands `status` to its own
// command, parses the options, fills in the user, password and output format they leave open,
// connects, logs in, and only then picks the source of the statements. run_input() is the one loop
// for all three sources: it passes lines through a StatementSplitter and each finished statement
// to Session::run. A wrong command line ends with status 2 before a connection is opened.
#define DBFERRY_VERSION "unknown"
#endif

namespace dbferry::cli {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Files run with source may run files themselves, up to this depth.
constexpr int kMaxSourceDepth = 16;

// The account entry of the effective user id comes first; USER counts only when that gives no
// name. With neither, the result is empty.
std::string login_name() {
    if (const passwd *pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr)
        return pw->pw_name;
    if (const char *user = std::getenv("USER"))
        return user;
    return {};
}

// Prints the error line of a failure that ends the run, with the database's details when the
// error carries them; returns the exit status.
int fail(std::FILE *err, const client::Error &error) {
    const std::string text = failure_line(error, {}) + "\n";
    std::fwrite(text.data(), 1, text.size(), err);
    std::fflush(err);
    return kExitFailed;
}
int fail(std::FILE *err, const std::string &message) {
    return fail(err, client::Error{client::Errc::invalid_request, message});
}

// Connect threads that have not ended yet (see connect_within).
std::atomic<int> g_connecting{0};

// Connects within `seconds` (0: as long as connecting takes). The library bounds every step by
// one time-out only, so a shorter bound on connecting alone runs the connect on a thread of its
// own; one that is not done in time is left to finish on its own (the client then ends).
client::Result<client::Connection> connect_within(const std::string &host, std::uint16_t port,
                                                  const client::Options &options, int seconds) {
    if (seconds <= 0)
        return client::Connection::connect(host, port, options);
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<client::Result<client::Connection>> result;
    };
    auto shared = std::make_shared<Shared>();
    ++g_connecting;
    std::thread([shared, host, port, options] {
        auto result = client::Connection::connect(host, port, options);
        --g_connecting;
        std::lock_guard lock(shared->mutex);
        shared->result.emplace(std::move(result));
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    if (!shared->done.wait_for(lock, std::chrono::seconds(seconds),
                               [&] { return shared->result.has_value(); })) {
        return client::Error{client::Errc::timed_out,
                             "connect to " + host + ":" + std::to_string(port) +
                                 ": no connection within " + std::to_string(seconds) +
                                 " seconds (--connect-timeout)"};
    }
    return std::move(*shared->result);
}

// One client run: the connection and its login, the output, and the statements and commands
// of every input.
class Client {
  public:
    Client(Options options, std::string password, Output &output, bool interactive)
        : options_(std::move(options)),
          password_(std::move(password)),
          output_(output),
          interactive_(interactive) {
        connection_options_.timeout = std::chrono::seconds(options_.timeout_seconds);
        connection_options_.tls = options_.tls;
        // Interactively Ctrl-C stops the query whose rows arrive: the library asks whether it
        // came before it answers a row or asks for the next, and when it interrupts a wait.
        if (interactive_)
            connection_options_.stop_requested = [] { return InterruptCatcher::interrupted(); };
        print_.format = options_.format;
        print_.column_names = options_.column_names;
        print_.summary = !options_.silent;
    }
    ~Client() { explicit_bzero(password_.data(), password_.size()); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Connects and logs in to `database`; on success the connection replaces the one in use.
    client::Status log_in(const std::string &database) {
        auto connection = connect_within(options_.gateway_host, options_.gateway_port,
                                         connection_options_, options_.connect_timeout_seconds);
        if (!connection)
            return connection.error();
        // Copied, not moved: a moved-from short string keeps its bytes, which could not be wiped.
        client::Login login{options_.db_host, options_.user, password_, database};
        client::Status logged_in = connection->login(login);
        explicit_bzero(login.password.data(), login.password.size());
        if (!logged_in)
            return logged_in;
        if (connection_ && connection_->is_open())
            (void)connection_->logout();
        connection_ = std::make_unique<client::Connection>(std::move(*connection));
        session_ = std::make_unique<Session>(*connection_, print_, output_.out(), output_.err());
        session_->stop_queries_on_interrupt(interactive_);
        options_.database = database;
        return {};
    }

    // Runs every statement and command of `input`. With `stop_at_failure`, the first failure
    // ends it; source files and --force go on and report each failure's line.
    struct Outcome {
        bool failed = false;
        bool quit = false;  // quit, or the connection can take no more
        bool lost = false;  // the connection can take no more
    };
    Outcome run_input(LineInput &input, const Origin &origin, bool stop_at_failure, int depth) {
        StatementSplitter splitter;
        Outcome outcome;
        std::string typed;  // the lines of the entry being typed, for the history
        auto drain = [&]() {
            while (auto statement = splitter.next()) {
                output_.begin_result();
                const bool ok = session_->run(*statement, origin);
                output_.end_result();
                if (!ok)
                    outcome.failed = true;
                if (!session_->usable()) {
                    outcome.quit = outcome.lost = true;
                    return false;
                }
                if (!ok && stop_at_failure)
                    return false;
            }
            return true;
        };
        std::size_t line_number = 0;
        while (auto line = input.read(splitter.pending())) {
            ++line_number;
            if (!splitter.pending()) {
                if (auto command = parse_command(*line)) {
                    input.remember(*line);
                    // The splitter counts this line too, so that later lines keep their numbers.
                    splitter.feed("");
                    if (command->kind == Command::Kind::quit) {
                        outcome.quit = true;
                        return outcome;
                    }
                    bool go_on = false;  // a failure inside a sourced file ends nothing
                    const bool ok = run_command(*command, origin, line_number, depth, go_on);
                    if (!ok)
                        outcome.failed = true;
                    if (!session_->usable()) {
                        outcome.quit = outcome.lost = true;
                        return outcome;
                    }
                    if (!ok && !go_on && stop_at_failure)
                        return outcome;
                    continue;
                }
            }
            typed += typed.empty() ? "" : "\n";
            typed += *line;
            splitter.feed(*line);
            if (!splitter.pending()) {
                input.remember(typed);
                typed.clear();
            }
            if (!drain())
                return outcome;
        }
        // What is left without a closing ';' at the end of input is run like any other statement.
        splitter.finish();
        drain();
        return outcome;
    }

    client::Connection &connection() { return *connection_; }

  private:
    void say(const std::string &text) {
        std::fwrite(text.data(), 1, text.size(), output_.out());
        std::fflush(output_.out());
    }
    // One error line for a command that failed at `line`, with the database's details when
    // the error carries them.
    bool complain(const client::Error &error, const Origin &origin, std::size_t line) {
        Statement at;
        at.line = line;
        std::fflush(output_.out());
        const std::string text = failure_line(error, where_text(at, origin)) + "\n";
        std::fwrite(text.data(), 1, text.size(), output_.err());
        std::fflush(output_.err());
        return false;
    }

    // False when the command failed; `go_on` then tells whether the input goes on anyway.
    bool run_command(const Command &command, const Origin &origin, std::size_t line, int depth,
                     bool &go_on) {
        switch (command.kind) {
            case Command::Kind::help:
                say(commands_help() + "\n");
                return true;
            case Command::Kind::status:
                say(status_text());
                return true;
            case Command::Kind::source:
                return source(command.argument, origin, line, depth, go_on);
            case Command::Kind::tee: {
                std::string error;
                if (!output_.tee(command.argument, error))
                    return complain({client::Errc::invalid_request, error}, origin, line);
                say("Logging to file '" + command.argument + "'\n");
                return true;
            }
            case Command::Kind::notee:
                if (!output_.tee_path().empty())
                    say("Outfile disabled.\n");
                output_.notee();
                return true;
            case Command::Kind::pager: {
                std::string pager = command.argument;
                if (pager.empty()) {
                    const char *env = std::getenv("PAGER");
                    pager = env != nullptr && *env != '\0' ? env : "less -S";
                }
                // A pager that quits before the end of a result must not end the client.
                ::signal(SIGPIPE, SIG_IGN);
                output_.set_pager(pager);
                say("PAGER set to '" + pager + "'\n");
                return true;
            }
            case Command::Kind::nopager:
                output_.set_pager({});
                say("PAGER set to stdout\n");
                return true;
            case Command::Kind::use: {
                if (client::Status s = log_in(command.argument); !s)
                    return complain(s.error(), origin, line);
                say("Database changed\n");
                return true;
            }
            case Command::Kind::quit:
                return true;
        }
        return true;
    }

    bool source(const std::string &path, const Origin &origin, std::size_t line, int depth,
                bool &go_on) {
        if (depth >= kMaxSourceDepth)
            return complain({client::Errc::invalid_request,
                             "source files nested deeper than " + std::to_string(kMaxSourceDepth)},
                            origin, line);
        std::FILE *file = std::fopen(path.c_str(), "re");
        if (file == nullptr)
            return complain({client::Errc::invalid_request,
                             "Failed to open file '" + path + "', error: " + std::strerror(errno)},
                            origin, line);
        auto input = stream_input(file);
        const Outcome outcome = run_input(*input, {true, path}, false, depth + 1);
        input.reset();
        std::fclose(file);
        go_on = !outcome.quit;
        return !outcome.failed;
    }

    std::string status_text() const {
        auto row = [](std::string_view name, const std::string &value) {
            std::string text(name);
            text.append(text.size() < 18 ? 18 - text.size() : 1, ' ');
            return text + value + "\n";
        };
        std::string text = "--------------\ndbferry " DBFERRY_VERSION "\n\n";
        text +=
            row("Gateway:", options_.gateway_host + ":" + std::to_string(options_.gateway_port));
        text += row("TLS:", options_.tls.on() ? "on" : "off");
        text += row("Database host:", options_.db_host);
        text += row("User:", options_.user);
        text += row("Database:", options_.database);
        text += row("Batched results:", connection_->batched() ? "on" : "off");
        text += row("Pager:", output_.pager().empty() ? "stdout" : output_.pager());
        text += row("Tee:", output_.tee_path().empty() ? "off" : output_.tee_path());
        text += "--------------\n\n";
        return text;
    }

    Options options_;
    std::string password_;  // kept for `use`, which logs in anew; wiped at the end
    Output &output_;
    bool interactive_;
    client::Options connection_options_;
    PrintSettings print_;
    std::unique_ptr<client::Connection> connection_;
    std::unique_ptr<Session> session_;
};

int run(int argc, char **argv, Output &output) {
    if (argc >= 2 && std::string_view(argv[1]) == "status")
        return run_status({argv + 2, static_cast<std::size_t>(argc - 2)}, stdout, stderr);
    const std::span<char *> args{argv + 1, static_cast<std::size_t>(argc - 1)};
    Options defaults;
    const OptionFileChoice file = option_file_choice(args);
    if (!file.path.empty()) {
        std::string error;
        if (!read_option_file(file.path, file.required, defaults, error)) {
            std::fprintf(stderr, "dbferry: %s\n", error.c_str());
            return kExitUsage;
        }
    }
    ParsedCommandLine parsed = parse_command_line(args, std::move(defaults));
    switch (parsed.action) {
        case ParsedCommandLine::Action::help:
            std::fputs(usage_text().c_str(), stdout);
            return kExitOk;
        case ParsedCommandLine::Action::version:
            std::printf("dbferry %s\n", DBFERRY_VERSION);
            return kExitOk;
        case ParsedCommandLine::Action::error:
            std::fprintf(stderr, "dbferry: %s\nTry 'dbferry --help' for more information.\n",
                         parsed.error.c_str());
            return kExitUsage;
        case ParsedCommandLine::Action::run:
            break;
    }
    Options &options = parsed.options;
    if (options.database.empty()) {
        std::fprintf(stderr, "dbferry: no database given (-D NAME or the last argument)\n");
        return kExitUsage;
    }
    if (options.user.empty())
        options.user = login_name();
    if (options.ask_password) {
        std::string error;
        options.password = ask_password("Enter password: ", error);
        if (!options.password)
            return fail(output.err(), error);
    } else if (!options.password) {
        if (const char *env = std::getenv("DBFERRY_PASSWORD"); env != nullptr && *env != '\0')
            options.password = std::string(env);
    }
    if (!options.password || options.password->empty()) {
        std::fprintf(stderr,
                     "dbferry: the gateway's login needs a password: give -p to be asked for it\n");
        return kExitUsage;
    }

    const bool interactive = !options.execute && ::isatty(STDIN_FILENO) == 1;
    if (options.format == Format::automatic)
        options.format = ::isatty(STDOUT_FILENO) == 1 ? Format::table : Format::batch;

    std::string password = *options.password;
    explicit_bzero(options.password->data(), options.password->size());
    options.password.reset();
    const std::string database = options.database;
    Client client(options, std::move(password), output, interactive);
    if (client::Status s = client.log_in(database); !s)
        return fail(output.err(), s.error());

    Client::Outcome outcome;
    const bool stop_at_failure = !options.force && !interactive;
    if (options.execute) {
        std::FILE *text = ::fmemopen(options.execute->data(), options.execute->size(), "r");
        if (text == nullptr)
            return fail(output.err(), "cannot read the -e text");
        auto input = stream_input(text);
        outcome = client.run_input(*input, {}, stop_at_failure, 0);
        input.reset();
        std::fclose(text);
    } else if (interactive) {
        if (!options.silent) {
            std::fprintf(output.out(),
                         "Connected to the gateway at %s:%u as %s, database %s.\n"
                         "End each statement with ';'. Type 'help' for the commands, 'quit' to "
                         "leave.\n\n",
                         options.gateway_host.c_str(), options.gateway_port, options.user.c_str(),
                         options.database.c_str());
            std::fflush(output.out());
        }
        auto input = terminal_input(HistoryFile(history_path()));
        outcome = client.run_input(*input, {}, false, 0);
        if (!options.silent) {
            std::fputs("Bye\n", output.out());
            std::fflush(output.out());
        }
    } else {
        auto input = stream_input(stdin);
        outcome = client.run_input(*input, {true, {}}, stop_at_failure, 0);
    }
    // Interactively a failed statement was shown and the session went on; only batch use
    // reports it in the exit status.
    int status = outcome.failed && !interactive ? kExitFailed : kExitOk;
    // A lost connection fails the run, interactive or not.
    if (outcome.lost)
        status = kExitFailed;
    if (client.connection().is_open()) {
        if (client::Status out = client.connection().logout(); !out && status == kExitOk)
            status = fail(output.err(), out.error());
    }
    return status;
}

}  // namespace

}  // namespace dbferry::cli

int main(int argc, char **argv) {
    try {
        int status = 0;
        {
            dbferry::cli::Output output;
            status = dbferry::cli::run(argc, argv, output);
        }
        // A connect still running on its thread must not meet the libraries' clean-up at exit.
        if (dbferry::cli::g_connecting > 0) {
            std::fflush(nullptr);
            std::_Exit(status);
        }
        return status;
    } catch (const std::bad_alloc &) {
        // Memory ran out outside the library's reading of results (the library reports that
        // as an error of the query): one line and the failure status, never an abort.
        static const char message[] = "ERROR: out of memory\n";
        (void)!::write(STDERR_FILENO, message, sizeof message - 1);
        return 1;
    }
}
