// Clock readings of the local time (GetSec .. GetYear) and the date and time stamps GetDateNow
// and GetTimeNow.
//
// A stamp is built from one reading of the clock, so its fields always belong to the same
// moment: a stamp taken as the day turns over can never mix the old day with the new month.
// The formatting is a pure function of a struct tm.
#include "str_ex_internal.h"

#include <dbferry/str_ex.h>

namespace dbferry::str_ex {
namespace {

// Appends a field of at least two digits (a leading 0 below 10) and returns the new end.
char *put_padded(char *out, int value) noexcept {
    if (value <= 9) {
        *out++ = '0';
    }
    integer_text(value, out);
    return out + std::strlen(out);
}

char *put_separator(char *out, char separator) noexcept {
    if (separator != '\0') {
        *out++ = separator;
    }
    *out = '\0';
    return out;
}

}  // namespace

std::tm local_now() noexcept {
    const std::time_t now = std::time(nullptr);
    std::tm when{};
    if (localtime_r(&now, &when) == nullptr) {
        return std::tm{};
    }
    return when;
}

void format_date(const std::tm &when, char separator, char *destination) noexcept {
    char *out = put_separator(put_padded(destination, when.tm_mday), separator);
    out = put_separator(put_padded(out, when.tm_mon + 1), separator);
    integer_text(when.tm_year + 1900, out);
}

void format_time(const std::tm &when, char separator, char *destination) noexcept {
    char *out = put_separator(put_padded(destination, when.tm_hour), separator);
    out = put_separator(put_padded(out, when.tm_min), separator);
    put_padded(out, when.tm_sec);
}

}  // namespace dbferry::str_ex

namespace se = dbferry::str_ex;

extern "C" {

int GetSec(void) {
    return se::local_now().tm_sec;
}
int GetMin(void) {
    return se::local_now().tm_min;
}
int GetHour(void) {
    return se::local_now().tm_hour;
}
int GetMday(void) {
    return se::local_now().tm_mday;
}
int GetMon(void) {
    return se::local_now().tm_mon + 1;
}
int GetYear(void) {
    return se::local_now().tm_year + 1900;
}

void GetDateNow(char *destination, char separator) {
    se::format_date(se::local_now(), separator, destination);
}

void GetTimeNow(char *destination, char separator) {
    se::format_time(se::local_now(), separator, destination);
}

}  // extern "C"
