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

Row::Row(const Row &other) {
    *this = other;
}

Row &Row::operator=(const Row &other) {
    if (this == &other)
        return *this;
    if (other.fields_ == nullptr) {
        bytes_ = other.bytes_;
        ends_ = other.ends_;
        nulls_ = other.nulls_;
        base_ = nullptr;
        fields_ = nullptr;
        count_ = 0;
        return *this;
    }
    clear();
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < other.count_; ++i)
        bytes += other[i].size();
    bytes_.reserve(bytes);
    ends_.reserve(other.count_);
    for (std::size_t i = 0; i < other.count_; ++i)
        push_back(other.value(i));
    return *this;
}

void Row::view(const char *base, const std::size_t *fields, std::size_t count) noexcept {
    base_ = base;
    fields_ = fields;
    count_ = count;
}

std::string_view Row::operator[](std::size_t i) const noexcept {
    if (fields_ != nullptr) {
        const std::size_t length = fields_[2 * i + 1];
        return length == kNullField ? std::string_view()
                                    : std::string_view(base_ + fields_[2 * i], length);
    }
    const std::size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(start, ends_[i] - start);
}

bool Row::is_null(std::size_t i) const noexcept {
    if (fields_ != nullptr)
        return i < count_ && fields_[2 * i + 1] == kNullField;
    return i < nulls_.size() && nulls_[i];
}

std::optional<std::string_view> Row::value(std::size_t i) const noexcept {
    if (is_null(i))
        return std::nullopt;
    return (*this)[i];
}

void Row::push_back(std::optional<std::string_view> value) {
    if (fields_ != nullptr) {
        // A row of a batch becomes a row of its own before it changes.
        const Row owned(*this);
        *this = owned;
    }
    if (!value) {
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
    base_ = nullptr;
    fields_ = nullptr;
    count_ = 0;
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
