// The scanner's access to member lists: the member-list library's process-wide pool, held
// locked while a call reads its lists, so that the delimiters are matched where they are stored
// instead of being copied out one by one. Member texts read as the C interface reads them: a
// member's bytes up to the first NUL among them.
#ifndef DBFERRY_SPOOL_MEMBER_TEXTS_H
#define DBFERRY_SPOOL_MEMBER_TEXTS_H

#include <cstdint>
#include <mutex>
#include <string_view>

#include "pool.h"

namespace dbferry::spool {

// A member's text that matched, or none; the view lives as long as the lock that found it.
struct MatchedText {
    bool found = false;
    std::string_view text;
};

// Holds the pool's lock from construction to destruction (or unlock()); views handed out are
// valid only meanwhile. Nothing may call the member-list library's C interface while it is held.
class LockedLists {
  public:
    LockedLists() : pool_(member_list::pool()), guard_(pool_.lock()) {}

    // Number of members from list on; 0 for a handle that names no list.
    int length(std::uint32_t list) const noexcept { return pool_.length(list); }

    // The first of the `count` members from list on (count from length()) whose text satisfies
    // match, trying them in member order.
    template <typename Match>
    MatchedText first_text(std::uint32_t list, int count, Match match) const noexcept {
        std::uint32_t record = list;
        for (int i = 0; i < count && record != 0; ++i, record = pool_.next(record)) {
            std::string_view text = pool_.bytes(record);
            if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
                text = text.substr(0, nul);
            }
            if (match(text)) {
                return MatchedText{true, text};
            }
        }
        return MatchedText{};
    }

    void unlock() { guard_.unlock(); }

  private:
    member_list::Pool &pool_;
    std::unique_lock<std::mutex> guard_;
};

}  // namespace dbferry::spool

#endif
