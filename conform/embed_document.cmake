# Writes the protocol document into a C++ source as a byte array, so the checker carries the
# cases it plays. Run at build time: cmake -DINPUT=... -DOUTPUT=... -P embed_document.cmake
file(READ "${INPUT}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from docs/protocol.md by embed_document.cmake; do not edit.\n"
"#include \"protocol_document.h\"\n\n"
"namespace dbferry::conform {\nnamespace {\n\n"
"constexpr char kText[] = {\n    ${bytes}'\\0'};\n\n"
"}  // namespace\n\n"
"std::string_view protocol_document_text() {\n    return {kText, sizeof kText - 1};\n}\n\n"
"}  // namespace dbferry::conform\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
