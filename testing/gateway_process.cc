// A gateway program under test: environment, output files, readiness and shutdown.
#include "dbferry/testing/gateway_process.h"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "dbferry/testing/private_mariadb.h"

namespace dbferry::testing {
namespace {

// True when the kernel's TCP table (/proc/net/tcp or tcp6) has a listening socket on `port`.
bool table_lists_listener(const char *path, int port) {
    std::ifstream table(path);
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // The address is hexadecimal, as in "0100007F:4E20", where 4E20 is port 20000. State 0A is
        // TCP_LISTEN, so connections that merely use the port do not count.
        const auto colon = local.find(':');
        if (colon == std::string::npos || state != "0A")
            continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) == port)
            return true;
    }
    return false;
}

// Reading the tables instead of connecting spares the gateway a connection that the test did not
// ask for. Both are needed, as an IPv6 listener appears in tcp6 alone.
bool kernel_lists_listener(int port) {
    return table_lists_listener("/proc/net/tcp", port) ||
           table_lists_listener("/proc/net/tcp6", port);
}

}  // namespace

GatewayProcess::GatewayProcess(const std::string &program, const PrivateMariaDb &db,
                               GatewayOptions options) {
    start({{"MYSQL_UNIX_PORT", db.socket_path()}, {"MYSQL_TCP_PORT", std::to_string(db.port())}},
          std::move(options), program);
}

GatewayProcess::GatewayProcess(const std::string &program, GatewayOptions options) {
    start({}, std::move(options), program);
}

GatewayProcess::~GatewayProcess() {
    if (process_)
        process_->stop(SIGTERM);
}

void GatewayProcess::start(const std::map<std::string, std::string> &db_env, GatewayOptions options,
                           const std::string &program) {
    // Port 0 asks for a reservation, kept in a member so that it outlasts this call. A port given
    // by the caller is used as it is, without a reservation.
    if (options.port == 0) {
        reservation_.emplace();
        port_ = reservation_->port();
    } else {
        port_ = options.port;
    }
    dir_.emplace("dbferry-gateway");
    event_log_path_ = dir_->file("events.log");
    trace_path_ = dir_->file("trace.txt");
    stderr_path_ = dir_->file("stderr.txt");
    settings_path_ = dir_->file("settings.toml");
    if (options.settings) {
        std::ofstream file(settings_path_, std::ios::binary);
        file << *options.settings;
        // Flushing here brings a failed write to light before the program is started on an
        // incomplete file.
        if (!file.flush())
            throw std::runtime_error("cannot write " + settings_path_);
    }

    SpawnOptions spawn;
    spawn.argv = {program};
    // Given args replace the whole command line, so neither the settings file nor the event log is
    // passed unless they name it.
    if (options.args)
        spawn.argv.insert(spawn.argv.end(), options.args->begin(), options.args->end());
    else if (options.settings)
        spawn.argv.insert(spawn.argv.end(), {"--config", settings_path_, event_log_path_});
    else
        spawn.argv.push_back(event_log_path_);
    // Later assignments win: options.env can replace the database variables and even DBFERRY_PORT.
    // The MYSQL_* entries reach the program because they are overrides; inherited ones are
    // dropped.
    spawn.env = db_env;
    spawn.env["DBFERRY_PORT"] = std::to_string(port_);
    for (const auto &[name, value] : options.env)
        spawn.env[name] = value;
    spawn.stdout_path = trace_path_;
    spawn.stderr_path = stderr_path_;
    process_.emplace(spawn);

    if (!options.wait_listening)
        return;
    // Also ends when the program dies, so a failed start is reported at once and not after the
    // timeout.
    const bool up = wait_until([&] { return !process_->running() || listening(); });
    // running() has reaped the program when it returns false, so status() holds a value here. When
    // this throws from a constructor, ~GatewayProcess does not run, and the members clean up by
    // their own destructors.
    if (!process_->running())
        throw std::runtime_error(program + " ended at start (" + process_->status()->describe() +
                                 "): " + error_output() + event_log());
    if (!up)
        throw std::runtime_error(program + " does not listen on port " + std::to_string(port_));
}

// The process name the listener gives its fork server.
constexpr std::string_view kForkServerName = "dbferry-forks";

std::vector<ProcessInfo> GatewayProcess::children() const {
    std::vector<ProcessInfo> children = children_of(process_->pid());
    std::erase_if(children, [](const ProcessInfo &child) { return child.name == kForkServerName; });
    return children;
}

pid_t GatewayProcess::fork_server() const {
    for (const ProcessInfo &child : children_of(process_->pid())) {
        if (child.name == kForkServerName && child.state != 'Z')
            return child.pid;
    }
    return 0;
}

ExitStatus GatewayProcess::stop() {
    return process_->stop(SIGTERM);
}

bool GatewayProcess::listening() const {
    return kernel_lists_listener(port_);
}

bool GatewayProcess::wait_for_trace(std::string_view text,
                                    std::chrono::milliseconds timeout) const {
    // Each poll searches trace() from its beginning, so text written before the call counts as
    // well.
    return wait_until([&] { return trace().find(text) != std::string::npos; }, timeout);
}

bool GatewayProcess::wait_for_event_log(std::string_view text,
                                        std::chrono::milliseconds timeout) const {
    return wait_until([&] { return event_log().find(text) != std::string::npos; }, timeout);
}

}  // namespace dbferry::testing
