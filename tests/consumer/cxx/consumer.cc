// A C++ program linking the installed libraries: the C headers and the C++ client library.
#include <arpa/inet.h>
#include <dbferry/arbor.h>
#include <dbferry/spool.h>
#include <dbferry/str_ex.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <dbferry/client.hpp>

#include <cstdio>
#include <string>

namespace {

// A loopback port with a bound socket that does not listen: connecting to it is refused.
struct RefusingPort {
    // This initialiser runs before the constructor's body, so the socket exists by the time bind()
    // is called; a failed socket() leaves -1, which both constructor and destructor test for.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    std::uint16_t port = 0;

    RefusingPort() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The zeroed address asks for port 0, so the kernel picks a free one and getsockname()
        // reads it back. On failure `port` stays 0, which main() reports.
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0) {
            port = ntohs(address.sin_port);
        }
    }
    ~RefusingPort() {
        if (fd >= 0) {
            close(fd);
        }
    }
    // A copy would close the same descriptor a second time.
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
};

}  // namespace

int main() {
    char word[32];
    // Empty fields count here: "a", "", "b", so field 3 is "b".
    if (CpWord0N("a,,b", word, ',', 3) != 0 || std::string(word) != "b") {
        return 1;
    }
    const uint32_t root = MakeRootElement("R");
    if (root == 0 || LenInNode(root) != 0 || DelTree(root) != 1) {
        return 2;
    }
    char *queue = CreateQueue(4);
    if (queue == nullptr) {
        return 3;
    }
    DeleteQueue(queue);

    // Must outlive the connect below, since its open descriptor keeps the port taken.
    const RefusingPort refusing;
    if (refusing.port == 0) {
        return 4;
    }
    const auto connection = dbferry::client::Connection::connect("127.0.0.1", refusing.port);
    if (connection || connection.error().code != dbferry::client::Errc::connect_failed) {
        return 5;
    }
    std::puts("consumer_cxx ok");
    return 0;
}
