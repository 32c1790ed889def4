// The stand-in broker client's "amqp091" broker type against the fixture's
// RabbitMQ: publish goes to the exchange given as address with the subject
// as routing key and the properties as content type and headers; receive
// consumes from an auto-delete queue bound by address and subject pattern,
// with the bounded wait; a broker that refuses or is absent fails the call,
// not the connect; other broker types stay in the process.
#include <chrono>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "brel_fixture.h"
#include "ebrel_text.h"
#include "kernel_fixture.h"
#include "rabbitmq_fixture.h"
#include "xq/services.h"
#include "xq/status.h"
#include "xqdictionary.h"

namespace xqtest {
namespace {

using namespace xq;
using xq::test::RabbitBroker;
using xq::test::RabbitClient;
using Clock = std::chrono::steady_clock;

// Runs the client extension against the shared RabbitMQ, next to an in-process broker. The helpers
// hide the parameter blocks, so that a test reads as open, publish, receive and close.
class Amqp091Test : public KernelTest {
 protected:
  void SetUp() override {
    // The base class goes first because the broker, the extensions and the pool are all made from
    // its h.
    KernelTest::SetUp();
    rabbit = &RabbitBroker::shared();
    broker = std::make_unique<BrelBroker>(h);
    ext = reinterpret_cast<XQEbrelExt*>(load(U"xqebrel"));
    dictionaries = reinterpret_cast<XQDictionaryExt*>(load(U"xqdictionary"));
    ASSERT_NE(ext, nullptr);
    ASSERT_NE(dictionaries, nullptr);
    // Property dictionaries and received bodies come from this pool.
    pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "test pool");
  }
  // Takes things down before the kernel they were made from; the pool goes after both extensions.
  void TearDown() override {
    destroyObject(ext);
    destroyObject(dictionaries);
    broker.reset();
    destroyObject(pool);
    KernelTest::TearDown();
  }
  // The name is passed with its length in units, so no terminator is needed.
  void* load(const std::u32string& name) {
    return service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(name.data()),
                                                         static_cast<int64_t>(name.size()), nullptr);
  }
  // Port 0 stands for the fixture's RabbitMQ, and another value is used as it is. Connect must
  // succeed whatever the password or port, since a bad broker may only show in a later call.
  XQEbrelConnection* open(bool consumer, const char* type = "amqp091", const char* password = RabbitBroker::kPassword,
                          int port = 0) {
    Text service{U"brel.example"}, t{u32(type)}, bh{U"127.0.0.1"}, bu{u32(RabbitBroker::kUser)}, bp{u32(password)};
    XQEbrelConnectParms p{};
    p.serviceAddress = service.t();
    p.servicePort = 5552;
    p.consumer = consumer ? 1 : 0;
    p.brokerType = t.t();
    p.brokerHost = bh.t();
    p.brokerPort = static_cast<uint16_t>(port ? port : rabbit->port());
    p.brokerUserName = bu.t();
    p.brokerPassword = bp.t();
    XQEbrelConnection* c = nullptr;
    EXPECT_EQ(ext->connect(ext, &p, nullptr, &c), 0u);
    return c;
  }
  // Without properties no dictionary is made, and the message keeps whatever properties
  // OutgoingMessage set.
  XQStatus publish(XQEbrelConnection* c, const std::string& address, const std::string& subject,
                   const std::string& body, const std::map<std::string, std::string>& properties = {}) {
    OutgoingMessage m(body, address, subject);
    XQDictionaryObj* d = nullptr;
    if (!properties.empty()) {
      EXPECT_EQ(dictionaries->createEmpty(dictionaries, pool, 1, &d), 0u);
      for (const auto& [k, v] : properties)
        EXPECT_EQ(d->setU8Text(d, k.c_str(), -1, v.data(), static_cast<int64_t>(v.size())), 0u);
      m.parms.properties = d;
    }
    const XQStatus rc = c->publish(c, &m.parms, nullptr);
    // Drops the test's own reference only after publish has returned, as the message points to the
    // dictionary until then.
    xqobj::release(d);
    return rc;
  }
  // Receives once; the body, or the failure status as text.
  std::string receive(XQEbrelConnection* c, const std::string& queue, const std::string& address,
                      const std::string& pattern) {
    Text q{u32(queue)}, a{u32(address)}, s{u32(pattern)};
    XQEbrelSourceParms src{};
    src.queue = q.t();
    src.address = a.t();
    src.subject = s.t();
    XQEbrelMessageParms m{};
    const XQStatus rc = c->receive(c, &src, &m, pool, nullptr);
    // A failure comes back as text such as "status 5", so one comparison covers both bodies and
    // failures.
    if (rc != 0) return "status " + std::to_string(rc);
    std::string body(m.body, static_cast<size_t>(m.bodyLength));
    // The body carries a zero byte behind its last byte, which bodyLength does not count.
    EXPECT_EQ(m.body[m.bodyLength], '\0');
    // The receiver has to give the body back to the pool, so it is copied into a string first.
    slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, const_cast<char*>(m.body));
    return body;
  }
  // Gives the same text as a failed receive, for comparing the two.
  static std::string status(XQStatus rc) { return "status " + std::to_string(rc); }

  RabbitBroker* rabbit = nullptr;
  std::unique_ptr<BrelBroker> broker;
  XQEbrelExt* ext = nullptr;
  XQDictionaryExt* dictionaries = nullptr;
  XQPool* pool = nullptr;
};

TEST_F(Amqp091Test, PublishReachesTheExchangeWithRoutingKeyAndProperties) {
  RabbitClient watcher(rabbit->port());
  // The watcher has to bind before anything is published, because an exchange drops messages that
  // match no binding. "orders.#" takes "orders.new" and "orders.bare" but not "audit.new".
  watcher.consumeFrom(RabbitBroker::kExchange, "orders.#");
  XQEbrelConnection* pub = open(false);
  ASSERT_NE(pub, nullptr);
  ASSERT_EQ(publish(pub, RabbitBroker::kExchange, "orders.new", R"({"n":1})",
                    {{"Content-Type", "application/json"}, {"X-Tenant", "t1"}}),
            0u);
  // A message that no queue takes still counts as published.
  ASSERT_EQ(publish(pub, RabbitBroker::kExchange, "audit.new", "not bound"), 0u);
  ASSERT_EQ(publish(pub, RabbitBroker::kExchange, "orders.bare", "no properties"), 0u);
  auto first = watcher.next(5000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->exchange, RabbitBroker::kExchange);
  EXPECT_EQ(first->routingKey, "orders.new");
  EXPECT_EQ(first->body, R"({"n":1})");
  EXPECT_EQ(first->contentType, "application/json");
  EXPECT_EQ(first->headers["X-Tenant"], "t1");
  // This was published third, so getting it second already shows that "audit.new" was passed over.
  auto second = watcher.next(5000);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->routingKey, "orders.bare");
  // Nothing of the first message's properties may carry over to a message without any.
  EXPECT_EQ(second->contentType, "");
  EXPECT_TRUE(second->headers.empty());
  EXPECT_FALSE(watcher.next(200));  // "audit.new" matched no binding
  ASSERT_EQ(pub->close(pub, 0), 0u);
}

// An object of a class that has no JSON form.
struct Opaque {
  // The object lives on the test's stack, so its release and addRef do nothing: containers may
  // count references without freeing it.
  XQObjectHeader hdr{};
  Opaque() {
    hdr.className = "XQTestOpaque";
    hdr.release = [](void*) -> XQStatus { return 0; };
    hdr.addRef = [](void*) -> XQStatus { return 0; };
  }
};

// RabbitMQ gets as content type and headers the members that the
// properties' JSON form holds as strings, of either width, whether the
// client records messages or not; properties with no JSON form give none.
// Address and subject arrive as UTF-8 bytes.
TEST_F(Amqp091Test, HeadersAreThePropertiesStringMembersWhetherRecordedOrNot) {
  RabbitClient watcher(rabbit->port());
  watcher.consumeFrom(RabbitBroker::kExchange, "props.#");
  XQEbrelConnection* pub = open(false);
  ASSERT_NE(pub, nullptr);
  const std::u32string wide = U"Z\u00fcrich \u2713";
  // The expected headers include Content-Type, which arrives both as a header and as the content
  // type. X-Wide is the UTF-8 form of the wide text below, and an empty string still makes a
  // header.
  const std::map<std::string, std::string> strings = {
      {"Content-Type", "application/json"}, {"X-Wide", "Z\xc3\xbcrich \xe2\x9c\x93"}, {"X-U8", "plain"}, {"X-Empty", ""}};
  Opaque opaque;
  struct Case {
    const char* what;
    bool record;
    bool withOpaque;
  } cases[] = {
      {"recorded", true, false},
      {"not recorded", false, false},
      {"no JSON form, recorded", true, true},
      {"no JSON form, not recorded", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Switches recording for this case, to show that the headers do not depend on it.
    ext->test->keepRecords(c.record ? 1 : 0);
    XQDictionaryObj* nested = nullptr;
    XQDictionaryObj* d = nullptr;
    // The inner string must not turn up as a header, since only the outer dictionary's own strings
    // count.
    ASSERT_EQ(dictionaries->createFromEntries(dictionaries, pool, 1, &nested, XQDICT_ENTRY, "inner", XQDICT_U8TEXT,
                                              "not a header", XQDICT_END),
              0u);
    // The integer, the boolean and the nested dictionary are there to be left out. The int64_t and
    // void* forms match what addEntry reads from the argument list.
    ASSERT_EQ(dictionaries->createFromEntries(dictionaries, pool, 1, &d, XQDICT_ENTRY, "X-U8", XQDICT_U8TEXT, "plain",
                                              XQDICT_ENTRY, "X-Count", XQDICT_INTEGER, int64_t{3}, XQDICT_ENTRY,
                                              "Content-Type", XQDICT_U8TEXT, "application/json", XQDICT_ENTRY,
                                              "X-Flag", XQDICT_BOOLEAN, 1, XQDICT_ENTRY, "X-Nested", XQDICT_OBJECT,
                                              static_cast<void*>(nested), XQDICT_ENTRY, "X-Empty", XQDICT_U8TEXT, "",
                                              XQDICT_END),
              0u);
    // Here the length counts characters: "Zürich ✓" has 8 units but takes 11 bytes as UTF-8.
    ASSERT_EQ(d->setText(d, "X-Wide", -1, reinterpret_cast<const XQChar*>(wide.data()),
                         static_cast<int64_t>(wide.size())),
              0u);
    // The opaque object sits inside an array, one level down. It still costs the whole dictionary
    // its JSON form, so even the plain strings give no headers.
    if (c.withOpaque) {
      XQArrayObj* items = nullptr;
      void* item = &opaque;
      ASSERT_EQ(dictionaries->createArray(dictionaries, pool, &item, 1, &items), 0u);
      ASSERT_EQ(d->setObject(d, "X-Items", -1, items), 0u);
      // Gives up only the test's reference; the dictionary still needs the array when it is
      // published.
      xqobj::release(items);
    }
    // The literal is split before the "e" because a hex escape would otherwise take that letter as
    // another digit.
    const std::string subject = "props.gr\xc3\xb6\xc3\x9f" "e";
    const std::string body = "{}";
    OutgoingMessage m(body, RabbitBroker::kExchange, subject);
    m.parms.properties = d;
    // Records pile up over the cases, so each case compares with the count just before its
    // publish.
    const size_t recordedBefore = broker->published().size();
    ASSERT_EQ(pub->publish(pub, &m.parms, nullptr), 0u);
    auto got = watcher.next(5000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->routingKey, subject);
    EXPECT_EQ(got->contentType, c.withOpaque ? "" : "application/json");
    const std::map<std::string, std::string> none;
    EXPECT_EQ(got->headers, c.withOpaque ? none : strings);
    const auto published = broker->published();
    // One more record when recording is on, and none when it is off, although RabbitMQ got the
    // message both times.
    ASSERT_EQ(published.size(), recordedBefore + (c.record ? 1 : 0));
    if (c.record) {
      EXPECT_EQ(published.back().subject, subject);
      EXPECT_EQ(published.back().body, "{}");
      // A message whose properties have no JSON form is still recorded, just without properties.
      ASSERT_EQ(published.back().properties.has_value(), !c.withOpaque);
      if (!c.withOpaque) {
        std::map<std::string, std::string> recorded;
        // The recorded JSON may hold members of other types too, so the strings are picked out
        // before comparing them with the headers.
        const nlohmann::json properties = nlohmann::json::parse(*published.back().properties);
        for (const auto& [k, v] : properties.items())
          if (v.is_string()) recorded[k] = v.get<std::string>();
        EXPECT_EQ(recorded, strings);
      }
    }
    xqobj::release(d);
    xqobj::release(nested);
  }
  // The last case leaves recording off, so it is switched on again here.
  ext->test->keepRecords(1);
  ASSERT_EQ(pub->close(pub, 0), 0u);
}

// The queue exists only from the first receive on, so that call has to come before the sender
// publishes.
TEST_F(Amqp091Test, ReceiveConsumesFromABoundAutoDeleteQueueWithTheBoundedWait) {
  broker->setReceiveWait(300);
  XQEbrelConnection* sub = open(true);
  ASSERT_NE(sub, nullptr);
  const std::string queue = "xqebrel-amqp091-q";
  // The first receive declares and binds; nothing is there yet.
  const auto start = Clock::now();
  EXPECT_EQ(receive(sub, queue, RabbitBroker::kExchange, "orders.*"), status(XQEBREL_TIMEOUT));
  const auto waited = Clock::now() - start;
  // The lower bound sits 50 ms under the set wait of 300 to allow for timer tolerance; the upper
  // one leaves room for declaring and binding.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(3));

  bool found = false;
  // Asks RabbitMQ itself, which shows that the queue is really there and was declared as
  // auto-delete.
  for (auto& q : rabbit->listQueues({"name", "auto_delete"}))
    if (q["name"] == queue) {
      found = true;
      EXPECT_EQ(q["auto_delete"], "true");
    }
  EXPECT_TRUE(found);
  bool bound = false;
  // RabbitMQ also lists a binding from its default exchange for each queue, so the source has to
  // match as well as the queue name.
  for (auto& b : rabbit->listBindings({"source_name", "destination_name", "routing_key"}))
    if (b["destination_name"] == queue && b["source_name"] == RabbitBroker::kExchange)
      bound = b["routing_key"] == "orders.*";
  EXPECT_TRUE(bound);

  RabbitClient sender(rabbit->port());
  // "*" stands for exactly one word, so "orders.other.deep" does not match and "first" is the
  // first body to arrive.
  sender.publish(RabbitBroker::kExchange, "orders.other.deep", "no match");
  sender.publish(RabbitBroker::kExchange, "orders.new", "first");
  // The length 8 is 4 + 1 + 3; without it the string would end at the zero byte.
  sender.publish(RabbitBroker::kExchange, "orders.old", std::string("with\0nul", 8));
  EXPECT_EQ(receive(sub, queue, RabbitBroker::kExchange, "orders.*"), "first");
  EXPECT_EQ(receive(sub, queue, RabbitBroker::kExchange, "orders.*"), std::string("with\0nul", 8));
  EXPECT_EQ(receive(sub, queue, RabbitBroker::kExchange, "orders.*"), status(XQEBREL_TIMEOUT));
  ASSERT_EQ(sub->close(sub, 0), 0u);
  // Auto-delete: the queue goes with its last consumer.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  bool gone = false;
  // The broker may remove the queue a little after close returns, so the listing is repeated for
  // up to five seconds. One round counts as gone only if no listed queue has the name.
  while (!gone && Clock::now() < deadline) {
    gone = true;
    for (auto& q : rabbit->listQueues({"name"})) gone = gone && q["name"] != queue;
  }
  EXPECT_TRUE(gone);
}

// Connect succeeds in both cases, and the failure shows in the first publish or receive. Closing
// must still work afterwards.
TEST_F(Amqp091Test, ABrokerThatRefusesOrIsAbsentFailsTheCallNotTheConnect) {
  broker->setReceiveWait(100);
  // Port 1 on loopback: nobody listens there.
  const int closedPort = 1;
  struct Case {
    const char* what;
    const char* password;
    // 0 keeps the fixture's port, so the wrong password reaches a running broker and is refused at
    // login; the closed port fails before any login.
    int port;
  } cases[] = {
      {"a wrong password", "wrong", 0},
      {"a closed port", RabbitBroker::kPassword, closedPort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XQEbrelConnection* pub = open(false, "amqp091", c.password, c.port);
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(publish(pub, RabbitBroker::kExchange, "orders.new", "x"), XQEBREL_FAILED);
    ASSERT_EQ(pub->close(pub, 0), 0u);
    XQEbrelConnection* sub = open(true, "amqp091", c.password, c.port);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(receive(sub, "xqebrel-refused", RabbitBroker::kExchange, "#"), status(XQEBREL_FAILED));
    ASSERT_EQ(sub->close(sub, 0), 0u);
  }
}

// The connections name the same RabbitMQ host, port and login as in the other tests, so the broker
// type alone keeps the messages inside.
TEST_F(Amqp091Test, OtherBrokerTypesStayInTheProcess) {
  broker->setReceiveWait(100);
  RabbitClient watcher(rabbit->port());
  // "#" matches any routing key, so whatever reached this exchange would show up at the watcher.
  watcher.consumeFrom(RabbitBroker::kExchange, "#");
  XQEbrelConnection* sub = open(true, "kafka");
  XQEbrelConnection* pub = open(false, "kafka");
  ASSERT_NE(sub, nullptr);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(receive(sub, "local", RabbitBroker::kExchange, "#"), status(XQEBREL_TIMEOUT));  // binds
  ASSERT_EQ(publish(pub, RabbitBroker::kExchange, "orders.new", "kept inside"), 0u);
  EXPECT_EQ(receive(sub, "local", RabbitBroker::kExchange, "#"), "kept inside");
  // The message came back through the process, and RabbitMQ saw neither the message nor, as
  // checked next, the queue.
  EXPECT_FALSE(watcher.next(300));
  for (auto& q : rabbit->listQueues({"name"})) EXPECT_NE(q["name"], "local");
  pub->close(pub, 0);
  sub->close(sub, 0);
}

}  // namespace
}  // namespace xqtest
