// A conversation the checker plays against a gateway: bytes to send, bytes that must come back
// exactly, and the gateway's close; the worked sessions of the document and the checker's own
// rule cases are both played as one.
#ifndef DBFERRY_CONFORM_GATEWAY_SCRIPT_H
#define DBFERRY_CONFORM_GATEWAY_SCRIPT_H

#include <string>
#include <string_view>
#include <vector>

#include "peer.h"

namespace dbferry::conform {

struct ScriptStep {
    enum Kind {
        kSend,       // the client sends these bytes
        kSendApart,  // the same, after a pause, so that the gateway reads them in a read of
                     // their own
        kExpect,     // the gateway sends exactly these bytes next
        kCloses,     // the gateway closes with nothing more sent
    };
    Kind kind;
    std::string bytes;
    int line = 0;  // in the protocol document; 0 for the checker's own cases
};

class Script {
  public:
    Script &send(std::string_view bytes) { return add(ScriptStep::kSend, bytes); }
    Script &send_apart(std::string_view bytes) { return add(ScriptStep::kSendApart, bytes); }
    Script &expect(std::string_view bytes) { return add(ScriptStep::kExpect, bytes); }
    Script &closes() { return add(ScriptStep::kCloses, {}); }
    // A request line and its reply line, each ended by CR LF here.
    Script &request(std::string_view text, std::string_view reply) {
        return send(std::string(text) + "\r\n").expect(std::string(reply) + "\r\n");
    }
    // DISCONNECTDB, its reply and the close: the end of most cases, which also shows that the
    // gateway sent nothing more than the steps before expected.
    Script &logout() { return request("DISCONNECTDB", "DISCONNECTDB_OK").closes(); }
    Script &add(ScriptStep::Kind kind, std::string_view bytes, int line = 0) {
        steps_.push_back({kind, std::string(bytes), line});
        return *this;
    }
    const std::vector<ScriptStep> &steps() const { return steps_; }

  private:
    std::vector<ScriptStep> steps_;
};

// Plays script on peer; an empty result when every step matched, else what went wrong and
// where (the document's line, or the last bytes the checker sent).
std::string play(const Script &script, Peer &peer);

}  // namespace dbferry::conform

#endif  // DBFERRY_CONFORM_GATEWAY_SCRIPT_H
