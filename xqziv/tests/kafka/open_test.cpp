// Opening and closing instances on the mock cluster: the JSON connection
// text, refused and failing settings, topic and broker failures, the setters
// on an open instance, and secrets kept out of every log and journal line.
#include <cstring>
#include <functional>

#include "kafka_fixture.h"

namespace xqtest {
namespace {

using Open = KafkaTest;

// A null text becomes "<null>", which keeps an unset field apart from an empty one and spares
// std::string a null pointer, from which it must not be built.
std::string text(const char* s) { return s ? s : "<null>"; }

TEST_F(Open, ConnectionText) {
  // The second topic is made with 2 partitions and the first with 1, so the partition count after
  // an open tells which of them the instance really uses.
  const std::string first = topic(1), second = topic(2, "-second");
  const std::string servers = mock().bootstraps();
  struct Case {
    const char* name;
    std::string json;
    XQStatus status;
    std::string servers, topic, group;
  };
  // Every instance starts with the first topic, group g0 and no servers, so a row shows exactly
  // which settings its JSON replaced. Without kafkaUrl nothing is taken. Without topicName the
  // servers are taken, but the given groupID "x" is not, and g0 stays. The last row mixes a JSON
  // escape, which the raw string passes on for the parser to decode to C3 BC, with the plain UTF-8
  // bytes E2 9C 93, which must come through unchanged.
  const Case cases[] = {
      {"all three keys",
       R"({"kafkaUrl":")" + servers + R"(","topicName":")" + second + R"(","groupID":"grp"})", 0, servers, second,
       "grp"},
      {"no kafkaUrl", R"({"topicName":"other","groupID":"x"})", KAFKA_NO_SERVERS, "<null>", first, "g0"},
      {"no topicName", R"({"kafkaUrl":")" + servers + R"(","groupID":"x"})", 0, servers, first, "g0"},
      {"not JSON", R"({"kafkaUrl": )", XQEJSON_SYNTAX, "<null>", first, "g0"},
      {"non-ASCII values",
       R"({"kafkaUrl":")" + servers + R"(","topicName":")" + first + R"(","groupID":"gr\u00fcppe-)"
                                                                      "\xE2\x9C\x93\"}",
       0, servers, first, "gr\xC3\xBCppe-\xE2\x9C\x93"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KafkaInstParms p{};
    p.topic = first.c_str();
    p.groupid = "g0";
    p.timeout = kShortWaitMs;
    KafkaInst* inst = create(&p);
    ASSERT_NE(inst, nullptr);
    // The journal is null here, so the failing rows also show that an open can report its status
    // without one.
    EXPECT_EQ(inst->ops->kafkaOpen(inst, nullptr, c.json.c_str(), KAFKA_PRODUCER), c.status);
    EXPECT_EQ(text(inst->bootstrap_servers), c.servers);
    EXPECT_EQ(text(inst->topic), c.topic);
    EXPECT_EQ(text(inst->groupid), c.group);
    EXPECT_EQ(inst->is_open, c.status == 0);
    // Checked only after a successful open, since a refused row never gets as far as a topic.
    if (c.status == 0) EXPECT_EQ(inst->partition_count, c.topic == second ? 2 : 1);
    destroy(inst);
  }
}

// Neither creation parameters nor JSON supply a server here. The caller gets KAFKA_NO_SERVERS
// while the single journal line carries KAFKA_CHECK_FAILED, so the two statuses must not be taken
// for the same value.
TEST_F(Open, NoServers) {
  KafkaInst* inst = create(nullptr);
  XQJnl* jnl = journal();
  EXPECT_EQ(inst->ops->kafkaOpen(inst, jnl, nullptr, KAFKA_CONSUMER), KAFKA_NO_SERVERS);
  const auto lines = linesOf("test jnl");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].status, KAFKA_CHECK_FAILED);
  EXPECT_EQ(lines[0].text, "kafkaOpen: kafkaUrl: Cannot open a connection without a server url");
  // The requested mode is recorded on the instance even though the open fails.
  EXPECT_EQ(inst->mode, KAFKA_CONSUMER);
}

// Settings librdkafka refuses or fails on: the open reports the precise
// status, then the builder's.
TEST_F(Open, RefusedAndFailingSettings) {
  const std::string name = topic(1);
  // Static storage lets the lambdas below name the array without capturing it, and keeps the
  // pointer they store in the instance valid until the instance is destroyed.
  static char missingCa[] = "/nonexistent/xqkafka-test/ca.pem";
  struct Case {
    const char* name;
    uint8_t mode;
    std::function<void(KafkaInst*)> edit;
    std::vector<XQStatus> journal;
    const char* needle;  // in the first journal line
  };
  // The rows fail at two different stages. The setter takes "bogus" without complaint, and the
  // value is refused only when the open hands it to librdkafka, giving KAFKA_SETTING_REFUSED in
  // either mode. A missing CA file is accepted as a setting and fails later, when the client
  // itself is made, so there the first status depends on the mode.
  const Case cases[] = {
      {"bad security.protocol, producer", KAFKA_PRODUCER,
       [](KafkaInst* i) { i->ops->kafkaSetSecurityProtocol(i, nullptr, "bogus"); },
       {KAFKA_SETTING_REFUSED, KAFKA_PRODUCER_FAILED}, "Setting security.protocol refused (-1)"},
      {"bad security.protocol, consumer", KAFKA_CONSUMER,
       [](KafkaInst* i) { i->ops->kafkaSetSecurityProtocol(i, nullptr, "bogus"); },
       {KAFKA_SETTING_REFUSED, KAFKA_CONSUMER_FAILED}, "Setting security.protocol refused (-1)"},
      {"missing CA file", KAFKA_PRODUCER,
       [](KafkaInst* i) {
         // librdkafka loads the CA file only when the protocol uses TLS. Without this call the bad
         // path would go unnoticed.
         i->ops->kafkaSetSecurityProtocol(i, nullptr, "SSL");
         i->ssl_ca_location = missingCa;
       },
       {KAFKA_PRODUCER_OBJECT, KAFKA_PRODUCER_FAILED}, "ssl.ca.location"},
      {"missing CA file, consumer", KAFKA_CONSUMER,
       [](KafkaInst* i) {
         i->ops->kafkaSetSecurityProtocol(i, nullptr, "SSL");
         i->ssl_ca_location = missingCa;
       },
       {KAFKA_CONSUMER_CLIENT, KAFKA_CONSUMER_FAILED}, "ssl.ca.location"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xqk::clearCaptures();
    KafkaInst* inst = instance(name);
    c.edit(inst);
    XQJnl* jnl = journal(c.name);
    const XQStatus expected = c.mode == KAFKA_CONSUMER ? KAFKA_CONSUMER_FAILED : KAFKA_PRODUCER_FAILED;
    EXPECT_EQ(inst->ops->kafkaOpen(inst, jnl, nullptr, c.mode), expected);
    // The journal is named after the row, so only this row's lines are compared. The order
    // matters: the cause comes first, and the second status is the one the open also returns.
    EXPECT_EQ(statusesOf(c.name), c.journal);
    const auto lines = linesOf(c.name);
    // The status check above does not stop the test when it fails, so the list may be empty here
    // and its first element must not be read blindly.
    if (!lines.empty()) EXPECT_NE(lines[0].text.find(c.needle), std::string::npos) << lines[0].text;
    EXPECT_EQ(inst->is_open, 0);
    destroy(inst);
  }
}

TEST_F(Open, TopicErrorFailsTheConsumer) {
  const std::string name = topic(1);
  // The error has to be in place before the open, which asks for the topic's metadata. The brokers
  // still answer; only the topic's entry carries the error.
  mock().setTopicError(name, RD_KAFKA_RESP_ERR_LEADER_NOT_AVAILABLE);
  KafkaInst* inst = instance(name, "grp");
  XQJnl* jnl = journal();
  EXPECT_EQ(inst->ops->kafkaOpen(inst, jnl, nullptr, KAFKA_CONSUMER), KAFKA_CONSUMER_FAILED);
  EXPECT_EQ(statusesOf("test jnl"), (std::vector<XQStatus>{KAFKA_TOPIC_ERROR, KAFKA_CONSUMER_FAILED}));
  // The expected text takes its reason from rd_kafka_err2str, so the check does not depend on how
  // the library words the error.
  EXPECT_EQ(linesOf("test jnl")[0].text, "Topic " + name + ": " + rd_kafka_err2str(RD_KAFKA_RESP_ERR_LEADER_NOT_AVAILABLE));
  // What the failed open made stays until the close.
  EXPECT_NE(inst->client_handle, nullptr);
  EXPECT_EQ(inst->ops->kafkaClose(inst, nullptr), 0);
  EXPECT_EQ(inst->client_handle, nullptr);
}

TEST_F(Open, EveryBrokerDown) {
  const std::string name = topic(1);
  KafkaInst* inst = instance(name);
  // librdkafka can make a client while no broker is reachable, so the failure shows up only when
  // metadata is asked for. That is why KAFKA_METADATA_FAILED comes first below and not
  // KAFKA_PRODUCER_OBJECT.
  mock().setAllBrokersDown();
  XQJnl* jnl = journal();
  EXPECT_EQ(inst->ops->kafkaOpen(inst, jnl, nullptr, KAFKA_PRODUCER), KAFKA_PRODUCER_FAILED);
  EXPECT_EQ(statusesOf("test jnl"), (std::vector<XQStatus>{KAFKA_METADATA_FAILED, KAFKA_PRODUCER_FAILED}));
  mock().setAllBrokersUp();
  EXPECT_EQ(inst->ops->kafkaClose(inst, nullptr), 0);
}

// The mock makes every topic it is asked for, so metadata without the topic
// or without partitions is made by hand.
TEST(KafkaMetadata, MissingTopicAndNoPartitions) {
  // This test does not use the KafkaTest fixture, so it boots the kernel and loads the messages
  // itself, and has to undo both at its end.
  xqextent(xqk::boot());
  addKafkaMessages();
  // Only the logger and the topic are filled in. Everything else stays zero, and no client or
  // broker is involved.
  KafkaInst inst{};
  inst.logger = xqk::logger("App.xq.Kafka");
  char name[] = "t";
  inst.topic = name;
  rd_kafka_metadata_topic_t empty{};
  empty.topic = name;
  struct Case {
    const char* name;
    rd_kafka_metadata_t metadata;
    XQStatus reported;
  };
  // The third and fourth members are the topic count and the topic array. The first row lists no
  // topics at all; the second lists one whose name matches the instance's topic but whose
  // partition count is 0.
  const Case cases[] = {
      {"no topic", {0, nullptr, 0, nullptr, 0, nullptr}, KAFKA_TOPIC_MISSING},
      {"no partitions", {0, nullptr, 1, &empty, 0, nullptr}, KAFKA_TOPIC_NO_PARTITIONS},
  };
  XQJnl* jnl = xq::service<xq::JnlCreateFn>(xqk::handle(), xq::K_JNL_CREATE)(xqk::handle(), &jnlParms, nullptr, "md");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xqk::clearCaptures();
    // The status passed last is the one handed back on failure, while the precise reason goes only
    // to the journal line.
    EXPECT_EQ(kafkaext::checkMetadata(&inst, jnl, &c.metadata, KAFKA_CONSUMER_FAILED), KAFKA_CONSUMER_FAILED);
    const auto lines = xqk::journalLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].status, c.reported);
    EXPECT_NE(lines[0].text.find("t "), std::string::npos) << lines[0].text;
  }
  // The journal goes while the kernel still runs, and the global handle is reset afterwards so
  // that no later test finds the one that was shut down.
  xq::destroyObject(jnl);
  xqk::shutdown();
  Exported_XQHandle = nullptr;
}

TEST_F(Open, SettersWhileOpenAndClosingTwice) {
  const std::string name = topic(1);
  KafkaInst* inst = instance(name);
  ASSERT_EQ(inst->ops->kafkaOpen(inst, nullptr, nullptr, KAFKA_PRODUCER), 0);
  XQJnl* jnl = journal();
  const KafkaInstFPs& ops = *inst->ops;
  struct Case {
    const char* op;
    KafkaSetTextFn set;
    char** field;
    XQStatus status;
  };
  // What decides where the instance is connected (servers, topic and group) is refused while it is
  // open. The security settings are still taken. Each row holds the field's address, not its
  // value, because a setter may put a new pointer there.
  const Case cases[] = {
      {"kafkaSetKafkaURL", ops.kafkaSetKafkaURL, &inst->bootstrap_servers, KAFKA_REFUSED},
      {"kafkaSetTopicName", ops.kafkaSetTopicName, &inst->topic, KAFKA_REFUSED},
      {"kafkaSetGroupID", ops.kafkaSetGroupID, &inst->groupid, KAFKA_REFUSED},
      {"kafkaSetSecurityProtocol", ops.kafkaSetSecurityProtocol, &inst->security_protocol, 0},
      {"kafkaSetSASLMechanism", ops.kafkaSetSASLMechanism, &inst->sasl_mechanism, 0},
      {"kafkaSetSASLUsername", ops.kafkaSetSASLUsername, &inst->sasl_username, 0},
      {"kafkaSetSASLPassword", ops.kafkaSetSASLPassword, &inst->sasl_password, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    xqk::clearCaptures();
    const std::string before = text(*c.field);
    // A null text is a bad argument for every setter, open or not. It writes no journal line: the
    // checks below find one line for a refused setter, from the second call, and none for an
    // accepted one.
    EXPECT_EQ(c.set(inst, jnl, nullptr), KAFKA_BAD_ARGUMENT);
    EXPECT_EQ(c.set(inst, jnl, "PLAIN\xC3"), c.status);
    if (c.status) {
      EXPECT_EQ(text(*c.field), before);
      ASSERT_EQ(statusesOf("test jnl"), std::vector<XQStatus>{KAFKA_CHECK_FAILED});
      EXPECT_EQ(linesOf("test jnl")[0].text,
                std::string(c.op) + ": " + c.op + ": Kafka Connection is already opened.");
    } else {
      // A character cut short at the end is dropped.
      EXPECT_EQ(text(*c.field), "PLAIN");
      EXPECT_TRUE(statusesOf("test jnl").empty());
    }
  }
  // The timeout has no range check and may change while open, so -5 is stored as given.
  EXPECT_EQ(ops.kafkaSetTimeout(inst, nullptr, -5), 0);
  EXPECT_EQ(inst->timeout, -5);
  EXPECT_EQ(inst->is_open, 1);
  EXPECT_EQ(ops.kafkaClose(inst, nullptr), 0);
  EXPECT_EQ(inst->is_open, 0);
  EXPECT_EQ(inst->client_handle, nullptr);
  // Closing an instance that is already closed succeeds and does nothing the caller must handle.
  EXPECT_EQ(ops.kafkaClose(inst, nullptr), 0);
  // The settings stay; refused ones are now taken.
  EXPECT_EQ(text(inst->sasl_mechanism), "PLAIN");
  EXPECT_EQ(ops.kafkaSetTopicName(inst, nullptr, "next"), 0);
  EXPECT_EQ(text(inst->topic), "next");
}

TEST_F(Open, ReopeningReleasesThePreviousClient) {
  const std::string name = topic(2);
  KafkaInst* inst = instance(name, "grp");
  ASSERT_EQ(inst->ops->kafkaOpen(inst, nullptr, nullptr, KAFKA_PRODUCER), 0);
  // There is no close between the two opens. The handle's type afterwards shows that a consumer
  // has taken the producer's place.
  ASSERT_EQ(inst->ops->kafkaOpen(inst, nullptr, nullptr, KAFKA_CONSUMER), 0);
  EXPECT_EQ(rd_kafka_type(inst->client_handle), RD_KAFKA_CONSUMER);
  EXPECT_EQ(inst->partition_count, 2);
}

TEST_F(Open, PasswordsStayOutOfLogsAndJournals) {
  const std::string name = topic(1);
  const std::string secret = "pw-9f1c3e-marker";
  static char keySecret[] = "key-7a2b4d-marker";
  KafkaInst* inst = instance(name, "grp");
  // Every trace and every warning is captured.
  xqk::setLoggerThresholds("App.xq.Kafka", 2, 2);
  const KafkaInstFPs& ops = *inst->ops;
  ops.kafkaSetSecurityProtocol(inst, nullptr, "SASL_PLAINTEXT");
  // The unknown mechanism makes the open fail, so the error lines written on the way out are
  // searched for the secrets as well.
  ops.kafkaSetSASLMechanism(inst, nullptr, "bogus-mechanism");
  ops.kafkaSetSASLUsername(inst, nullptr, "user");
  ops.kafkaSetSASLPassword(inst, nullptr, secret.c_str());
  inst->ssl_key_password = keySecret;
  XQJnl* jnl = journal();
  EXPECT_EQ(ops.kafkaOpen(inst, jnl, nullptr, KAFKA_CONSUMER), KAFKA_CONSUMER_FAILED);
  // Without at least one journal line the two searches below could pass simply because nothing was
  // written.
  EXPECT_FALSE(statusesOf("test jnl").empty());
  EXPECT_FALSE(anywhere(secret));
  EXPECT_FALSE(anywhere(keySecret));
}

}  // namespace
}  // namespace xqtest
