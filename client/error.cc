// Names of the outcome kinds.
#include <dbferry/client.hpp>

namespace dbferry::client {

const char *errc_name(Errc code) noexcept {
    switch (code) {
        case Errc::login_refused:
            return "login_refused";
        case Errc::statement_refused:
            return "statement_refused";
        case Errc::query_failed:
            return "query_failed";
        case Errc::query_not_stored:
            return "query_not_stored";
        case Errc::drop_refused:
            return "drop_refused";
        case Errc::unknown_operator:
            return "unknown_operator";
        case Errc::connection_lost:
            return "connection_lost";
        case Errc::protocol_violation:
            return "protocol_violation";
        case Errc::timed_out:
            return "timed_out";
        case Errc::connect_failed:
            return "connect_failed";
        case Errc::invalid_request:
            return "invalid_request";
        case Errc::not_connected:
            return "not_connected";
        case Errc::not_logged_in:
            return "not_logged_in";
        case Errc::busy:
            return "busy";
        case Errc::tls_failed:
            return "tls_failed";
        case Errc::out_of_memory:
            return "out_of_memory";
    }
    return "unknown";
}

}  // namespace dbferry::client
