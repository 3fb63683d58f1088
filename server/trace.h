// The running trace of a connection process: one line per event on standard output, for an
// operator watching the server. Lines are collected in the process's own buffer and written
// whole, in writes of at most PIPE_BUF bytes that end at a line end, so lines of different
// processes never mix within a line and the row path pays no write call per line. The owner
// flushes before every blocking receive and before the process ends, so an operator sees
// everything up to the point where the server waits.
#ifndef DBFERRY_SERVER_TRACE_H
#define DBFERRY_SERVER_TRACE_H

#include <string>
#include <string_view>

namespace dbferry::gateway {

class Trace {
  public:
    // Writes to fd, which it does not own (standard output in the programs); with fd -1 the
    // trace is off and every line is dropped at once.
    explicit Trace(int fd);
    ~Trace() { Flush(); }
    Trace(const Trace &) = delete;
    Trace &operator=(const Trace &) = delete;

    // Adds one line: head, then tail, then a newline.
    void Line(std::string_view head, std::string_view tail = {});
    // Writes every collected line. A failed write (a closed pipe, say) drops the lines: the
    // trace has no reader that the server could wait for.
    void Flush();

  private:
    int fd_;
    std::string pending_;
};

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_TRACE_H
