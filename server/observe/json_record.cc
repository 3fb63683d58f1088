// JSON event-log records, written with the JSON library so that every byte is escaped right.
#include "json_record.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace dbferry::gateway {
namespace {

std::string_view LevelName(LogLevel level) {
    switch (level) {
        case LogLevel::kInfo:
            return "info";
        case LogLevel::kWarning:
            return "warning";
        case LogLevel::kError:
            return "error";
    }
    return "info";
}

}  // namespace

std::string Rfc3339Millis(const timespec &when) {
    tm local{};
    ::localtime_r(&when.tv_sec, &local);
    char stamp[40];
    const std::size_t head = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    // tm_gmtoff counts seconds east of UTC. The sign is printed apart from the magnitude so that
    // neither part comes out negative: -12600 s gives -210 minutes, then 210 / 60 = 3 and 210 % 60
    // = 30, written "-03:30".
    const long offset_minutes = local.tm_gmtoff / 60;
    const long magnitude = std::labs(offset_minutes);
    // Writes from head on, over the null that ended strftime's text, as strftime has no field for
    // milliseconds.
    std::snprintf(stamp + head, sizeof stamp - head, ".%03ld%c%02ld:%02ld",
                  static_cast<long>(when.tv_nsec / 1'000'000), offset_minutes < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return stamp;
}

std::string JsonRecord(const LogEvent &event, const timespec &when) {
    // ordered_json keeps the order of insertion, so time, level and event lead every record.
    nlohmann::ordered_json record = {
        {"time", Rfc3339Millis(when)},
        {"level", LevelName(event.level)},
        {"event", event.event},
    };
    if (event.pid != 0)
        record["pid"] = event.pid;
    if (!event.client.empty())
        record["client"] = event.client;
    if (!event.user.empty())
        record["user"] = event.user;
    if (!event.database.empty())
        record["database"] = event.database;
    // Tests whether a value is present, not what it is: a duration of 0 is still written.
    if (event.duration_seconds)
        record["duration_seconds"] = *event.duration_seconds;
    if (event.rows)
        record["rows"] = *event.rows;
    if (!event.message.empty())
        record["message"] = event.message;
    // Indent -1 keeps the object on one line, and a newline inside a text is escaped, so the one
    // added next is the record's only one. The default error handler would throw on bytes that are
    // not UTF-8.
    std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line.push_back('\n');
    return line;
}

}  // namespace dbferry::gateway
