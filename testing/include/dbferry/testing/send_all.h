// Sending a whole byte string over a socket, for the test harness and the benchmarks.
#ifndef DBFERRY_TESTING_SEND_ALL_H
#define DBFERRY_TESTING_SEND_ALL_H

#include <string_view>

namespace dbferry::testing {

// Sends all of `bytes` on the connected socket `fd`, resuming after short sends and signals;
// false when the connection failed. Never raises SIGPIPE.
bool send_all(int fd, std::string_view bytes);

}  // namespace dbferry::testing

#endif
