// The protocol document (docs/protocol.md) as it was when the checker was built: the checker's
// gateway cases are its worked sessions.
#ifndef DBFERRY_CONFORM_PROTOCOL_DOCUMENT_H
#define DBFERRY_CONFORM_PROTOCOL_DOCUMENT_H

#include <string_view>

namespace dbferry::conform {

std::string_view protocol_document_text();

}  // namespace dbferry::conform

#endif  // DBFERRY_CONFORM_PROTOCOL_DOCUMENT_H
