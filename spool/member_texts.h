// The scanner's access to member lists: the member-list library's process-wide pool, held
// locked for the locked part of a scanner call, so that delimiters are matched where the pool
// stores them instead of being copied out one by one, the result list is filled without a lock
// per member, and the scanner's snapshot of its lists is taken. Member texts read as the C
// interface reads them: a member's bytes up to the first NUL among them.
#ifndef DBFERRY_SPOOL_MEMBER_TEXTS_H
#define DBFERRY_SPOOL_MEMBER_TEXTS_H

#include <cstdint>
#include <mutex>
#include <string_view>

#include "list_snapshot.h"
#include "member_list/pool.h"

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

    // The first member from list on, in member order, whose text satisfies match.
    template <typename Match>
    MatchedText first_text(std::uint32_t list, Match match) const noexcept {
        for (std::uint32_t record = list; record != 0; record = pool_.next(record)) {
            const std::string_view text = text_of(record);
            if (match(text)) {
                return MatchedText{true, text};
            }
        }
        return MatchedText{};
    }

    // Makes the snapshot describe the two lists as they are now, unless it already does.
    void refresh(ListSnapshot &snapshot, std::uint32_t delimiters,
                 std::uint32_t result_list) const noexcept {
        if (!snapshot.holds_for(delimiters, result_list)) {
            take(snapshot, delimiters, result_list);
        }
    }

    // Replaces the text of one record, as REPStrP does to the member it finds. Throws
    // std::bad_alloc when the copy cannot be made; the record is then as it was.
    void assign_text(std::uint32_t record, std::string_view text) {
        pool_.assign(record, text, member_list::Kind::text);
    }

    // After this call changed the texts of the snapshot's result records, and nothing else:
    // the snapshot holds on unless one of them is also a delimiter.
    void keep_after_filling(ListSnapshot &snapshot) const noexcept {
        if (snapshot.result_shares_delimiters) {
            take(snapshot, snapshot.delimiters, snapshot.result_list);
            return;
        }
        snapshot.generation = pool_.generation();
    }

  private:
    std::string_view text_of(std::uint32_t record) const noexcept {
        return member_list::text_of(pool_.bytes(record));
    }

    void take(ListSnapshot &snapshot, std::uint32_t delimiters,
              std::uint32_t result_list) const noexcept {
        snapshot = ListSnapshot{};
        snapshot.pool = &pool_;
        snapshot.generation = pool_.generation();
        snapshot.delimiters = delimiters;
        snapshot.result_list = result_list;
        snapshot.delimiters_live = pool_.live(delimiters);
        snapshot.delimiter_record = pool_.next(result_list);
        snapshot.result_has_two = snapshot.delimiter_record != 0;
        snapshot.token_record = snapshot.result_has_two ? result_list : 0;
        if (!snapshot.delimiters_live || !snapshot.result_has_two) {
            snapshot.stop_everywhere();
            return;
        }
        snapshot.add_stop('\0');
        for (std::uint32_t record = delimiters; record != 0; record = pool_.next(record)) {
            if (record == snapshot.token_record || record == snapshot.delimiter_record) {
                snapshot.result_shares_delimiters = true;
            }
            const std::string_view text = text_of(record);
            if (text.empty()) {
                snapshot.stop_everywhere();
            } else {
                snapshot.add_stop(text.back());
            }
        }
    }

    member_list::Pool &pool_;
    std::unique_lock<std::mutex> guard_;
};

}  // namespace dbferry::spool

#endif
