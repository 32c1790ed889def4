// Connections: what a connection-information record stores, the location
// options, the provider names, and the connect block the Brel provider
// hands to the broker client.
#include "brel_test_fixture.h"

using namespace xq;
using namespace svctest;
using json = nlohmann::json;

namespace {

// Connects senders and a listener through conn.connect or conn.connectSSL, then checks three
// things: the returned status, the fields left on the connection object, and the connect blocks
// the test broker recorded. A record usually starts as info() and is altered for the case at hand.
// Objects have to be released before the closing checks, because those compare the live block
// count with blocksAtStart and a sender still held would count as a leak.
class ConnectionTest : public BrelTest {
 protected:
  // EXPECT is used because ASSERT cannot return from a function with a result; on failure the
  // caller gets the null pointer. The caller owns the sender and releases it.
  xqSvcEventSender* newSender() {
    xqSvcEventSender* s = nullptr;
    EXPECT_EQ(ext->createSender(ext, pool, &s), 0u);
    return s;
  }
  // A connection without a broker configuration gives a JSON null, which compares unequal to an
  // expected object instead of crashing the comparison.
  json config(xqSvcEventConnection& c) { return c.brokerConfig ? toJson(c.brokerConfig) : json(); }
};

TEST_F(ConnectionTest, ARecordsTextsAreStoredXQCharFirst) {
  struct Case {
    const char* what;
    const XQChar* xq;
    const char* u8;
    const char* want;
  };
  const Case cases[] = {
      {"XQChar only", X(U"127.0.0.1"), nullptr, "127.0.0.1"},
      {"UTF-8 only", nullptr, "127.0.0.1", "127.0.0.1"},
      {"both: the XQChar text wins", X(U"127.0.0.1"), "192.0.2.1", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xqSvcEventSender* s = newSender();
    xqSvcEventConnectionInfo i = info();
    i.host = c.xq;
    i.hostU8 = c.u8;
    // U+00E9 takes two bytes in UTF-8, C3 A9, so the check on userName below proves a real
    // conversion and not a plain narrowing of characters.
    i.userName = X(U"\u00e9v\u00e9nements");
    i.passwordU8 = "secret";
    EXPECT_EQ(s->conn.connect(&s->conn, X(U"brel"), &i), 0u);
    EXPECT_EQ(text(s->conn.host), c.want);
    // The stored class is the same whichever form the record used, so later readers need to handle
    // one string class only.
    EXPECT_TRUE(xqobj::isClass(s->conn.host, XQCLASS_U8STRING));
    EXPECT_EQ(s->conn.port, xqtest::BrelBroker::kPort);
    EXPECT_EQ(text(s->conn.userName), "\xc3\xa9v\xc3\xa9nements");
    EXPECT_EQ(text(s->conn.password), "secret");
    EXPECT_EQ(text(s->conn.brokerType), "amqp091");
    EXPECT_EQ(s->conn.tls, 0);
    EXPECT_EQ(s->conn.certificate, nullptr);  // read only with TLS
    xqobj::release(s);
  }
  // One connect for each of the three rows; the count also shows that a successful connect reaches
  // the broker once.
  EXPECT_EQ(broker->connects().size(), 3u);
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

// Required texts are checked before anything is stored. The test uses connectSSL so that a
// premature write would also show in tls, which has to stay 0 here. Compare the incomplete broker
// configuration in the next test, which is refused later and leaves tls at 1.
TEST_F(ConnectionTest, AMissingRequiredTextStoresNothing) {
  // Each function clears both forms of one text, since either form alone would satisfy the record.
  // The lambdas capture nothing, which is what lets them convert to plain function pointers.
  const std::pair<const char*, void (*)(xqSvcEventConnectionInfo&)> cases[] = {
      {"host", [](xqSvcEventConnectionInfo& i) { i.host = nullptr, i.hostU8 = nullptr; }},
      {"user", [](xqSvcEventConnectionInfo& i) { i.userName = nullptr, i.userNameU8 = nullptr; }},
      {"password", [](xqSvcEventConnectionInfo& i) { i.password = nullptr, i.passwordU8 = nullptr; }},
      {"broker type", [](xqSvcEventConnectionInfo& i) { i.brokerType = nullptr, i.brokerTypeU8 = nullptr; }},
  };
  for (const auto& [what, strip] : cases) {
    SCOPED_TRACE(what);
    xqSvcEventSender* s = newSender();
    xqSvcEventConnectionInfo i = info();
    strip(i);
    EXPECT_EQ(s->conn.connectSSL(&s->conn, X(U"brel"), &i), XQS_INVALID);
    EXPECT_EQ(s->conn.host, nullptr);
    EXPECT_EQ(s->conn.userName, nullptr);
    EXPECT_EQ(s->conn.password, nullptr);
    EXPECT_EQ(s->conn.brokerType, nullptr);
    EXPECT_EQ(s->conn.tls, 0);
    // No provider is attached either, so the refusal comes before the provider is set up, and the
    // broker sees no connect.
    EXPECT_EQ(s->conn.provider, nullptr);
    xqobj::release(s);
  }
  EXPECT_TRUE(broker->connects().empty());
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

TEST_F(ConnectionTest, TheBrokerConfiguration) {
  xqSvcEventConnectionInfo i = info();
  // Switches on the broker fields that follow; they end up as one dictionary on the connection.
  i.brokerConfig = 1;
  i.brokerHost = X(U"rabbit.local");
  i.brokerPort = 5671;
  i.brokerTLS = 1;
  i.brokerUserName = X(U"guest");
  i.brokerPassword = X(U"guest-pw");
  xqSvcEventSender* s = newSender();
  ASSERT_EQ(s->conn.connect(&s->conn, X(U"brel"), &i), 0u);
  // The record's fields get other names and types in the dictionary: brokerTLS 1 becomes isSSL
  // true, and brokerHost becomes hostname.
  EXPECT_EQ(config(s->conn), (json{{"port", 5671}, {"isSSL", true}, {"hostname", "rabbit.local"},
                                   {"username", "guest"}, {"password", "guest-pw"}}));
  // The same values are checked again on the broker's side, which shows that the provider reads
  // them back out of the dictionary and passes them on.
  const auto seen = broker->connects();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].brokerHost, "rabbit.local");
  EXPECT_EQ(seen[0].brokerPort, 5671);
  EXPECT_EQ(seen[0].brokerUserName, "guest");
  EXPECT_EQ(seen[0].brokerPassword, "guest-pw");
  xqobj::release(s);

  // Field 16 set and the broker user missing: refused after the earlier
  // fields were stored.
  xqk::setOptionText("SSLCERTLOC", "/certs/client.pem");
  // The rest of the record stays as it was for the successful connect, so the broker user is the
  // one cause of the refusal.
  i.brokerUserName = nullptr;
  s = newSender();
  // connectSSL is used so that tls and the certificate location, both stored before the refusal,
  // can be seen on the connection.
  EXPECT_EQ(s->conn.connectSSL(&s->conn, X(U"brel"), &i), XQS_INVALID);
  EXPECT_EQ(text(s->conn.host), "127.0.0.1");
  EXPECT_EQ(text(s->conn.userName), "events");
  EXPECT_EQ(text(s->conn.password), "secret");
  EXPECT_EQ(s->conn.tls, 1);
  EXPECT_EQ(text(s->conn.certificate), "/certs/client.pem");
  EXPECT_EQ(text(s->conn.brokerType), "amqp091");
  // The dictionary is not left half filled: without the broker user the connection gets none at
  // all.
  EXPECT_EQ(s->conn.brokerConfig, nullptr);
  EXPECT_EQ(s->conn.provider, nullptr);
  xqobj::release(s);
  // Still the one connect from the first half; the refused record never reached the broker.
  EXPECT_EQ(broker->connects().size(), 1u);
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

// A configuration of another broker type holds its host and port only; it
// is refused, and the log names the broker type.
TEST_F(ConnectionTest, ABrokerTypeWithoutCredentialsIsRefused) {
  xqSvcEventSender* s = newSender();
  // The dictionary is put on the connection before connect runs, so the test decides exactly which
  // entries it has. The arguments are variadic and get no conversion to a parameter type, so the
  // port is written as int64_t explicitly, and XQDICT_END closes the list.
  ASSERT_EQ(ext->dictionaryExt->createFromEntries(ext->dictionaryExt, pool, 1, &s->conn.brokerConfig, XQDICT_ENTRY,
                                                  "brokerHost", XQDICT_TEXT, X(U"kafka.local"), XQDICT_ENTRY,
                                                  "brokerPort", XQDICT_INTEGER, int64_t{9092}, XQDICT_END),
            0u);
  xqSvcEventConnectionInfo i = info();
  i.brokerTypeU8 = "kafka";
  EXPECT_EQ(s->conn.connect(&s->conn, X(U"brel"), &i), XQS_INVALID);
  EXPECT_TRUE(broker->connects().empty());
  bool named = false;
  // One matching error line is enough, so the results are joined with "or" across the captured
  // lines.
  for (const auto& e : logged("App.xq.serviceEvent", XQ_LOG_ERROR)) named |= e.text.find("kafka") != std::string::npos;
  EXPECT_TRUE(named);
  xqobj::release(s);
}

// With a null record, connectSSL still fills in the locations before it gives up for lack of a
// host. It does so whether tls was 0 or 1 beforehand and leaves that flag as it found it.
TEST_F(ConnectionTest, ConnectSSLWithoutARecordReadsTheLocationOptions) {
  xqk::setOptionText("SSLCERTLOC", "/certs/client.pem");
  xqk::setOptionText("SSLCALISTLOC", "/certs/ca.pem");
  for (uint8_t tls : {0, 1}) {
    xqSvcEventSender* s = newSender();
    s->conn.tls = tls;
    // Without a host there is nothing to connect to until discovery comes.
    EXPECT_EQ(s->conn.connectSSL(&s->conn, X(U"brel"), nullptr), XQS_UNSUPPORTED);
    EXPECT_EQ(s->conn.tls, tls);
    EXPECT_EQ(text(s->conn.certificate), "/certs/client.pem");
    EXPECT_EQ(s->conn.privateKey, nullptr);  // unreadable: null, no failure
    EXPECT_EQ(text(s->conn.caList), "/certs/ca.pem");
    xqobj::release(s);
  }
  xqSvcEventSender* s = newSender();
  // Plain connect fails with the same status but leaves the certificate null although SSLCERTLOC
  // is still set, so reading the locations belongs to connectSSL.
  EXPECT_EQ(s->conn.connect(&s->conn, X(U"brel"), nullptr), XQS_UNSUPPORTED);
  EXPECT_EQ(s->conn.certificate, nullptr);
  xqobj::release(s);
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

// Names match exactly, case included: "brel" connects while "BREL" is invalid. XQS_UNAVAILABLE for
// "rabbit" differs from XQS_INVALID because the name was accepted and only the connection failed.
TEST_F(ConnectionTest, ProviderNames) {
  const std::pair<const char32_t*, XQStatus> cases[] = {
      {U"Rabbit", XQS_INVALID}, {U"rabbitmq", XQS_INVALID}, {U"", XQS_INVALID}, {U"BREL", XQS_INVALID},
      {U"rabbit", XQS_UNAVAILABLE},  // the RabbitMQ provider finds no broker at the record's address
      {U"brel", 0}};
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(xqtest::utf8(X(name), std::char_traits<char32_t>::length(name)));
    xqSvcEventSender* s = newSender();
    const xqSvcEventConnectionInfo i = info();
    EXPECT_EQ(s->conn.connect(&s->conn, X(name), &i), want);
    xqobj::release(s);
  }
  // The "brel" row did open a connection; releasing its sender closed it.
  EXPECT_EQ(broker->openConnections(), 0);
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

// The connect blocks of a listener and of a sender, field by field.
TEST_F(ConnectionTest, TheConnectBlocks) {
  // The private key comes from an option while the certificate and CA list come from the record,
  // so the listener's block shows both sources combined.
  xqk::setOptionText("SSLPVTKEYLOC", "/certs/client.key");
  xqSvcEventConnectionInfo i = info();
  i.certificateU8 = "/certs/client.pem";
  i.caListU8 = "/certs/ca.pem";
  i.brokerConfig = 1;
  i.brokerHost = X(U"rabbit.local");
  i.brokerPort = 5672;
  i.brokerUserName = X(U"guest");
  i.brokerPassword = X(U"guest-pw");

  Collector c;
  xqSvcEventListener* l = newListener(&c);
  // Tenant and identifier have to be set before connectSSL, as they travel in the connect block.
  ASSERT_EQ(l->setTenantU8(l, "acme"), 0u);
  ASSERT_EQ(l->setIdentifierU8(l, "listener-1"), 0u);
  ASSERT_EQ(l->conn.connectSSL(&l->conn, X(U"brel"), &i), 0u);
  xqSvcEventSender* s = newSender();
  ASSERT_EQ(s->conn.connect(&s->conn, X(U"brel"), &i), 0u);

  // The block names a broker, rabbit.local, that the broker client cannot
  // reach: the listener thread's first receive fails, and the thread connects
  // again with the same block, at a time of its own, before or after the
  // sender. The blocks are told apart by their consumer flag.
  std::vector<xqtest::BrelConnect> listenerBlocks, senderBlocks;
  for (const xqtest::BrelConnect& b : broker->connects()) (b.consumer ? listenerBlocks : senderBlocks).push_back(b);
  // At least one, not exactly one: a reconnect by the listener thread may already have been
  // recorded. The sender has no such thread, so its count is exact.
  ASSERT_GE(listenerBlocks.size(), 1u);
  ASSERT_EQ(senderBlocks.size(), 1u);
  // Compares the optional texts as a list, in which an absent value differs from an empty one.
  // Ports and the consumer flag are not part of it.
  const auto fields = [](const xqtest::BrelConnect& b) {
    return std::vector<xqtest::OptText>{b.service,    b.clientId,       b.tenant,         b.userName,
                                        b.password,   b.brokerType,     b.certificate,    b.privateKey,
                                        b.caList,     b.brokerHost,     b.brokerUserName, b.brokerPassword};
  };
  for (const xqtest::BrelConnect& again : listenerBlocks) EXPECT_EQ(fields(again), fields(listenerBlocks[0]));
  const xqtest::BrelConnect& ls = listenerBlocks[0];
  // The service text joins host and port, while servicePort repeats the port as a number.
  EXPECT_EQ(ls.service, "127.0.0.1:5552");
  EXPECT_EQ(ls.servicePort, xqtest::BrelBroker::kPort);
  EXPECT_EQ(ls.consumer, 1);
  EXPECT_EQ(ls.clientId, "listener-1");
  EXPECT_EQ(ls.tenant, "acme");
  EXPECT_EQ(ls.userName, "events");
  EXPECT_EQ(ls.password, "secret");
  EXPECT_EQ(ls.brokerType, "amqp091");
  EXPECT_EQ(ls.certificate, "/certs/client.pem");
  EXPECT_EQ(ls.privateKey, "/certs/client.key");
  EXPECT_EQ(ls.caList, "/certs/ca.pem");
  EXPECT_EQ(ls.brokerHost, "rabbit.local");
  EXPECT_EQ(ls.brokerPort, 5672);
  EXPECT_EQ(ls.brokerUserName, "guest");
  EXPECT_EQ(ls.brokerPassword, "guest-pw");

  const xqtest::BrelConnect& ss = senderBlocks[0];
  EXPECT_EQ(ss.consumer, 0);
  // The test gives the sender neither an identifier nor a tenant: the client id is then "xqsvcevt"
  // and the tenant is absent, not empty.
  EXPECT_EQ(ss.clientId, "xqsvcevt");
  EXPECT_EQ(ss.tenant, std::nullopt);
  EXPECT_EQ(ss.certificate, std::nullopt);  // no TLS: locations are not read
  EXPECT_EQ(ss.userName, "events");
  EXPECT_EQ(ss.brokerHost, "rabbit.local");

  xqobj::release(l);
  xqobj::release(s);
  // Both objects must be gone before this check; until the listener is released, its thread may
  // connect again.
  EXPECT_EQ(broker->openConnections(), 0);
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

TEST_F(ConnectionTest, RefusedCredentialsFailTheConnect) {
  // The broker now wants the password "other" while info() supplies "secret", so the user is known
  // and only the password is wrong.
  broker->setCredentials("events", "other");
  xqSvcEventSender* s = newSender();
  const xqSvcEventConnectionInfo i = info();
  // The broker client's own status comes back unchanged, not turned into a general XQS code.
  EXPECT_EQ(s->conn.connect(&s->conn, X(U"brel"), &i), XQEBREL_REFUSED);
  EXPECT_NE(s->conn.provider, nullptr);  // kept, released with the sender
  // The trailing underscore keeps this flag from hiding the fixture's logged(), which the loop
  // calls.
  bool logged_ = false;
  for (const auto& e : logged("App.xq.serviceEvent", XQ_LOG_ERROR))
    logged_ |= e.text.find("Could not get Brel connection.") != std::string::npos;
  EXPECT_TRUE(logged_);
  xqobj::release(s);
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

}  // namespace
