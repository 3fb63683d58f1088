// Tree files: reading a text file's lines into a list or straight into a tree, and writing a
// tree's list to a file. Lines are read whole, whatever their length, and files are read and
// written in large blocks.
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "tree_lines.h"

namespace dbferry::arbor {
namespace {

using member_list::File;

constexpr std::size_t block_size = 1 << 16;

enum class ReadResult { cannot_open, read_error, done };

// Calls line(text) for each line of the file: the bytes up to a LF or the end of the file,
// taken as a text (up to a NUL byte) with every LF and CR byte removed. A last line without
// its LF counts; an empty file has no lines. line returns false to stop the reading.
template <typename Line>
ReadResult read_lines(const char *path, Line &&line) {
    if (path == nullptr) {
        return ReadResult::cannot_open;
    }
    File file(std::fopen(path, "r"));
    if (!file) {
        return ReadResult::cannot_open;
    }
    std::string block(block_size, '\0');
    std::string pending;  // the start of a line that goes on in the next block
    bool more = true;
    while (more) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
        more = got == block.size();
        std::string_view rest(block.data(), got);
        for (std::size_t end = rest.find('\n'); end != std::string_view::npos;
             end = rest.find('\n')) {
            pending.append(rest.substr(0, end));
            rest.remove_prefix(end + 1);
            if (!line(pending)) {
                return ReadResult::done;
            }
            pending.clear();
        }
        pending.append(rest);
    }
    if (std::ferror(file.get())) {
        return ReadResult::read_error;
    }
    if (!pending.empty()) {
        line(pending);
    }
    return ReadResult::done;
}

// The member that a line read from a file gives: its text up to a NUL, without CR bytes (the
// LF that ended it is not part of it).
std::string_view line_text(std::string &line) noexcept {
    line.resize(member_list::text_of(line).size());
    std::size_t kept = 0;
    for (const char c : line) {
        if (c != '\r') {
            line[kept++] = c;
        }
    }
    line.resize(kept);
    return line;
}

}  // namespace

Handle file_to_list(Pool &pool, const char *path) {
    Handle list = 0;
    // A read error ends the list with the lines read before it; running out of memory fails
    // the whole reading.
    try {
        read_lines(path, [&](std::string &line) {
            const std::string_view text = line_text(line);
            if (list == 0) {
                list = pool.create(text, Kind::text);
            } else {
                pool.append(list, text, Kind::text);
            }
            return true;
        });
    } catch (const std::bad_alloc &) {
        pool.release(list);
        throw;
    }
    return list;
}

Handle file_to_tree(Pool &pool, const char *path) {
    TreeBuilder builder(pool);
    const ReadResult read =
        read_lines(path, [&](std::string &line) { return builder.add(line_text(line)); });
    if (read != ReadResult::done) {
        return 0;
    }
    return builder.finish();
}

bool tree_to_file(const Pool &pool, Handle tree, const char *path) {
    if (path == nullptr || !is_node(pool, tree)) {
        return false;
    }
    member_list::LineFile file(path);
    if (!file.is_open()) {
        return false;
    }
    // A failed write fails the whole file; after it no more lines are taken.
    for_each_tree_line(pool, tree, [&](std::string_view line) { return file.write_line(line); });
    return file.close();
}

}  // namespace dbferry::arbor
