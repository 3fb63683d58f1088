// Fragment search in memory: the window cut, first and last occurrences, the bounded and
// from-an-index forms, empty fragments, counting one byte, and the linear searches held
// against the window-at-every-candidate model on generated texts.
#include <dbferry/str_ex.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "record_reference.h"

namespace {

using namespace std::string_literals;

// The destination gets count + 1 bytes whatever the source holds, so it needs that much room even
// for a short source. Count 5 from index 1 of "abc" writes "bc" and four NULs. A negative count
// acts like 0 and writes a single NUL; a negative index is refused with -1.
TEST(Substr, WritesCountBytesAndNulsPastTheSource) {
    const struct {
        const char *name;
        const char *source;
        int count;
        int index;
        int result;
        std::string written;  // count + 1 bytes, or "" when nothing is written
    } cases[] = {
        {"inside", "abcdef", 3, 1, 0, "bcd\0"s},
        {"runs past the end", "abc", 5, 1, 0, "bc\0\0\0\0"s},
        {"index at the end", "abc", 2, 3, 0, "\0\0\0"s},
        {"index past the end", "abc", 2, 10, 0, "\0\0\0"s},
        {"count 0", "abc", 0, 1, 0, "\0"s},
        {"negative count", "abc", -4, 1, 0, "\0"s},
        {"negative index", "abc", 2, -1, -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string buffer(16, '#');
        EXPECT_EQ(Substr(buffer.data(), c.source, c.count, c.index), c.result);
        EXPECT_EQ(buffer.substr(0, c.written.size()), c.written);
        // The first byte behind the written part must keep its marker. For the refused case the
        // expected part is empty, so this looks at index 0 and shows that nothing was written.
        EXPECT_EQ(buffer[c.written.size()], '#');
    }
}

// Both results are indexes from the start of the text, or -1 for no occurrence. An empty fragment
// gives 0 as first and the length minus 1 as last, but -1 for both in an empty text.
struct SearchCase {
    const char *text;
    const char *fragment;
    int first;  // SearchOnFrag
    int last;   // SearchOnFragLast
};

// Occurrences may overlap: in "aaaa" the last "aa" starts at 2. The byte 0xFF must match like any
// other, also where char is signed.
TEST(FragmentSearch, FirstAndLastOccurrence) {
    const SearchCase cases[] = {
        {"abcabc", "bc", 1, 4},
        {"abcabc", "x", -1, -1},
        {"abcabc", "abcabc", 0, 0},
        {"abcabc", "abcabcd", -1, -1},
        {"abcabc", "c", 2, 5},
        {"aaaa", "aa", 0, 2},
        {"ab\xFF"
         "ab\xFF",
         "\xFF", 2, 5},
        {"abc", "", 0, 2},
        {"", "", -1, -1},
        {"", "a", -1, -1},
    };
    for (const SearchCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.fragment);
        EXPECT_EQ(SearchOnFrag(c.text, c.fragment), c.first);
        EXPECT_EQ(SearchOnFragLast(c.text, c.fragment), c.last);
    }
}

// The result counts from the start of the text, not from the given index: "bc" searched from 2 is
// found at 4. An index at or past the end gives -2 and a negative one -3, and the negative index
// is reported even for an empty text. An empty fragment is found at the starting index itself.
TEST(FragmentSearch, FromAnIndex) {
    const struct {
        const char *text;
        const char *fragment;
        int from;
        int result;
    } cases[] = {
        {"abcabc", "bc", 0, 1},   {"abcabc", "bc", 2, 4},  {"abcabc", "bc", 4, 4},
        {"abcabc", "bc", 5, -1},  {"abcabc", "bc", 6, -2}, {"abcabc", "bc", 99, -2},
        {"abcabc", "bc", -1, -3}, {"abcabc", "x", 0, -1},  {"abcabc", "", 3, 3},
        {"", "", 0, -2},          {"", "a", 5, -2},        {"", "a", -1, -3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.fragment << " from " << c.from);
        EXPECT_EQ(SearchOnFrag_1(c.text, c.fragment, c.from), c.result);
    }
}

TEST(FragmentSearch, LastWithinABound) {
    const struct {
        const char *text;
        const char *fragment;
        // An occurrence must end within the first limit bytes, not merely start there. The first
        // "bc" ends at 3, so limit 2 finds nothing and limit 3 finds index 1.
        int limit;
        int result;
    } cases[] = {
        {"abcabc", "bc", 4, 1},  {"abcabc", "bc", 5, 1},    // the second occurrence ends at 6
        {"abcabc", "bc", 6, 4},  {"abcabc", "bc", 0, 4},    // limit 0 or less: the whole text
        {"abcabc", "bc", -3, 4}, {"abcabc", "bc", 100, 4},  // a bound past the end adds nothing
        {"abcabc", "bc", 2, -1}, {"abcabc", "bc", 3, 1},
        {"abcabc", "x", 0, -1},  {"abcabc", "", 4, 4},  // an empty fragment gives the bound itself
        {"abcabc", "", 0, 6},    {"abcabc", "", 100, 100},
        {"", "", 0, 0},          {"", "a", 0, -1},
    };
    // An empty fragment follows another rule than in SearchOnFragLast: a positive limit comes back
    // unchanged, even 100 for a text of 6 bytes, and limit 0 gives the length 6 rather than 5.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.fragment << " limit " << c.limit);
        EXPECT_EQ(SearchOnFragLast_1(c.text, c.fragment, c.limit), c.result);
    }
}

// Both arguments are rewritten in place, even when nothing is found. In the last case the byte
// 0xA0 becomes 0x80, and so the fragment 0x80 matches at index 1.
TEST(FragmentSearch, IgnoringCaseUpperCasesBothTexts) {
    const struct {
        const char *text;
        const char *fragment;
        int result;
        const char *text_after;
        const char *fragment_after;
    } cases[] = {
        {"Hello", "ELL", 1, "HELLO", "ELL"},
        {"Hello", "ell", 1, "HELLO", "ELL"},
        {"abc", "x", -1, "ABC", "X"},
        {"\xE0\xA0"
         "z",
         "\x80", 1,
         "\x90\x80"
         "Z",
         "\x80"},  // code page 866 letters
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // SearchOnFrag1 writes into its arguments, so it gets copies; the literals in the table
        // must not be modified.
        std::string text = c.text, fragment = c.fragment;
        EXPECT_EQ(SearchOnFrag1(text.data(), fragment.data()), c.result);
        EXPECT_EQ(text, c.text_after);
        EXPECT_EQ(fragment, c.fragment_after);
    }
}

// Asking for the NUL itself gives 0, because the terminator is not counted as part of the text.
TEST(CountChars, CountsOneByte) {
    const struct {
        const char *text;
        char character;
        int result;
    } cases[] = {
        {"a.b.c.", '.', 3},
        {"", '.', 0},
        {"abc", 'x', 0},
        {"aaaa", 'a', 4},
        {"\xFF"
         "a\xFF",
         '\xFF', 2},
        {"abc", '\0', 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CountChars(c.text, c.character), c.result);
    }
}

// Random texts over few letters, so fragments occur often, overlap and sit at both ends.
TEST(FragmentSearch, LinearSearchesEqualTheWindowModel) {
    std::mt19937 random(6);
    // "a" stands twice to make runs likelier, and 0xFF brings in a byte that is negative where
    // char is signed.
    const std::string alphabet = "aab\xFF";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    auto make = [&](int most) {
        std::string s(std::uniform_int_distribution<int>(0, most)(random), 'a');
        for (char &c : s)
            c = alphabet[pick(random)];
        return s;
    };
    for (int round = 0; round < 3000; ++round) {
        // The first 2000 rounds use texts of up to 24 bytes, the remaining 1000 texts of up to
        // 300. Fragments may come out empty, so the rules for empty fragments are compared with
        // the model as well.
        const std::string text = make(round < 2000 ? 24 : 300);
        const std::string fragment = make(round % 2 == 0 ? 2 : 6);
        const char *t = text.c_str();
        const char *f = fragment.c_str();
        const int length = static_cast<int>(text.size());
        SCOPED_TRACE(testing::Message()
                     << testing::PrintToString(text) << " / " << testing::PrintToString(fragment));
        ASSERT_EQ(SearchOnFrag(t, f), record_reference::search_on_frag(t, f));
        ASSERT_EQ(SearchOnFragLast(t, f), record_reference::search_on_frag_last(t, f));
        // The range reaches beyond both ends of the text, so the refusals for a negative index and
        // for one at or past the end are compared too.
        for (int from = -2; from <= length + 1; ++from) {
            ASSERT_EQ(SearchOnFrag_1(t, f, from), record_reference::search_on_frag_from(t, f, from))
                << "from " << from;
        }
        // Limits of 0 or less mean the whole text, and the last two lie past its end; every bound
        // in between is tried.
        for (int limit = -1; limit <= length + 2; ++limit) {
            ASSERT_EQ(SearchOnFragLast_1(t, f, limit),
                      record_reference::search_on_frag_last_within(t, f, limit))
                << "limit " << limit;
        }
        // "x" is not in the alphabet and so checks a count of 0.
        for (char c : alphabet + "x")
            ASSERT_EQ(CountChars(t, c), static_cast<int>(std::count(text.begin(), text.end(), c)));
    }
}

// Texts full of hits and near-hits, which make a backward search slow and easy to get wrong:
// long runs of one letter, with the fragment's odd letter at either end or nowhere.
TEST(FragmentSearch, RepetitiveTextsEqualTheWindowModel) {
    const std::string run(2000, 'a');
    // The odd letter sits nowhere, at the end, at the start, in the middle, or near both ends, so
    // a search may have to cross up to 2000 near-hits.
    const std::string texts[] = {run, run + "b", "b" + run, run + "b" + run, "ab" + run + "ba"};
    const std::string fragments[] = {"aaa",
                                     "baa",
                                     "aab",
                                     "aba",
                                     std::string(50, 'a'),
                                     std::string(50, 'a') + "b",
                                     "b" + std::string(50, 'a')};
    for (const std::string &text : texts) {
        for (const std::string &fragment : fragments) {
            SCOPED_TRACE(testing::Message() << text.size() << " / " << fragment);
            const char *t = text.c_str();
            const char *f = fragment.c_str();
            EXPECT_EQ(SearchOnFrag(t, f), record_reference::search_on_frag(t, f));
            EXPECT_EQ(SearchOnFragLast(t, f), record_reference::search_on_frag_last(t, f));
            // 0 searches the whole text and 1000 ends inside a run. 2001 ends right behind the "b"
            // of run + "b", so "aab" at index 1998 just fits. 2050 lies past the end of every text
            // but the one with two runs.
            for (int limit : {0, 1000, 2001, 2050})
                EXPECT_EQ(SearchOnFragLast_1(t, f, limit),
                          record_reference::search_on_frag_last_within(t, f, limit));
        }
    }
}

}  // namespace
