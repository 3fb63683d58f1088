// A stock row as the wire carries it, built from its values by the protocol's own framing: what
// the checker sends a client, and expects from a gateway.
//   wire_row({"1", "kettle"}) == "1\x03kettle\x03\x06\x05"
#ifndef DBFERRY_CONFORM_WIRE_ROW_H
#define DBFERRY_CONFORM_WIRE_ROW_H

#include <initializer_list>
#include <string>
#include <string_view>

#include <protocol/wire.h>

namespace dbferry::conform {

inline std::string wire_row(std::initializer_list<std::string_view> values) {
    std::string row;
    for (const std::string_view value : values)
        protocol::append_field(row, value);
    return row.append(protocol::kRowEnd);
}

}  // namespace dbferry::conform

#endif
