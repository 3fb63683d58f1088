// Certificates for TLS tests, made when a test program needs them with the `openssl` program in
// a temporary folder (removed at the end): nothing secret is ever stored with the sources.
#ifndef DBFERRY_TESTING_TEST_CERTIFICATES_H
#define DBFERRY_TESTING_TEST_CERTIFICATES_H

#include <string>

#include "dbferry/testing/temp_dir.h"

namespace dbferry::testing {

// A certificate file and its key file (PEM).
struct CertificateFiles {
    std::string cert;
    std::string key;
};

// A test CA, certificates it signed, and a second CA that signed nothing of these:
//
//   TestCertificates certs;
//   certs.server().cert   // for localhost and 127.0.0.1, valid for a day
//   certs.ca()            // the CA file that checks it
//
// All keys are EC P-256. The constructor throws std::runtime_error (with openssl's output) when
// a file cannot be made.
class TestCertificates {
  public:
    TestCertificates();

    // The CA that signed server(), client() and expired().
    const std::string &ca() const { return ca_.cert; }
    // A CA of its own, which signed none of the certificates here.
    const std::string &other_ca() const { return other_ca_.cert; }
    // The server's certificate: DNS name localhost and IP address 127.0.0.1.
    const CertificateFiles &server() const { return server_; }
    // The same names, but it expired yesterday.
    const CertificateFiles &expired() const { return expired_; }
    // A client's certificate (common name dbferry-test-client).
    const CertificateFiles &client() const { return client_; }
    // A file of the folder: its path.
    std::string file(const std::string &name) const { return dir_.file(name); }

  private:
    CertificateFiles make_ca(const std::string &name);
    CertificateFiles make_signed(const std::string &name, const std::string &subject,
                                 const std::string &extensions, int days);

    TempDir dir_;
    int serial_ = 0;  // of the last certificate signed by ca()
    CertificateFiles ca_, other_ca_, server_, expired_, client_;
};

}  // namespace dbferry::testing

#endif
