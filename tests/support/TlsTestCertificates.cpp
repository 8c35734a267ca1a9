#include "support/TlsTestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace orv::test {

namespace {

constexpr long kDay = 24 * 60 * 60;

struct TFreeKey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct TFreeCert {
    void operator()(X509* cert) const { X509_free(cert); }
};
using TKey = std::unique_ptr<EVP_PKEY, TFreeKey>;
using TCert = std::unique_ptr<X509, TFreeCert>;

void Check(bool ok, const char* what) {
    // Each checked OpenSSL failure ends the constructor with a runtime_error naming the step.
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // Giving both issuer and subject lets values such as hash and keyid:always be computed from
    // the right keys.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// What a test certificate says: its names and its validity.
struct TCertificateFields {
    const char* commonName;
    const char* altNames;  // null for the CA
    long validFrom;        // seconds from now
    long validTo;
};

// A certificate for key, signed by issuerKey as issuer (none: self-signed).
TCert MakeCert(const TCertificateFields& fields, EVP_PKEY* key, X509* issuer,
               EVP_PKEY* issuerKey) {
    // A static counter: each certificate made in the process gets the next serial, starting at
    // 1001.
    static long serial = 1000;
    TCert cert(X509_new());
    // Version field 2 means X.509 v3, which the extensions below need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial);
    // Validity is relative to now. The CA runs from one day ago to 30 days ahead, and Expired from
    // ten days ago to one day ago.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), fields.validFrom);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), fields.validTo);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(fields.commonName), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Null altNames marks the CA, which gets CA:TRUE and certificate-signing usage. The others are
    // server certificates. Only those with an issuer get an authority key identifier, so
    // SelfSigned has none.
    if (fields.altNames == nullptr) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signer, NID_subject_alt_name, fields.altNames);
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        if (issuer != nullptr)
            AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    Check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0,
          "signing");
    return cert;
}

std::string CertPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    return pem;
}

std::string KeyPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // The private key is written without a cipher, so the PEM is unencrypted.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    return pem;
}

TKey NewKey() {
    TKey key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key generation");
    return key;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    Check(out.good(), "writing a file");
}

}  // namespace

CTlsTestCertificates::CTlsTestCertificates() {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used when it is set and not empty, otherwise /tmp. mkdtemp rewrites the X's in
    // place, so it needs the writable, zero-terminated copy below.
    std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/orvtls.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    Check(::mkdtemp(buffer.data()) != nullptr, "temporary folder");
    m_dir = buffer.data();

    TKey caKey = NewKey();
    TCert ca = MakeCert({"Orvanth Test CA", nullptr, -kDay, 30 * kDay}, caKey.get(), nullptr, nullptr);
    Ca = {CertPem(ca.get()), KeyPem(caKey.get())};

    const char* names = "IP:127.0.0.1,DNS:localhost";
    auto leaf = [&](const TCertificateFields& fields, bool selfSigned) {
        TKey key = NewKey();
        TCert cert = selfSigned ? MakeCert(fields, key.get(), nullptr, nullptr)
                                : MakeCert(fields, key.get(), ca.get(), caKey.get());
        return TTestCertificate{CertPem(cert.get()), KeyPem(key.get())};
    };
    Valid = leaf({"localhost", names, -kDay, 30 * kDay}, false);
    Expired = leaf({"localhost", names, -10 * kDay, -kDay}, false);
    WrongHost = leaf({"other.example", "DNS:other.example", -kDay, 30 * kDay}, false);
    SelfSigned = leaf({"localhost", names, -kDay, 30 * kDay}, true);

    m_caFile = m_dir + "/ca.pem";
    WriteFile(m_caFile, Ca.certPem);
    m_bogusFile = m_dir + "/bogus.pem";
    WriteFile(m_bogusFile, "this is not a certificate\n");
}

CTlsTestCertificates::~CTlsTestCertificates() {
    std::remove(m_caFile.c_str());
    std::remove(m_bogusFile.c_str());
    ::rmdir(m_dir.c_str());
}

}  // namespace orv::test
