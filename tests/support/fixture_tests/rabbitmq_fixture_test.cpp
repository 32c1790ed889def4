// The RabbitMQ fixture itself: reachable only on loopback, over plain AMQP
// and TLS, steerable with rabbitmqctl, and independent of a second broker
// running beside it.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>

#include "rabbitmq_fixture.h"
#include "test_certificates.h"

namespace {

using xq::test::RabbitBroker;
using xq::test::RabbitClient;
using xq::test::TestCertificates;

// Listening sockets of this machine: "address:port" in hex, as /proc shows.
std::vector<std::string> listeningOn(int port) {
    // Reads the IPv4 and the IPv6 table and returns the address part of the sockets listening on
    // the port, which may be none.
    std::vector<std::string> found;
    for (const char *file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(file);
        std::string line;
        // Skips the line of column headings.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::stringstream f(line);
            std::string slot, local, remote, state;
            f >> slot >> local >> remote >> state;
            if (state != "0A") continue;  // LISTEN
            // The column reads like "0100007F:1628". The part after the colon is the port in hex,
            // here 5672, and the part before it is what gets returned.
            const std::string portHex = local.substr(local.find(':') + 1);
            if (std::stoi(portHex, nullptr, 16) == port) found.push_back(local.substr(0, local.find(':')));
        }
    }
    return found;
}

TEST(RabbitBrokerTest, ListensOnLoopbackOnly) {
    RabbitBroker &broker = RabbitBroker::shared();
    for (int port : {broker.port(), broker.tlsPort()}) {
        const auto addresses = listeningOn(port);
        // An empty list would let the loop below pass without checking anything.
        ASSERT_FALSE(addresses.empty()) << port;
        // On a little-endian machine the kernel prints the address with its bytes reversed. A
        // listener on all IPv4 addresses would show "00000000", and an IPv6 one has 32 digits, so
        // both fail here.
        for (const std::string &a : addresses) EXPECT_EQ(a, "0100007F") << port;  // 127.0.0.1
    }
}

TEST(RabbitBrokerTest, PublishesAndConsumesOnTheDeclaredExchange) {
    RabbitBroker &broker = RabbitBroker::shared();
    RabbitClient consumer(broker.port());
    // The queue must be bound before anything is published, because an exchange drops a message
    // that matches no binding. "fixture.*" takes exactly one word after the dot, so "fixture.one"
    // arrives and "other.one" does not.
    const std::string queue = consumer.consumeFrom(RabbitBroker::kExchange, "fixture.*", "xq-fixture-queue");
    EXPECT_EQ(queue, "xq-fixture-queue");
    RabbitClient publisher(broker.port());
    publisher.publish(RabbitBroker::kExchange, "fixture.one", "{\"a\":1}", "application/json", {{"h", "v"}});
    publisher.publish(RabbitBroker::kExchange, "other.one", "not routed");
    auto m = consumer.next(5000);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->exchange, RabbitBroker::kExchange);
    EXPECT_EQ(m->routingKey, "fixture.one");
    EXPECT_EQ(m->body, "{\"a\":1}");
    EXPECT_EQ(m->contentType, "application/json");
    EXPECT_EQ(m->headers["h"], "v");
    // The wait gives a wrongly routed second message time to arrive before its absence counts.
    EXPECT_FALSE(consumer.next(200).has_value());

    // rabbitmqctl sees the queue and its binding.
    bool seen = false;
    // rabbitmqctl's values are compared as text, hence "true" in quotes. If the queue is not
    // listed, seen stays false and the check fails.
    for (auto &row : broker.listQueues({"name", "auto_delete"}))
        if (row["name"] == "xq-fixture-queue") seen = row["auto_delete"] == "true";
    EXPECT_TRUE(seen);
    seen = false;
    for (auto &row : broker.listBindings({"source_name", "destination_name", "routing_key"}))
        if (row["destination_name"] == "xq-fixture-queue")
            seen = row["source_name"] == RabbitBroker::kExchange && row["routing_key"] == "fixture.*";
    EXPECT_TRUE(seen);
}

TEST(RabbitBrokerTest, ClosingConnectionsReachesClients) {
    RabbitBroker &broker = RabbitBroker::shared();
    RabbitClient consumer(broker.port());
    consumer.consumeFrom(RabbitBroker::kExchange, "closing.#");
    broker.closeAllConnections();
    // A closed connection must surface as an exception. An empty result would look the same as a
    // quiet queue.
    EXPECT_THROW(consumer.next(5000), std::runtime_error);
}

TEST(RabbitBrokerTest, TlsChecksTheServerAndAnyClientCertificate) {
    RabbitBroker &broker = RabbitBroker::shared();
    const TestCertificates &certs = TestCertificates::get();
    // The rows separate the two directions of the check. A client without a certificate is
    // accepted, but one that presents a foreign certificate is refused by the broker. In the last
    // row the client itself refuses, since the broker's certificate does not come from the CA it
    // was given.
    struct Case {
        const char *what;
        RabbitClient::Tls tls;
        bool accepted;
    } cases[] = {
        {"the CA alone", {certs.caCert, "", ""}, true},
        {"the CA and a client pair", {certs.caCert, certs.clientCert, certs.clientKey}, true},
        {"a client pair of another CA", {certs.caCert, certs.foreignClient.cert, certs.foreignClient.key}, false},
        {"another CA", {certs.otherCaCert, "", ""}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.accepted) {
            RabbitClient client(broker.tlsPort(), RabbitBroker::kUser, RabbitBroker::kPassword, c.tls);
            // Publishing takes the accepted connection past the handshake and the login.
            client.publish(RabbitBroker::kExchange, "tls", "x");
        } else {
            // The client is a temporary that is never used, so the exception has to come from its
            // constructor.
            EXPECT_THROW(RabbitClient(broker.tlsPort(), RabbitBroker::kUser, RabbitBroker::kPassword, c.tls),
                         std::runtime_error);
        }
    }
}

TEST(RabbitBrokerTest, SecondBrokerRunsBesideAndStopsAlone) {
    RabbitBroker &first = RabbitBroker::shared();
    {
        // The inner block ends the second broker's life before the first is checked again.
        RabbitBroker second;
        EXPECT_NE(second.nodeName(), first.nodeName());
        EXPECT_NE(second.port(), first.port());
        RabbitClient a(first.port()), b(second.port());
        b.consumeFrom(RabbitBroker::kExchange, "second");
        second.stop();
        EXPECT_FALSE(second.running());
        // The client that was connected before the stop must notice it, and a new one must fail to
        // connect.
        EXPECT_THROW(b.next(5000), std::runtime_error);
        EXPECT_THROW(RabbitClient{second.port()}, std::runtime_error);
    }
    // A new connection shows that the first broker still accepts clients after the other has gone.
    RabbitClient again(first.port());
    again.publish(RabbitBroker::kExchange, "still.up", "x");
}

}  // namespace
