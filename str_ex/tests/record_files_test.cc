// Record files: reading records by offset and by number, counting them, filtering them into a
// result file, the codes of every failure, and the one-pass walks held against a walk that
// calls the byte-window FindStr record after record.
#include <dbferry/str_ex.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "record_reference.h"
#include "scratch_dir.h"

namespace {

using namespace std::string_literals;

// Adds no state of its own; it gives the direct tests of FindStr, FindStrN and CountStr a suite
// name over the scratch directory fixture.
class RecordFiles : public ScratchDir {};

// A record buffer with room for any limit used here, filled with a marker so that the bytes a
// call writes (and does not write) can be told.
struct RecordBuffer {
    // 64 bytes cover the small tables here: with limit 10 and a three-byte delimiter, the longest
    // last record is 12 bytes plus its NUL.
    explicit RecordBuffer(std::size_t size = 64) : bytes(size, '#') {}
    char *data() { return bytes.data(); }
    // Reads up to the first NUL, so it may be called only after a result that leaves a terminated
    // record. A record holding a NUL byte comes back cut short: "a\0b" reads as "a".
    std::string text() const { return std::string(bytes.data()); }
    std::vector<char> bytes;
};

// One FindStr call and what it must give. A result of 0 or more is the offset just past the
// delimiter, ready to be passed in as the next offset; -1 marks the last record, which still fills
// the buffer; -2 marks a record over the limit, whose buffer holds no complete record to compare.
struct FindCase {
    const char *name;
    std::string file;
    const char *delimiter;
    int limit;
    int offset;
    int result;
    std::string record;  // checked unless the result is below -1
};

TEST_F(RecordFiles, FindStrReadsTheRecordAtAnOffset) {
    // With a delimiter of d bytes, a delimited record may hold up to limit - 1 bytes and the last
    // one up to limit + d - 1. For limit 5 and ";;", "abcd" passes and returns 4 + 2 = 6, while
    // "abcde" gives -2; at the end of the file "abcdef" (5 + 2 - 1 = 6 bytes) passes and "abcdefg"
    // does not. In "ab;;;cd" the leftmost match at index 2 wins, giving 4, yet starting at offset
    // 3 matches there and gives 5. The 0xFF rows catch a byte mistaken for EOF, which a signed
    // char of -1 would resemble.
    const FindCase cases[] = {
        {"lf first", "a\nb\n", "\n", 10, 0, 2, "a"},
        {"lf second", "a\nb\n", "\n", 10, 2, 4, "b"},
        {"lf empty last", "a\nb\n", "\n", 10, 4, -1, ""},
        {"marker first", "alpha;;beta;;gamma", ";;", 10, 0, 7, "alpha"},
        {"marker second", "alpha;;beta;;gamma", ";;", 10, 7, 13, "beta"},
        {"marker last", "alpha;;beta;;gamma", ";;", 10, 13, -1, "gamma"},
        {"delimited at limit - 1", "abcd;;x", ";;", 5, 0, 6, "abcd"},
        {"delimited at limit", "abcde;;x", ";;", 5, 0, -2, ""},
        {"last at limit + d - 1", "abcdef", ";;", 5, 0, -1, "abcdef"},
        {"last at limit + d", "abcdefg", ";;", 5, 0, -2, ""},
        {"limit 0 delimited", "\nx", "\n", 0, 0, -2, ""},
        {"limit 0 last shorter than d", "x", ";;", 0, 0, -1, "x"},
        {"limit 1 empty delimited", "\nx", "\n", 1, 0, 1, ""},
        {"offset past the end", "a\n", "\n", 10, 9, -1, ""},
        {"offset at the end", "a\n", "\n", 10, 2, -1, ""},
        {"inside a record", "alpha;;beta", ";;", 10, 2, 7, "pha"},
        {"inside a delimiter", "ab;;;cd", ";;", 10, 3, 5, ""},
        {"overlapping delimiter text", "ab;;;cd", ";;", 10, 0, 4, "ab"},
        {"crlf", "one\r\ntwo\r\n", "\r\n", 10, 5, 10, "two"},
        {"lone cr is data", "o\rne\r\n", "\r\n", 10, 0, 6, "o\rne"},
        {"0xFF in a record, d = 1", "x\xFFy\n", "\n", 10, 0, 4, "x\xFFy"},
        {"0xFF in a record, d = 2", "\xFF\xFF;;\xFF", ";;", 10, 0, 4, "\xFF\xFF"},
        {"0xFF last record, d = 3", "ab\xFF", "end", 10, 0, -1, "ab\xFF"},
        {"0xFF delimiter",
         "a\xFF\xFF\xFE"
         "b",
         "\xFF\xFE", 10, 0, 4, "a\xFF"},
        {"NUL byte in a record", "a\0b\n"s, "\n", 10, 0, 4, "a"},
    };
    for (const FindCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = fixture("records", c.file);
        RecordBuffer record;
        EXPECT_EQ(FindStr(file.c_str(), c.delimiter, record.data(), c.limit, c.offset), c.result);
        // -2 also leaves bytes in the buffer, but no terminator is promised, so reading them as
        // text could run past the end; the next test examines those bytes by count.
        if (c.result >= -1) {
            EXPECT_EQ(record.text(), c.record);
        }
    }
}

// Limit 5 means indexes 0 to 5 are written, six bytes in all, before -2 is returned. Comparing
// seven bytes takes in the first untouched marker, so a write one byte too far would show.
TEST_F(RecordFiles, AnOverlongRecordFillsExactlyLimitPlusOneBytes) {
    const std::string file = fixture("records", "abcdefgh;;");
    RecordBuffer record;
    EXPECT_EQ(FindStr(file.c_str(), ";;", record.data(), 5, 0), -2);
    EXPECT_EQ(std::string(record.data(), 7), "abcdef#");
    // With the delimiter at index limit the last byte written is the NUL.
    const std::string at_limit = fixture("at_limit", "abcde;;");
    RecordBuffer second;
    EXPECT_EQ(FindStr(at_limit.c_str(), ";;", second.data(), 5, 0), -2);
    // The s suffix keeps the embedded NUL; a plain literal turned into a string would stop at
    // "abcde" and the marker behind it would go unchecked.
    EXPECT_EQ(std::string(second.data(), 7), "abcde\0#"s);
}

TEST_F(RecordFiles, FileErrorsHaveTheirCodes) {
    // This file exists and is readable, so -5 in the first check can come only from the negative
    // offset and not from opening the file.
    const std::string file = fixture("records", "a\nb\n");
    const std::string missing = path("missing");
    RecordBuffer record;
    EXPECT_EQ(FindStr(file.c_str(), "\n", record.data(), 10, -1), -5);
    EXPECT_EQ(FindStr(missing.c_str(), "\n", record.data(), 10, 0), -4);
    EXPECT_EQ(FindStrN(missing.c_str(), "\n", record.data(), 10, 1), -4);
    EXPECT_EQ(CountStr(missing.c_str(), "\n", 10), -4);
    // A directory opens but holds no records: refused as a file that cannot be read.
    EXPECT_EQ(FindStr(dir_.c_str(), "\n", record.data(), 10, 0), -4);
    EXPECT_EQ(CountStr(dir_.c_str(), "\n", 10), -4);
    // The same buffer went through each failing call above, so one intact first byte shows that
    // none of them stored even an empty record.
    EXPECT_EQ(record.bytes[0], '#');
}

// An empty delimiter shares the code -2 with an over-long record. The missing file is what proves
// the order of the checks: had the file been opened first, the answer would be -4.
TEST_F(RecordFiles, AnEmptyDelimiterIsRefusedBeforeAnyFileIsOpened) {
    const std::string file = fixture("records", "a\nb\n");
    const std::string missing = path("missing");
    const std::string result = path("result");
    char fragment[] = "a";
    RecordBuffer record;
    for (const std::string &searched : {file, missing}) {
        SCOPED_TRACE(searched);
        EXPECT_EQ(FindStr(searched.c_str(), "", record.data(), 10, 0), -2);
        EXPECT_EQ(FindStrN(searched.c_str(), "", record.data(), 10, 1), -2);
        EXPECT_EQ(CountStr(searched.c_str(), "", 10), -2);
        EXPECT_EQ(SearchStrN(searched.c_str(), result.c_str(), "", "a", 10, ' ', 1), -2);
        EXPECT_EQ(SearchStrOnFrag(searched.c_str(), result.c_str(), "", fragment, 10, 1), -2);
    }
    EXPECT_EQ(record.bytes[0], '#');
    EXPECT_FALSE(exists(result));
    // The last argument of SearchStrOnFrag above asks for case to be ignored, which upper-cases
    // the fragment in place. It is still "a" here, so the refusal comes before that change too.
    EXPECT_STREQ(fragment, "a");
}

// One FindStrN call. Result 0 is a record ended by a delimiter, 1 the last record, -1 a number
// past the last, -2 an over-long record met on the way or at the target, and -6 a number below 1.
struct NumberCase {
    const char *name;
    std::string file;
    int number;
    int result;
    const char *record;  // nullptr: not checked
};

TEST_F(RecordFiles, FindStrNReadsARecordByNumber) {
    // A final delimiter is followed by one more, empty record. In "a\nb\n" the records start at
    // offsets 0, 2 and 4, so number 3 succeeds with 1 and an empty text, and number 4 gives -1. By
    // the same rule an empty file has a record number 1. CountStr differs: it leaves an empty last
    // record out.
    const NumberCase cases[] = {
        {"first", "a\nb\n", 1, 0, "a"},
        {"second", "a\nb\n", 2, 0, "b"},
        {"empty last record", "a\nb\n", 3, 1, ""},
        {"past the last", "a\nb\n", 4, -1, nullptr},
        {"far past the last", "a\nb\n", 1000, -1, nullptr},
        {"no final delimiter, last", "a\nb", 2, 1, "b"},
        {"no final delimiter, past", "a\nb", 3, -1, nullptr},
        {"empty file, first", "", 1, 1, ""},
        {"empty file, second", "", 2, -1, nullptr},
        {"number 0", "a\nb\n", 0, -6, nullptr},
        {"negative number", "a\nb\n", -3, -6, nullptr},
        {"over-long before the record", "abcdefghijk\nb\n", 2, -2, nullptr},
        {"over-long record itself", "a\nabcdefghijk\n", 2, -2, nullptr},
    };
    for (const NumberCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = fixture("records", c.file);
        RecordBuffer record;
        EXPECT_EQ(FindStrN(file.c_str(), "\n", record.data(), 10, c.number), c.result);
        if (c.record != nullptr) {
            EXPECT_EQ(record.text(), c.record);
        }
        // The number is refused before any record is read, so the buffer must be as it was.
        if (c.result == -6) {
            EXPECT_EQ(record.bytes[0], '#');
        }
    }
}

// The last record counts only when its first byte is not NUL. That drops the empty record after a
// final delimiter, so "a\nb\n" counts 2, but also a last record such as "\0b", whatever follows
// the NUL.
TEST_F(RecordFiles, CountStrCountsRecords) {
    const struct {
        const char *name;
        std::string file;
        const char *delimiter;
        int limit;
        int result;
    } cases[] = {
        {"final delimiter", "a\nb\n", "\n", 10, 2},
        {"no final delimiter", "a\nb", "\n", 10, 2},
        {"empty file", "", "\n", 10, 0},
        {"only a delimiter", "\n", "\n", 10, 1},
        {"empty records", "\n\n\n", "\n", 10, 3},
        {"marker", "alpha;;beta;;gamma", ";;", 10, 3},
        {"last record shorter than the delimiter", "alpha;;b", ";;", 10, 2},
        {"last record starting with a NUL is not counted", "a\n\0b"s, "\n", 10, 1},
        {"last record at limit + d - 1", "x;;abcdef", ";;", 5, 2},
        {"over-long delimited record", "x\nabcdefghijk\ny\n", "\n", 10, -2},
        {"over-long last record", "x\nabcdefghijkl", "\n", 10, -2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = fixture("records", c.file);
        EXPECT_EQ(CountStr(file.c_str(), c.delimiter, c.limit), c.result);
    }
}

// Records longer than any block the reader takes at once, with the delimiter lying across the
// edge of a block at each of several places.
TEST_F(RecordFiles, RecordsSpanningReadBlocks) {
    // Candidate block sizes of 64 KiB and 1 MiB. Record lengths run from three bytes below to
    // three above each; at block - 1 the first ';' is the last byte of the block and the second
    // ';' opens the next one.
    for (std::size_t block : {std::size_t{64} << 10, std::size_t{1} << 20}) {
        for (std::size_t length = block - 3; length <= block + 3; ++length) {
            SCOPED_TRACE(length);
            std::string bytes(length, 'x');
            // Half a delimiter in the middle of the record: a single ';' must stay data and not
            // end the record.
            bytes[length / 2] = ';';
            bytes += ";;tail";
            const std::string file = fixture("records", bytes);
            // The smallest limit that accepts the first record, since a delimited record may hold
            // at most limit - 1 bytes. One less makes CountStr return -2 in the last check of the
            // loop.
            const int limit = static_cast<int>(length) + 1;
            // Exactly limit + d bytes: length + 1 + 2 = length + 3, the most a call can fill,
            // namely a last record of limit + d - 1 bytes and its NUL.
            std::vector<char> record(length + 3);
            EXPECT_EQ(FindStr(file.c_str(), ";;", record.data(), limit, 0),
                      static_cast<int>(length) + 2);
            EXPECT_EQ(std::string(record.data()), bytes.substr(0, length));
            // Reaches "tail" by walking over the long record first, and returns 1 because no
            // delimiter follows it.
            EXPECT_EQ(FindStrN(file.c_str(), ";;", record.data(), limit, 2), 1);
            EXPECT_STREQ(record.data(), "tail");
            EXPECT_EQ(CountStr(file.c_str(), ";;", limit), 2);
            EXPECT_EQ(CountStr(file.c_str(), ";;", limit - 1), -2);
        }
    }
}

// Megabytes of short records, counted in bulk block after block; the limit is still applied
// to every record, the one after the last delimiter included.
TEST_F(RecordFiles, CountingManyRecordsAcrossReadBlocks) {
    std::string lines;
    int count = 0;
    // Lengths cycle from 0 to 49, so empty records are included and 50 is the smallest limit that
    // lets all of them through; 49 must fail.
    for (; lines.size() < (std::size_t{3} << 20); ++count)
        lines += std::string(count % 50, 'x') + '\n';
    const std::string file = fixture("lines", lines);
    EXPECT_EQ(CountStr(file.c_str(), "\n", 50), count);
    EXPECT_EQ(CountStr(file.c_str(), "\n", 49), -2);

    // The tail has no delimiter, so with d = 1 it may be as long as the limit itself: 55 bytes
    // pass at 55 and fail at 54, although the delimited records all fit both limits.
    const std::string with_tail = fixture("tail", lines + std::string(55, 'y'));
    EXPECT_EQ(CountStr(with_tail.c_str(), "\n", 55), count + 1);  // last: limit + d - 1 bytes
    EXPECT_EQ(CountStr(with_tail.c_str(), "\n", 54), -2);

    std::string long_line = lines;
    // rfind steps back to a newline about 1000 bytes before the end, and + 1 makes the insertion
    // point the start of a record, so no neighbour is split. The 70-byte record thus lies late in
    // the file, after megabytes of short ones, and needs a limit of 71.
    long_line.insert(lines.rfind('\n', lines.size() - 1000) + 1, std::string(70, 'z') + '\n');
    const std::string late = fixture("late", long_line);
    EXPECT_EQ(CountStr(late.c_str(), "\n", 71), count + 1);
    EXPECT_EQ(CountStr(late.c_str(), "\n", 70), -2);
}

// Shared input for the filter tests: three records, the last without a delimiter, so any test that
// passes "k1 z" also shows that the delimiter is added on output.
class RecordFilters : public ScratchDir {
  protected:
    void SetUp() override {
        // The override replaces the base SetUp, so it must call it itself, ahead of fixture() and
        // path().
        ScratchDir::SetUp();
        searched_ = fixture("records", "k1 x\nk2 y\nk1 z");
        // Only a path is taken; no file is made, because several tests check whether the filter
        // creates it.
        result_ = path("result");
    }
    std::string searched_;
    std::string result_;
};

TEST_F(RecordFilters, SearchStrNAppendsTheRecordsWhoseWordEqualsTheKey) {
    // Words are numbered from 1, and a number below 1 or past the last word matches nothing
    // without being an error. With separator '1', "k1 x" has the first word "k" and passes, while
    // "k2 y" contains no '1', so its first word is the whole record and differs from "k".
    const struct {
        const char *name;
        const char *key;
        char separator;
        int selector;
        const char *appended;
    } cases[] = {
        {"first word", "k1", ' ', 1, "k1 x\nk1 z\n"},
        {"second word", "y", ' ', 2, "k2 y\n"},
        {"no such key", "q", ' ', 1, ""},
        {"word number past the words", "x", ' ', 3, ""},
        {"word number 0", "k1", ' ', 0, ""},
        {"negative word number", "k1", ' ', -1, ""},
        {"other separator", "k", '1', 1, "k1 x\nk1 z\n"},
        {"whole record as the word", "k2 y", ';', 1, "k2 y\n"},
        {"key compared whole", "k", ' ', 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The filters append, so a file left by the previous case would add its records to this
        // one.
        std::filesystem::remove(result_);
        EXPECT_EQ(SearchStrN(searched_.c_str(), result_.c_str(), "\n", c.key, 10, c.separator,
                             c.selector),
                  0);
        EXPECT_EQ(contents(result_), c.appended);
        // No passing record: the result file is not even created.
        EXPECT_EQ(exists(result_), *c.appended != '\0');
    }
}

TEST_F(RecordFilters, SearchStrOnFragAppendsTheRecordsHoldingTheFragment) {
    // Ignoring case upper-cases both the record and the fragment in place, and the record is
    // appended as changed: "k1 z" arrives as "K1 Z". A mode of 0x100 has a zero low byte and so
    // still compares case. The empty fragment matches each record that has at least one byte.
    const struct {
        const char *name;
        const char *fragment;
        int ignore_case;
        const char *appended;
        const char *fragment_after;
    } cases[] = {
        {"case kept, no match", "Z", 0, "", "Z"},
        {"ignoring case", "Z", 1, "K1 Z\n", "Z"},
        {"ignoring case upper-cases the fragment", "z", 1, "K1 Z\n", "Z"},
        {"only the low byte of the mode counts", "Z", 0x100, "", "Z"},
        {"case kept, match", "k1", 0, "k1 x\nk1 z\n", "k1"},
        {"every record", " ", 0, "k1 x\nk2 y\nk1 z\n", " "},
        {"empty fragment", "", 0, "k1 x\nk2 y\nk1 z\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(result_);
        // A writable copy, since the call may change the fragment and a string literal must not be
        // written to.
        std::string fragment = c.fragment;
        EXPECT_EQ(SearchStrOnFrag(searched_.c_str(), result_.c_str(), "\n", fragment.data(), 10,
                                  c.ignore_case),
                  0);
        EXPECT_EQ(contents(result_), c.appended);
        EXPECT_EQ(fragment, c.fragment_after);
    }
}

TEST_F(RecordFilters, TheResultFileIsAppendedToAndNeverEmptied) {
    // Creates the file that result_ names, so the filter finds existing content to append to.
    fixture("result", "kept;;");
    EXPECT_EQ(SearchStrN(searched_.c_str(), result_.c_str(), "\n", "k2", 10, ' ', 1), 0);
    EXPECT_EQ(contents(result_), "kept;;k2 y\n");
    const std::string marked = fixture("marked", "a1;;b2;;a3");
    // The added delimiter is the one passed to the call, so the same result file can end up with
    // both kinds. Only "a1" has the word "a" when split at '1'; "a2" and "a3" are compared whole.
    EXPECT_EQ(SearchStrN(marked.c_str(), result_.c_str(), ";;", "a", 10, '1', 1), 0);
    EXPECT_EQ(contents(result_), "kept;;k2 y\na1;;");
}

TEST_F(RecordFilters, AnEmptyLastRecordIsTestedButNeverPasses) {
    const std::string file = fixture("final_lf", "a\nb\n");
    // The empty fragment matches at any index inside a record, but an empty record has no index to
    // try. Were the empty record after the final newline to pass, the result would end in an extra
    // "\n".
    char fragment[] = "";
    EXPECT_EQ(SearchStrOnFrag(file.c_str(), result_.c_str(), "\n", fragment, 10, 0), 0);
    EXPECT_EQ(contents(result_), "a\nb\n");
}

TEST_F(RecordFilters, FailuresStopTheWalkKeepingWhatWasAppended) {
    char fragment[] = "k";
    // The parent directories do not exist, so the result file cannot be created. That is an
    // opening failure, -4, unlike the device below, which opens but refuses the bytes and gives
    // -1.
    const std::string missing_dir = path("no/such/result");
    EXPECT_EQ(SearchStrN(searched_.c_str(), missing_dir.c_str(), "\n", "k1", 10, ' ', 1), -4);
    EXPECT_EQ(SearchStrOnFrag(searched_.c_str(), missing_dir.c_str(), "\n", fragment, 10, 0), -4);
    EXPECT_EQ(SearchStrN(searched_.c_str(), dir_.c_str(), "\n", "k1", 10, ' ', 1), -4);
    // A device that takes no data: the bytes cannot be written.
    EXPECT_EQ(SearchStrN(searched_.c_str(), "/dev/full", "\n", "k1", 10, ' ', 1), -1);
    EXPECT_EQ(SearchStrOnFrag(searched_.c_str(), "/dev/full", "\n", fragment, 10, 0), -1);
    const std::string missing = path("missing");
    EXPECT_EQ(SearchStrN(missing.c_str(), result_.c_str(), "\n", "k1", 10, ' ', 1), -4);
    EXPECT_EQ(SearchStrOnFrag(missing.c_str(), result_.c_str(), "\n", fragment, 10, 0), -4);
    // The unreadable searched file is noticed before a result file comes into being.
    EXPECT_FALSE(exists(result_));

    // Under limit 8 a delimited record may hold 7 bytes. "k1 a" has 4 and is appended, the next
    // has 15 and stops the walk with -2, and "k1 c" is not reached although it would pass.
    const std::string overlong = fixture("overlong", "k1 a\nk1 bbbbbbbbbbbb\nk1 c\n");
    EXPECT_EQ(SearchStrN(overlong.c_str(), result_.c_str(), "\n", "k1", 8, ' ', 1), -2);
    EXPECT_EQ(contents(result_), "k1 a\n");
    std::filesystem::remove(result_);
    EXPECT_EQ(SearchStrOnFrag(overlong.c_str(), result_.c_str(), "\n", fragment, 8, 0), -2);
    EXPECT_EQ(contents(result_), "k1 a\n");
}

// Results larger than one write: every passing record arrives whole and in order, also when
// an over-long record stops the walk, and several processes filtering into one result file at
// once never split each other's records.
TEST_F(RecordFilters, LargeResultsAndConcurrentFilters) {
    // Each number i * 7919 is different, so each line is unique, which the counting at the end
    // depends on. The 10000 passing lines come to more than 100 KB, and the longest has 12 bytes,
    // well under the limit of 32.
    std::string lines, passing;
    for (int i = 0; i < 20000; ++i) {
        const std::string line = (i % 2 == 0 ? "k1 " : "k2 ") + std::to_string(i * 7919);
        lines += line + '\n';
        if (i % 2 == 0)
            passing += line + '\n';
    }
    const std::string file = fixture("many", lines);
    EXPECT_EQ(SearchStrN(file.c_str(), result_.c_str(), "\n", "k1", 32, ' ', 1), 0);
    EXPECT_EQ(contents(result_), passing);

    std::filesystem::remove(result_);
    // The 40-byte line exceeds limit 32 as the very last delimited record, so everything that
    // passed before it must already be in the file when -2 is returned.
    const std::string stopped = fixture("stopped", lines + std::string(40, 'k') + '\n');
    char fragment[] = "k1";
    EXPECT_EQ(SearchStrOnFrag(stopped.c_str(), result_.c_str(), "\n", fragment, 32, 0), -2);
    EXPECT_EQ(contents(result_), passing);

    std::filesystem::remove(result_);
    constexpr int kWriters = 4;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, so it neither goes on running the tests nor flushes
        // stdio buffers inherited from the parent. Its exit status is the only report it can give.
        if (child == 0)
            ::_exit(SearchStrN(file.c_str(), result_.c_str(), "\n", "k1", 32, ' ', 1) == 0 ? 0 : 1);
        children.push_back(child);
    }
    // All writers must have ended before the result file is read, or the counts would be short.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Writers may interleave in any order, so lines are counted instead of being compared as one
    // text.
    std::map<std::string, int> seen;
    std::istringstream result(contents(result_));
    for (std::string line; std::getline(result, line);)
        ++seen[line];
    std::istringstream expected(passing);
    std::size_t records = 0;
    for (std::string line; std::getline(expected, line); ++records)
        EXPECT_EQ(seen[line], kWriters) << line;
    // A split record would leave a piece that is not an expected line and so add a key; equal
    // sizes rule that out, and the counts above rule out lost or repeated records.
    EXPECT_EQ(seen.size(), records);
}

// Appending to the file being searched: the walk ends at the size the file had when the call
// began, so it ends, and the appended records are not read again.
TEST_F(RecordFilters, AResultPathNamingTheSearchedFile) {
    // When every record passes, each one read adds another that would pass, so a walk to the
    // current end of the file would not finish. In the last case "k1 b" has no newline, so the
    // first appended record joins it as "k1 bk1 a", while the record itself was read as "k1 b".
    const struct {
        const char *name;
        std::string file;
        std::string after;
    } cases[] = {
        {"some records pass", "k1 x\nk2 y\nk1 z\n", "k1 x\nk2 y\nk1 z\nk1 x\nk1 z\n"},
        {"every record passes", "k1 a\nk1 b\n", "k1 a\nk1 b\nk1 a\nk1 b\n"},
        // The last record ends at the old end of the file, not at the first appended byte.
        {"no final delimiter", "k1 a\nk1 b", "k1 a\nk1 bk1 a\nk1 b\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = fixture("self_words", c.file);
        EXPECT_EQ(SearchStrN(file.c_str(), file.c_str(), "\n", "k1", 10, ' ', 1), 0);
        EXPECT_EQ(contents(file), c.after);
        // A second file with the original bytes, because the first filter has already grown its
        // own.
        const std::string again = fixture("self_fragment", c.file);
        char fragment[] = "k1";
        EXPECT_EQ(SearchStrOnFrag(again.c_str(), again.c_str(), "\n", fragment, 10, 0), 0);
        EXPECT_EQ(contents(again), c.after);
    }
}

// Generated files over bytes that make delimiters, near-delimiters, NULs and 0xFF, walked by
// the library and by the byte-window model with the same limits: same results, same bytes in
// every record buffer and result file.
class RecordWalkSameness : public ScratchDir {
  protected:
    std::string random_file(std::mt19937 &random) {
        // The NUL is added as a char, since inside the literal it is easily lost; it is one of
        // eight equally likely bytes. Length 0 is possible, so empty files are tried as well.
        static const std::string alphabet = "ab; \n\r\xFF"s + '\0';
        const int length = std::uniform_int_distribution<int>(0, 40)(random);
        std::string bytes(length, 'a');
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
        for (char &c : bytes)
            c = alphabet[pick(random)];
        return bytes;
    }
};

TEST_F(RecordWalkSameness, FindStrFindStrNAndCountStrEqualTheWindowWalk) {
    // A fixed seed makes a failing round come back on the next run with the same standard library.
    std::mt19937 random(6);
    // "a;a" and "aaa" can overlap themselves. In "aaaa" the delimiter "aaa" matches at 0, and the
    // walk must go on at 3, not at 1.
    const char *delimiters[] = {"\n", ";;", "\r\n", "a;a", "\xFF", ";\xFF;", "aaa"};
    for (int round = 0; round < 150; ++round) {
        const std::string bytes = random_file(random);
        const std::string file = fixture("records", bytes);
        for (const char *delimiter : delimiters) {
            // The limits include -1 and 0, where even the first complete window is over the limit,
            // but a rest shorter than the delimiter is still returned as the last record.
            for (int limit = -1; limit <= 8; ++limit) {
                SCOPED_TRACE(testing::Message()
                             << "file " << testing::PrintToString(bytes) << " delimiter "
                             << testing::PrintToString(delimiter) << " limit " << limit);
                // Four bytes more than a call may need, so a write just past the allowed range
                // lands in marked bytes and shows as a difference.
                const std::size_t size = record_reference::record_size(limit, delimiter) + 4;
                // One call of the library and of the model on fresh marked buffers.
                auto same = [&](auto library, auto model, const char *what, int argument) {
                    // Whole buffers are compared, not just text up to the NUL, so the two must
                    // also agree on which bytes they leave untouched. A failed ASSERT here leaves
                    // only the lambda; the loops around it go on.
                    std::vector<char> got(size, '#'), want(size, '#');
                    ASSERT_EQ(library(file.c_str(), delimiter, got.data(), limit, argument),
                              model(file.c_str(), delimiter, want.data(), limit, argument))
                        << what << " " << argument;
                    ASSERT_EQ(got, want) << what << " " << argument;
                };
                for (int offset = 0; offset <= static_cast<int>(bytes.size()) + 1; ++offset)
                    same(FindStr, record_reference::find_str, "offset", offset);
                // A file of n bytes holds at most n + 1 records, reached when each byte is a
                // one-byte delimiter, so n + 2 is past the last in every file.
                for (int number = 1; number <= static_cast<int>(bytes.size()) + 2; ++number)
                    same(FindStrN, record_reference::find_str_n, "number", number);
                ASSERT_EQ(CountStr(file.c_str(), delimiter, limit),
                          record_reference::count_str(file.c_str(), delimiter, limit));
            }
        }
    }
}

TEST_F(RecordWalkSameness, TheFiltersEqualTheWindowWalk) {
    std::mt19937 random(66);
    const char *delimiters[] = {"\n", ";;", "a;a", "\xFF"};
    const char *keys[] = {"a", "b", "ab", ""};
    const char *fragments[] = {"a", "B", "; ", "", "\xFF"};
    const std::string got_result = path("got");
    const std::string want_result = path("want");
    for (int round = 0; round < 200; ++round) {
        const std::string bytes = random_file(random);
        const std::string file = fixture("records", bytes);
        for (const char *delimiter : delimiters) {
            // 50 is more than the longest generated file, 40 bytes, so that limit refuses nothing;
            // the smaller ones also compare how much was appended before a walk stopped.
            for (int limit : {0, 3, 6, 50}) {
                SCOPED_TRACE(testing::Message()
                             << "file " << testing::PrintToString(bytes) << " delimiter "
                             << testing::PrintToString(delimiter) << " limit " << limit);
                for (const char *key : keys) {
                    for (int selector : {1, 2}) {
                        // Both results start absent for each combination; otherwise earlier
                        // records would pile up and the check on creating the file would mean
                        // nothing.
                        std::filesystem::remove(got_result);
                        std::filesystem::remove(want_result);
                        ASSERT_EQ(
                            SearchStrN(file.c_str(), got_result.c_str(), delimiter, key, limit, ' ',
                                       selector),
                            record_reference::search_str_n(file.c_str(), want_result.c_str(),
                                                           delimiter, key, limit, ' ', selector));
                        ASSERT_EQ(exists(got_result), exists(want_result));
                        ASSERT_EQ(contents(got_result), contents(want_result));
                    }
                }
                for (const char *fragment : fragments) {
                    for (bool ignore_case : {false, true}) {
                        std::filesystem::remove(got_result);
                        std::filesystem::remove(want_result);
                        // Each side gets its own copy, since ignoring case rewrites the fragment
                        // and the second call would otherwise start from changed text.
                        std::string got_fragment = fragment, want_fragment = fragment;
                        ASSERT_EQ(SearchStrOnFrag(file.c_str(), got_result.c_str(), delimiter,
                                                  got_fragment.data(), limit, ignore_case),
                                  record_reference::search_str_on_frag(
                                      file.c_str(), want_result.c_str(), delimiter,
                                      want_fragment.data(), limit, ignore_case));
                        ASSERT_EQ(exists(got_result), exists(want_result));
                        ASSERT_EQ(contents(got_result), contents(want_result));
                        // The window walk upper-cases the fragment only once a record has been
                        // read. If the first record is already over-long, "a" stays "a" even when
                        // case is ignored, and the library must match that.
                        ASSERT_EQ(got_fragment, want_fragment);
                    }
                }
            }
        }
    }
}

}  // namespace
