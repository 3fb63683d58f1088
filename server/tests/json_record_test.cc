// JSON event-log records: one valid line whatever bytes the fields hold, and RFC 3339 stamps.
#include "json_record.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace dbferry::gateway {
namespace {

// Sets the zone for the test's duration, as the process would read it from TZ.
class ZoneScope {
  public:
    explicit ZoneScope(const char *zone) {
        if (const char *old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope() {
        if (old_.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", old_.c_str(), 1);
        ::tzset();
    }

  private:
    std::string old_;
};

TEST(JsonRecord, StampsCarryMillisecondsAndTheZoneOffset) {
    const timespec when{.tv_sec = 1'798'124'643, .tv_nsec = 7'900'000};  // 2026-12-24 15:04:03 UTC
    struct Case {
        const char *zone;
        const char *stamp;
    };
    const Case cases[] = {
        {.zone = "UTC0", .stamp = "2026-12-24T15:04:03.007+00:00"},
        {.zone = "IST-5:30", .stamp = "2026-12-24T20:34:03.007+05:30"},
        {.zone = "NST3:30", .stamp = "2026-12-24T11:34:03.007-03:30"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zone);
        const ZoneScope zone(c.zone);
        EXPECT_EQ(Rfc3339Millis(when), c.stamp);
    }
}

TEST(JsonRecord, EveryByteValueGivesOneValidLine) {
    std::string every;
    for (int c = 0; c < 256; ++c)
        every.push_back(static_cast<char>(c));
    LogEvent event;
    event.event = "login_failed";
    event.level = LogLevel::kWarning;
    event.message = every;
    event.client = "127.0.0.1";
    event.user = every;
    event.rows = 3;
    const std::string line = JsonRecord(event, timespec{});
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "a record is exactly one line";
    const nlohmann::json parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed["level"], "warning");
    EXPECT_EQ(parsed["event"], "login_failed");
    EXPECT_EQ(parsed["rows"], 3);
    EXPECT_FALSE(parsed.contains("pid"));
    // The ASCII part arrives unchanged; the bytes from 0x80 on are no UTF-8 alone and are
    // replaced.
    const std::string message = parsed["message"];
    EXPECT_EQ(message.substr(0, 128), every.substr(0, 128));
    EXPECT_EQ(message.substr(128, 3), "\xEF\xBF\xBD");
}

TEST(JsonRecord, ValidUtf8PassesUnchanged) {
    LogEvent event;
    event.event = "failure";
    event.message = "caf\xC3\xA9 \xE2\x82\xAC";
    const nlohmann::json parsed = nlohmann::json::parse(JsonRecord(event, timespec{}));
    EXPECT_EQ(parsed["message"], "caf\xC3\xA9 \xE2\x82\xAC");
}

}  // namespace
}  // namespace dbferry::gateway
