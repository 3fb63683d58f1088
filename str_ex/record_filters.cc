// Filtering record files into a result file. The searched file is read in one pass up to the
// size it had when the call began, so a result file that is the searched file itself does not
// feed the records appended to it back into the walk. Passing records are appended in batches
// of whole records.
#include <dbferry/str_ex.h>

#include <string>

#include "fragment_search.h"
#include "record_files.h"
#include "record_reader.h"
#include "str_ex_internal.h"

namespace dbferry::str_ex {
namespace detail {
namespace {

constexpr std::size_t kFilterChunk = 1024 * 1024;

// Appends records, each followed by the delimiter, with the codes of WrStr: -4 when the file
// cannot be opened, -1 when the bytes cannot all be written. Records are gathered and written
// with WrStr's single appending write, so each write holds whole records and records of other
// writers never fall inside one. The first record goes out at once, so a result file that
// cannot be opened is reported at the first passing record.
class ResultAppender {
  public:
    ResultAppender(const char *path, std::string_view delimiter)
        : path_(path), delimiter_(delimiter) {}
    ResultAppender(const ResultAppender &) = delete;
    ResultAppender &operator=(const ResultAppender &) = delete;
    // A walk cut short by an exception (no memory) still leaves the records that passed.
    ~ResultAppender() { flush(); }

    int append(std::string_view record) {
        pending_.append(record);
        pending_.append(delimiter_);
        if (!started_ || pending_.size() >= kBatch)
            return flush();
        return 0;
    }

    // Writes what is gathered; every way out of a walk goes through here.
    int flush() noexcept {
        if (pending_.empty())
            return 0;
        started_ = true;
        const int rc = write_record(path_, WriteMode::append, pending_, {});
        pending_.clear();
        return rc < 0 ? rc : 0;
    }

  private:
    static constexpr std::size_t kBatch = 64 * 1024;

    const char *path_;
    std::string_view delimiter_;
    std::string pending_;
    bool started_ = false;
};

// Walks the file and appends every record that `passes` accepts. The record reaches the test
// as the text the record buffer would hold (up to its first NUL) and may be changed by it.
template <class Test>
int filter_records(const char *path, const char *result_path, std::string_view delimiter, int limit,
                   Test passes) {
    if (delimiter.empty())
        return kEmptyDelimiter;
    RecordReader reader(delimiter, limit);
    if (int rc = reader.open(path, 0, true, kFilterChunk); rc < 0)
        return rc;
    ResultAppender result(result_path, delimiter);
    StringSink record;
    for (;;) {
        record.reset();
        const int rc = reader.next(record);
        if (rc < -1) {
            // The records gathered come before the stop, so their failure is the one to report.
            const int written = result.flush();
            return written < 0 ? written : rc;
        }
        char *text = record.text.data();
        if (passes(text)) {
            if (int written = result.append(text); written < 0)
                return written;
        }
        if (rc == -1)
            return result.flush();
    }
}

}  // namespace
}  // namespace detail

int select_records(const char *path, const char *result_path, std::string_view delimiter,
                   const char *key, int limit, char separator, int selector) {
    const std::string_view wanted = view(key);
    std::string word;
    return detail::filter_records(path, result_path, delimiter, limit, [&](char *text) {
        word.resize(std::strlen(text) + 1);
        return word_numbered(WordModel::blank, text, word.data(), separator, selector) == 0 &&
               compare(view(word.data()), wanted) == 0;
    });
}

int select_records_with(const char *path, const char *result_path, std::string_view delimiter,
                        char *fragment, int limit, bool ignore_case) {
    // Upper-casing keeps every byte's place, so the fragment's length holds for the whole walk.
    const std::string_view wanted = view(fragment);
    bool fragment_upper = false;
    return detail::filter_records(path, result_path, delimiter, limit, [&](char *text) {
        if (ignore_case) {
            if (!fragment_upper)
                to_upper_in_place({fragment, wanted.size()});
            fragment_upper = true;
            to_upper_in_place(text_span(text));
        }
        return search_first(view(text), wanted) >= 0;
    });
}

}  // namespace dbferry::str_ex

namespace sx = dbferry::str_ex;

extern "C" {

int SearchStrN(const char *path, const char *result_path, const char *delimiter, const char *key,
               int limit, char separator, int selector) {
    return sx::or_no_memory([&] {
        return sx::select_records(path, result_path, delimiter, key, limit, separator, selector);
    });
}

int SearchStrOnFrag(const char *path, const char *result_path, const char *delimiter,
                    char *fragment, int limit, int ignore_case) {
    return sx::or_no_memory([&] {
        return sx::select_records_with(path, result_path, delimiter, fragment, limit,
                                       (ignore_case & 0xFF) != 0);
    });
}

}  // extern "C"
