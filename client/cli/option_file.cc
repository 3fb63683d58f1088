// Reading the client's option file: bounded in size, a regular file only, and a password only
// from a file that no one but its owner can read.
#include "option_file.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <toml.hpp>

namespace dbferry::cli {

namespace {

constexpr off_t kMaxSize = 64 * 1024;

// Owns a file descriptor.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The deepest nesting of arrays and inline tables in TOML text, outside strings and comments:
// the parser recurses once per level, so a file of brackets alone could exhaust the stack.
std::size_t nesting(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == '\\' && quote == '"')
                ++i;
            else if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n')
                ++i;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

constexpr std::size_t kMaxNesting = 16;

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

bool read_option_file(const std::string &path, bool required, Options &options,
                      std::string &error) {
    // O_NONBLOCK: a FIFO at the path must not hold the client up; it is refused below.
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) {
        if (errno == ENOENT && !required)
            return true;
        error = "cannot read the option file " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "the option file " + path + " is no regular file";
        return false;
    }
    if (st.st_size > kMaxSize) {
        error = "the option file " + path + " is larger than 64 KiB";
        return false;
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(file.fd, text.data() + got, text.size() - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    struct Wipe {
        std::string &bytes;
        ~Wipe() { explicit_bzero(bytes.data(), bytes.size()); }
    } wipe{text};
    if (nesting(text) > kMaxNesting) {
        error = "the option file " + path + " nests arrays or tables deeper than " +
                std::to_string(kMaxNesting);
        return false;
    }
    try {
        std::istringstream in(text);
        const toml::value root = toml::parse(in, path);
        for (const auto &[name, value] : root.as_table()) {
            if (name != "client") {
                error = path + ": unknown table or key '" + name + "' (only [client] is read)";
                return false;
            }
            (void)value;
        }
        if (!root.contains("client"))
            return true;
        const toml::value &client = root.at("client");
        Options o = options;
        for (const auto &[key, value] : client.as_table()) {
            if (key == "gateway") {
                if (!parse_gateway(value.as_string().str, o.gateway_host, o.gateway_port)) {
                    error = path + ": gateway takes \"HOST[:PORT]\" with a port from 1 to 65535";
                    return false;
                }
            } else if (key == "user") {
                o.user = value.as_string().str;
            } else if (key == "database") {
                o.database = value.as_string().str;
            } else if (key == "tls") {
                o.tls.enabled = value.as_boolean();
            } else if (key == "password") {
                if ((st.st_mode & 077) != 0) {
                    error = "the option file " + path + " holds a password but has mode " +
                            mode_text(st.st_mode) +
                            ", open to others: it is not used until it is 0600 (chmod 600 " + path +
                            ")";
                    return false;
                }
                o.password = value.as_string().str;
                o.ask_password = false;
            } else {
                error = path + ": unknown key '" + key + "' in [client]";
                return false;
            }
        }
        options = std::move(o);
    } catch (const std::exception &fault) {
        // toml11's messages quote the offending line, which could be the password's: only the
        // first line, naming the kind of fault, is shown.
        std::string what = fault.what();
        what = what.substr(0, what.find('\n'));
        error = path + ": " + what;
        return false;
    }
    return true;
}

}  // namespace dbferry::cli
