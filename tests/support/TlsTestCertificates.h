#pragma once
// CTlsTestCertificates: a throw-away CA and server certificates for TLS tests, generated with
// the OpenSSL API (EC P-256 keys, SHA-256 signatures) when the object is built. The CA
// certificate is also written to a PEM file in a private temporary folder, removed again by
// the destructor.
//
//   Valid       signed by the CA, names IP 127.0.0.1 and DNS "localhost", valid now
//   Expired     signed by the CA, same names, expired yesterday
//   WrongHost   signed by the CA, names only DNS "other.example"
//   SelfSigned  signed by its own key, names IP 127.0.0.1 and DNS "localhost"
#include <string>

namespace orv::test {

struct TTestCertificate {
    std::string certPem;
    std::string keyPem;
};

class CTlsTestCertificates {
public:
    CTlsTestCertificates();
    ~CTlsTestCertificates();
    CTlsTestCertificates(const CTlsTestCertificates&) = delete;
    CTlsTestCertificates& operator=(const CTlsTestCertificates&) = delete;

    // Path of the CA certificate as a PEM file.
    const std::string& CaFile() const { return m_caFile; }
    // Path of a file that is not a certificate bundle.
    const std::string& BogusCaFile() const { return m_bogusFile; }

    TTestCertificate Ca;
    TTestCertificate Valid;
    TTestCertificate Expired;
    TTestCertificate WrongHost;
    TTestCertificate SelfSigned;

private:
    std::string m_dir;
    std::string m_caFile;
    std::string m_bogusFile;
};

}  // namespace orv::test
