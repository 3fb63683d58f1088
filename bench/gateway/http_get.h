// The benchmark's client of the admin endpoint: one plain HTTP/1.1 GET on a fresh loopback
// connection, read until the server closes it.
#ifndef DBFERRY_BENCH_GATEWAY_HTTP_GET_H
#define DBFERRY_BENCH_GATEWAY_HTTP_GET_H

#include <string>
#include <string_view>

namespace dbferry::gateway_bench {

struct HttpReply {
    int status = 0;
    std::string body;
};

// GET path from 127.0.0.1:port ("Connection: close"). Throws std::runtime_error when the
// connection fails or the reply is no HTTP reply.
HttpReply HttpGet(int port, std::string_view path);

}  // namespace dbferry::gateway_bench

#endif
