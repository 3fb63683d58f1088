// The buffered file side of record reading: opening, positioning, and refilling the buffer so
// that a delimiter split across two reads is still seen.
#include "record_reader.h"

#include <string.h>
#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dbferry::str_ex::detail {

int RecordReader::open(const char *path, std::int64_t offset, bool stop_at_initial_size,
                       std::size_t chunk) {
    file_.reset(std::fopen(path, "rb"));
    if (!file_)
        return -4;
    struct stat info {};
    if (::fstat(::fileno(file_.get()), &info) != 0 || S_ISDIR(info.st_mode))
        return -4;
    if (offset < 0 || ::fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0)
        return -5;
    // The buffer does the buffering: stdio's own would only copy every byte once more.
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    offset_ = offset;
    if (S_ISREG(info.st_mode)) {
        const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
        const std::uint64_t left = size > static_cast<std::uint64_t>(offset) ? size - offset : 0;
        chunk = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, left + 1));
        if (stop_at_initial_size) {
            bounded_ = true;
            remaining_ = left;
        }
    }
    // Room for a chunk behind the d - 1 bytes carried over from the previous one.
    capacity_ = chunk + delimiter_.size();
    buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
    pos_ = end_ = 0;
    at_end_ = false;
    return 0;
}

bool RecordReader::refill() {
    const std::size_t kept = end_ - pos_;
    std::memmove(buffer_.get(), buffer_.get() + pos_, kept);
    pos_ = 0;
    end_ = kept;
    std::size_t want = capacity_ - end_;
    if (bounded_)
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, remaining_));
    const std::size_t got = want > 0 ? std::fread(buffer_.get() + end_, 1, want, file_.get()) : 0;
    if (got == 0 && want > 0 && std::ferror(file_.get()))
        return false;
    end_ += got;
    if (bounded_)
        remaining_ -= got;
    if (got == 0)
        at_end_ = true;
    return true;
}

namespace {

// Calls visit(index) for each index in [from, to) that holds byte, in order, until visit
// returns false. Thirty-two bytes are compared at once where the processor allows.
template <class Visit>
void for_each_byte(const char *data, std::size_t from, std::size_t to, char byte, Visit visit) {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i pattern = _mm_set1_epi8(byte);
    for (; i + 32 <= to; i += 32) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + 16));
        std::uint32_t mask =
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, pattern)) |
                                       (_mm_movemask_epi8(_mm_cmpeq_epi8(high, pattern)) << 16));
        for (; mask != 0; mask &= mask - 1) {
            if (!visit(i + static_cast<std::size_t>(__builtin_ctz(mask))))
                return;
        }
    }
#endif
    for (; i < to; ++i) {
        if (data[i] == byte && !visit(i))
            return;
    }
}

}  // namespace

std::size_t RecordReader::skip_delimited() {
    if (delimiter_.size() != 1 || limit_ <= 0)
        return 0;
    // A record is accepted with at most limit - 1 bytes and while the next offset fits an int;
    // the first one that is not stays for next() to report.
    const std::size_t longest = static_cast<std::size_t>(limit_) - 1;
    std::size_t start = pos_;
    std::size_t skipped = 0;
    for_each_byte(buffer_.get(), pos_, end_, delimiter_[0], [&](std::size_t at) {
        const std::size_t length = at - start;
        if (length > longest || offset_ + static_cast<std::int64_t>(length) + 1 > INT_MAX)
            return false;
        offset_ += static_cast<std::int64_t>(length) + 1;
        start = at + 1;
        ++skipped;
        return true;
    });
    pos_ = start;
    return skipped;
}

const char *RecordReader::find(const char *from, std::size_t length) const {
    if (delimiter_.size() == 1) {
        return static_cast<const char *>(std::memchr(from, delimiter_[0], length));
    }
    return static_cast<const char *>(::memmem(from, length, delimiter_.data(), delimiter_.size()));
}

}  // namespace dbferry::str_ex::detail
