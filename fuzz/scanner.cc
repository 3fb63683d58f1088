// Fuzz target: the universal scanner (UniversalScanner0 and UniversalScanner) against a model
// written here over the whole stream: the windows are the last bytes of what was fed, the
// tokens are cut from them as the scanner's contract describes.
//
// Input: byte 0 picks the operation (bit 0) and 1 to 4 delimiters (bits 1-2); byte 1 the
// short window's capacity, byte 2 the long window's; then each delimiter as a length byte
// (0 to 7) and its bytes; the rest is the stream. A NUL in the stream (which a stream cannot
// carry) stands for a flush with UniversalScanner and is passed over with UniversalScanner0.
#include <dbferry/member_list.h>
#include <dbferry/spool.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "violation.h"

namespace {

using dbferry::fuzz::Violation;

using Delivery = std::pair<std::string, std::string>;  // token, delimiter
std::vector<Delivery> *g_deliveries = nullptr;

std::string Member(std::uint32_t list, int position) {
    std::string text(static_cast<std::size_t>(SizeOnPosStrP(list, position)) + 1, '\0');
    READonPosStrP(list, position, text.data());
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

int Record(std::uint32_t result) {
    g_deliveries->emplace_back(Member(result, 0), Member(result, 1));
    return 0;
}

// The scanner as its contract states it, over the whole stream fed so far.
class Model {
  public:
    Model(std::vector<std::string> delimiters, std::size_t short_capacity,
          std::size_t long_capacity)
        : delimiters_(std::move(delimiters)),
          short_capacity_(short_capacity),
          long_capacity_(long_capacity) {}

    int Scan(char c, std::vector<Delivery> &out) {
        fed_.push_back(c);
        const std::string_view window = Window(short_capacity_);
        if (window.empty())
            return -7;
        for (const std::string &d : delimiters_) {
            const std::string_view tail =
                window.size() > d.size() ? window.substr(window.size() - d.size()) : window;
            if (tail != d)
                continue;
            const std::string_view history = Window(long_capacity_);
            if (history.empty())
                return -8;
            // The bytes fed since the last token, less the delimiter, as far as the long window
            // still holds them; nothing when the delimiter overlaps the previous one.
            const auto b = static_cast<long>(history.size());
            const long start = std::max(0L, b - static_cast<long>(pending_) - 1);
            const long end = b - static_cast<long>(d.size());
            out.emplace_back(start < end ? std::string(history.substr(start, end - start)) : "", d);
            pending_ = 0;
            return 0;
        }
        ++pending_;
        return 0;
    }

    int Flush(std::vector<Delivery> &out) {
        const std::string_view history = Window(long_capacity_);
        if (history.empty())
            return -8;
        const std::size_t kept = std::min(pending_, history.size());
        out.emplace_back(std::string(history.substr(history.size() - kept)), "");
        pending_ = 0;
        return 0;
    }

    int pending() const { return static_cast<int>(pending_); }

  private:
    // What a queue of the capacity reads as: the last bytes fed; a queue of capacity 1 reads as
    // empty.
    std::string_view Window(std::size_t capacity) const {
        if (capacity < 2)
            return {};
        const std::string_view all(fed_);
        return all.size() > capacity ? all.substr(all.size() - capacity) : all;
    }

    std::vector<std::string> delimiters_;
    std::size_t short_capacity_;
    std::size_t long_capacity_;
    std::string fed_;
    std::size_t pending_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 3)
        return 0;
    const bool flushes = (data[0] & 1) != 0;  // UniversalScanner, else UniversalScanner0
    const int count = 1 + ((data[0] >> 1) & 3);
    const int short_capacity = 1 + data[1] % 24;
    const int long_capacity = 1 + data[2];
    std::string_view rest(reinterpret_cast<const char *>(data + 3), size - 3);

    std::vector<std::string> delimiters;
    for (int i = 0; i < count && !rest.empty(); ++i) {
        const std::size_t length = std::min<std::size_t>(rest[0] & 7, rest.size() - 1);
        std::string d(rest.substr(1, length));
        d.resize(std::char_traits<char>::length(d.c_str()));  // a member text ends at a NUL
        delimiters.push_back(std::move(d));
        rest.remove_prefix(1 + length);
    }

    if (delimiters.empty())
        return 0;
    const std::uint32_t delimiter_list = CRbegStrP(delimiters[0].c_str());
    for (std::size_t i = 1; i < delimiters.size(); ++i)
        ADDendStrP(delimiter_list, delimiters[i].c_str());
    const std::uint32_t result = CRbegStrP("old token");
    ADDendStrP(result, "old delimiter");
    char *short_window = CreateQueue(short_capacity);
    char *long_window = CreateQueue(long_capacity);
    i_1 = 0;
    i_2 = 0;

    Model model(delimiters, static_cast<std::size_t>(short_capacity),
                static_cast<std::size_t>(long_capacity));
    std::vector<Delivery> seen;
    std::vector<Delivery> expected;
    g_deliveries = &seen;
    for (char c : rest) {
        int code;
        int want;
        if (c == '\0') {
            if (!flushes)
                continue;
            code =
                UniversalScanner(delimiter_list, result, short_window, long_window, 'z', Record, 1);
            want = model.Flush(expected);
        } else if (flushes) {
            code =
                UniversalScanner(delimiter_list, result, short_window, long_window, c, Record, 0);
            want = model.Scan(c, expected);
        } else {
            code = UniversalScanner0(delimiter_list, result, short_window, long_window, c, Record);
            want = model.Scan(c, expected);
        }
        if (code != want)
            Violation("result code differs from the model");
        if ((flushes ? i_2 : i_1) != model.pending())
            Violation("pending count differs from the model");
        if (seen != expected)
            Violation("tokens differ from the model", seen.empty() ? "" : seen.back().first);
    }

    DeleteQueue(short_window);
    DeleteQueue(long_window);
    DELallStrP(result);
    DELallStrP(delimiter_list);
    return 0;
}
