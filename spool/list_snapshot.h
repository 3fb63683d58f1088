// What a scanner operation remembers of its two lists between calls. It is taken under the
// member-list pool's lock and holds while the pool's generation count reads as it did then and
// the call names the same two lists; meanwhile a character that can end no delimiter is scanned
// from the snapshot alone, without the lock and without touching the pool.
#ifndef DBFERRY_SPOOL_LIST_SNAPSHOT_H
#define DBFERRY_SPOOL_LIST_SNAPSHOT_H

#include <array>
#include <cstdint>

#include "member_list/pool.h"

namespace dbferry::spool {

struct ListSnapshot {
    const member_list::Pool *pool = nullptr;  // null until the first snapshot is taken
    std::uint64_t generation = 0;
    std::uint32_t delimiters = 0;
    std::uint32_t result_list = 0;

    bool delimiters_live = false;  // the delimiter list has members
    bool result_has_two = false;   // the result list has at least two members
    // The records of the result list's members 0 and 1 (when it has two).
    std::uint32_t token_record = 0;
    std::uint32_t delimiter_record = 0;
    // Member 0 or 1 of the result list is also one of the delimiters, so filling the result
    // list changes a delimiter.
    bool result_shares_delimiters = false;

    // Characters after which the short window's text may end with a delimiter, one bit per byte
    // value: the last byte of every delimiter, and NUL, which ends the window's text before the
    // character. Every character when a delimiter is empty (it always matches) or when a list
    // check fails (the call must go through the checks).
    std::array<std::uint64_t, 4> stops{};

    // Whether the snapshot describes these lists as the pool holds them now.
    bool holds_for(std::uint32_t delimiter_list, std::uint32_t result) const noexcept {
        return pool != nullptr && delimiter_list == delimiters && result == result_list &&
               pool->generation() == generation;
    }

    bool may_stop_at(char character) const noexcept {
        const unsigned byte = static_cast<unsigned char>(character);
        return (stops[byte >> 6] >> (byte & 63) & 1) != 0;
    }
    void add_stop(char character) noexcept {
        const unsigned byte = static_cast<unsigned char>(character);
        stops[byte >> 6] |= std::uint64_t{1} << (byte & 63);
    }
    void stop_everywhere() noexcept { stops.fill(~std::uint64_t{0}); }
};

}  // namespace dbferry::spool

#endif
