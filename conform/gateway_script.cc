// Playing a script against a gateway, step by step, with a failure message that shows the bytes.
#include "gateway_script.h"

#include <thread>

#include "protocol_sessions.h"
#include "report.h"

namespace dbferry::conform {
namespace {

// Long enough for the gateway to have read what came before on its own.
constexpr std::chrono::milliseconds kPause{100};

// Where a step is, for its failure message: the document's line, or what the checker sent
// last (shortened, the long lines of the limit cases would fill a screen).
std::string where(const ScriptStep &step, std::string_view last_sent) {
    if (step.line > 0)
        return "protocol.md line " + std::to_string(step.line) + ": ";
    if (last_sent.empty())
        return "before sending anything: ";
    constexpr std::size_t kShown = 60;
    std::string shown = render_bytes(last_sent.substr(0, kShown));
    if (last_sent.size() > kShown)
        shown += "... (" + std::to_string(last_sent.size()) + " bytes)";
    return "after |" + shown + "|: ";
}

}  // namespace

std::string play(const Script &script, Peer &peer) {
    std::string last_sent;
    for (const ScriptStep &step : script.steps()) {
        switch (step.kind) {
            case ScriptStep::kSendApart:
                std::this_thread::sleep_for(kPause);
                [[fallthrough]];
            case ScriptStep::kSend:
                if (!peer.send(step.bytes)) {
                    return where(step, last_sent) + "the gateway stopped reading before |" +
                           render_bytes(step.bytes.substr(0, 60)) + "|";
                }
                last_sent = step.bytes;
                break;
            case ScriptStep::kExpect: {
                const std::string seen = peer.read_exact(step.bytes.size());
                if (seen != step.bytes) {
                    return where(step, last_sent) +
                           Report::mismatch(step.bytes, seen, peer.closed(), peer.timed_out());
                }
                break;
            }
            case ScriptStep::kCloses: {
                const std::string seen = peer.read_to_close();
                if (!seen.empty() || !peer.closed()) {
                    return where(step, last_sent) + "expected the connection to close, seen |" +
                           render_bytes(seen) + "|" +
                           (peer.closed() ? "" : " and the connection stayed open");
                }
                break;
            }
        }
    }
    return {};
}

}  // namespace dbferry::conform
