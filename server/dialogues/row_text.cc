// Building a result row's text.
#include "row_text.h"

#include "build_settings.h"

namespace dbferry::gateway {

void AppendField(std::string &row, std::string_view value) {
    row.append(value).push_back(kFieldEnd);
}

void EndRow(std::string &row) {
    row.append(kRowEnd);
}

}  // namespace dbferry::gateway
