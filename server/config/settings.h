// The gateway's run-time settings: every key of the optional settings file, with its default.
// With no settings file (or every key at its default) each program behaves exactly as it does
// without one. The listener reads the file at start (and again on SIGHUP for new connections);
// a connection process gets the settings that were current when it was forked and never sees
// them change.
#ifndef DBFERRY_SERVER_SETTINGS_H
#define DBFERRY_SERVER_SETTINGS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"

namespace dbferry::gateway {

// One listening address: a host as written in the file (an IPv4 address, or an IPv6 address
// without its brackets) and a port.
struct ListenAddress {
    std::string host;
    std::uint16_t port = kListenPort;
    friend bool operator==(const ListenAddress &, const ListenAddress &) = default;
};

// The form of the event log's records.
enum class LogFormat {
    kText,  // "DD/MM/YYYY  HH.MM.SS  message" lines
    kJson,  // one JSON object per line, with more records
};

// Whether and how the connection to the database uses TLS.
enum class BackendTls {
    kOff,        // the client library's own default (no TLS asked for)
    kPreferred,  // TLS when the database offers it, else in clear
    kRequired,   // TLS or no connection; the database's certificate is not checked
    kVerify,     // TLS with the certificate checked against backend_ca and the host name
};

// How a query's result is read from the database.
enum class ResultBuffering {
    kStore,   // the whole result is fetched into the connection process before BEGIN
    kStream,  // rows are fetched one at a time as the client acknowledges them
};

inline constexpr int kMostPrefork = 1000;

struct Settings {
    // ---- The listener ----
    std::vector<ListenAddress> listen = {{"0.0.0.0", kListenPort}};
    std::optional<std::string> user;   // drop privileges to this user after binding
    std::optional<std::string> group;  // and this group
    int listen_backlog = kListenBacklog;
    int max_connections = 0;              // connection processes at once; 0: no limit
    int max_connections_per_address = 0;  // per client address; 0: no limit
    // CIDR ranges of the client addresses accepted; unset: every client.
    std::optional<std::vector<std::string>> allow_clients;
    int drain_timeout = 10;    // seconds connection processes get after SIGTERM / SIGINT
    bool tcp_nodelay = false;  // TCP_NODELAY on connection sockets
    // Connections one connection process serves one after another before it ends; 1: one
    // process per connection.
    int connection_reuse = 1;
    // Idle connection processes kept ready for the next connections: at most kMostPrefork; with
    // max_connections set, idle and serving processes together stay within it.
    int prefork = 0;
    // Addresses where clients speak the protocol inside TLS; each needs tls_cert and tls_key.
    std::vector<ListenAddress> tls_listen;
    std::optional<std::string> tls_cert;  // the server's certificate chain (PEM file)
    std::optional<std::string> tls_key;   // its private key (PEM file)
    // CA certificates (PEM file); when set, a TLS client must show a certificate they signed.
    std::optional<std::string> tls_client_ca;
    // Seconds a TLS session may be resumed with a ticket the gateway issued; 0: no tickets, no
    // resumption. The ticket keys change as often and the one before is kept as long again.
    int tls_session_lifetime = 0;

    // ---- A connection process ----
    int login_timeout = 0;            // seconds from accept to CONNECTDB_OK; 0: none
    int idle_timeout = 0;             // seconds without a request; 0: none
    int row_timeout = 0;              // seconds a result dialogue waits for an answer; 0: none
    int backend_connect_timeout = 0;  // the client library's options; 0: its default
    int backend_read_timeout = 0;
    int statement_timeout = 0;  // the database's own per-session statement limit; 0: none
    BackendTls backend_tls = BackendTls::kOff;
    std::optional<std::string> backend_ca;  // CA certificates (PEM file) for kVerify
    ResultBuffering result_buffering = ResultBuffering::kStore;
    std::uint64_t max_result_rows = 0;   // 0: no limit
    std::uint64_t max_result_bytes = 0;  // 0: no limit
    // Database hosts (names, addresses, CIDR ranges), databases and users (patterns) that
    // CONNECTDB may name; unset: all.
    std::optional<std::vector<std::string>> allow_hosts;
    std::optional<std::vector<std::string>> allow_databases;
    std::optional<std::vector<std::string>> allow_users;
    bool log_refused_logins = false;
    // Failed-login blocking: this many refused logins from one client address (an IPv6 client:
    // its /64) within login_failure_window seconds of the first refuse its CONNECTDB requests
    // for login_block_seconds without asking the database; 0: off.
    int max_login_failures = 0;
    int login_failure_window = 60;
    int login_block_seconds = 300;
    bool trace = true;  // write the trace to standard output

    // ---- Observability ----
    std::optional<ListenAddress> admin_listen;  // the admin endpoint (HTTP); unset: off
    bool admin_allow_remote = false;            // allow admin_listen on a non-loopback address
    // "HOST USER DATABASE": the login /ready tries every ready_interval seconds (its password
    // from DBFERRY_READY_PASSWORD); unset: /ready asks no database.
    std::optional<std::string> ready_check_backend;
    int ready_interval = 10;
    LogFormat log_format = LogFormat::kText;
    int slow_request_ms = 0;  // record requests slower than this; 0: none
    // Offer the batched result dialogue to a client that asks for it (DBFERRY-FEATURES); off,
    // that request is answered WRONG_OPERATOR like any unknown word.
    bool result_batches = false;
    int result_batch_rows = 1000;  // the most rows of one batch, whatever the client asks
    // Give a client that asks for them (DBFERRY-FEATURES DETAILS) the database's error number,
    // SQLSTATE and message after every failure reply, and the counts of every statement.
    bool reply_details = false;
    // First words dispatched as well as the build's own: as queries (the result dialogue) and
    // as statements. Plain ASCII words, upper-cased when read; checked against the build's own
    // words at start (DispatchWordErrors).
    std::vector<std::string> extra_query_words;
    std::vector<std::string> extra_statement_words;
};

// The settings of a program started without a settings file.
const Settings &DefaultSettings();

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_SETTINGS_H
