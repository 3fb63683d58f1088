// A gateway program under test: started on a free port, pointed at a private MariaDB, with its
// event log and trace kept in a temporary folder for the test to read.
#ifndef DBFERRY_TESTING_GATEWAY_PROCESS_H
#define DBFERRY_TESTING_GATEWAY_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbferry/testing/child_process.h"
#include "dbferry/testing/free_port.h"
#include "dbferry/testing/temp_dir.h"
#include "dbferry/testing/wait.h"

namespace dbferry::testing {

class PrivateMariaDb;

struct GatewayOptions {
    // Arguments after the program name; nullopt: the event log's path alone.
    std::optional<std::vector<std::string>> args;
    // Extra environment settings, applied last (DBFERRY_PORT here replaces the reserved port).
    std::map<std::string, std::string> env;
    // Port to serve on; 0: a reserved free port.
    int port = 0;
    // The text of a settings file, written to settings_path() in the temporary folder and
    // named by --config before the event log (when args is nullopt).
    std::optional<std::string> settings;
    // Wait until the program listens (throws when it ends first or does not get there in time).
    bool wait_listening = true;
};

// Move-only owner of a running gateway listener.
//
//   GatewayProcess gw(path_of_dbferry97, db);
//   LineClient c(gw.port());                            // see line_client.h
//   c.request("CONNECTDB localhost user pw db");
//   gw.wait_for_trace("Sending CONNECTDB_OK\n");
//
// The program is started with DBFERRY_PORT set to the port, MYSQL_UNIX_PORT set to the private
// server's socket and MYSQL_TCP_PORT to its TCP port (every other MYSQL_* variable removed),
// its standard output (the trace) in trace_path(), standard error in stderr_path() and the
// event log at event_log_path(), all in a temporary folder. It runs in a process group of its
// own; the destructor (or stop()) ends the listener and every connection process it forked.
class GatewayProcess {
  public:
    GatewayProcess(const std::string &program, const PrivateMariaDb &db,
                   GatewayOptions options = {});
    // Without a database: MYSQL_UNIX_PORT and MYSQL_TCP_PORT are left unset.
    explicit GatewayProcess(const std::string &program, GatewayOptions options = {});
    ~GatewayProcess();
    GatewayProcess(GatewayProcess &&) noexcept = default;
    GatewayProcess &operator=(GatewayProcess &&) noexcept = default;

    int port() const { return port_; }
    pid_t pid() const { return process_->pid(); }
    const std::string &event_log_path() const { return event_log_path_; }
    const std::string &trace_path() const { return trace_path_; }
    const std::string &stderr_path() const { return stderr_path_; }
    const std::string &settings_path() const { return settings_path_; }
    // A file of the temporary folder: its path.
    std::string file(std::string_view name) const { return dir_->file(name); }
    std::string event_log() const { return read_file(event_log_path_); }
    std::string trace() const { return read_file(trace_path_); }
    std::string error_output() const { return read_file(stderr_path_); }

    // Waits until the trace (or the event log) holds `text`; false on time-out.
    bool wait_for_trace(std::string_view text,
                        std::chrono::milliseconds timeout = kDefaultTimeout) const;
    bool wait_for_event_log(std::string_view text,
                            std::chrono::milliseconds timeout = kDefaultTimeout) const;

    // True while something listens on port() of any local IPv4 or IPv6 address (the kernel's
    // tables, no connection made, so a check leaves no trace in the event log).
    bool listening() const;
    bool running() { return process_->running(); }
    // The listener's exit status once it has ended within `timeout`.
    std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout = kDefaultTimeout) {
        return process_->wait_exit(timeout);
    }
    // The listener's current children: its connection processes, zombies included (not its
    // fork server).
    std::vector<ProcessInfo> children() const;
    // The listener's fork server, the child that makes its connection processes (0: none).
    pid_t fork_server() const;
    // Ends the listener and its connection processes (SIGTERM to the group).
    ExitStatus stop();

  private:
    void start(const std::map<std::string, std::string> &db_env, GatewayOptions options,
               const std::string &program);

    std::optional<PortReservation> reservation_;
    int port_ = 0;
    std::optional<TempDir> dir_;
    std::string event_log_path_, trace_path_, stderr_path_, settings_path_;
    std::optional<ChildProcess> process_;
};

}  // namespace dbferry::testing

#endif
