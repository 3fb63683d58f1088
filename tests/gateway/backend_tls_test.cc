// TLS between the gateway and the database, against a private MariaDB that serves TLS with a
// certificate made for the test, and one that serves none: each backend_tls mode, and what
// verify does with the right CA and with a wrong one.
#include <dbferry/client.hpp>

#include <memory>
#include <optional>

#include "dbferry/testing/test_certificates.h"
#include "gateway_fixture.h"

namespace dbferry::gateway_test {
namespace {

using testing::TestCertificates;

const TestCertificates &certs() {
    static const TestCertificates made;
    return made;
}

// A second private server, with TLS; started at its first use.
PrivateMariaDb &tls_db() {
    static const std::unique_ptr<PrivateMariaDb> server = [] {
        testing::MariaDbOptions options;
        options.ssl_cert = certs().server().cert;
        options.ssl_key = certs().server().key;
        options.ssl_ca = certs().ca();
        return std::make_unique<PrivateMariaDb>(options);
    }();
    return *server;
}

// The builds that take the database's port from the client library's default (MYSQL_TCP_PORT),
// so CONNECTDB 127.0.0.1 reaches a private server over TCP.
std::vector<Build> tcp_builds() {
    std::vector<Build> builds;
    for (const Build &build : all_gateway_builds()) {
        if (!build.connect_with_database)
            builds.push_back(build);
    }
    return builds;
}

class BackendTlsTest : public ::testing::TestWithParam<Build> {
  protected:
    void SetUp() override {
        if (GetParam().program.empty())
            GTEST_SKIP() << GetParam().name << " is not built";
    }

    // Logs in through a gateway with `settings` to `server` at 127.0.0.1 and returns the
    // session's TLS cipher as the database reports it ("" in clear); nothing when the login is
    // refused.
    std::optional<std::string> cipher(const PrivateMariaDb &server, const std::string &settings,
                                      std::string *event_log) {
        GatewayOptions options;
        options.settings = settings;
        GatewayProcess gateway(GetParam().program, server, options);
        std::optional<std::string> result;
        {
            client::Options client_options;
            client_options.timeout = std::chrono::seconds(30);
            auto c = client::Connection::connect(
                "127.0.0.1", static_cast<std::uint16_t>(gateway.port()), client_options);
            if (!c)
                throw std::runtime_error(c.error().message);
            const client::Status in =
                c->login({"127.0.0.1", server.user(), server.password(), server.database()});
            if (in) {
                result.emplace();
                const client::Status asked =
                    c->query("SHOW SESSION STATUS LIKE 'Ssl_cipher'", [&](const client::Row &r) {
                        result = std::string(r[1]);
                        return true;
                    });
                EXPECT_TRUE(asked) << asked.error().message;
            } else {
                EXPECT_EQ(in.error().code, client::Errc::login_refused) << in.error().message;
            }
        }
        *event_log = gateway.event_log();
        testing::expect_no_sanitizer_report(gateway);
        return result;
    }
};

TEST_P(BackendTlsTest, EachModeAgainstServersWithAndWithoutTls) {
    struct Case {
        const char *settings;
        bool server_has_tls;
        bool logs_in;
        bool encrypted;
    };
    const std::string verify = "backend_tls = \"verify\"\nbackend_ca = \"" + certs().ca() + "\"\n";
    const std::string verify_other =
        "backend_tls = \"verify\"\nbackend_ca = \"" + certs().other_ca() + "\"\n";
    const Case cases[] = {
        {"", true, true, false},
        {"backend_tls = \"off\"\n", true, true, false},
        {"backend_tls = \"preferred\"\n", true, true, true},
        {"backend_tls = \"required\"\n", true, true, true},
        {verify.c_str(), true, true, true},
        {verify_other.c_str(), true, false, false},
        {"backend_tls = \"preferred\"\n", false, true, false},
        {"backend_tls = \"required\"\n", false, false, false},
        {verify.c_str(), false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.settings) + (c.server_has_tls ? "(TLS server)" : "(plain)"));
        std::string event_log;
        const std::optional<std::string> got =
            cipher(c.server_has_tls ? tls_db() : db(), c.settings, &event_log);
        ASSERT_EQ(got.has_value(), c.logs_in) << event_log;
        if (got) {
            EXPECT_EQ(!got->empty(), c.encrypted) << "cipher '" << *got << "'";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, BackendTlsTest, ::testing::ValuesIn(tcp_builds()),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::gateway_test
