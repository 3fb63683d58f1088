// Memory that runs out while a hostile gateway's result arrives ends the query with an error
// value, not std::bad_alloc: this program replaces the global operator new so that, while armed,
// any allocation above a few megabytes fails as it would on a machine out of memory.
#include <dbferry/client.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "scripted_peer.h"

namespace {

constexpr std::size_t kLargest = std::size_t{4} << 20;
std::atomic<bool> g_armed{false};

void *allocate(std::size_t n) {
    if (g_armed && n > kLargest)
        throw std::bad_alloc();
    void *p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

}  // namespace

void *operator new(std::size_t n) {
    return allocate(n);
}
void *operator new[](std::size_t n) {
    return allocate(n);
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    try {
        return allocate(n);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    try {
        return allocate(n);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}

namespace dbferry::client {
namespace {

using testing::PeerSide;
using testing::ScriptedPeer;

// Sends `count` bytes `byte` in pieces of 64 KiB.
void send_repeated(PeerSide &side, char byte, std::size_t count) {
    const std::string piece(64 * 1024, byte);
    for (std::size_t left = count; left > 0;) {
        const std::size_t n = std::min(left, piece.size());
        if (!side.send(std::string_view(piece).substr(0, n)))
            return;
        left -= n;
    }
}

// The batched dialogue, the stock one, and the header: with the bounds lifted, a row of two
// million empty values (or a header of as many columns) needs an allocation the armed operator
// new refuses.
TEST(OutOfMemory, AResultThatCannotBeHeldIsAnErrorValue) {
    constexpr std::uint32_t kColumns = 2'000'000;
    for (const std::string what : {"batched row", "stock row", "header"}) {
        ScriptedPeer peer([&](PeerSide &side) {
            if (what != "stock row")
                side.features_reply = "FEATURES_ON BATCHES:1000";
            side.accept_login();
            side.line();
            if (what == "stock row") {
                side.send("BEGIN\r\n");
                side.line();
                side.send("STRING\r\n");
                side.line();
                send_repeated(side, '\x03', kColumns);
                side.send("\x06\x05");
                side.sees_close();
                return;
            }
            side.send("COLUMNS " + std::to_string(kColumns) + "\r\n");
            if (what == "header") {
                send_repeated(side, '\0', 8 * std::size_t{kColumns});
                side.sees_close();
                return;
            }
            send_repeated(side, '\0', 8 * std::size_t{kColumns});  // every name and type empty
            side.send("NEXT\r\nROWS 1\r\n");
            send_repeated(side, '\0', 4 * std::size_t{kColumns});
            side.send("END\r\n");
            side.sees_close();
        });
        Options options;
        options.timeout = std::chrono::seconds(30);
        options.max_columns = kColumns;
        options.max_row_bytes = std::size_t{1} << 40;
        auto c = Connection::connect("127.0.0.1", peer.port(), options);
        ASSERT_TRUE(c) << c.error().message;
        ASSERT_TRUE(c->login({"db", "ann", "pw", "shop"}));
        g_armed = true;
        const Status status = c->query("SELECT 1", [](const Row &) { return true; });
        g_armed = false;
        ASSERT_FALSE(status) << what;
        EXPECT_EQ(status.error().code, Errc::out_of_memory)
            << what << ": " << status.error().message;
        EXPECT_FALSE(c->is_open()) << what;
    }
}

}  // namespace
}  // namespace dbferry::client
