// One-pass reading of a record file: records are the bytes between occurrences of a delimiter
// text, read through one buffered open file. Each record comes out with exactly the result and
// the bytes that reading it alone from its offset gives (see next()).
#ifndef DBFERRY_STR_EX_RECORD_READER_H
#define DBFERRY_STR_EX_RECORD_READER_H

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace dbferry::str_ex::detail {

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using FileOwner = std::unique_ptr<std::FILE, FileCloser>;

// Sinks receive a record's bytes in pieces, then end() when the record is a complete text.
// Writes into a caller's record buffer, as FindStr delivers it.
struct BufferSink {
    char *out;
    std::size_t size = 0;
    void bytes(const char *data, std::size_t n) {
        std::memcpy(out + size, data, n);
        size += n;
    }
    void end() { out[size] = '\0'; }
    void reset() { size = 0; }
};

// Keeps a record in memory for the filters.
struct StringSink {
    std::string text;
    void bytes(const char *data, std::size_t n) { text.append(data, n); }
    void end() {}
    void reset() { text.clear(); }
};

// Keeps only what counting needs: whether the record's first byte is a NUL (or it is empty).
struct FirstByteSink {
    bool empty = true;
    bool started = false;
    void bytes(const char *data, std::size_t n) {
        if (!started && n > 0) {
            empty = data[0] == '\0';
            started = true;
        }
    }
    void end() {}
    void reset() { empty = true, started = false; }
};

class RecordReader {
  public:
    // delimiter must not be empty; limit is the caller's record limit (see next()).
    RecordReader(std::string_view delimiter, int limit) : delimiter_(delimiter), limit_(limit) {}

    // Opens path for reading at offset: 0, -4 when it cannot be opened (or is a directory),
    // -5 when it cannot be positioned there. With stop_at_initial_size the reader ends at the
    // size the file had now, so bytes appended meanwhile are never read. chunk is the most
    // read at once. May throw std::bad_alloc.
    int open(const char *path, std::int64_t offset, bool stop_at_initial_size, std::size_t chunk);

    // Reads the record at the current place and moves past it. Returns what reading that
    // record alone gives: the offset just past the delimiter that ended it; -1 when the end of
    // the file ended it (it holds the rest of the file); -2 when no delimiter occurs within the
    // limit (a delimited record may hold limit - 1 bytes, the last one limit + d - 1); -4 on a
    // read error; -5 when the next offset does not fit an int. The sink gets the record's bytes
    // and end(); on -2 it gets the first max(limit, 0) + 1 bytes, the last one a NUL when the
    // delimiter starts there, and no end(). After a negative result the reader is spent.
    template <class Sink>
    int next(Sink &sink);

    // Moves past the records that lie wholly in the data already read and that next() would
    // accept with an offset, without delivering them, and returns how many. Works for a
    // one-byte delimiter (0 for a longer one); next() then goes on with the record after them.
    std::size_t skip_delimited();

  private:
    bool refill();
    const char *find(const char *from, std::size_t length) const;

    std::string_view delimiter_;
    int limit_;
    FileOwner file_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t pos_ = 0;          // start of the unread part of the current record
    std::size_t end_ = 0;          // end of the data in buffer_
    std::int64_t offset_ = 0;      // file offset of the current record's first byte
    std::uint64_t remaining_ = 0;  // bytes still to be read when the end is fixed
    bool bounded_ = false;
    bool at_end_ = false;
};

template <class Sink>
int RecordReader::next(Sink &sink) {
    // Positions of the record are tried in order as starts of the delimiter; the one at index
    // max(limit, 0) is the last that can decide, so no record is scanned beyond it.
    const std::size_t d = delimiter_.size();
    const std::uint64_t last_position = limit_ > 0 ? static_cast<std::uint64_t>(limit_) : 0;
    std::uint64_t passed = 0;  // positions known not to start the delimiter, all sent on
    for (;;) {
        const std::size_t available = end_ - pos_;
        if (available >= d) {
            const std::uint64_t decidable = available - d + 1;
            const std::uint64_t wanted = last_position - passed + 1;
            const std::size_t scan = static_cast<std::size_t>(std::min(decidable, wanted));
            const char *from = buffer_.get() + pos_;
            if (const char *hit = find(from, scan + d - 1)) {
                const std::size_t before = static_cast<std::size_t>(hit - from);
                sink.bytes(from, before);
                sink.end();
                pos_ += before + d;
                const std::uint64_t length = passed + before;
                if (static_cast<std::int64_t>(length) >= limit_)
                    return -2;
                offset_ += static_cast<std::int64_t>(length + d);
                if (offset_ > INT_MAX)
                    return -5;
                return static_cast<int>(offset_);
            }
            sink.bytes(from, scan);
            passed += scan;
            pos_ += scan;
            if (scan == wanted)
                return -2;
        }
        if (at_end_) {
            // Fewer than d bytes are left: they are no delimiter and end the last record.
            sink.bytes(buffer_.get() + pos_, end_ - pos_);
            sink.end();
            pos_ = end_;
            return -1;
        }
        if (!refill())
            return -4;
    }
}

}  // namespace dbferry::str_ex::detail

#endif
