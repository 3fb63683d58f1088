// Asking for the password on the terminal: the terminal is put into raw, no-echo mode so that
// neither the password nor its length appears, and the bytes are edited here.
#include "password_prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace dbferry::cli {

namespace {

constexpr std::size_t kMaxPassword = 4096;

// Owns the terminal descriptor and puts the terminal's settings back on every way out.
class RawTerminal {
  public:
    explicit RawTerminal(int fd) : fd_(fd) {
        if (fd_ < 0 || ::tcgetattr(fd_, &saved_) != 0)
            return;
        termios raw = saved_;
        raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        raw_ = ::tcsetattr(fd_, TCSAFLUSH, &raw) == 0;
    }
    ~RawTerminal() {
        if (raw_)
            ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        if (fd_ >= 0)
            ::close(fd_);
    }
    RawTerminal(const RawTerminal &) = delete;
    RawTerminal &operator=(const RawTerminal &) = delete;

    bool ready() const noexcept { return raw_; }
    int fd() const noexcept { return fd_; }

  private:
    int fd_;
    termios saved_{};
    bool raw_ = false;
};

void put(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::optional<std::string> ask_password(std::string_view prompt, std::string &error) {
    RawTerminal tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty.ready()) {
        error = "there is no terminal to ask for the password on; give it with -pPASSWORD";
        return std::nullopt;
    }
    put(tty.fd(), prompt);
    std::string password;
    bool cancelled = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(tty.fd(), &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            cancelled = password.empty();
            break;
        }
        if (c == '\n' || c == '\r')
            break;
        if (c == 0x03 || (c == 0x04 && password.empty())) {
            cancelled = true;
            break;
        }
        if (c == 0x7f || c == 0x08) {
            // One character back: its continuation bytes go with it.
            while (!password.empty() &&
                   (static_cast<unsigned char>(password.back()) & 0xC0) == 0x80)
                password.pop_back();
            if (!password.empty())
                password.pop_back();
            continue;
        }
        if (c == 0x15) {
            password.clear();
            continue;
        }
        if (c == 0x04)
            continue;
        if (password.size() < kMaxPassword)
            password += c;
    }
    put(tty.fd(), "\n");
    if (cancelled) {
        error = "no password given";
        return std::nullopt;
    }
    return password;
}

}  // namespace dbferry::cli
