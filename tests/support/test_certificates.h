// Throw-away certificates for the tests of every area: a CA, server and
// client pairs signed by it, and the kinds a peer must refuse.  Made once per
// process (with the openssl command and the library), removed at exit.
#pragma once

#include <string>

namespace xq::test {

struct TestCertificates {
    std::string dir;
    std::string caCert;                       // signed everything below
    std::string serverCert, serverKey;        // names localhost and 127.0.0.1
    std::string localhostCert, localhostKey;  // names localhost only
    std::string clientCert, clientKey;
    std::string otherCaCert;  // a CA that signed none of these

    // Certificates that must be refused, each with its key.  Server
    // certificates: signed by caCert unless said otherwise, and naming
    // localhost and 127.0.0.1 unless said otherwise.
    struct Pair {
        std::string cert, key;
    };
    Pair expired;          // valid until yesterday
    Pair notYetValid;      // valid from tomorrow
    Pair selfSigned;       // signed by its own key
    Pair otherName;        // names other.example only
    Pair otherAddress;     // names 127.0.0.2 only
    Pair clientPurpose;    // for client authentication only
    Pair underNonCa;       // signed by an intermediate that is no CA; the file holds both
    Pair foreignClient;    // a client certificate signed by otherCaCert
    Pair expiredClient;    // a client certificate valid until yesterday

    static const TestCertificates &get();
};

}  // namespace xq::test
