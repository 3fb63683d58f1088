// The scripted database server: a handshake, the login, and the one request it is made for.
#include "scripted_database.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "dbferry/testing/send_all.h"

namespace dbferry::gateway_test {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 5s;

// A packet: 3-byte little-endian length, sequence number, payload.
std::string Packet(std::uint8_t sequence, std::string_view payload) {
    const auto size = static_cast<std::uint32_t>(payload.size());
    std::string packet{static_cast<char>(size & 0xFF), static_cast<char>((size >> 8) & 0xFF),
                       static_cast<char>((size >> 16) & 0xFF), static_cast<char>(sequence)};
    return packet.append(payload);
}

std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes)
        out.push_back(static_cast<char>(b));
    return out;
}

// The server's greeting: protocol 10, a version, the scramble, the capabilities (4.1 protocol,
// secure connection, plugin authentication, local files) and the native password method.
std::string Greeting() {
    std::string g = Bytes({10});
    g.append("10.11.0-scripted").push_back('\0');
    g += Bytes({1, 0, 0, 0});
    g += "abcdefgh";
    g += Bytes({0, 0x8D, 0xA2, 33, 2, 0, 0x0A, 0, 21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    g += "ijklmnopqrst";
    g.push_back('\0');
    g.append("mysql_native_password").push_back('\0');
    return g;
}

const std::string kOk = Bytes({0, 0, 0, 2, 0, 0, 0});
const std::string kEof = Bytes({0xFE, 0, 0, 2, 0});

std::string Error(std::string_view message) {
    return Bytes({0xFF, 0x7C, 0x04}) + "#42000" + std::string(message);
}

std::string LengthCoded(std::string_view text) {
    return static_cast<char>(text.size()) + std::string(text);
}

// A one-column, one-row result: what the server answers to SHOW CREATE USER.
void SendCreateUser(int fd) {
    std::string column = LengthCoded("def") + LengthCoded("") + LengthCoded("") + LengthCoded("") +
                         LengthCoded("CREATE USER") + LengthCoded("");
    column += Bytes({0x0C, 33, 0, 0, 1, 0, 0, 0xFD, 0, 0, 0, 0, 0});
    const std::string row =
        LengthCoded("CREATE USER `u`@`localhost` IDENTIFIED BY PASSWORD '*0123'");
    testing::send_all(fd, Packet(1, Bytes({1})) + Packet(2, column) + Packet(3, kEof) +
                              Packet(4, row) + Packet(5, kEof));
}

// Reads one packet's payload; false when the client closed or was silent too long. Every byte
// read is added to `log`.
bool ReadPacket(int fd, std::string &payload, std::string &log) {
    std::string bytes;
    std::size_t want = 4;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (bytes.size() < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waiting{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char chunk[4096];
        const ssize_t got = recv(fd, chunk, std::min(sizeof chunk, want - bytes.size()), 0);
        if (got <= 0)
            return false;
        bytes.append(chunk, static_cast<std::size_t>(got));
        log.append(chunk, static_cast<std::size_t>(got));
        if (bytes.size() == 4) {
            want = 4 + (static_cast<unsigned char>(bytes[0]) |
                        static_cast<unsigned char>(bytes[1]) << 8 |
                        static_cast<unsigned char>(bytes[2]) << 16);
        }
    }
    payload = bytes.substr(4);
    return true;
}

}  // namespace

ScriptedDatabase::ScriptedDatabase(Ask ask, std::string file)
    : ask_(ask), file_(std::move(file)), dir_("dbferry-scripted") {
    socket_path_ = dir_.file("db.sock");
    listening_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path_.c_str(), sizeof address.sun_path - 1);
    if (listening_ < 0 ||
        bind(listening_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listening_, 4) != 0) {
        throw std::runtime_error("the scripted database cannot listen on " + socket_path_);
    }
    thread_ = std::thread([this] { Serve(); });
}

ScriptedDatabase::~ScriptedDatabase() {
    received();
    ::close(listening_);
}

std::string ScriptedDatabase::received() {
    if (thread_.joinable())
        thread_.join();
    return received_;
}

void ScriptedDatabase::Serve() {
    pollfd waiting{listening_, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) <= 0)
        return;
    const int fd = accept(listening_, nullptr, nullptr);
    if (fd < 0)
        return;
    std::string payload;
    testing::send_all(fd, Packet(0, Greeting()));
    if (ReadPacket(fd, payload, received_)) {
        if (ask_ == Ask::kClearPassword) {
            testing::send_all(fd, Packet(2, Bytes({0xFE}) + "mysql_clear_password" + '\0'));
            if (ReadPacket(fd, payload, received_))
                testing::send_all(fd, Packet(4, Error("Access denied")));
        } else {
            testing::send_all(fd, Packet(2, kOk));
            // Commands until the client leaves: a query is answered with the file request,
            // except the gateway's own look at the account after the login.
            while (ReadPacket(fd, payload, received_)) {
                if (payload.empty() || payload[0] == 1)  // COM_QUIT
                    break;
                if (payload[0] == 3 && payload.find("SHOW CREATE USER") != std::string::npos) {
                    SendCreateUser(fd);
                } else if (payload[0] == 3) {
                    testing::send_all(fd, Packet(1, Bytes({0xFB}) + file_));
                    // The file's contents, if any, end with an empty packet.
                    std::uint8_t sequence = 2;
                    while (ReadPacket(fd, payload, received_) && !payload.empty())
                        ++sequence;
                    testing::send_all(
                        fd, Packet(static_cast<std::uint8_t>(sequence + 1), Error("no file")));
                } else {
                    testing::send_all(fd, Packet(1, kOk));
                }
            }
        }
    }
    ::close(fd);
}

}  // namespace dbferry::gateway_test
