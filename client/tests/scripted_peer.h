// A scripted stand-in for the gateway on 127.0.0.1, for the faults a real gateway cannot be made
// to show: unexpected bytes, silence, a connection cut in the middle of a row.
#ifndef DBFERRY_CLIENT_TESTS_SCRIPTED_PEER_H
#define DBFERRY_CLIENT_TESTS_SCRIPTED_PEER_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dbferry::client::testing {

// The peer's side of the one connection it accepts.
class PeerSide {
  public:
    explicit PeerSide(int fd) : fd_(fd) {}
    // One line from the client without its CR LF; "<closed>" when the client closed first.
    // The request for batched results is answered with `features_reply` (by default as a
    // stock gateway answers it) and is neither returned nor kept in `lines`.
    std::string line();
    std::string features_reply = "WRONG_OPERATOR";
    // Sends the bytes as they are (add "\r\n" for a line); false when the client is gone.
    bool send(std::string_view bytes);
    // Reads the login line and answers CONNECTDB_OK.
    void accept_login();
    // True when the client closes the connection within two seconds without sending more.
    bool sees_close();
    // Every line received so far, in order.
    std::vector<std::string> lines;

  private:
    int fd_;
    std::string pending_;
};

// Listens on a free loopback port and runs `script` on the first connection in a thread of its
// own; the destructor closes the connection and joins.
class ScriptedPeer {
  public:
    explicit ScriptedPeer(std::function<void(PeerSide &)> script);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    std::uint16_t port() const { return port_; }
    // Waits for the script to end and returns the lines it received.
    std::vector<std::string> finish();

  private:
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<std::string> lines_;
    std::thread thread_;
};

}  // namespace dbferry::client::testing

#endif
