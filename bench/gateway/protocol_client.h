// The benchmark's client of the line protocol: a lean blocking connection to 127.0.0.1 (or
// another loopback address) that plays the client's part of every exchange the benchmark
// measures, against the gateway and the floor server alike. Anything unexpected throws
// std::runtime_error with what arrived.
#ifndef DBFERRY_BENCH_GATEWAY_PROTOCOL_CLIENT_H
#define DBFERRY_BENCH_GATEWAY_PROTOCOL_CLIENT_H

#include <cstdint>
#include <string>
#include <string_view>

#include "line_reader.h"

namespace dbferry::gateway_bench {

// What a query's dialogue delivered: the number of rows and a hash of all their bytes (row
// ends included), so two servers' results can be compared cheaply.
struct SelectOutcome {
    long rows = 0;
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a of nothing

    void AddRow(std::string_view row) {
        for (const char byte : row) {
            hash ^= static_cast<unsigned char>(byte);
            hash *= 1099511628211ull;
        }
        ++rows;
    }
    bool operator==(const SelectOutcome &) const = default;
};

// A TCP connection to host:port (an IPv4 address, "127.0.0.1") with Nagle's rule off and a
// 60 s receive time-out: its descriptor, which the caller owns. Throws std::runtime_error when
// it cannot connect.
int ConnectTo(const char *host, int port);

// Move-only owner of one connection.
//
//   ProtocolClient c(port);
//   c.Expect("CONNECTDB localhost u pw db", "CONNECTDB_OK");
//   SelectOutcome got = c.Select("SELECT id FROM t");
//   c.Expect("DISCONNECTDB", "DISCONNECTDB_OK");
class ProtocolClient {
  public:
    // Connects; a receive that waits longer than 60 s fails, so a stuck server ends the run.
    explicit ProtocolClient(int port);
    // The same to another IPv4 address ("127.0.0.2").
    ProtocolClient(const std::string &address, int port);

    // Sends line and CR LF in one send.
    void SendLine(std::string_view line);
    // The next line without its CR LF (valid until the next read).
    std::string_view ReadLine();
    // Sends a request and returns the reply word.
    std::string_view Request(std::string_view line) {
        SendLine(line);
        return ReadLine();
    }
    // Sends a request and checks that the reply is `reply`.
    void Expect(std::string_view line, std::string_view reply);
    // Runs the query's whole dialogue (BEGIN, READY, STRING, WAIT, row, OK ..., END, OK_END).
    // pipelined: each row after the first is answered with OK and the next WAIT in one send,
    // and the WAIT left over after the last row is the line that END is answered with.
    SelectOutcome Select(std::string_view query, bool pipelined = false);
    // Closes the connection.
    void Close() { socket_.reset(); }

  private:
    Socket socket_;
    LineReader reader_;
};

}  // namespace dbferry::gateway_bench

#endif
