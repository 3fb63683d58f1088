// The universal scanner: tokens, delimiters, codes, pending counts and window contents, both on
// a table of cases and against a reference scanner that follows the algorithm step by step
// (copying every window and delimiter into buffers) on generated streams.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dbferry/member_list.h"
#include "dbferry/spool.h"

namespace {

// ---- Owners and small helpers ------------------------------------------------------------

struct QueueDeleter {
    void operator()(char *queue) const { DeleteQueue(queue); }
};
using Queue = std::unique_ptr<char, QueueDeleter>;

// Owns a list through its handle, with 0 standing for no list. Copying is deleted because two
// owners would release the same list twice. The handle stays open to the tests, and the destructor
// releases whatever list it names at that time.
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
    // A full ring needs its own case because its positions differ by one slot: with length 4, read
    // 3 and write 2 the formula gives 3, although 4 bytes are held. Adding length keeps the
    // difference from going negative once write has wrapped.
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

// The handler is a plain function without a context argument, so this pointer tells it where to
// record. It has to point at a living vector before a scan that uses record_delivery.
std::vector<Delivery> *deliveries = nullptr;
// Run after each delivery is recorded, when set: a handler that changes lists.
std::function<void()> after_delivery;

// Both members are copied before after_delivery runs, since that hook may change the very lists
// they were read from.
int record_delivery(std::uint32_t result_list) {
    deliveries->push_back({member(result_list, 0), member(result_list, 1)});
    if (after_delivery)
        after_delivery();
    return 7;  // ignored by the scanner
}

// Turns deliveries into one line such as [ab|,][cd|\r\n], with CR and LF spelled out, so a failed
// comparison can be read.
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

// Returns a reference, so a test can set the count as well as read it.
int &pending_of(Op op) {
    return op == Op::scanner0 ? i_1 : i_2;
}

int call(Op op, std::uint32_t delimiters, std::uint32_t result, char *short_window,
         char *long_window, char c, bool flush = false) {
    // UniversalScanner0 has no flush argument, so flush is ignored for it.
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

    // The result list starts with recognisable old texts, which lets a test prove that a failed
    // call wrote nothing there. The counts are globals that outlive a test, so both are zeroed
    // here. The newest Setting also becomes the receiver of deliveries, and a test with two of
    // them has to choose again.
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
        // A failed assertion leaves only feed, not the test that called it.
        for (char c : stream) {
            SCOPED_TRACE(std::string("feeding '") + c + "'");
            ASSERT_EQ(call(op, delimiters.handle, result.handle, short_window.get(),
                           long_window.get(), c),
                      code);
        }
    }
    int flush() {
        // The 'z' must never show up in a token or a window, because a flush does not scan its
        // character.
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
    // Tokens are cut from the long window by position. In "a---b--" the third dash matches "--"
    // again while nothing is pending, so the token would start at 3 and end at 2 and comes out
    // empty. With a long window of 4, "abcdef," has shrunk to "def,": the start falls before the
    // window and is moved to 0, giving "def".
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
    // Both operations must cut alike. They differ in when the character is added relative to the
    // delimiter-list test, which matters only when that list is empty.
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
    // Building b redirected the deliveries to b.seen, so they are turned back to a, whose stream
    // is the one that reaches a delimiter.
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
    // The windows still hold "old" after this. Only the count marks where the next token begins:
    // at the comma the window reads "oldnew," with 3 pending, so the cut runs from 3 to 6 and
    // gives "new".
    i_1 = 0;
    s.feed(Op::scanner0, "new,");
    EXPECT_EQ(show(s.seen), show({{"new", ","}}));
}

TEST(UniversalScanner, FlushDeliversThePendingCharacters) {
    Setting s({",", "\r\n"}, 8, 64);
    // The comma resets the count and "ef" leaves it at 2, so the flush takes the last 2 of the 5
    // characters in the long window.
    s.feed(Op::scanner, "ab,ef");
    const std::string short_before = queue_state(s.short_window.get());
    const std::string long_before = queue_state(s.long_window.get());
    EXPECT_EQ(s.flush(), 0);
    EXPECT_EQ(show(s.seen), show({{"ab", ","}, {"ef", ""}}));
    EXPECT_EQ(i_2, 0);
    // A flush only reads the windows. Later characters therefore continue behind the same history,
    // and the reset count alone separates the tokens.
    EXPECT_EQ(queue_state(s.short_window.get()), short_before);
    EXPECT_EQ(queue_state(s.long_window.get()), long_before);

    // Nothing pending: an empty token with an empty delimiter, and the handler is still called.
    EXPECT_EQ(s.flush(), 0);
    EXPECT_EQ(s.seen.size(), 3u);
    EXPECT_EQ(s.seen.back(), (Delivery{"", ""}));
}

TEST(UniversalScanner, FlushKeepsWhatTheLongWindowStillHolds) {
    Setting s({","}, 8, 4);
    // Seven characters are pending but the window of 4 holds only "defg", so the start of the cut,
    // 4 - 7, is moved up to 0.
    s.feed(Op::scanner, "abcdefg");
    EXPECT_EQ(s.flush(), 0);
    EXPECT_EQ(show(s.seen), show({{"defg", ""}}));
}

TEST(UniversalScanner, FlushOfAnEmptyLongWindowFails) {
    Setting s({","}, 8, 64);
    // The count is set by hand to claim characters that the empty window cannot supply. The flush
    // then fails before anything is changed, so the count stays 3 and the result list keeps its
    // old text.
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
        // The letters cycle through the alphabet, so a token cut at a shifted position would
        // usually differ from the expected one.
        for (int i = 0; i < 3000; ++i)
            t += static_cast<char>('a' + i % 26);
        return t;
    }();
    for (const Op op : {Op::scanner0, Op::scanner}) {
        SCOPED_TRACE(op == Op::scanner0 ? "UniversalScanner0" : "UniversalScanner");
        // The short window has to hold the whole 300-character delimiter and the long one the
        // token together with its delimiter, 3300 characters, or the token would lose its
        // beginning.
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
        // One list serves as both arguments. It has two members because a result list with fewer
        // is refused with -9. At ';' member 0 becomes "ab" and member 1 becomes ";".
        ASSERT_EQ(UniversalScanner0(s.delimiters.handle, s.delimiters.handle, s.short_window.get(),
                                    s.long_window.get(), c, record_delivery),
                  0);
    }
    EXPECT_EQ(show(s.seen), show({{"ab", ";"}}));
}

TEST(UniversalScanner, DelimitersReadAsTextUpToANul) {
    Setting s({"unused"}, 4, 16);
    const char block[] = {';', '\0', 'q'};
    // This stores three bytes including the NUL. The scanner compares only the text before the
    // NUL, so a single ';' in the stream is enough to match.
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
    // Without a handler the delivery is otherwise complete: the result list is filled and the
    // count goes back to 0.
    EXPECT_EQ(member(s.result.handle, 0), "ab");
    EXPECT_EQ(i_1, 0);
}

// ---- Codes, in the order of the tests ----------------------------------------------------

// A handle that names no list: LenStrP gives 0 for it, as for an empty list.
constexpr std::uint32_t kNoSuchList = 0x7ffffff0u;

// Describes one failing call. The flags pile up on purpose in the null cases: everything that a
// later test would reject is wrong too, so the expected code proves which test comes first.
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
        // The earlier characters are fed with valid arguments and must return 0. A long window of
        // capacity 1 passes this stage because it is read only once a delimiter matches.
        s.feed(c.op, c.before);
        // The value 5 is a marker set after the feeding. A failing call must leave it alone,
        // neither resetting it nor counting the character.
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
        // The character is the delimiter itself, so a call that gets past the argument tests goes
        // on to match and needs the long window.
        EXPECT_EQ(call(c.op, delimiters, result, short_window, long_window, ','), c.code);

        EXPECT_TRUE(s.seen.empty());
        EXPECT_EQ(pending_of(c.op), 5);
        EXPECT_EQ(member(s.result.handle, 0), "old token");
        // For a window of capacity 1 the header looks the same before and after an add, so the
        // change is visible only through the ring byte that queue_state includes, for example 'b'
        // becoming ','.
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
    // All the pointers and both handles are empty here, and each following call repairs what the
    // previous code complained about.
    EXPECT_EQ(UniversalScanner(0, 0, nullptr, nullptr, 'x', record_delivery, 1), -1);
    EXPECT_EQ(UniversalScanner(d, 0, sw, lw, 'x', record_delivery, 1), -2);
    EXPECT_EQ(UniversalScanner(d, r, nullptr, lw, 'x', record_delivery, 1), -3);
    EXPECT_EQ(UniversalScanner(d, r, sw, nullptr, 'x', record_delivery, 1), -4);
    EXPECT_EQ(UniversalScanner(d, one_member.handle, sw, lw, 'x', record_delivery, 1), -9);
    EXPECT_EQ(UniversalScanner(kNoSuchList, r, sw, lw, 'x', record_delivery, 1), -6);
    EXPECT_TRUE(s.seen.empty());
    // None of the six failures used up the pending characters, which is why the valid flush below
    // can still deliver "ab".
    EXPECT_EQ(i_2, 2);
    EXPECT_EQ(UniversalScanner(d, r, sw, lw, 'x', record_delivery, 1), 0);
    EXPECT_EQ(show(s.seen), show({{"ab", ""}}));
}

// ---- Lists changed between calls ----------------------------------------------------------

// A change to the lists, made between two calls of a scanner that has already scanned with them.
struct ChangeCase {
    const char *name;
    std::vector<std::string> delimiters;
    std::string before;  // fed before the change
    // Receives the Setting by reference, since some changes put a new handle into its lists.
    std::function<void(Setting &)> change;
    std::string after;  // fed after it
    int code_after;     // what every call after the change returns
    std::vector<Delivery> expected;
};

// Releases the list and makes a new one from texts that gets the same handle back: the pool
// hands out the free record with the lowest handle, and the released records are the lowest
// free ones here (the assertions check it). When the old list had a second member, the filler
// list takes that record, so that a scanner still trusting the old list would write into it.
void remake_at_same_handle(List &list, const std::vector<std::string> &texts, List &filler) {
    const std::uint32_t old = list.handle;
    // The handle of the second record is noted before anything is released. It is needed later to
    // check that the filler really landed in that record, and 0 means the old list had one member.
    const std::uint32_t second = GetNextP(old);
    if (second != 0) {
        DELStrP(&list.handle, 1);
    }
    DELallStrP(old);
    list.handle = CRbegStrP(texts[0].c_str());
    // A failed assertion returns from this function alone, so the caller has to look for a fatal
    // failure itself.
    ASSERT_EQ(list.handle, old);
    if (second != 0) {
        filler.handle = CRbegStrP("filler");
        ASSERT_EQ(filler.handle, second);
    }
    // Further members are appended only after the filler has taken the old second record, so the
    // new member 1 is at a different handle from the old one.
    for (std::size_t i = 1; i < texts.size(); ++i)
        ADDendStrP(list.handle, texts[i].c_str());
}

TEST(UniversalScanner, SeesListsChangedBetweenCalls) {
    // Declared before the cases because their functions capture it by reference.
    List filler;
    const ChangeCase cases[] = {
        {"a delimiter replaced",
         {","},
         "ab",
         [](Setting &s) { REPStrP(s.delimiters.handle, ";", 0); },
         "c,d;",
         0,
         {{"abc,d", ";"}}},
        {"a delimiter appended",
         {","},
         "ab",
         [](Setting &s) { ADDendStrP(s.delimiters.handle, ";"); },
         "c;d,",
         0,
         {{"abc", ";"}, {"d", ","}}},
        {"a delimiter removed",
         {",", ";"},
         "a;b",
         [](Setting &s) { DELStrP(&s.delimiters.handle, 1); },
         "c;d,",
         0,
         {{"a", ";"}, {"bc;d", ","}}},
        {"an empty delimiter appended",
         {","},
         "ab",
         [](Setting &s) { ADDendStrP(s.delimiters.handle, ""); },
         "cd",
         0,
         {{"abc", ""}, {"d", ""}}},
        {"two delimiters exchanged",
         {"\n", "\r\n"},
         "a\r\n",
         [](Setting &s) { ChangeP1(s.delimiters.handle, 0, 1); },
         "b\r\n",
         0,
         {{"a\r", "\n"}, {"b", "\r\n"}}},
        {"the delimiter list released and its handle reused",
         {","},
         "ab",
         [&filler](Setting &s) { remake_at_same_handle(s.delimiters, {";"}, filler); },
         "c,d;",
         0,
         {{"abc,d", ";"}}},
        {"the delimiter list released",
         {","},
         "ab",
         // The handle stays as it was and names no list now.
         [](Setting &s) { DELallStrP(s.delimiters.handle); },
         ",",
         -6,
         {}},
        {"the result list's second member removed",
         {","},
         "a,b",
         [](Setting &s) { DELStrP(&s.result.handle, 1); },
         ",",
         -9,
         {{"a", ","}}},
        {"the result list released and its handle reused by a one-member list",
         {","},
         "a,b",
         [&filler](Setting &s) { remake_at_same_handle(s.result, {"only"}, filler); },
         ",",
         -9,
         {{"a", ","}}},
        {"the result list released and its handle reused by a new two-member list",
         {","},
         "a,b",
         [&filler](Setting &s) {
             // The old list and the new one both have two members, so the length alone cannot
             // reveal the exchange. Member 1 now has another record, and the scanner has to write
             // the delimiter there.
             remake_at_same_handle(s.result, {"p", "q"}, filler);
         },
         "c,",
         0,
         {{"a", ","}, {"bc", ","}}},
        {"the result list joined to the delimiter list",
         {";"},
         "",
         [](Setting &s) { SetNextP(s.delimiters.handle, s.result.handle); },
         // Filling the result list now rewrites delimiters 1 and 2: "ab;" makes "ab" one.
         "ab;xab",
         0,
         {{"ab", ";"}, {"x", "ab"}}},
    };
    // The second pass makes the same change on another thread. The join comes before the next
    // scan, so the change is complete by then and the scanner has to notice it although its own
    // thread did nothing to the lists.
    for (const bool on_another_thread : {false, true}) {
        for (const Op op : {Op::scanner0, Op::scanner}) {
            for (const ChangeCase &c : cases) {
                SCOPED_TRACE(std::string(c.name) + (op == Op::scanner0 ? " (0)" : "") +
                             (on_another_thread ? ", changed on another thread" : ""));
                Setting s(c.delimiters, 4, 16);
                s.feed(op, c.before);
                if (on_another_thread) {
                    std::thread changer([&] { c.change(s); });
                    changer.join();
                } else {
                    c.change(s);
                }
                // The change may have failed an assertion inside remake_at_same_handle, which ends
                // that function only. Going on would test a situation that was never set up.
                if (::testing::Test::HasFatalFailure())
                    return;
                s.feed(op, c.after, c.code_after);
                EXPECT_EQ(show(s.seen), show(c.expected));
                // After a successful run the result list must still show the last delivery, read
                // back through the handle as it is now. Cases that end in an error code are left
                // out because their result list may have been shortened or replaced.
                if (c.code_after == 0 && s.result.handle != 0 && !c.expected.empty()) {
                    EXPECT_EQ(member(s.result.handle, 0), c.expected.back().token);
                    EXPECT_EQ(member(s.result.handle, 1), c.expected.back().delimiter);
                }
                if (filler.handle != 0) {
                    // The filler occupies the record that was member 1 of the old list. If its
                    // text is intact, nothing was written through an outdated handle. It is then
                    // released and its handle zeroed, so the next case starts without it and its
                    // owner has nothing left to release.
                    EXPECT_EQ(member(filler.handle, 0), "filler");
                    DELallStrP(filler.handle);
                    filler.handle = 0;
                }
            }
        }
    }
}

TEST(UniversalScanner, SeesListsChangedByTheHandler) {
    for (const Op op : {Op::scanner0, Op::scanner}) {
        SCOPED_TRACE(op == Op::scanner0 ? "UniversalScanner0" : "UniversalScanner");
        Setting s({","}, 4, 16);
        after_delivery = [&s] {
            // The delivery being handled is already recorded, so size 1 means the first one. The
            // comma is replaced while the scanner is still inside that call, and the very next
            // characters must be matched against ';', making "b,c" one token.
            if (s.seen.size() == 1)
                REPStrP(s.delimiters.handle, ";", 0);
        };
        s.feed(op, "a,b,c;");
        // The hook is a global that refers to s, so it has to be cleared before s goes out of
        // scope at the end of this round.
        after_delivery = nullptr;
        EXPECT_EQ(show(s.seen), show({{"a", ","}, {"b,c", ";"}}));
    }
}

// Each operation on a thread of its own, while a third thread keeps changing an unrelated list:
// every change makes both scanners check their lists again under the lock, and neither stream
// is disturbed.
TEST(UniversalScanner, TwoOperationsOnTwoThreadsBesideListChanges) {
    // Each stream gathers its own tokens, so the two scanning threads never append to the same
    // vector. The shared deliveries pointer is not used here.
    struct Stream {
        Op op;
        List delimiters;
        List result;
        Queue short_window;
        Queue long_window;
        std::vector<std::string> tokens;
    };
    // Static storage lets the handler below reach the streams without capturing them, and a lambda
    // without captures is what converts to a plain function pointer.
    static Stream *streams[2];
    Stream first{Op::scanner0,          List(make_list({",", "\r\n"})), List(make_list({"", ""})),
                 Queue(CreateQueue(8)), Queue(CreateQueue(64)),         {}};
    Stream second{Op::scanner,           List(make_list({";"})), List(make_list({"", ""})),
                  Queue(CreateQueue(4)), Queue(CreateQueue(64)), {}};
    streams[0] = &first;
    streams[1] = &second;
    // No Setting is built in this test, so the counts left by earlier tests have to be cleared
    // here, before the threads start.
    i_1 = 0;
    i_2 = 0;
    std::string text;
    // The numbers cycle and each fifth token ends in CR LF instead of a comma, so the expected
    // token and delimiter can be computed from the index alone.
    for (int i = 0; i < 20000; ++i)
        text += 'f' + std::to_string(i % 97) + (i % 5 == 4 ? "\r\n" : ",");
    std::string other_text;
    for (int i = 0; i < 20000; ++i)
        other_text += std::to_string(i % 89) + ";";

    std::atomic<bool> done{false};
    std::thread churn([&done] {
        List unrelated(CRbegStrP("x"));
        while (!done.load()) {
            // Each round appends a member and removes it again, so the list stays short however
            // long the loop runs.
            ADDendStrP(unrelated.handle, "y");
            DELStrP(&unrelated.handle, 1);
        }
    });
    auto run = [](Stream &stream, const std::string &feed) {
        const auto handler = [](std::uint32_t result) {
            // The result list's handle is the handler's one argument, so it also identifies the
            // stream. The two streams must therefore have different result lists.
            for (Stream *s : streams)
                if (s->result.handle == result)
                    s->tokens.push_back(member(result, 0) + "|" + member(result, 1));
            return 0;
        };
        for (char c : feed) {
            const int code = stream.op == Op::scanner0
                                 ? UniversalScanner0(stream.delimiters.handle, stream.result.handle,
                                                     stream.short_window.get(),
                                                     stream.long_window.get(), c, handler)
                                 : UniversalScanner(stream.delimiters.handle, stream.result.handle,
                                                    stream.short_window.get(),
                                                    stream.long_window.get(), c, handler, 0);
            // The first non-zero code ends the stream and is handed back, so the token count would
            // fall short as well.
            if (code != 0)
                return code;
        }
        return 0;
    };
    // The starting value -100 is none of the scanner's codes, so a run that never stored its
    // result would be noticed.
    int first_code = -100, second_code = -100;
    std::thread a([&] { first_code = run(first, text); });
    std::thread b([&] { second_code = run(second, other_text); });
    a.join();
    b.join();
    // The flag is raised only after both scanners have been joined, so the list changes can go on
    // for the whole of their run. The tokens are read after the joins too, when nobody writes to
    // them any more.
    done = true;
    churn.join();

    EXPECT_EQ(first_code, 0);
    EXPECT_EQ(second_code, 0);
    ASSERT_EQ(first.tokens.size(), 20000u);
    ASSERT_EQ(second.tokens.size(), 20000u);
    // For example, token 4 is "f4" with CR LF, and token 90 of the second stream is "1" with ';',
    // since 90 % 89 is 1.
    for (int i = 0; i < 20000; ++i) {
        ASSERT_EQ(first.tokens[i], "f" + std::to_string(i % 97) + "|" + (i % 5 == 4 ? "\r\n" : ","))
            << i;
        ASSERT_EQ(second.tokens[i], std::to_string(i % 89) + "|;") << i;
    }
}

// ---- Sameness with the step-by-step algorithm --------------------------------------------

// The scanner as its algorithm is written: every delimiter copied into a buffer, the short
// window copied once per delimiter tried, the long window copied to cut the token, all through
// the public queue and list operations. An invalid token range keeps the part of the token that
// the long window still holds.
struct ReferenceScanner {
    // Does the work of i_1 or i_2 for this scanner, so the reference never touches the real
    // counts.
    int pending = 0;

    int call(Op op, std::uint32_t delimiters, std::uint32_t result, char *short_window,
             char *long_window, char c, bool flush) {
        // The order of these tests is part of the behaviour, because a call with several faults
        // reports the first one found.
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
        // UniversalScanner0 adds the character before the delimiters are counted, so a -6 from it
        // leaves the character in both windows. UniversalScanner adds further down, after the
        // count and after the flush.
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
            // Signed arithmetic is needed: the pending count can exceed the window's text, and b -
            // pending then has to go below 0 so that cut can correct it.
            const long long b = static_cast<long long>(history.size());
            return deliver(result, cut(history, b - pending, b), "");
        }
        if (op == Op::scanner &&
            (AddToQueue(short_window, c) != 0 || AddToQueue(long_window, c) != 0))
            return -5;
        // Delimiters are tried in list order and the first match wins, even if a later one is
        // longer. An empty delimiter matches any readable window, so those behind it are never
        // reached.
        for (int p = 0; p < count; ++p) {
            std::vector<char> buffer(static_cast<std::size_t>(SizeOnPosStrP(delimiters, p)) + 1);
            READonPosStrP(delimiters, p, buffer.data());
            const std::string delimiter = buffer.data();
            std::string recent;
            // The short window is read inside the loop, once per delimiter, and a window that
            // reads as empty ends the call with -7 even for an empty delimiter.
            if (!look(short_window, recent))
                return -7;
            const std::size_t d = delimiter.size(), w = recent.size();
            // A window text shorter than the delimiter is compared whole. The lengths then differ,
            // so it cannot match.
            const std::string tail = w > d ? recent.substr(w - d) : recent;
            if (tail != delimiter)
                continue;
            std::string history;
            if (!look(long_window, history))
                return -8;
            const long long b = static_cast<long long>(history.size());
            // The count does not yet include the current character, hence the extra 1. For "ab,"
            // it is 2 and b is 3, so the cut runs from 0 to 2 and leaves out the one-character
            // delimiter.
            return deliver(result, cut(history, b - pending - 1, b - static_cast<long long>(d)),
                           delimiter);
        }
        // Reached only when no delimiter matched. A character that completes a delimiter is never
        // counted, and deliver resets the count instead.
        ++pending;
        return 0;
    }

    // The window's contents read as a NUL-terminated text.
    static bool look(const char *window, std::string &text) {
        std::vector<char> buffer(static_cast<std::size_t>(GetLengthOfQueue(window)) + 1);
        if (LookStringInQueue(window, buffer.data()) != 0)
            return false;
        // The assignment stops at the first NUL, so a NUL in the window hides everything after it
        // until it has been pushed out of the ring.
        text = buffer.data();
        return true;
    }

    static std::string cut(const std::string &text, long long from, long long to) {
        // A start before the window is moved to 0. Since from is then at least 0, the next test
        // also catches a negative end, which arises when the delimiter is longer than the window's
        // text.
        if (from < 0)
            from = 0;
        if (to <= from)
            return "";
        return text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    }

    int deliver(std::uint32_t result, const std::string &token, const std::string &delimiter) {
        REPStrP(result, token.c_str(), 0);
        REPStrP(result, delimiter.c_str(), 1);
        // The count is cleared before the handler runs, so the handler already sees the stream
        // between two tokens.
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
        // One text in eight is empty and the others have 1 to 3 characters. Nothing prevents
        // duplicates or one delimiter ending in another, so list order often decides.
        const unsigned length = random() % 8 == 0 ? 0 : 1 + random() % 3;
        for (unsigned i = 0; i < length; ++i)
            d += alphabet[random() % alphabet.size()];
    }
    return out;
}

// One step of a generated stream: now and then a NUL (which the windows' text reading cuts at),
// a flush, a pending count set from outside (larger than the windows hold), or a change to the
// lists before the character is scanned.
enum class Change { none, replace, append, erase, remake, drop_or_add_result, remake_result };

struct Step {
    char c = 0;
    bool flush = false;
    // A value of -1 leaves the count alone, since 0 is itself a count that can be set.
    int set_pending = -1;
    Change change = Change::none;
    int position = 0;
    std::vector<std::string> texts;
};

// All random choices are made here, before either side runs, so both replay exactly the same
// steps. A flush is planned for UniversalScanner alone because UniversalScanner0 has none.
std::vector<Step> random_plan(std::mt19937 &random, const std::string &alphabet, Op op) {
    std::vector<Step> plan(200);
    for (Step &step : plan) {
        step.c = alphabet[random() % alphabet.size()];
        if (random() % 40 == 0)
            step.c = '\0';
        step.flush = op == Op::scanner && random() % 25 == 0;
        if (random() % 60 == 0)
            step.set_pending = static_cast<int>(random() % 20);
        if (random() % 30 == 0) {
            // Adding 1 skips Change::none, and the 6 is the number of real changes. A new
            // enumerator would need a larger number here to be drawn at all.
            step.change = static_cast<Change>(1 + random() % 6);
            step.position = static_cast<int>(random() % 4);
            step.texts = random_delimiters(random, alphabet);
        }
    }
    return plan;
}

// The same change on either side's own lists.
void apply_change(const Step &step, Side &side) {
    // These are references, so a handle that a change replaces is stored back in the side's List,
    // which then scans with and finally releases the new list.
    std::uint32_t &delimiters = side.delimiters.handle;
    std::uint32_t &result = side.result.handle;
    const int count = LenStrP(delimiters);
    switch (step.change) {
        case Change::none:
            break;
        case Change::replace:
            // The planned position is 0 to 3 and is reduced by the current count, since the list
            // may have grown or shrunk since the plan was made.
            if (count > 0)
                REPStrP(delimiters, step.texts[0].c_str(), step.position % count);
            break;
        case Change::append:
            if (count > 0)
                ADDendStrP(delimiters, step.texts[0].c_str());
            break;
        case Change::erase:
            // The last delimiter is never removed, so a list remains for the later changes.
            if (count > 1)
                DELStrP(&delimiters, step.position % count);
            break;
        case Change::remake:
            DELallStrP(delimiters);
            delimiters = make_list(step.texts);
            break;
        case Change::drop_or_add_result:
            // Switches the result list between two members and one. While it has one, the calls
            // return -9, until a later step adds the member again or remakes the list.
            if (LenStrP(result) >= 2)
                DELStrP(&result, 1);
            else
                ADDendStrP(result, "");
            break;
        case Change::remake_result:
            DELallStrP(result);
            result = make_list({"", ""});
            break;
    }
}

// What one side showed after each step.
struct Observation {
    int code;
    int pending;
    // Holds all deliveries up to this step, not just the newest, so an extra or missing one shows
    // at the step where it happens.
    std::string seen;
    std::string short_state;
    std::string long_state;
    bool operator==(const Observation &) const = default;
};

// Runs the plan on one side; scan(c, flush) makes a call and pending is the side's count.
template <typename Scan>
std::vector<Observation> run_plan(const std::vector<Step> &plan, Side &side, int &pending,
                                  Scan scan) {
    std::vector<Observation> out;
    // Both sides record through the same function, so the receiver has to be chosen before the
    // side's first scan.
    deliveries = &side.seen;
    pending = 0;
    for (const Step &step : plan) {
        // The list change comes first, then the count, then the scan, so the character is already
        // judged by the new lists.
        apply_change(step, side);
        if (step.set_pending >= 0)
            pending = step.set_pending;
        const int code = scan(side, step.c, step.flush);
        out.push_back({code, pending, show(side.seen), queue_state(side.short_window.get()),
                       queue_state(side.long_window.get())});
    }
    return out;
}

// Each side runs its whole stream on its own, so the scanner keeps its snapshot of the lists
// from call to call except where the plan changes them.
TEST(UniversalScanner, MatchesTheStepByStepAlgorithmOnGeneratedStreams) {
    std::mt19937 random(424242);
    // Six characters are few enough that delimiters of 1 to 3 characters turn up often in the
    // stream.
    const std::string alphabet = "ab-,\r\n";
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Op op = round % 2 == 0 ? Op::scanner0 : Op::scanner;
        const std::vector<std::string> texts = random_delimiters(random, alphabet);
        // Mostly small windows, so that tokens outgrow them; now and then windows long enough
        // to be searched a word or a run at a time.
        const int short_capacity = random() % 3 == 0 ? 7 + static_cast<int>(random() % 30)
                                                     : 1 + static_cast<int>(random() % 6);
        const int long_capacity = random() % 3 == 0 ? 30 + static_cast<int>(random() % 20)
                                                    : 1 + static_cast<int>(random() % 12);
        const std::vector<Step> plan = random_plan(random, alphabet, op);
        // Builds a fresh, equal side on each call. The two sides cannot share lists, because each
        // delivery and each planned change writes to them.
        auto make_side = [&] {
            return Side{List(make_list(texts)),
                        List(make_list({"", ""})),
                        Queue(CreateQueue(short_capacity)),
                        Queue(CreateQueue(long_capacity)),
                        {}};
        };

        // The real scanner finishes its whole plan before the model begins. Running them in turns
        // would change the model's lists between the real calls, and those changes might make the
        // scanner renew its snapshot.
        Side real = make_side();
        const std::vector<Observation> got =
            run_plan(plan, real, pending_of(op), [op](Side &side, char c, bool flush) {
                return call(op, side.delimiters.handle, side.result.handle, side.short_window.get(),
                            side.long_window.get(), c, flush);
            });
        Side model = make_side();
        // A new reference starts each round, and run_plan zeroes its count just as it zeroes the
        // real one.
        ReferenceScanner reference;
        const std::vector<Observation> want =
            run_plan(plan, model, reference.pending, [&](Side &side, char c, bool flush) {
                return reference.call(op, side.delimiters.handle, side.result.handle,
                                      side.short_window.get(), side.long_window.get(), c, flush);
            });

        for (std::size_t i = 0; i < plan.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i) + " char " + std::to_string(plan[i].c) +
                         (plan[i].flush ? " flush" : ""));
            // Comparing step by step names the first difference. Later steps would mostly repeat
            // it, since counts and windows carry over from call to call.
            ASSERT_EQ(got[i].code, want[i].code);
            ASSERT_EQ(got[i].pending, want[i].pending);
            ASSERT_EQ(got[i].seen, want[i].seen);
            ASSERT_EQ(got[i].short_state, want[i].short_state);
            ASSERT_EQ(got[i].long_state, want[i].long_state);
        }
    }
}

}  // namespace
