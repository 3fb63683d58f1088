// The universal scanner. Each call appends the character to both windows and asks whether the
// short window's text ends with one of the delimiters; on a match it cuts the token from the
// long window's text. The windows are matched and cut where they lie, in their rings: nothing
// is copied per delimiter tried, and only the token and its delimiter are copied out, because
// the result list keeps its own copies of NUL-terminated texts.
#include "scanner.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "dbferry/member_list.h"
#include "heap_block.h"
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
    kWindowRefused = -5,
    kNoDelimiters = -6,
    kShortWindowUnreadable = -7,
    kLongWindowUnreadable = -8,
    kResultListTooShort = -9,
};

// A window read as a text: the bytes it holds, oldest first, up to the first NUL. The stream
// should hold no NUL; if one was fed, the text ends before it, as a NUL-terminated copy would.
struct WindowText {
    QueueContents bytes;
    std::size_t size = 0;
};

std::size_t text_length(const QueueContents &bytes) noexcept {
    if (const void *nul = std::memchr(bytes.older.data(), '\0', bytes.older.size())) {
        return static_cast<std::size_t>(static_cast<const char *>(nul) - bytes.older.data());
    }
    if (!bytes.newer.empty()) {
        if (const void *nul = std::memchr(bytes.newer.data(), '\0', bytes.newer.size())) {
            return bytes.older.size() +
                   static_cast<std::size_t>(static_cast<const char *>(nul) - bytes.newer.data());
        }
    }
    return bytes.size();
}

// 0, or the reading code of the queue (-2, -1) when the window cannot be read.
int read_window_text(const char *window, WindowText &text) noexcept {
    if (const int code = read_contents(window, text.bytes); code != 0) {
        return code;
    }
    text.size = text_length(text.bytes);
    return 0;
}

// Whether the window's text ends with the delimiter. A delimiter longer than the text never
// matches; the empty delimiter always does.
bool ends_with(const WindowText &text, std::string_view delimiter) noexcept {
    const std::size_t d = delimiter.size();
    if (d > text.size) {
        return false;
    }
    if (d == 0) {
        return true;
    }
    if (text.bytes[text.size - 1] != delimiter.back()) {
        return false;
    }
    const std::string_view older = text.bytes.older;
    const std::string_view newer = text.bytes.newer;
    const std::size_t from = text.size - d;
    if (text.size <= older.size()) {
        return older.substr(from, d) == delimiter;
    }
    if (from >= older.size()) {
        return newer.substr(from - older.size(), d) == delimiter;
    }
    const std::size_t head = older.size() - from;
    return older.substr(from) == delimiter.substr(0, head) &&
           newer.substr(0, d - head) == delimiter.substr(head);
}

// The token and its delimiter as NUL-terminated texts, copied out while the lists are locked:
// the result list may be the delimiter list itself, whose members the first replacement
// changes. Short texts stay in the object; longer ones go to one heap block.
class TokenTexts {
  public:
    // Takes bytes [from, to) of the window's text and the delimiter. A range the window no
    // longer holds in full is clipped to what it holds: a start below 0 (more pending than the
    // window keeps) starts at 0, and an end before the start (a delimiter overlapping the
    // previous one) gives "". False when the heap refuses the room.
    bool hold(const WindowText &text, long long from, long long to,
              std::string_view delimiter) noexcept {
        const std::size_t start = static_cast<std::size_t>(std::max(from, 0LL));
        const std::size_t end = static_cast<std::size_t>(std::max(to, 0LL));
        const std::size_t token = end > start ? end - start : 0;
        const std::size_t need = token + 1 + delimiter.size() + 1;
        char *room = small_;
        if (need > sizeof small_) {
            large_ = detail::allocate_block(need);
            if (!large_) {
                return false;
            }
            room = large_.get();
        }
        text.bytes.copy(start, token, room);
        room[token] = '\0';
        token_ = room;
        delimiter_ = room + token + 1;
        std::memcpy(delimiter_, delimiter.data(), delimiter.size());
        delimiter_[delimiter.size()] = '\0';
        return true;
    }

    const char *token() const noexcept { return token_; }
    const char *delimiter() const noexcept { return delimiter_; }

  private:
    char small_[256];
    detail::BlockOwner large_;
    char *token_ = nullptr;
    char *delimiter_ = nullptr;
};

// Replaces members 0 and 1 of the result list (their results are not used, as a replacement
// that fails leaves the member as it was) and hands the list to the handler. Called with the
// lists unlocked: the handler reads the list through the C interface.
int deliver(const ScannerArgs &args, const TokenTexts &texts, int &pending) noexcept {
    REPStrP(args.result_list, texts.token(), 0);
    REPStrP(args.result_list, texts.delimiter(), 1);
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

void add_to_windows(const ScannerArgs &args, char character) noexcept {
    add_to_queue(args.short_window, character);
    add_to_queue(args.long_window, character);
}

// The tests that come first in every call, up to the one for delimiters (the character is
// added in between when the order asks for it): 0 to go on, else the code to return.
int check_lists(const ScannerArgs &args, const LockedLists &lists, int &delimiter_count,
                AddOrder order, const char *character) noexcept {
    if (lists.length(args.result_list) <= 1)
        return kResultListTooShort;
    // Both windows are queues here, so adding cannot fail: kWindowRefused never arises.
    if (character != nullptr && order == AddOrder::before_delimiter_test) {
        add_to_windows(args, *character);
    }
    delimiter_count = lists.length(args.delimiters);
    if (delimiter_count <= 0)
        return kNoDelimiters;
    if (character != nullptr && order == AddOrder::after_delimiter_test) {
        add_to_windows(args, *character);
    }
    return kDone;
}

}  // namespace

int scan_character(const ScannerArgs &args, char character, AddOrder order, int &pending) noexcept {
    if (const int code = check_handles(args); code != kDone) {
        return code;
    }
    TokenTexts texts;
    {
        LockedLists lists;
        int delimiter_count = 0;
        if (const int code = check_lists(args, lists, delimiter_count, order, &character);
            code != kDone) {
            return code;
        }
        WindowText recent;
        if (read_window_text(args.short_window, recent) != 0) {
            return kShortWindowUnreadable;
        }
        const MatchedText delimiter = lists.first_text(
            args.delimiters, delimiter_count, [&recent](std::string_view candidate) noexcept {
                return ends_with(recent, candidate);
            });
        if (!delimiter.found) {
            if (pending < INT_MAX) {
                ++pending;
            }
            return kDone;
        }
        // The token: the characters fed since the previous token, the current one included,
        // less the delimiter at their end.
        WindowText history;
        if (read_window_text(args.long_window, history) != 0) {
            return kLongWindowUnreadable;
        }
        const long long b = static_cast<long long>(history.size);
        const long long d = static_cast<long long>(delimiter.text.size());
        if (!texts.hold(history, b - pending - 1, b - d, delimiter.text)) {
            return kLongWindowUnreadable;
        }
    }
    return deliver(args, texts, pending);
}

int flush_pending(const ScannerArgs &args, int &pending) noexcept {
    if (const int code = check_handles(args); code != kDone) {
        return code;
    }
    TokenTexts texts;
    {
        LockedLists lists;
        int delimiter_count = 0;
        if (const int code =
                check_lists(args, lists, delimiter_count, AddOrder::after_delimiter_test, nullptr);
            code != kDone) {
            return code;
        }
        WindowText history;
        if (read_window_text(args.long_window, history) != 0) {
            return kLongWindowUnreadable;
        }
        const long long b = static_cast<long long>(history.size);
        if (!texts.hold(history, b - pending, b, std::string_view())) {
            return kLongWindowUnreadable;
        }
    }
    return deliver(args, texts, pending);
}

}  // namespace dbferry::spool
