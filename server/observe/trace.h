// The running trace of a connection process: one line per event on standard output, for an
// operator watching the server. Lines are collected in the process's own buffer and written
// whole: each write holds the most whole lines that fit in PIPE_BUF bytes, or one longer line
// alone, so lines of different processes never mix within a line of up to PIPE_BUF bytes and
// the row path pays no write call per line. The buffer is written once it holds 64 KiB, and
// the owner flushes before every blocking receive and before the process ends, so an operator
// sees everything up to the point where the server waits.
//
// Text from outside (requests, answers, values) goes into a line escaped, so that every line
// the trace writes is one line; only the "bufR: " line shows a row as the wire carries it.
#ifndef DBFERRY_SERVER_TRACE_H
#define DBFERRY_SERVER_TRACE_H

#include <string>
#include <string_view>

namespace dbferry::gateway {

// Appends text to out in the trace's backslash form: LF, CR and TAB as \n, \r and \t, the
// backslash as \\, every other byte below 0x20 and 0x7F as \x and two lower-case hex digits.
// Every other byte, those from 0x80 included (multi-byte characters), goes as it is.
//   AppendEscaped(out, "a\r\nb\\c\x01") appends the 13 characters a\r\nb\\c\x01
void AppendEscaped(std::string &out, std::string_view text);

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
    // Adds one line whose tail comes from outside (the client's request or answer, a value
    // from the database): the tail is written escaped (AppendEscaped), so the line stays one
    // line whatever bytes it holds.
    void EscapedLine(std::string_view head, std::string_view tail);
    // Writes every collected line. A failed write (a closed pipe, say) drops the lines: the
    // trace has no reader that the server could wait for.
    void Flush();

  private:
    int fd_;
    std::string pending_;
};

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_TRACE_H
