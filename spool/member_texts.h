// The scanner's access to member lists: the member-list library's process-wide pool, held
// locked for the whole of a scanner call, so that delimiters are matched where the pool stores
// them instead of being copied out one by one, and the result list is filled without a lock
// per member. Member texts read as the C interface reads them: a member's bytes up to the first
// NUL among them.
#ifndef DBFERRY_SPOOL_MEMBER_TEXTS_H
#define DBFERRY_SPOOL_MEMBER_TEXTS_H

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "pool.h"

namespace dbferry::spool {

// A member's text that matched, or none; the view lives until the lists are next changed or
// unlocked.
struct MatchedText {
    bool found = false;
    std::string_view text;
};

// Holds the pool's lock from construction to destruction. Nothing may call the member-list
// library's C interface meanwhile: it would wait for this very lock.
class LockedLists {
  public:
    LockedLists() : pool_(member_list::pool()), guard_(pool_.lock()) {}

    // LenStrP(list) >= 1: the handle names a live record.
    bool has_members(std::uint32_t list) const noexcept { return pool_.live(list); }
    // LenStrP(list) >= 2: a live record with a record after it.
    bool has_two_members(std::uint32_t list) const noexcept { return pool_.next(list) != 0; }

    // The first member from list on, in member order, whose text satisfies match.
    template <typename Match>
    MatchedText first_text(std::uint32_t list, Match match) const noexcept {
        for (std::uint32_t record = list; record != 0; record = pool_.next(record)) {
            const std::string_view bytes = pool_.bytes(record);
            const std::string_view text(
                bytes.data(), static_cast<std::size_t>(std::find(bytes.begin(), bytes.end(), '\0') -
                                                       bytes.begin()));
            if (match(text)) {
                return MatchedText{true, text};
            }
        }
        return MatchedText{};
    }

    // Replaces member position of list by a copy of text, as REPStrP does. Throws
    // std::bad_alloc when the copy cannot be made; the member is then as it was.
    bool replace_text(std::uint32_t list, int position, std::string_view text) {
        return pool_.replace(list, position, text, member_list::Kind::text);
    }

  private:
    member_list::Pool &pool_;
    std::unique_lock<std::mutex> guard_;
};

}  // namespace dbferry::spool

#endif
