// The drain of a connection process: SIGTERM or SIGINT asks it to end after its current
// request. A process waiting for its client's next request ends at once; one in the middle of
// a request (a statement, a result dialogue) finishes it and ends before reading the next.
//
//   ArrangeDrain();                       // once, right after the fork
//   for (;;) {
//       if (DrainRequested()) end(0);
//       { WaitingForRequest idle(socket); read the request }   // a drain shuts the read side
//       ...
//   }
#ifndef DBFERRY_SERVER_DRAIN_H
#define DBFERRY_SERVER_DRAIN_H

namespace dbferry::gateway {

// Installs the drain handler for SIGTERM and SIGINT (system calls resume after it); false when
// the system refused it.
[[nodiscard]] bool ArrangeDrain();

// true once SIGTERM or SIGINT has arrived.
bool DrainRequested();

// true when the drain shut the read side of the socket while the process waited for a
// request: the read that failed then is the drain's end, no failure of the client.
bool DrainClosedTheRead();

// While alive, a drain shuts the read side of socket (waking the blocked read with an end of
// stream); made when a drain was already requested, it does so at once.
class WaitingForRequest {
  public:
    explicit WaitingForRequest(int socket);
    ~WaitingForRequest();
    WaitingForRequest(const WaitingForRequest &) = delete;
    WaitingForRequest &operator=(const WaitingForRequest &) = delete;
};

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_DRAIN_H
