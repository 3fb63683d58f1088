// The universal scanner: tokens, delimiters, codes, pending counts and window contents, both on
// a table of cases and against a reference scanner that follows the algorithm step by step
// (copying every window and delimiter into buffers) on generated streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbferry/member_list.h"
#include "dbferry/spool.h"

namespace {

// ---- Owners and small helpers ------------------------------------------------------------

struct QueueDeleter {
    void operator()(char *queue) const { DeleteQueue(queue); }
};
using Queue = std::unique_ptr<char, QueueDeleter>;

struct List {
    std::uint32_t handle = 0;
    List() = default;
    explicit List(std::uint32_t h) : handle(h) {}
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    ~List() {
        if (handle != 0)
            DELallStrP(handle);
    }
};

// A list of the given texts; a list needs a first member, so an empty vector gives no list.
std::uint32_t make_list(const std::vector<std::string> &texts) {
    if (texts.empty())
        return 0;
    const std::uint32_t list = CRbegStrP(texts[0].c_str());
    for (std::size_t i = 1; i < texts.size(); ++i)
        ADDendStrP(list, texts[i].c_str());
    return list;
}

std::string member(std::uint32_t list, int position) {
    const int size = SizeOnPosStrP(list, position);
    if (size < 0)
        return "<none>";
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
    READonPosStrP(list, position, buffer.data());
    return buffer.data();
}

// A queue's header fields and the bytes it holds, oldest first, read from the ring at byte 13
// of the block (so a capacity-1 queue, which always reads as empty, shows its byte too): to tell
// whether a character went in, and to compare two windows exactly, NULs included.
std::string queue_state(const char *queue) {
    const int length = GetLengthOfQueue(queue);
    const int read = GetParOfQueue(queue, 0), write = GetParOfQueue(queue, 1);
    const bool full = GetParOfQueue(queue, 3) != 0;
    const int count = full ? length : (write - read + length) % length;
    int at = full ? (read + length - 1) % length : read;
    std::string state =
        std::to_string(read) + "/" + std::to_string(write) + "/" + std::to_string(full) + ":";
    for (int i = 0; i < count; ++i, at = (at + 1) % length)
        state += queue[13 + at];
    return state;
}

// What the token handler saw, in call order.
struct Delivery {
    std::string token;
    std::string delimiter;
    bool operator==(const Delivery &) const = default;
};

std::vector<Delivery> *deliveries = nullptr;

int record_delivery(std::uint32_t result_list) {
    deliveries->push_back({member(result_list, 0), member(result_list, 1)});
    return 7;  // ignored by the scanner
}

std::string show(const std::vector<Delivery> &seen) {
    std::string out;
    for (const Delivery &d : seen) {
        out += "[";
        for (const std::string *s : {&d.token, &d.delimiter}) {
            for (char c : *s) {
                if (c == '\r')
                    out += "\\r";
                else if (c == '\n')
                    out += "\\n";
                else
                    out += c;
            }
            if (s == &d.token)
                out += "|";
        }
        out += "]";
    }
    return out;
}

// Which operation a case drives: UniversalScanner0 (pending count i_1) or UniversalScanner (i_2).
enum class Op { scanner0, scanner };

int &pending_of(Op op) {
    return op == Op::scanner0 ? i_1 : i_2;
}

int call(Op op, std::uint32_t delimiters, std::uint32_t result, char *short_window,
         char *long_window, char c, bool flush = false) {
    if (op == Op::scanner0)
        return UniversalScanner0(delimiters, result, short_window, long_window, c, record_delivery);
    return UniversalScanner(delimiters, result, short_window, long_window, c, record_delivery,
                            flush ? 1 : 0);
}

// A scanner's whole setting: delimiter list, a two-member result list and the two windows.
struct Setting {
    List delimiters;
    List result;
    Queue short_window;
    Queue long_window;
    std::vector<Delivery> seen;

    Setting(const std::vector<std::string> &delimiter_texts, int short_capacity, int long_capacity)
        : delimiters(make_list(delimiter_texts)),
          result(make_list({"old token", "old delimiter"})),
          short_window(CreateQueue(short_capacity)),
          long_window(CreateQueue(long_capacity)) {
        i_1 = 0;
        i_2 = 0;
        deliveries = &seen;
    }

    // Feeds each character; every call must return `code`.
    void feed(Op op, const std::string &stream, int code = 0) {
        for (char c : stream) {
            SCOPED_TRACE(std::string("feeding '") + c + "'");
            ASSERT_EQ(call(op, delimiters.handle, result.handle, short_window.get(),
                           long_window.get(), c),
                      code);
        }
    }
    int flush() {
        return UniversalScanner(delimiters.handle, result.handle, short_window.get(),
                                long_window.get(), 'z', record_delivery, 1);
    }
};

// ---- Table of behaviour ------------------------------------------------------------------

struct StreamCase {
    const char *name;
    std::vector<std::string> delimiters;
    int short_capacity;
    int long_capacity;
    std::string stream;
    std::vector<Delivery> expected;
    int pending_after;
};

TEST(UniversalScanner, CutsStreamsAtDelimiters) {
    const StreamCase cases[] = {
        {"comma then CR LF", {",", "\r\n"}, 8, 64, "ab,cd\r\n", {{"ab", ","}, {"cd", "\r\n"}}, 0},
        {"a lone CR ends nothing", {",", "\r\n"}, 8, 64, "ab\rc", {}, 4},
        {"two commas give an empty token",
         {",", "\r\n"},
         8,
         64,
         "ab,,c,",
         {{"ab", ","}, {"", ","}, {"c", ","}},
         0},
        {"CR LF listed before LF wins",
         {"\r\n", "\n"},
         8,
         64,
         "ab\r\ncd\n",
         {{"ab", "\r\n"}, {"cd", "\n"}},
         0},
        {"LF listed first shadows CR LF",
         {"\n", "\r\n"},
         8,
         64,
         "ab\r\ncd\n",
         {{"ab\r", "\n"}, {"cd", "\n"}},
         0},
        {"a delimiter longer than the short window never matches",
         {"abcdef", ";"},
         4,
         64,
         "xxabcdef;",
         {{"xxabcdef", ";"}},
         0},
        {"the empty delimiter makes each character a token",
         {""},
         4,
         16,
         "abc",
         {{"a", ""}, {"b", ""}, {"c", ""}},
         0},
        {"an earlier delimiter beats the empty one",
         {",", ""},
         4,
         16,
         "a,",
         {{"a", ""}, {"", ","}},
         0},
        {"multi-character delimiter", {"END"}, 4, 64, "oneENDtwoEN", {{"one", "END"}}, 5},
        {"a token longer than the long window keeps what the window holds",
         {","},
         8,
         4,
         "abcdef,gh,",
         {{"def", ","}, {"gh", ","}},
         0},
        {"a delimiter overlapping the previous one gives an empty token",
         {"--"},
         4,
         16,
         "a---b--",
         {{"a", "--"}, {"", "--"}, {"b", "--"}},
         0},
        {"a delimiter longer than the long window's text gives an empty token",
         {"abc"},
         4,
         2,
         "abc",
         {{"", "abc"}},
         0},
    };
    for (const Op op : {Op::scanner0, Op::scanner}) {
        for (const StreamCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (op == Op::scanner0 ? " (0)" : ""));
            Setting s(c.delimiters, c.short_capacity, c.long_capacity);
            s.feed(op, c.stream);
            EXPECT_EQ(show(s.seen), show(c.expected));
            EXPECT_EQ(pending_of(op), c.pending_after);
        }
    }
}

TEST(UniversalScanner, EachOperationKeepsItsOwnPendingCount) {
    Setting a({","}, 8, 64);
    Setting b({","}, 8, 64);
    deliveries = &a.seen;
    a.feed(Op::scanner0, "abc");
    b.feed(Op::scanner, "de");
    EXPECT_EQ(i_1, 3);
    EXPECT_EQ(i_2, 2);
    a.feed(Op::scanner0, ",");
    EXPECT_EQ(i_1, 0);
    EXPECT_EQ(i_2, 2);
}

TEST(UniversalScanner, ResettingThePendingCountStartsANewStream) {
    Setting s({","}, 8, 64);
    s.feed(Op::scanner0, "old");
    i_1 = 0;
    s.feed(Op::scanner0, "new,");
    EXPECT_EQ(show(s.seen), show({{"new", ","}}));
}

TEST(UniversalScanner, FlushDeliversThePendingCharacters) {
    Setting s({",", "\r\n"}, 8, 64);
    s.feed(Op::scanner, "ab,ef");
    const std::string short_before = queue_state(s.short_window.get());
    const std::string long_before = queue_state(s.long_window.get());
    EXPECT_EQ(s.flush(), 0);
    EXPECT_EQ(show(s.seen), show({{"ab", ","}, {"ef", ""}}));
    EXPECT_EQ(i_2, 0);
    EXPECT_EQ(queue_state(s.short_window.get()), short_before);
    EXPECT_EQ(queue_state(s.long_window.get()), long_before);

    // Nothing pending: an empty token with an empty delimiter, and the handler is still called.
    EXPECT_EQ(s.flush(), 0);
    EXPECT_EQ(s.seen.size(), 3u);
    EXPECT_EQ(s.seen.back(), (Delivery{"", ""}));
}

TEST(UniversalScanner, FlushKeepsWhatTheLongWindowStillHolds) {
    Setting s({","}, 8, 4);
    s.feed(Op::scanner, "abcdefg");
    EXPECT_EQ(s.flush(), 0);
    EXPECT_EQ(show(s.seen), show({{"defg", ""}}));
}

TEST(UniversalScanner, FlushOfAnEmptyLongWindowFails) {
    Setting s({","}, 8, 64);
    i_2 = 3;
    EXPECT_EQ(s.flush(), -8);
    EXPECT_TRUE(s.seen.empty());
    EXPECT_EQ(i_2, 3);
    EXPECT_EQ(member(s.result.handle, 0), "old token");
}

TEST(UniversalScanner, WorksBeyondAnyFixedBufferSize) {
    const std::string delimiter(300, '=');
    const std::string token = [] {
        std::string t;
        for (int i = 0; i < 3000; ++i)
            t += static_cast<char>('a' + i % 26);
        return t;
    }();
    for (const Op op : {Op::scanner0, Op::scanner}) {
        SCOPED_TRACE(op == Op::scanner0 ? "UniversalScanner0" : "UniversalScanner");
        Setting s({delimiter, ","}, 400, 5000);
        s.feed(op, token + delimiter + "x,");
        EXPECT_EQ(show(s.seen), show({{token, delimiter}, {"x", ","}}));
    }
}

TEST(UniversalScanner, ResultListMayBeTheDelimiterList) {
    // Member 0 is replaced by the token before member 1 takes the delimiter, so the delimiter
    // that matched must survive its own member being overwritten.
    Setting s({";", "x"}, 4, 16);
    deliveries = &s.seen;
    for (char c : std::string("ab;")) {
        ASSERT_EQ(UniversalScanner0(s.delimiters.handle, s.delimiters.handle, s.short_window.get(),
                                    s.long_window.get(), c, record_delivery),
                  0);
    }
    EXPECT_EQ(show(s.seen), show({{"ab", ";"}}));
}

TEST(UniversalScanner, DelimitersReadAsTextUpToANul) {
    Setting s({"unused"}, 4, 16);
    const char block[] = {';', '\0', 'q'};
    ADDendStrP1(s.delimiters.handle, block, 3);
    s.feed(Op::scanner0, "ab;");
    EXPECT_EQ(show(s.seen), show({{"ab", ";"}}));
}

TEST(UniversalScanner, ANullHandlerIsNotCalled) {
    Setting s({","}, 4, 16);
    for (char c : std::string("ab,"))
        ASSERT_EQ(UniversalScanner0(s.delimiters.handle, s.result.handle, s.short_window.get(),
                                    s.long_window.get(), c, nullptr),
                  0);
    EXPECT_EQ(member(s.result.handle, 0), "ab");
    EXPECT_EQ(i_1, 0);
}

// ---- Codes, in the order of the tests ----------------------------------------------------

// A handle that names no list: LenStrP gives 0 for it, as for an empty list.
constexpr std::uint32_t kNoSuchList = 0x7ffffff0u;

struct CodeCase {
    const char *name;
    Op op;
    bool null_delimiters, null_result, null_short, null_long;
    bool one_member_result;
    bool no_delimiters;
    int short_capacity, long_capacity;
    std::string before;  // fed first, with the normal setting
    int code;
    bool character_added;
};

TEST(UniversalScanner, CodesInTheOrderOfTheTests) {
    const CodeCase cases[] = {
        {"null delimiter list comes first", Op::scanner0, true, true, true, true, true, true, 8, 64,
         "", -1, false},
        {"null result list", Op::scanner0, false, true, true, true, true, true, 8, 64, "", -2,
         false},
        {"null short window", Op::scanner0, false, false, true, true, true, true, 8, 64, "", -3,
         false},
        {"null long window", Op::scanner, false, false, false, true, true, true, 8, 64, "", -4,
         false},
        {"one-member result list, before anything is added (0)", Op::scanner0, false, false, false,
         false, true, true, 8, 64, "", -9, false},
        {"one-member result list, before anything is added", Op::scanner, false, false, false,
         false, true, true, 8, 64, "", -9, false},
        {"no delimiters after adding (0)", Op::scanner0, false, false, false, false, false, true, 8,
         64, "", -6, true},
        {"no delimiters before adding", Op::scanner, false, false, false, false, false, true, 8, 64,
         "", -6, false},
        {"short window of capacity 1 reads as empty (0)", Op::scanner0, false, false, false, false,
         false, false, 1, 64, "", -7, true},
        {"short window of capacity 1 reads as empty", Op::scanner, false, false, false, false,
         false, false, 1, 64, "", -7, true},
        {"long window of capacity 1 fails at a delimiter (0)", Op::scanner0, false, false, false,
         false, false, false, 8, 1, "ab", -8, true},
        {"long window of capacity 1 fails at a delimiter", Op::scanner, false, false, false, false,
         false, false, 8, 1, "ab", -8, true},
    };
    for (const CodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        Setting s({","}, c.short_capacity, c.long_capacity);
        List one_member(make_list({"only"}));
        s.feed(c.op, c.before);
        pending_of(c.op) = 5;
        const std::string short_before = queue_state(s.short_window.get());
        const std::string long_before = queue_state(s.long_window.get());

        const std::uint32_t delimiters = c.null_delimiters ? 0
                                         : c.no_delimiters ? kNoSuchList
                                                           : s.delimiters.handle;
        const std::uint32_t result = c.null_result         ? 0
                                     : c.one_member_result ? one_member.handle
                                                           : s.result.handle;
        char *short_window = c.null_short ? nullptr : s.short_window.get();
        char *long_window = c.null_long ? nullptr : s.long_window.get();
        EXPECT_EQ(call(c.op, delimiters, result, short_window, long_window, ','), c.code);

        EXPECT_TRUE(s.seen.empty());
        EXPECT_EQ(pending_of(c.op), 5);
        EXPECT_EQ(member(s.result.handle, 0), "old token");
        EXPECT_EQ(queue_state(s.short_window.get()) != short_before, c.character_added);
        EXPECT_EQ(queue_state(s.long_window.get()) != long_before, c.character_added);
    }
}

TEST(UniversalScanner, FlushCodesInTheOrderOfTheTests) {
    Setting s({","}, 8, 64);
    s.feed(Op::scanner, "ab");
    List one_member(make_list({"only"}));
    char *sw = s.short_window.get();
    char *lw = s.long_window.get();
    const std::uint32_t d = s.delimiters.handle, r = s.result.handle;
    EXPECT_EQ(UniversalScanner(0, 0, nullptr, nullptr, 'x', record_delivery, 1), -1);
    EXPECT_EQ(UniversalScanner(d, 0, sw, lw, 'x', record_delivery, 1), -2);
    EXPECT_EQ(UniversalScanner(d, r, nullptr, lw, 'x', record_delivery, 1), -3);
    EXPECT_EQ(UniversalScanner(d, r, sw, nullptr, 'x', record_delivery, 1), -4);
    EXPECT_EQ(UniversalScanner(d, one_member.handle, sw, lw, 'x', record_delivery, 1), -9);
    EXPECT_EQ(UniversalScanner(kNoSuchList, r, sw, lw, 'x', record_delivery, 1), -6);
    EXPECT_TRUE(s.seen.empty());
    EXPECT_EQ(i_2, 2);
    EXPECT_EQ(UniversalScanner(d, r, sw, lw, 'x', record_delivery, 1), 0);
    EXPECT_EQ(show(s.seen), show({{"ab", ""}}));
}

// ---- Sameness with the step-by-step algorithm --------------------------------------------

// The scanner as its algorithm is written: every delimiter copied into a buffer, the short
// window copied once per delimiter tried, the long window copied to cut the token, all through
// the public queue and list operations. An invalid token range keeps the part of the token that
// the long window still holds.
struct ReferenceScanner {
    int pending = 0;

    int call(Op op, std::uint32_t delimiters, std::uint32_t result, char *short_window,
             char *long_window, char c, bool flush) {
        if (delimiters == 0)
            return -1;
        if (result == 0)
            return -2;
        if (short_window == nullptr)
            return -3;
        if (long_window == nullptr)
            return -4;
        if (LenStrP(result) <= 1)
            return -9;
        if (op == Op::scanner0 &&
            (AddToQueue(short_window, c) != 0 || AddToQueue(long_window, c) != 0))
            return -5;
        const int count = LenStrP(delimiters);
        if (count <= 0)
            return -6;
        if (op == Op::scanner && flush) {
            std::string history;
            if (!look(long_window, history))
                return -8;
            const long long b = static_cast<long long>(history.size());
            return deliver(result, cut(history, b - pending, b), "");
        }
        if (op == Op::scanner &&
            (AddToQueue(short_window, c) != 0 || AddToQueue(long_window, c) != 0))
            return -5;
        for (int p = 0; p < count; ++p) {
            std::vector<char> buffer(static_cast<std::size_t>(SizeOnPosStrP(delimiters, p)) + 1);
            READonPosStrP(delimiters, p, buffer.data());
            const std::string delimiter = buffer.data();
            std::string recent;
            if (!look(short_window, recent))
                return -7;
            const std::size_t d = delimiter.size(), w = recent.size();
            const std::string tail = w > d ? recent.substr(w - d) : recent;
            if (tail != delimiter)
                continue;
            std::string history;
            if (!look(long_window, history))
                return -8;
            const long long b = static_cast<long long>(history.size());
            return deliver(result, cut(history, b - pending - 1, b - static_cast<long long>(d)),
                           delimiter);
        }
        ++pending;
        return 0;
    }

    // The window's contents read as a NUL-terminated text.
    static bool look(const char *window, std::string &text) {
        std::vector<char> buffer(static_cast<std::size_t>(GetLengthOfQueue(window)) + 1);
        if (LookStringInQueue(window, buffer.data()) != 0)
            return false;
        text = buffer.data();
        return true;
    }

    static std::string cut(const std::string &text, long long from, long long to) {
        if (from < 0)
            from = 0;
        if (to <= from)
            return "";
        return text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    }

    int deliver(std::uint32_t result, const std::string &token, const std::string &delimiter) {
        REPStrP(result, token.c_str(), 0);
        REPStrP(result, delimiter.c_str(), 1);
        pending = 0;
        record_delivery(result);
        return 0;
    }
};

// One side of the comparison: its own lists and windows, built alike.
struct Side {
    List delimiters;
    List result;
    Queue short_window;
    Queue long_window;
    std::vector<Delivery> seen;
};

std::vector<std::string> random_delimiters(std::mt19937 &random, const std::string &alphabet) {
    std::vector<std::string> out(1 + random() % 4);
    for (std::string &d : out) {
        const unsigned length = random() % 8 == 0 ? 0 : 1 + random() % 3;
        for (unsigned i = 0; i < length; ++i)
            d += alphabet[random() % alphabet.size()];
    }
    return out;
}

TEST(UniversalScanner, MatchesTheStepByStepAlgorithmOnGeneratedStreams) {
    std::mt19937 random(424242);
    const std::string alphabet = "ab-,\r\n";
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Op op = round % 2 == 0 ? Op::scanner0 : Op::scanner;
        const std::vector<std::string> texts = random_delimiters(random, alphabet);
        const int short_capacity = 1 + static_cast<int>(random() % 6);
        const int long_capacity = 1 + static_cast<int>(random() % 12);
        Side real{List(make_list(texts)),
                  List(make_list({"", ""})),
                  Queue(CreateQueue(short_capacity)),
                  Queue(CreateQueue(long_capacity)),
                  {}};
        Side model{List(make_list(texts)),
                   List(make_list({"", ""})),
                   Queue(CreateQueue(short_capacity)),
                   Queue(CreateQueue(long_capacity)),
                   {}};
        ReferenceScanner reference;
        pending_of(op) = 0;

        for (int step = 0; step < 200; ++step) {
            // Now and then a NUL (which the windows' text reading cuts at), a flush, or a
            // pending count set from outside, larger than the windows hold.
            char c = alphabet[random() % alphabet.size()];
            if (random() % 40 == 0)
                c = '\0';
            const bool flush = op == Op::scanner && random() % 25 == 0;
            if (random() % 60 == 0) {
                const int pending = static_cast<int>(random() % 20);
                pending_of(op) = pending;
                reference.pending = pending;
            }
            SCOPED_TRACE("step " + std::to_string(step) + " char " + std::to_string(c) +
                         (flush ? " flush" : ""));
            deliveries = &real.seen;
            const int got = call(op, real.delimiters.handle, real.result.handle,
                                 real.short_window.get(), real.long_window.get(), c, flush);
            deliveries = &model.seen;
            const int want =
                reference.call(op, model.delimiters.handle, model.result.handle,
                               model.short_window.get(), model.long_window.get(), c, flush);
            ASSERT_EQ(got, want);
            ASSERT_EQ(pending_of(op), reference.pending);
            ASSERT_EQ(show(real.seen), show(model.seen));
            ASSERT_EQ(queue_state(real.short_window.get()), queue_state(model.short_window.get()));
            ASSERT_EQ(queue_state(real.long_window.get()), queue_state(model.long_window.get()));
        }
    }
}

}  // namespace
