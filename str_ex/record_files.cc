// Reading and counting records. Walking a file gives each record the result that reading it
// alone from the offset of the one before would give, through one open file.
#include "record_files.h"

#include <dbferry/str_ex.h>

#include <climits>

#include "record_reader.h"
#include "str_ex_internal.h"

namespace dbferry::str_ex {
namespace detail {

// Most bytes read at once: a single record needs little, a walk reads large blocks.
constexpr std::size_t kSingleChunk = 64 * 1024;
constexpr std::size_t kWalkChunk = 1024 * 1024;

}  // namespace detail

int read_record(const char *path, std::string_view delimiter, char *record, int limit, int offset) {
    if (delimiter.empty())
        return kEmptyDelimiter;
    detail::RecordReader reader(delimiter, limit);
    const std::size_t needed = static_cast<std::size_t>(limit > 0 ? limit : 0) + delimiter.size();
    if (int rc = reader.open(path, offset, false, std::min(needed, detail::kSingleChunk)); rc < 0) {
        return rc;
    }
    detail::BufferSink sink{record};
    return reader.next(sink);
}

int read_record_n(const char *path, std::string_view delimiter, char *record, int limit,
                  int number) {
    if (number <= 0)
        return -6;
    if (delimiter.empty())
        return kEmptyDelimiter;
    detail::RecordReader reader(delimiter, limit);
    if (int rc = reader.open(path, 0, false, detail::kWalkChunk); rc < 0)
        return rc;
    detail::BufferSink sink{record};
    for (int n = 1;; ++n) {
        sink.reset();
        const int rc = reader.next(sink);
        if (n == number) {
            if (rc < -1)
                return rc;
            return rc == -1 ? 1 : 0;
        }
        if (rc < 0)
            return rc;
    }
}

int count_records(const char *path, std::string_view delimiter, int limit) {
    if (delimiter.empty())
        return kEmptyDelimiter;
    detail::RecordReader reader(delimiter, limit);
    if (int rc = reader.open(path, 0, false, detail::kWalkChunk); rc < 0)
        return rc;
    // Only the last record's first byte matters, so the records before it are skipped in bulk
    // where they can be.
    detail::FirstByteSink sink;
    for (std::size_t records = 0;;) {
        records += reader.skip_delimited();
        sink.reset();
        const int rc = reader.next(sink);
        ++records;
        if (rc == -1) {
            const std::size_t counted = sink.empty ? records - 1 : records;
            // Only a file of more than 2^31 - 1 delimiters holds a count that does not fit.
            return counted > INT_MAX ? -5 : static_cast<int>(counted);
        }
        if (rc < 0)
            return rc;
    }
}

}  // namespace dbferry::str_ex

namespace sx = dbferry::str_ex;

extern "C" {

int FindStr(const char *path, const char *delimiter, char *record, int limit, int offset) {
    return sx::or_no_memory(
        [&] { return sx::read_record(path, delimiter, record, limit, offset); });
}

int FindStrN(const char *path, const char *delimiter, char *record, int limit, int number) {
    return sx::or_no_memory(
        [&] { return sx::read_record_n(path, delimiter, record, limit, number); });
}

int CountStr(const char *path, const char *delimiter, int limit) {
    return sx::or_no_memory([&] { return sx::count_records(path, delimiter, limit); });
}

}  // extern "C"
