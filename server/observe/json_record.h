// The structured form of an event-log record: one JSON object on one line, for log shippers.
// Keys: "time" (RFC 3339, local time with milliseconds and the zone's offset), "level",
// "event", and, where they apply, "pid", "client", "user", "database", "duration_seconds",
// "rows" and "message". Texts that came from a client may hold any bytes: bytes that are no
// UTF-8 are replaced by U+FFFD, so every record is valid JSON.
#ifndef DBFERRY_SERVER_JSON_RECORD_H
#define DBFERRY_SERVER_JSON_RECORD_H

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dbferry::gateway {

enum class LogLevel : std::uint8_t { kInfo, kWarning, kError };

struct LogEvent {
    std::string_view event;  // "failure", "connection_accepted", "login_failed", ...
    LogLevel level = LogLevel::kInfo;
    std::string_view message;  // the text record's message, or a short description
    pid_t pid = 0;             // 0: left out
    std::string_view client;   // the client's address; empty: left out
    std::string_view user;
    std::string_view database;
    std::optional<double> duration_seconds;
    std::optional<std::uint64_t> rows;
};

// "2026-12-24T15:04:03.120+01:00" for the local time of `when`.
std::string Rfc3339Millis(const timespec &when);

// The record as one line of JSON, ended by a newline.
std::string JsonRecord(const LogEvent &event, const timespec &when);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_JSON_RECORD_H
