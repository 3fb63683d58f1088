// The worked sessions of docs/protocol.md in machine-readable form: the example values, the
// table they use and each session's bytes, parsed from the document's fenced blocks so that a
// test and the conformance checker can replay them against a real gateway. The block format is
// described at the top of the document's section "Worked sessions".
#ifndef DBFERRY_CONFORM_PROTOCOL_SESSIONS_H
#define DBFERRY_CONFORM_PROTOCOL_SESSIONS_H

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dbferry::conform {

// One step of a session: bytes the client sends, bytes the server must send next (exactly
// these, nothing before them), or the server closing the connection with nothing more sent.
struct SessionStep {
    enum Kind { kClientSends, kServerSends, kServerCloses };
    Kind kind;
    std::string bytes;  // empty for kServerCloses
    int line;           // in the document, for failure messages
};

struct ProtocolSession {
    std::string name;
    std::vector<std::string> builds;  // program names, "dbferry97" ...
    // The gateway's settings file for the session, one "settings: " line of the block per line
    // of it; empty: none.
    std::string settings;
    std::vector<SessionStep> steps;  // consecutive steps of one kind are merged
    int line;
};

struct ProtocolDocument {
    std::map<std::string, std::string> values;  // {name} -> its bytes
    std::vector<std::string> setup;             // statements, placeholders filled in
    std::vector<ProtocolSession> sessions;
    std::vector<std::string> errors;  // "line N: what is wrong"; empty for a sound document
};

// The text form of bytes that the blocks use between '|': printable ASCII as it is, \\ for a
// backslash, \r and \n for CR and LF, \xhh for every other byte.
//   render_bytes("OK\r\n\x03") == "OK\\r\\n\\x03"
std::string render_bytes(std::string_view bytes);

// Parses the dbferry-values, dbferry-setup and dbferry-session blocks of text. A value in
// `overrides` replaces the document's value of that name (a checker run with its own login).
//   "```dbferry-values\nuser: ann\n```\n```dbferry-session\nname: x\nbuilds: dbferry8\n"
//   "C: 41 {user} 0d 0a  |A{user}\\r\\n|\nS: closed\n```"
//   -> one session: client sends "Aann\r\n", then the server closes
// A line "settings: key = value" adds that line to the session's settings file.
ProtocolDocument parse_protocol_document(std::string_view text,
                                         const std::map<std::string, std::string> &overrides = {});

}  // namespace dbferry::conform

#endif
