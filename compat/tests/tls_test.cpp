// TLS: contexts, the server's name, the trust store, client certificates and
// a handshake that never ends.
#include "client_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using namespace xqrc_test;
using xq::test::RedisCertificates;
using xq::test::RedisServer;
using xq::test::RedisServerOptions;

// Checks the TLS side of the client against servers started for the purpose, with certificates
// taken from RedisCertificates. Most tests start from tlsServer(), change its certificate or
// client-certificate rule, build an SslContext and pass both to pingOverTls(), where an empty text
// means success and any other text is the error to examine. The context-option test needs no
// server, and the time-out test uses a listener that leaves the handshake unanswered. A context is
// made before the connection that uses it, and a fresh connection is made for each attempt.
RedisServerOptions tlsServer() {
    RedisServerOptions options;
    options.tls = true;
    return options;
}

// Connects with `ssl`; "" when a PING then gets its answer, else the error.
std::string pingOverTls(int port, redisSSLContext *ssl, const char *host = "127.0.0.1") {
    // A finished handshake is not proof enough, because a refusal by the server may surface only
    // when a reply is read. Hence the PING.
    Context c = connectTo(port, ssl, host);
    if (c->err == 0) {
        // Bounds the wait for the answer, so a server that goes quiet fails the test instead of
        // hanging it.
        redisSetTimeout(c.get(), millis(2000));
        Reply pong(redisCommand(c.get(), "PING"));
        if (pong && pong.text() == "status(PONG)") return "";
    }
    // A wrong reply, such as an error reply, can get here with errstr empty. The fixed text keeps
    // that from being returned as "", which callers take for success.
    return c->errstr[0] != '\0' ? c->errstr : "failed without an error text";
}

// A certificate and its key are only accepted together, so giving one without the other is an
// error of its own. The last bad case names a readable key that belongs to another certificate,
// and it is reported as a key failure.
TEST(Tls, ContextOptionsThatCannotWork) {
    const RedisCertificates &certs = RedisCertificates::get();
    const char *ca = certs.caCert.c_str();
    const char *cert = certs.clientCert.c_str();
    const char *key = certs.clientKey.c_str();
    const struct {
        TlsFiles files;
        redisSSLContextError expected;
    } kCases[] = {
        {{ca, cert, nullptr}, REDIS_SSL_CTX_CERT_KEY_REQUIRED},
        {{ca, nullptr, key}, REDIS_SSL_CTX_CERT_KEY_REQUIRED},
        {{"/nonexistent/ca.crt", nullptr, nullptr}, REDIS_SSL_CTX_CA_CERT_LOAD_FAILED},
        {{ca, "/nonexistent/client.crt", key}, REDIS_SSL_CTX_CLIENT_CERT_LOAD_FAILED},
        {{ca, cert, certs.serverKey.c_str()}, REDIS_SSL_CTX_PRIVATE_KEY_LOAD_FAILED},  // not the cert's key
    };
    for (const auto &k : kCases) {
        // Starts at the value no case expects, so a match shows that makeSsl() wrote the error.
        redisSSLContextError error = REDIS_SSL_CTX_NONE;
        EXPECT_EQ(makeSsl(k.files, &error), nullptr);
        EXPECT_EQ(error, k.expected);
        EXPECT_NE(std::string(redisSSLContextGetError(error)), "");
    }
    // The reverse of the loop above: starting from a failure value shows that success writes
    // REDIS_SSL_CTX_NONE.
    redisSSLContextError error = REDIS_SSL_CTX_CREATE_FAILED;
    EXPECT_NE(makeSsl({ca, cert, key}, &error), nullptr);
    EXPECT_EQ(error, REDIS_SSL_CTX_NONE);
}

TEST(Tls, TheServerMustBeNamedByTheConfiguredNameElseTheHost) {
    // This server's certificate names localhost and no address.
    RedisServerOptions options = tlsServer();
    const RedisCertificates &certs = RedisCertificates::get();
    options.certFile = certs.localhostCert;
    options.keyFile = certs.localhostKey;
    RedisServer server(options);
    const struct {
        const char *host;
        const char *serverName;
        bool accepted;
    } kCases[] = {
        {"localhost", nullptr, true},
        {"127.0.0.1", nullptr, false},
        {"127.0.0.1", "localhost", true},
        {"localhost", "other.example", false},
        {"127.0.0.1", "", false},  // an empty name is no name: the host is checked
    };
    for (const auto &k : kCases) {
        SslContext ssl = clientSsl(k.serverName);
        std::string error = pingOverTls(server.port(), ssl.get(), k.host);
        if (k.accepted) {
            EXPECT_EQ(error, "") << k.host << " as " << (k.serverName ? k.serverName : "(none)");
        } else {
            // The refusal may concern a host name or an IP address, depending on what was checked.
            // "mismatch" occurs in both texts and still tells a wrong name from other certificate
            // failures.
            EXPECT_NE(error.find("mismatch"), std::string::npos)
                << k.host << " as " << (k.serverName ? k.serverName : "(none)") << ": " << error;
        }
    }
}

TEST(Tls, CertificatesOfEveryBadKindAreRefusedWithTheirReason) {
    const RedisCertificates &certs = RedisCertificates::get();
    using Pair = RedisCertificates::Pair;
    // The good pairs. Each case replaces exactly one of them with a bad pair, or so the reason
    // reported can come only from that one. The first seven are refused by the client while
    // verifying; the last two are refused by the server, and the client sees its alert.
    const Pair server{certs.serverCert, certs.serverKey}, client{certs.clientCert, certs.clientKey};
    const struct {
        const char *what;
        Pair server, client;
        const char *host;
        const char *error;
    } kCases[] = {
        {"expired", certs.expired, client, "127.0.0.1", "certificate verify failed: certificate has expired"},
        {"not yet valid", certs.notYetValid, client, "127.0.0.1", "certificate verify failed: certificate is not yet valid"},
        {"self-signed", certs.selfSigned, client, "127.0.0.1", "certificate verify failed: self-signed certificate"},
        {"another name", certs.otherName, client, "localhost", "certificate verify failed: hostname mismatch"},
        {"another address", certs.otherAddress, client, "127.0.0.1", "certificate verify failed: IP address mismatch"},
        {"for clients only", certs.clientPurpose, client, "127.0.0.1",
         "certificate verify failed: unsuitable certificate purpose"},
        {"signed by no CA", certs.underNonCa, client, "127.0.0.1", "certificate verify failed: invalid CA certificate"},
        {"client from another CA", server, certs.foreignClient, "127.0.0.1", "alert unknown ca"},
        {"expired client", server, certs.expiredClient, "127.0.0.1", "alert certificate expired"},
    };
    for (const auto &k : kCases) {
        RedisServerOptions options = tlsServer();
        options.certFile = k.server.cert;
        options.keyFile = k.server.key;
        // The server gets its certificate through its options at construction, so every case
        // starts a new one.
        RedisServer redis(options);
        SslContext ssl = makeSsl({certs.caCert.c_str(), k.client.cert.c_str(), k.client.key.c_str()});
        ASSERT_NE(ssl, nullptr) << k.what;
        const std::string error = pingOverTls(redis.port(), ssl.get(), k.host);
        // Searches for the reason within the text, as more may stand around it. The wording is
        // that of the TLS library, so a library that words a reason differently fails here.
        EXPECT_NE(error.find(k.error), std::string::npos) << k.what << ": " << error;
    }
}

TEST(Tls, AServerSignedByAnotherCaIsRefused) {
    RedisServer server(tlsServer());
    const RedisCertificates &certs = RedisCertificates::get();
    // The client certificate is the usual one and only the CA differs, so the failure must come
    // from checking the server.
    SslContext ssl = makeSsl({certs.otherCaCert.c_str(), certs.clientCert.c_str(), certs.clientKey.c_str()});
    Context c = connectTo(server.port(), ssl.get());
    EXPECT_NE(c->err, 0);
    EXPECT_NE(std::string(c->errstr).find("certificate verify failed"), std::string::npos) << c->errstr;
    // The failure stays with the context: a later command gives null and must not go out over the
    // unverified connection.
    EXPECT_EQ(redisCommand(c.get(), "PING"), nullptr);
}

TEST(Tls, WithoutCaOptionsTheDefaultTrustStoreDecides) {
    RedisServer server(tlsServer());
    const RedisCertificates &certs = RedisCertificates::get();
    TlsFiles noCa{nullptr, certs.clientCert.c_str(), certs.clientKey.c_str()};

    // Our CA is in no system store...
    SslContext system = makeSsl(noCa);
    ASSERT_NE(system, nullptr);
    // Any error will do here, since the text may vary with what the system store contains.
    EXPECT_NE(pingOverTls(server.port(), system.get()), "");

    // ...but it is the default store once SSL_CERT_FILE names it.
    const char *saved = std::getenv("SSL_CERT_FILE");
    // Copied before setenv(), which may invalidate the pointer getenv() returned. After that,
    // saved only tells whether the variable existed, so that an unset one is unset again and not
    // left empty.
    std::string savedValue = saved ? saved : "";
    setenv("SSL_CERT_FILE", certs.caCert.c_str(), 1);
    // Has to be made while the variable is set. The connection below comes after the old value is
    // back, so it succeeds only if the context took up the store when it was created.
    SslContext fromEnvironment = makeSsl(noCa);
    if (saved)
        setenv("SSL_CERT_FILE", savedValue.c_str(), 1);
    else
        unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(pingOverTls(server.port(), fromEnvironment.get()), "");
}

TEST(Tls, AClientCertificateWhenTheServerRequiresOne) {
    const RedisCertificates &certs = RedisCertificates::get();
    // The second round is the control: the same client without a certificate is accepted when the
    // server does not insist on one.
    for (bool required : {true, false}) {
        RedisServerOptions options = tlsServer();
        options.requireClientCert = required;
        RedisServer server(options);
        SslContext withCert = clientSsl();
        // Only the CA is given; the remaining members are null, which means no client certificate.
        SslContext without = makeSsl({certs.caCert.c_str()});
        EXPECT_EQ(pingOverTls(server.port(), withCert.get()), "");
        // With TLS 1.3 the server may refuse after the client's handshake is
        // done, so the refusal may come with the first reply.
        std::string error = pingOverTls(server.port(), without.get());
        if (required)
            EXPECT_NE(error, "");
        else
            EXPECT_EQ(error, "");
    }
}

// The TCP connection succeeds and only the handshake stalls, so each case shows which of the two
// time-outs ends it. For 300/5000 the wait must end near 300 ms.
TEST(Tls, AHandshakeWithASilentServerEndsWithTheTimeOutInForce) {
    xq::test::SilentListener silent;
    SslContext ssl = clientSsl();
    const struct {
        long connectMs, commandMs;  // 0: not set
    } kCases[] = {
        {300, 0},
        {0, 300},    // no connect time-out: the command time-out bounds the handshake
        {300, 5000}, // the connect time-out does, when there is one
    };
    for (const auto &k : kCases) {
        Context c(redisConnectWithTimeout("127.0.0.1", silent.port(), millis(k.connectMs)));
        ASSERT_EQ(c->err, 0);
        if (k.commandMs != 0) {
            ASSERT_EQ(redisSetTimeout(c.get(), millis(k.commandMs)), REDIS_OK);
        }
        // Started after the connection is up, so only the handshake is measured.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(redisInitiateSSLWithContext(c.get(), ssl.get()), REDIS_ERR);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(c->err, REDIS_ERR_TIMEOUT) << c->errstr;
        // 50 ms below the configured 300, as slack for timer rounding; a handshake that fails at
        // once is still caught.
        EXPECT_GE(waited, std::chrono::milliseconds(250)) << k.connectMs << "/" << k.commandMs;
        // Generous for a slow machine, yet below 5000, so the third case fails if the command
        // time-out is the one applied.
        EXPECT_LT(waited, std::chrono::milliseconds(3000)) << k.connectMs << "/" << k.commandMs;
    }
}

}  // namespace
