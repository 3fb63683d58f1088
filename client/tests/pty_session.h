// A program run on a pseudo-terminal of its own, for tests of what a person at a terminal sees:
// prompts, echo, line editing and history.
#ifndef DBFERRY_CLIENT_TESTS_PTY_SESSION_H
#define DBFERRY_CLIENT_TESTS_PTY_SESSION_H

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbferry/testing/child_process.h"

namespace dbferry::client_test {

// Move-only owner of a child whose controlling terminal, standard input, output and error are
// the slave side of a new pseudo-terminal (80x24, TERM=xterm). The destructor kills and reaps
// the child if it still runs.
class PtySession {
  public:
    // Starts argv[0] with the test environment (see testing::child_environment) and `env`.
    PtySession(const std::vector<std::string> &argv,
               const std::map<std::string, std::string> &env = {});
    ~PtySession();
    PtySession(const PtySession &) = delete;
    PtySession &operator=(const PtySession &) = delete;

    pid_t pid() const { return pid_; }
    // Types `bytes` on the terminal.
    void type(std::string_view bytes);
    // Waits until the program reads the terminal key by key (canonical mode off), as a line
    // editor does only once it reads, after it has shown its prompt: keys typed earlier would
    // be edited by the terminal's own line discipline instead. False on time-out.
    bool wait_for_key_input(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Reads the terminal until what it showed since `from` holds `text`; false on time-out.
    bool wait_for(std::string_view text, std::size_t from = 0,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Everything the terminal showed so far.
    const std::string &screen() const { return screen_; }
    // Reads the terminal until the child ends; its status, or nullopt on time-out.
    std::optional<testing::ExitStatus> wait_exit(
        std::chrono::milliseconds timeout = std::chrono::seconds(20));

  private:
    // Moves what the terminal shows within `timeout` into screen_; false once nothing more can
    // come (the child closed the terminal).
    bool pump(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int master_ = -1;
    std::string screen_;
    std::optional<testing::ExitStatus> status_;
};

}  // namespace dbferry::client_test

#endif
