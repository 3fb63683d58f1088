// A set of the numbers 0 to 65535 that finds its smallest member in three word look-ups: the
// record pool keeps one per chunk for its free records and one over its chunks, so that it always
// hands out the lowest free record.
#ifndef DBFERRY_MEMBER_LIST_INDEX_SET_H
#define DBFERRY_MEMBER_LIST_INDEX_SET_H

#include <array>
#include <bit>
#include <cstdint>

namespace dbferry::member_list {

// Three levels of 64-bit words: a bit per number, a bit per word of those that has any bit set,
// and one word with a bit per word of the middle level that has any set. Each level's bit is set
// exactly when the word below it is non-zero, so the lowest member is found by following the
// lowest set bit down from the top, and a change touches at most one word per level.
class IndexSet {
  public:
    static constexpr std::uint32_t size = 1u << 16;

    // An empty set, or with full every number from 0 to size - 1.
    explicit IndexSet(bool full) noexcept {
        const std::uint64_t word = full ? ~std::uint64_t{0} : 0;
        bits_.fill(word);
        words_.fill(word);
        top_ = full ? (std::uint64_t{1} << words_.size()) - 1 : 0;
    }

    [[nodiscard]] bool empty() const noexcept { return top_ == 0; }

    [[nodiscard]] bool contains(std::uint32_t i) const noexcept {
        return (bits_[i >> 6] >> (i & 63) & 1) != 0;
    }

    // The smallest member; the set must not be empty.
    [[nodiscard]] std::uint32_t lowest() const noexcept {
        const auto group = static_cast<std::uint32_t>(std::countr_zero(top_));
        const std::uint32_t word =
            group << 6 | static_cast<std::uint32_t>(std::countr_zero(words_[group]));
        return word << 6 | static_cast<std::uint32_t>(std::countr_zero(bits_[word]));
    }

    // i must be below size.
    void insert(std::uint32_t i) noexcept {
        const std::uint32_t word = i >> 6;
        const bool was_empty = bits_[word] == 0;
        bits_[word] |= std::uint64_t{1} << (i & 63);
        if (was_empty) {
            const std::uint32_t group = word >> 6;
            words_[group] |= std::uint64_t{1} << (word & 63);
            top_ |= std::uint64_t{1} << group;
        }
    }

    // i must be below size.
    void erase(std::uint32_t i) noexcept {
        const std::uint32_t word = i >> 6;
        bits_[word] &= ~(std::uint64_t{1} << (i & 63));
        if (bits_[word] == 0) {
            const std::uint32_t group = word >> 6;
            words_[group] &= ~(std::uint64_t{1} << (word & 63));
            if (words_[group] == 0) {
                top_ &= ~(std::uint64_t{1} << group);
            }
        }
    }

  private:
    std::array<std::uint64_t, size / 64> bits_;
    std::array<std::uint64_t, size / 64 / 64> words_;  // bit w: bits_[64 * group + w] != 0
    std::uint64_t top_;                                // bit g: words_[g] != 0
};

}  // namespace dbferry::member_list

#endif  // DBFERRY_MEMBER_LIST_INDEX_SET_H
