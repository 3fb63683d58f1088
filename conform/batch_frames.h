// The bytes of the batched result dialogue as the checker plays it for a client: a result's
// header, its batches of length-framed values, and the client's MORE answer.
#ifndef DBFERRY_CONFORM_BATCH_FRAMES_H
#define DBFERRY_CONFORM_BATCH_FRAMES_H

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dbferry::conform {

// One row's values in column order; nullopt is NULL.
using Values = std::vector<std::optional<std::string>>;

struct Column {
    std::string name;
    std::string type;
};

// "COLUMNS n" CR LF and each column's name and type as framed texts, then "NEXT" CR LF when
// rows follow, else "END" CR LF.
//   batch_header({{"id", "INT"}}, false) == "COLUMNS 1\r\n\0\0\0\2id\0\0\0\3INTEND\r\n"
std::string batch_header(std::span<const Column> columns, bool rows_follow);

// "ROWS m" CR LF and the values of the m rows, each framed by its length (NULL as the length
// ff ff ff ff alone), then the line `after` ("NEXT\r\n", "END\r\n", a failure reply).
std::string batch(std::span<const Values> rows, std::string_view after);

// k of the client's answer "MORE k" CR LF: a decimal of 1 or more, with one blank before it
// and nothing after; nullopt for any other line, which stops the result.
//   more_rows("MORE 500\r\n") == 500;  more_rows("MORE 0\r\n") == nullopt
std::optional<std::size_t> more_rows(std::string_view line);

}  // namespace dbferry::conform

#endif  // DBFERRY_CONFORM_BATCH_FRAMES_H
