// Ctrl-C while a query's rows arrive: it stops that query instead of ending the client.
#ifndef DBFERRY_CLI_INTERRUPT_H
#define DBFERRY_CLI_INTERRUPT_H

#include <signal.h>

namespace dbferry::cli {

// While an InterruptCatcher lives, SIGINT only records that it came (see interrupted());
// before and after, SIGINT has the handling it had. One at a time.
class InterruptCatcher {
  public:
    InterruptCatcher();
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher &) = delete;
    InterruptCatcher &operator=(const InterruptCatcher &) = delete;

    // True once SIGINT came during this catcher's life.
    static bool interrupted() noexcept;

  private:
    struct sigaction saved_ {};
};

}  // namespace dbferry::cli

#endif
