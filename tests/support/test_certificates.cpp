/*
 * Makes the tests' certificate folder on the first call of TestCertificates::get() and hands out
 * the paths of its files. The openssl command first writes two CAs and three signed pairs. The
 * library then loads the CA files back and issues the certificates a peer must refuse. That order
 * is needed, since both later stages sign with CA keys read from disk. Only files and their paths
 * outlast the construction; the keys held in memory are freed on the way.
 */
#include "test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "test_process.h"

namespace fs = std::filesystem;

namespace xq::test {

namespace {

// Owns the folder: the constructor fills it and the destructor removes it, so the paths in `certs`
// hold only while this object lives.
class CertificateMaker {
public:
    TestCertificates certs;

    CertificateMaker() {
        certs.dir = makeTempDir("xq-test-certs-");
        const std::string d = certs.dir + "/";
        makeCa(d + "ca", "XQ test CA");
        makeCa(d + "other-ca", "XQ unrelated CA");
        // The client library of the message broker checks an address against DNS
        // names only, so the address is named both ways.
        makeSigned(d + "server", "localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1,DNS:127.0.0.1");
        // A client that checks names accepts this one for localhost but not for 127.0.0.1.
        makeSigned(d + "localhost", "localhost", "subjectAltName=DNS:localhost");
        makeSigned(d + "client", "xq test client", "extendedKeyUsage=clientAuth");
        certs.caCert = d + "ca.crt";
        certs.otherCaCert = d + "other-ca.crt";
        certs.serverCert = d + "server.crt";
        certs.serverKey = d + "server.key";
        certs.localhostCert = d + "localhost.crt";
        certs.localhostKey = d + "localhost.key";
        certs.clientCert = d + "client.crt";
        certs.clientKey = d + "client.key";
        makeRefusedKinds(d);
    }
    ~CertificateMaker() {
        std::error_code ignored;
        // The overload with an error code reports a failed removal there instead of throwing,
        // because an exception leaving a destructor would end the program.
        fs::remove_all(certs.dir, ignored);
    }

private:
    // Certificates made with the library, for the dates and chains the
    // command line cannot give.
    struct Issued {
        // Both start as null, which the OpenSSL free functions accept, so a half-filled object can
        // be destroyed. It is handed on by pointer: a copy would free the same objects twice.
        X509 *cert = nullptr;
        EVP_PKEY *key = nullptr;
        ~Issued() {
            X509_free(cert);
            EVP_PKEY_free(key);
        }
    };

    // Reads base.crt and base.key into `out`, which owns whatever was loaded, even when the other
    // half fails and this throws.
    static void loadIssuer(const std::string &base, Issued *out) {
        FILE *c = std::fopen((base + ".crt").c_str(), "r");
        FILE *k = std::fopen((base + ".key").c_str(), "r");
        if (c == nullptr || k == nullptr) throw std::runtime_error("cannot read " + base);
        out->cert = PEM_read_X509(c, nullptr, nullptr, nullptr);
        out->key = PEM_read_PrivateKey(k, nullptr, nullptr, nullptr);
        std::fclose(c);
        std::fclose(k);
        if (out->cert == nullptr || out->key == nullptr) throw std::runtime_error("cannot load " + base);
    }

    struct CertificateShape {
        std::string name;
        // The defaults run from yesterday to the day after tomorrow. The pair -3, -1 gives an
        // expired certificate, and 1, 3 one that is not valid yet.
        long validFromDays = -1, validToDays = 2;  // relative to now
        std::vector<std::pair<int, std::string>> extensions;
    };

    // Issues a certificate (self-signed without an issuer) and writes it and
    // its key as base.crt and base.key, followed in base.crt by `chain`.
    static void issue(const CertificateShape &shape, const Issued *issuer, const std::string &base, Issued *out,
                      const std::string &chain = "") {
        // Counts up over all calls, starting at 1001, because an issuer must not give two
        // certificates the same serial number.
        static long serial = 1000;
        out->key = EVP_EC_gen("prime256v1");
        out->cert = X509_new();
        X509 *x = out->cert;
        // The field counts from zero, so 2 means X.509 version 3, the version that allows
        // extensions.
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial);
        X509_time_adj_ex(X509_getm_notBefore(x), shape.validFromDays, 0, nullptr);
        X509_time_adj_ex(X509_getm_notAfter(x), shape.validToDays, 0, nullptr);
        X509_set_pubkey(x, out->key);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>(shape.name.c_str()), -1, -1, 0);
        // The subject has to be set before this: a self-signed certificate takes its own subject
        // as issuer.
        X509_set_issuer_name(x, X509_get_subject_name(issuer != nullptr ? issuer->cert : x));
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, issuer != nullptr ? issuer->cert : x, x, nullptr, nullptr, 0);
        for (const auto &[nid, value] : shape.extensions) {
            X509_EXTENSION *e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
            if (e == nullptr) throw std::runtime_error("bad certificate extension " + value);
            // The certificate stores a copy, so `e` is still ours to free; -1 appends it after the
            // earlier ones.
            X509_add_ext(x, e, -1);
            X509_EXTENSION_free(e);
        }
        // Signing comes last because the signature covers every field set above; a later change
        // would make it invalid.
        if (X509_sign(x, issuer != nullptr ? issuer->key : out->key, EVP_sha256()) == 0)
            throw std::runtime_error("cannot sign " + shape.name);
        FILE *c = std::fopen((base + ".crt").c_str(), "w");
        FILE *k = std::fopen((base + ".key").c_str(), "w");
        if (c == nullptr || k == nullptr) throw std::runtime_error("cannot write " + base);
        PEM_write_X509(c, x);
        // The certificate's own PEM block comes first and its issuers follow, the order TLS
        // libraries expect in a chain file.
        std::fputs(chain.c_str(), c);
        PEM_write_PrivateKey(k, out->key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(c);
        std::fclose(k);
    }

    void makeRefusedKinds(const std::string &d) {
        Issued ca, otherCa;
        loadIssuer(d + "ca", &ca);
        loadIssuer(d + "other-ca", &otherCa);
        const std::pair<int, std::string> serverNames{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"};
        const std::pair<int, std::string> serverUse{NID_ext_key_usage, "serverAuth"};
        const std::pair<int, std::string> clientUse{NID_ext_key_usage, "clientAuth"};
        // Issues one certificate under d + file and records its two paths. The key and certificate
        // in memory are freed on return.
        auto make = [&](TestCertificates::Pair &pair, const char *file, const CertificateShape &shape, const Issued *issuer,
                        const std::string &chain = "") {
            Issued issued;
            issue(shape, issuer, d + file, &issued, chain);
            pair = {d + file + ".crt", d + file + ".key"};
        };
        make(certs.expired, "expired", {"localhost", -3, -1, {serverNames, serverUse}}, &ca);
        make(certs.notYetValid, "not-yet-valid", {"localhost", 1, 3, {serverNames, serverUse}}, &ca);
        make(certs.selfSigned, "self-signed", {"localhost", -1, 2, {serverNames, serverUse}}, nullptr);
        // Without an extended key usage a certificate is not limited to a purpose, so the name is
        // what is wrong here, not the use.
        make(certs.otherName, "other-name", {"other.example", -1, 2, {{NID_subject_alt_name, "DNS:other.example"}}}, &ca);
        make(certs.otherAddress, "other-address", {"127.0.0.2", -1, 2, {{NID_subject_alt_name, "IP:127.0.0.2"}}}, &ca);
        make(certs.clientPurpose, "client-purpose", {"localhost", -1, 2, {serverNames, clientUse}}, &ca);
        {
            // The intermediate is properly signed by the CA but marked CA:FALSE. All signatures in
            // the chain therefore verify, and only a peer that checks the CA flag refuses it. It
            // must stay alive until it has signed the certificate below.
            Issued intermediate;
            issue({"XQ intermediate that is no CA", -1, 2, {{NID_basic_constraints, "critical,CA:FALSE"}}}, &ca,
                  d + "non-ca", &intermediate);
            make(certs.underNonCa, "under-non-ca", {"localhost", -1, 2, {serverNames, serverUse}}, &intermediate,
                 readFile(d + "non-ca.crt"));
        }
        make(certs.foreignClient, "foreign-client", {"xq foreign client", -1, 2, {clientUse}}, &otherCa);
        make(certs.expiredClient, "expired-client", {"xq expired client", -3, -1, {clientUse}}, &ca);
    }

    // The key is left unencrypted (-nodes), so neither openssl nor loadIssuer needs a passphrase.
    // A failing command throws from run().
    void makeCa(const std::string &base, const std::string &name) {
        run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", base + ".key", "-out", base + ".crt", "-days", "2", "-subj", "/CN=" + name});
    }
    // Works in two steps: a new key with a signing request, then the CA's signature. The
    // extensions go through a file given to the second step, which is where they enter the
    // certificate.
    void makeSigned(const std::string &base, const std::string &name, const std::string &extensions) {
        const std::string ca = certs.dir + "/ca";
        std::ofstream(base + ".ext") << extensions << "\n";
        run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             base + ".key", "-out", base + ".csr", "-subj", "/CN=" + name});
        run({"openssl", "x509", "-req", "-in", base + ".csr", "-CA", ca + ".crt", "-CAkey", ca + ".key",
             "-CAcreateserial", "-out", base + ".crt", "-days", "2", "-extfile", base + ".ext"});
    }
};

}  // namespace

// The local static is built once even when threads race here. If its constructor throws, the next
// call tries again.
const TestCertificates &TestCertificates::get() {
    static CertificateMaker maker;
    return maker.certs;
}

}  // namespace xq::test
