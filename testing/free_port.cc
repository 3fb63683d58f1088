// Free-port reservation shared by all test programs of a user: bind test plus a lock file.
#include "dbferry/testing/free_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

namespace dbferry::testing {
namespace {

// Reserves a TCP port by trying random numbers in a fixed range, both ends included. For each
// candidate the PortReservation constructor first takes the lock file in the user's folder and
// then tests the port with bind and listen. The open descriptor is the reservation: closing it, on
// destruction or on being assigned over, gives the port up.
constexpr int kLowPort = 20000;
constexpr int kHighPort = 32767;
constexpr int kAttempts = 500;

std::string lock_folder() {
    std::string folder = "/tmp/dbferry-test-ports-" + std::to_string(geteuid());
    // An existing folder is the usual case, as the first program to run creates it for the others.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("mkdir " + folder + ": " + std::strerror(errno));
    return folder;
}

}  // namespace

bool port_is_free(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // No SO_REUSEADDR: the program under test sets none either, so a port still in TIME_WAIT
    // that it could not bind is not taken for free.
    bool free =
        bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && listen(fd, 1) == 0;
    ::close(fd);
    return free;
}

PortReservation::PortReservation() {
    const std::string folder = lock_folder();
    // Mixing the pid into the clock value makes programs started at the same moment try different
    // ports.
    std::mt19937 random(static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ (getpid() << 16)));
    std::uniform_int_distribution<int> pick(kLowPort, kHighPort);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int port = pick(random);
        const std::string lock = folder + "/" + std::to_string(port);
        // The file remains after release, so its existence means nothing; the lock does. O_CLOEXEC
        // keeps the descriptor out of spawned programs, where a copy would hold the lock after
        // this object closes its own.
        int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        // Tested under the lock, so that two programs do not bind the same port at once and each
        // take it for busy.
        if (!port_is_free(port)) {
            ::close(fd);
            continue;
        }
        port_ = port;
        lock_fd_ = fd;
        return;
    }
    throw std::runtime_error("no free TCP port found in " + std::to_string(kLowPort) + "-" +
                             std::to_string(kHighPort));
}

PortReservation::~PortReservation() {
    if (lock_fd_ >= 0)
        ::close(lock_fd_);
}

PortReservation::PortReservation(PortReservation &&other) noexcept
    : port_(other.port_), lock_fd_(other.lock_fd_) {
    other.port_ = 0;
    other.lock_fd_ = -1;
}

PortReservation &PortReservation::operator=(PortReservation &&other) noexcept {
    if (this != &other) {
        if (lock_fd_ >= 0)
            ::close(lock_fd_);
        port_ = other.port_;
        lock_fd_ = other.lock_fd_;
        other.port_ = 0;
        other.lock_fd_ = -1;
    }
    return *this;
}

}  // namespace dbferry::testing
