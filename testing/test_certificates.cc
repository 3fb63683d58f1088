// Test certificates made with the openssl program.
#include "dbferry/testing/test_certificates.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include "dbferry/testing/child_process.h"

namespace dbferry::testing {
namespace {

// Takes the arguments without the program, whose path is put in front here. Any status but exit
// code 0 throws, with the command line and both output streams in the message, so a failed step
// stops the constructor.
void run_openssl(std::vector<std::string> args) {
    args.insert(args.begin(), find_program("openssl"));
    const RunResult result = run_to_exit(args);
    if (result.status != ExitStatus::exit_code(0)) {
        std::string command;
        for (const std::string &arg : args)
            command += arg + " ";
        throw std::runtime_error("failed (" + result.status.describe() + "): " + command + "\n" +
                                 result.out + result.err);
    }
}

void write_text(const std::string &path, const std::string &text) {
    std::ofstream out(path);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace

// The order matters: make_signed signs with ca_, so that CA has to exist first. Nothing here is
// signed by other_ca_, which makes it a CA that none of these three certificates chains to.
TestCertificates::TestCertificates() : dir_("dbferry-certs") {
    ca_ = make_ca("ca");
    other_ca_ = make_ca("other-ca");
    // Both names are listed so that a client can verify the server whether it dials localhost or
    // 127.0.0.1. The expired certificate shares them and differs from the good one in its
    // validity, not its names.
    const std::string server_names =
        "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";
    server_ = make_signed("server", "/CN=localhost", server_names, 1);
    expired_ = make_signed("expired", "/CN=localhost", server_names, -1);
    client_ = make_signed("client", "/CN=dbferry-test-client", "extendedKeyUsage=clientAuth\n", 1);
}

// Makes a self-signed certificate valid for two days. The key is written without a passphrase
// (-nodes), so nothing prompts for one.
CertificateFiles TestCertificates::make_ca(const std::string &name) {
    CertificateFiles files{dir_.file(name + ".pem"), dir_.file(name + ".key")};
    run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", files.key, "-out", files.cert, "-days", "2", "-subj",
                 "/CN=dbferry test " + name});
    return files;
}

// Works in two steps: a new key with a signing request, then a certificate issued from that
// request by ca_. The serial is incremented before each use, so certificates of the same CA do not
// share one.
CertificateFiles TestCertificates::make_signed(const std::string &name, const std::string &subject,
                                               const std::string &extensions, int days) {
    CertificateFiles files{dir_.file(name + ".pem"), dir_.file(name + ".key")};
    const std::string request = dir_.file(name + ".csr");
    const std::string extension_file = dir_.file(name + ".ext");
    // The extensions go in through a file that the signing step reads with -extfile, so it must be
    // written before that step.
    write_text(extension_file, extensions);
    run_openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", files.key, "-out", request, "-subj", subject});
    // A negative number of days gives a certificate that has already expired.
    run_openssl({"x509", "-req", "-in", request, "-CA", ca_.cert, "-CAkey", ca_.key, "-set_serial",
                 std::to_string(++serial_), "-days", std::to_string(days), "-extfile",
                 extension_file, "-out", files.cert});
    return files;
}

}  // namespace dbferry::testing
