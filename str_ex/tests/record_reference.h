// Straightforward models of the record and fragment functions, written as plainly as they are
// described: FindStr reads the file through a window of the delimiter's length that moves one
// byte at a time (a seek back after every read), the walkers call it record after record from
// the offset it returned, and the fragment searches cut a window at every candidate index and
// compare it. Tests hold the library's one-pass and linear versions against these.
#ifndef DBFERRY_STR_EX_TESTS_RECORD_REFERENCE_H
#define DBFERRY_STR_EX_TESTS_RECORD_REFERENCE_H

#include <dbferry/str_ex.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace record_reference {

inline int compare(const char *a, const char *b) {
    for (int i = 0;; ++i) {
        const signed char x = static_cast<signed char>(a[i]);
        const signed char y = static_cast<signed char>(b[i]);
        if (x == 0 && y == 0)
            return 0;
        if (x < y)
            return 1;
        if (x > y)
            return -1;
    }
}

inline int find_str(const char *path, const char *delimiter, char *record, int limit, int offset) {
    const int d = static_cast<int>(std::strlen(delimiter));
    std::vector<char> window(d + 1);
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr)
        return -4;
    if (std::fseek(file, offset, SEEK_SET) != 0) {
        std::fclose(file);
        return -5;
    }
    int i = 0;
    for (;;) {
        int j = 0;
        for (; j < d; ++j) {
            const int c = std::getc(file);
            if (c == EOF)
                break;
            window[j] = static_cast<char>(c);
        }
        if (j < d) {
            std::memcpy(record + i, window.data(), j);
            record[i + j] = '\0';
            std::fclose(file);
            return -1;
        }
        window[d] = '\0';
        const bool delimiter_here = compare(window.data(), delimiter) == 0;
        std::fseek(file, -(d - 1), SEEK_CUR);
        record[i] = delimiter_here ? '\0' : window[0];
        ++i;
        if (i > limit) {
            std::fclose(file);
            return -2;
        }
        if (delimiter_here) {
            std::fclose(file);
            return offset + i + d - 1;
        }
    }
}

// Record buffer size for a limit and delimiter, large enough for any limit.
inline std::size_t record_size(int limit, const char *delimiter) {
    return static_cast<std::size_t>(limit > 0 ? limit : 0) + std::strlen(delimiter) + 1;
}

inline int find_str_n(const char *path, const char *delimiter, char *record, int limit,
                      int number) {
    if (number <= 0)
        return -6;
    int offset = 0;
    for (int n = 1; n < number; ++n) {
        offset = find_str(path, delimiter, record, limit, offset);
        if (offset < 0)
            return offset;
    }
    const int rc = find_str(path, delimiter, record, limit, offset);
    if (rc < -1)
        return rc;
    return rc == -1 ? 1 : 0;
}

inline int count_str(const char *path, const char *delimiter, int limit) {
    std::vector<char> record(record_size(limit, delimiter));
    int calls = 0;
    for (int offset = 0;;) {
        offset = find_str(path, delimiter, record.data(), limit, offset);
        ++calls;
        if (offset < -1)
            return offset;
        if (offset == -1)
            return record[0] != '\0' ? calls : calls - 1;
    }
}

// The window search: candidates first..last, the first or the last equal window.
inline int window_search(const char *text, const char *fragment, int first, int last,
                         bool want_last) {
    const int n = static_cast<int>(std::strlen(fragment));
    const int length = static_cast<int>(std::strlen(text));
    std::vector<char> window(n + 1);
    int found = -1;
    for (int i = first; i <= last; ++i) {
        for (int k = 0; k < n; ++k)
            window[k] = i + k < length ? text[i + k] : '\0';
        window[n] = '\0';
        if (compare(window.data(), fragment) == 0) {
            if (!want_last)
                return i;
            found = i;
        }
    }
    return found;
}

inline int search_on_frag(const char *text, const char *fragment) {
    return window_search(text, fragment, 0, static_cast<int>(std::strlen(text)) - 1, false);
}

inline int search_on_frag_from(const char *text, const char *fragment, int from) {
    const int length = static_cast<int>(std::strlen(text));
    if (from > length - 1)
        return -2;
    if (from < 0)
        return -3;
    return window_search(text, fragment, from, length - 1, false);
}

inline int search_on_frag_last(const char *text, const char *fragment) {
    return window_search(text, fragment, 0, static_cast<int>(std::strlen(text)) - 1, true);
}

inline int search_on_frag_last_within(const char *text, const char *fragment, int limit) {
    const int bound = limit > 0 ? limit : static_cast<int>(std::strlen(text));
    return window_search(text, fragment, 0, bound - static_cast<int>(std::strlen(fragment)), true);
}

// The filters: every record read by the walk, the last one included, is tested and a passing
// one appended with WrStr. The word test uses the library's CpWordN and COMPstr, the fragment
// test ToHIGH1 (core functions tested on their own).
template <class Test>
int filter(const char *path, const char *result_path, const char *delimiter, int limit,
           Test passes) {
    std::vector<char> record(record_size(limit, delimiter));
    for (int offset = 0;;) {
        offset = find_str(path, delimiter, record.data(), limit, offset);
        if (offset < -1)
            return offset;
        if (passes(record.data())) {
            const int written = WrStr(result_path, delimiter, record.data(), 1);
            if (written < 0)
                return written;
        }
        if (offset == -1)
            return 0;
    }
}

inline int search_str_n(const char *path, const char *result_path, const char *delimiter,
                        const char *key, int limit, char separator, int selector) {
    return filter(path, result_path, delimiter, limit, [&](char *record) {
        std::vector<char> word(std::strlen(record) + 1);
        return CpWordN(record, word.data(), separator, selector) == 0 &&
               compare(word.data(), key) == 0;
    });
}

inline int search_str_on_frag(const char *path, const char *result_path, const char *delimiter,
                              char *fragment, int limit, bool ignore_case) {
    return filter(path, result_path, delimiter, limit, [&](char *record) {
        if (ignore_case) {
            ToHIGH1(record);
            ToHIGH1(fragment);
        }
        return search_on_frag(record, fragment) >= 0;
    });
}

}  // namespace record_reference

#endif
