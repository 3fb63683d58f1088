// The universal scanner, the calls that need the member-list pool: each appends the character
// to both windows and asks whether the short window's text ends with one of the delimiters; on a
// match it cuts the token from the long window's text. The windows are matched and cut where
// they lie, in their rings, and the delimiters where the pool keeps them: nothing is copied per
// delimiter tried, and a token is copied only into the result list (or once more when it
// straddles the ring's end). Each call leaves the operation's snapshot of its lists up to date,
// so that the characters which can end no delimiter (most of a stream) need none of this (see
// scan_character).
#include "scanner.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "member_texts.h"
#include "queue.h"

namespace dbferry::spool {
namespace {

enum Code : int {
    kDone = 0,
    kNoDelimiterList = -1,
    kNoResultList = -2,
    kNoShortWindow = -3,
    kNoLongWindow = -4,
    kNoDelimiters = -6,
    kShortWindowUnreadable = -7,
    kLongWindowUnreadable = -8,
    kResultListTooShort = -9,
    kResultListRefused = -10,
};

// Position of the first NUL in bytes, or its size. Windows are scanned on every call, and short
// ones are cheaper to walk than to hand to memchr.
std::size_t text_size(std::string_view bytes) noexcept {
    constexpr std::size_t kWalkLimit = 32;
    if (bytes.size() <= kWalkLimit) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\0') {
                return i;
            }
        }
        return bytes.size();
    }
    const void *nul = std::memchr(bytes.data(), '\0', bytes.size());
    return nul == nullptr ? bytes.size()
                          : static_cast<std::size_t>(static_cast<const char *>(nul) - bytes.data());
}

// A window read as a NUL-terminated text would read: the bytes it holds, oldest first, up to the
// first NUL. The stream should hold no NUL; if one was fed, the text ends before it.
struct WindowText {
    QueueContents bytes;
    std::size_t size = 0;

    // 0, or the queue's reading code (-2, -1) when the window cannot be read.
    int read(const char *window) noexcept {
        if (const int code = read_contents(window, bytes); code != 0) {
            return code;
        }
        // A full window's two runs make up its whole ring: one search for a NUL settles most
        // reads.
        const std::size_t held = bytes.size();
        if (held == static_cast<std::size_t>(load_queue_header(window).length) &&
            !holds_nul(window + kQueueHeaderSize, held)) {
            size = held;
            return 0;
        }
        size = text_size(bytes.older);
        if (size == bytes.older.size()) {
            size += text_size(bytes.newer);
        }
        return 0;
    }

    // Whether the text ends with the delimiter. A delimiter longer than the text never matches
    // (the whole, shorter, text is its tail); the empty delimiter always does.
    bool ends_with(std::string_view delimiter) const noexcept {
        const std::size_t d = delimiter.size();
        if (d > size) {
            return false;
        }
        if (d == 0) {
            return true;
        }
        // The last byte settles most tries, and all of those with one-byte delimiters.
        if (bytes[size - 1] != delimiter.back()) {
            return false;
        }
        if (d == 1) {
            return true;
        }
        const std::size_t from = size - d;
        const std::string_view older = bytes.older;
        if (from >= older.size()) {
            return bytes.newer.substr(from - older.size(), d) == delimiter;
        }
        const std::size_t head = std::min(d, older.size() - from);
        return older.substr(from, head) == delimiter.substr(0, head) &&
               bytes.newer.substr(0, d - head) == delimiter.substr(head);
    }

    // Bytes [from, to) of the text, clipped to what the window holds: a start below 0 (more
    // characters pending than the window keeps) starts at 0, and an end at or before the start
    // (a delimiter overlapping the previous one) gives "". A run inside one piece of the ring is
    // viewed where it lies; one that straddles the ring's end is copied into scratch, which may
    // throw std::bad_alloc.
    std::string_view slice(long long from, long long to, std::string &scratch) const {
        const std::size_t start = static_cast<std::size_t>(std::max(from, 0LL));
        const std::size_t end = static_cast<std::size_t>(std::max(to, 0LL));
        if (end <= start) {
            return {};
        }
        const std::size_t count = end - start;
        const std::size_t split = bytes.older.size();
        if (end <= split) {
            return bytes.older.substr(start, count);
        }
        if (start >= split) {
            return bytes.newer.substr(start - split, count);
        }
        scratch.resize(count);
        bytes.copy(start, count, scratch.data());
        return scratch;
    }
};

int check_handles(const ScannerArgs &args) noexcept {
    if (args.delimiters == 0)
        return kNoDelimiterList;
    if (args.result_list == 0)
        return kNoResultList;
    if (args.short_window == nullptr)
        return kNoShortWindow;
    if (args.long_window == nullptr)
        return kNoLongWindow;
    return kDone;
}

// Members 0 and 1 of the result list become the token [from, to) of the long window's text and
// the delimiter. When the result list shares records with the delimiter list, the delimiter is
// copied first, as the first replacement could change the text it views; otherwise it is
// assigned from where the pool keeps it, since every record owns its text. The snapshot holds
// for the lists as they are when this is called, and afterwards for the lists as filled.
int fill_result(LockedLists &lists, ListSnapshot &snapshot, const WindowText &history,
                long long from, long long to, std::string_view delimiter) noexcept {
    int code = kDone;
    try {
        std::string delimiter_copy;
        if (snapshot.result_shares_delimiters) {
            delimiter_copy.assign(delimiter);
            delimiter = delimiter_copy;
        }
        std::string scratch;
        lists.assign_text(snapshot.token_record, history.slice(from, to, scratch));
        lists.assign_text(snapshot.delimiter_record, delimiter);
    } catch (const std::bad_alloc &) {
        code = kResultListRefused;
    }
    lists.keep_after_filling(snapshot);
    return code;
}

// After the lists are unlocked: the handler reads the result list through the C interface.
int deliver(const ScannerArgs &args, int &pending) noexcept {
    pending = 0;
    if (args.handler != nullptr) {
        try {
            args.handler(args.result_list);
        } catch (...) {
            // The token has been delivered; whatever the handler returns or throws is not the
            // scanner's business, and nothing may unwind into a C caller.
        }
    }
    return kDone;
}

}  // namespace

int scan_checked(const ScannerArgs &args, char character, AddOrder order,
                 ScannerState state) noexcept {
    if (const int code = check_handles(args); code != kDone) {
        return code;
    }
    {
        LockedLists lists;
        ListSnapshot &snapshot = state.lists;
        lists.refresh(snapshot, args.delimiters, args.result_list);
        if (!snapshot.result_has_two)
            return kResultListTooShort;
        if (order == AddOrder::before_delimiter_test)
            add_to_windows(args, character);
        if (!snapshot.delimiters_live)
            return kNoDelimiters;
        if (order == AddOrder::after_delimiter_test)
            add_to_windows(args, character);
        WindowText recent;
        if (recent.read(args.short_window) != 0) {
            return kShortWindowUnreadable;
        }
        const MatchedText delimiter = lists.first_text(
            args.delimiters,
            [&recent](std::string_view candidate) noexcept { return recent.ends_with(candidate); });
        if (!delimiter.found) {
            count_pending(state.pending);
            return kDone;
        }
        WindowText history;
        if (history.read(args.long_window) != 0) {
            return kLongWindowUnreadable;
        }
        // The characters fed since the previous token, the current one included, are the last
        // pending + 1 of the text; the token is they less the delimiter at their end.
        const long long b = static_cast<long long>(history.size);
        const long long d = static_cast<long long>(delimiter.text.size());
        if (const int code =
                fill_result(lists, snapshot, history, b - state.pending - 1, b - d, delimiter.text);
            code != kDone) {
            return code;
        }
    }
    return deliver(args, state.pending);
}

int flush_pending(const ScannerArgs &args, ScannerState state) noexcept {
    if (const int code = check_handles(args); code != kDone) {
        return code;
    }
    {
        LockedLists lists;
        ListSnapshot &snapshot = state.lists;
        lists.refresh(snapshot, args.delimiters, args.result_list);
        if (!snapshot.result_has_two)
            return kResultListTooShort;
        if (!snapshot.delimiters_live)
            return kNoDelimiters;
        WindowText history;
        if (history.read(args.long_window) != 0) {
            return kLongWindowUnreadable;
        }
        const long long b = static_cast<long long>(history.size);
        if (const int code = fill_result(lists, snapshot, history, b - state.pending, b, {});
            code != kDone) {
            return code;
        }
    }
    return deliver(args, state.pending);
}

}  // namespace dbferry::spool
