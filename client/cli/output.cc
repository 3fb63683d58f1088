// The client's output streams, built with fopencookie(3) so that the printers write to one
// FILE whatever the output goes through.
#include "output.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dbferry::cli {

struct Output::Sink {
    std::FILE *const *target;  // where the bytes go first (may change)
    std::FILE *const *tee;     // and then, when set
};

namespace {

void put(std::FILE *file, const char *bytes, std::size_t size) {
    if (file != nullptr && std::fwrite(bytes, 1, size, file) == size)
        std::fflush(file);
}

ssize_t sink_write(void *cookie, const char *bytes, std::size_t size) {
    const auto *sink = static_cast<const Output::Sink *>(cookie);
    put(*sink->target, bytes, size);
    put(*sink->tee, bytes, size);
    return static_cast<ssize_t>(size);
}

// Buffered as the standard stream under it would be: by line on a terminal, so that rows
// show as they arrive, and in large blocks otherwise.
std::FILE *open_stream(Output::Sink *sink, int fd) {
    cookie_io_functions_t io{};
    io.write = sink_write;
    std::FILE *stream = ::fopencookie(sink, "w", io);
    if (stream != nullptr)
        std::setvbuf(stream, nullptr, ::isatty(fd) == 1 ? _IOLBF : _IOFBF, 64 * 1024);
    return stream;
}

}  // namespace

// The streams write through to stdout and stderr, whose pointers stay the same; the pager's
// pipe takes stdout's place while it runs.
Output::Output() : stdout_(stdout), stderr_(stderr) {
    out_sink_ = std::make_unique<Sink>(Sink{&stdout_, &tee_});
    err_sink_ = std::make_unique<Sink>(Sink{&stderr_, &tee_});
    out_ = open_stream(out_sink_.get(), STDOUT_FILENO);
    err_ = open_stream(err_sink_.get(), STDERR_FILENO);
}

Output::~Output() {
    end_result();
    if (out_ != nullptr)
        std::fclose(out_);
    if (err_ != nullptr)
        std::fclose(err_);
    notee();
}

bool Output::tee(const std::string &path, std::string &error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    std::FILE *file = fd < 0 ? nullptr : ::fdopen(fd, "a");
    if (file == nullptr) {
        error = "cannot open the tee file " + path + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    std::fflush(out_);
    std::fflush(err_);
    notee();
    tee_ = file;
    tee_path_ = path;
    return true;
}

void Output::notee() {
    if (out_ != nullptr)
        std::fflush(out_);
    if (err_ != nullptr)
        std::fflush(err_);
    if (tee_ != nullptr)
        std::fclose(tee_);
    tee_ = nullptr;
    tee_path_.clear();
}

void Output::begin_result() {
    if (pager_.empty() || pipe_ != nullptr)
        return;
    std::fflush(out_);
    std::fflush(stdout);
    pipe_ = ::popen(pager_.c_str(), "we");
    if (pipe_ != nullptr)
        out_sink_->target = &pipe_;
}

void Output::end_result() {
    if (pipe_ == nullptr)
        return;
    std::fflush(out_);
    out_sink_->target = &stdout_;
    ::pclose(pipe_);
    pipe_ = nullptr;
}

}  // namespace dbferry::cli
