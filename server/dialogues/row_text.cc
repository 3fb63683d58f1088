// Building a result row's text.
#include "row_text.h"

#include "build_settings.h"
#include "fault_switch.h"

namespace dbferry::gateway {

void AppendField(std::string &row, std::string_view value) {
    row.append(value);
    if (!Fault("field-end-dropped"))
        row.push_back(kFieldEnd);
}

void EndRow(std::string &row) {
    row.append(kRowEnd);
}

}  // namespace dbferry::gateway
