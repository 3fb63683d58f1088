// Building a result row's text.
#include "row_text.h"

#include "build_settings.h"

namespace dbferry::gateway {

void AppendField(std::string &row, const char *value) {
    if (value != nullptr)
        row.append(value);
    row.push_back(kFieldEnd);
}

void EndRow(std::string &row) {
    row.append(kRowEnd);
}

}  // namespace dbferry::gateway
