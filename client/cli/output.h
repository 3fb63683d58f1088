// Where the client's output goes: the terminal (or standard output and error), through a pager
// while a result is shown, and copied to a tee file.
#ifndef DBFERRY_CLI_OUTPUT_H
#define DBFERRY_CLI_OUTPUT_H

#include <cstdio>
#include <memory>
#include <string>

namespace dbferry::cli {

// Two streams, out() for results and err() for error lines, that write to standard output and
// error; everything written to either is also appended to the tee file while one is open, and
// what goes to out() between begin_result() and end_result() goes through the pager while one
// is set. Writes that fail (a pager that has quit) are dropped: SIGPIPE must be ignored by the
// caller while a pager is in use.
class Output {
  public:
    Output();
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    std::FILE *out() const noexcept { return out_; }
    std::FILE *err() const noexcept { return err_; }

    // Appends to `path` from now on (created with mode 0600). False with `error` set when it
    // cannot be opened; the previous tee file, if any, stays.
    bool tee(const std::string &path, std::string &error);
    void notee();
    const std::string &tee_path() const noexcept { return tee_path_; }

    // Sends each result through `command` (run by /bin/sh); empty: no pager.
    void set_pager(std::string command) { pager_ = std::move(command); }
    const std::string &pager() const noexcept { return pager_; }
    // Around each statement's output: starts the pager, and waits for it to end.
    void begin_result();
    void end_result();

    struct Sink;  // what a stream writes to

  private:
    // Declared first: the sinks point at these.
    std::FILE *stdout_;
    std::FILE *stderr_;
    std::unique_ptr<Sink> out_sink_;
    std::unique_ptr<Sink> err_sink_;
    std::FILE *out_ = nullptr;
    std::FILE *err_ = nullptr;
    std::FILE *tee_ = nullptr;
    std::FILE *pipe_ = nullptr;  // the running pager's input
    std::string tee_path_;
    std::string pager_;
};

}  // namespace dbferry::cli

#endif
