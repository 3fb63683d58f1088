// Rows of a query result: the decoding of a row from its wire form and access to its fields.
#include <dbferry/client.hpp>

#include "wire.h"

namespace dbferry::client {

// Keeps the fields of one row end to end in a single byte buffer, with the end offset of each
// field beside it, so a field starts where the one before it ends. NULL flags sit in a third
// vector that stays empty until push_back() gets a NULL. The three are cleared together, and
// assign_wire() starts with that, so a row can be refilled.
Row::Row(std::initializer_list<std::string_view> fields)
    : Row(std::span<const std::string_view>(fields.begin(), fields.size())) {}

Row::Row(std::span<const std::string_view> fields) {
    ends_.reserve(fields.size());
    for (std::string_view f : fields) {
        bytes_ += f;
        ends_.push_back(bytes_.size());
    }
}

std::string_view Row::operator[](std::size_t i) const noexcept {
    // Fields "ab", "" and "c" have the ends 2, 2 and 3, so field 2 is the byte at offset 2. `i`
    // must be below the number of ends.
    const std::size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(start, ends_[i] - start);
}

std::optional<std::string_view> Row::value(std::size_t i) const noexcept {
    if (is_null(i))
        return std::nullopt;
    return (*this)[i];
}

void Row::push_back(std::optional<std::string_view> value) {
    if (!value) {
        // The flags catch up here: earlier fields get false.
        nulls_.resize(ends_.size() + 1);
        nulls_.back() = true;
    } else {
        bytes_ += *value;
        if (!nulls_.empty())
            nulls_.push_back(false);
    }
    ends_.push_back(bytes_.size());
}

void Row::clear() noexcept {
    bytes_.clear();
    ends_.clear();
    nulls_.clear();
}

std::vector<std::string> Row::to_strings() const {
    std::vector<std::string> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i)
        out.emplace_back((*this)[i]);
    return out;
}

bool Row::assign_wire(std::string_view bytes) {
    clear();
    if (bytes.find(detail::kRowEnd) != std::string_view::npos)
        return false;
    bytes_.reserve(bytes.size());
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t p = bytes.find(detail::kFieldEnd, start);
        if (p == std::string_view::npos)
            p = bytes.size();  // the last field, without its field end
        bytes_.append(bytes.substr(start, p - start));
        ends_.push_back(bytes_.size());
        // After an unterminated last field this passes the size and ends the loop.
        start = p + 1;
    }
    return true;
}

}  // namespace dbferry::client
