// The `dbferry` command-line client: reads the command line, asks for the password when told
// to, logs in through the gateway and runs statements from -e, the terminal or standard input.
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <dbferry/client.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "line_input.h"
#include "options.h"
#include "password_prompt.h"
#include "session.h"
#include "statement_splitter.h"
#include "status_command.h"

#ifndef DBFERRY_VERSION
#define DBFERRY_VERSION "unknown"
#endif

namespace dbferry::cli {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

std::string login_name() {
    if (const passwd *pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr)
        return pw->pw_name;
    if (const char *user = std::getenv("USER"))
        return user;
    return {};
}

bool is_quit_command(std::string_view line) {
    const std::size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return false;
    line = line.substr(begin, line.find_last_not_of(" \t;") + 1 - begin);
    return line == "quit" || line == "exit" || line == "\\q" || line == "QUIT" || line == "EXIT";
}

int fail(const std::string &message) {
    std::fprintf(stderr, "ERROR: %s\n", message.c_str());
    return kExitFailed;
}

// Runs every statement of the input; in batch use (not interactive) it stops at the first
// failure.
int run_input(LineInput &input, Session &session, bool interactive, bool show_line) {
    StatementSplitter splitter;
    bool failed = false;
    auto drain = [&]() {
        while (auto statement = splitter.next()) {
            if (!session.run(*statement, show_line))
                failed = true;
            if (!session.usable())
                return false;
            if (failed && !interactive)
                return false;
        }
        return true;
    };
    while (auto line = input.read(splitter.pending())) {
        if (!splitter.pending() && is_quit_command(*line))
            break;
        splitter.feed(*line);
        if (!drain())
            return kExitFailed;
    }
    // What is left without a closing ';' at the end of input is run like any other statement.
    splitter.finish();
    if (!drain())
        return kExitFailed;
    // Interactively a failed statement was shown and the session went on; only batch use
    // reports it in the exit status.
    return failed && !interactive ? kExitFailed : kExitOk;
}

int run(int argc, char **argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "status")
        return run_status({argv + 2, static_cast<std::size_t>(argc - 2)}, stdout, stderr);
    ParsedCommandLine parsed = parse_command_line({argv + 1, static_cast<std::size_t>(argc - 1)});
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
            return fail(error);
    }
    if (!options.password || options.password->empty()) {
        std::fprintf(stderr,
                     "dbferry: the gateway's login needs a password: give -p to be asked for it\n");
        return kExitUsage;
    }

    const bool interactive = !options.execute && ::isatty(STDIN_FILENO) == 1;
    if (options.format == Format::automatic)
        options.format = ::isatty(STDOUT_FILENO) == 1 ? Format::table : Format::batch;

    client::Options connection_options;
    connection_options.timeout = std::chrono::seconds(options.timeout_seconds);
    connection_options.tls = options.tls;
    auto connection =
        client::Connection::connect(options.gateway_host, options.gateway_port, connection_options);
    if (!connection)
        return fail(connection.error().message);
    // Copied, not moved: a moved-from short string keeps its bytes, which could not be wiped.
    client::Login login{options.db_host, options.user, *options.password, options.database};
    explicit_bzero(options.password->data(), options.password->size());
    client::Status logged_in = connection->login(login);
    explicit_bzero(login.password.data(), login.password.size());
    if (!logged_in) {
        std::fprintf(stderr, "%s\n", error_line(logged_in.error(), 0).c_str());
        return kExitFailed;
    }

    Session session(*connection, options.format, stdout, stderr);
    int status = kExitOk;
    if (options.execute) {
        std::FILE *text = ::fmemopen(options.execute->data(), options.execute->size(), "r");
        if (text == nullptr)
            return fail("cannot read the -e text");
        auto input = stream_input(text);
        status = run_input(*input, session, false, false);
        input.reset();
        std::fclose(text);
    } else if (interactive) {
        std::printf(
            "Connected to the gateway at %s:%u as %s, database %s.\n"
            "End each statement with ';'. Type 'quit' to leave.\n\n",
            options.gateway_host.c_str(), options.gateway_port, options.user.c_str(),
            options.database.c_str());
        auto input = terminal_input();
        session.stop_queries_on_interrupt(true);
        status = run_input(*input, session, true, false);
        std::printf("Bye\n");
    } else {
        auto input = stream_input(stdin);
        status = run_input(*input, session, false, true);
    }
    if (connection->is_open()) {
        if (client::Status out = connection->logout(); !out && status == kExitOk)
            status = fail(out.error().message);
    }
    return status;
}

}  // namespace

}  // namespace dbferry::cli

int main(int argc, char **argv) {
    return dbferry::cli::run(argc, argv);
}
