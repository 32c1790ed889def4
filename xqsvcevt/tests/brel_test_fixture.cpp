#include "brel_test_fixture.h"

#include <pthread.h>


using namespace xq;
using json = nlohmann::json;

namespace svctest {

// A null object gives a marker, so that a test can tell a missing field from an empty one.
std::string text(const XQStringObj* s) {
  if (!s) return "<null>";
  if (xqobj::isClass(s, XQCLASS_STRING)) return xqtest::utf8(static_cast<const XQChar*>(s->text), s->length);
  return std::string(static_cast<const char*>(s->text), static_cast<size_t>(s->length));
}

// A null event, a failing test call and a state other than 1 all read as not posted.
bool posted(XQEvent* event) {
  uint32_t state = 0;
  return event && slotFn<EventTestFn>(event, EVENT_TEST)(event, &state) == 0 && state == 1;
}

bool Collector::waitFor(size_t n, int millis) {
  std::unique_lock<std::mutex> g(mu);
  // The condition is checked before the first wait, so events that came earlier count, and n is a
  // minimum. False means that the time ran out.
  return cv.wait_for(g, std::chrono::milliseconds(millis), [&] { return got.size() >= n; });
}

std::vector<Got> Collector::snapshot() {
  std::lock_guard<std::mutex> g(mu);
  return got;
}

void Collector::callback(ServiceEvent* e, void* context) {
  auto* c = static_cast<Collector*>(context);
  // Everything is copied out before the lock is taken, so the event is not needed after the return
  // and the lock is held just for the append.
  Got g;
  g.contentType = text(e->contentType);
  g.address = text(e->address);
  g.subject = text(e->subject);
  g.body = text(e->body);
  g.hasPayload = e->payload != nullptr;
  if (e->payload) {
    const XQBaseServices* base = e->hdr.services;
    void* t = nullptr;
    // If the conversion fails, hasPayload stays true while the JSON stays null, which a test can
    // tell from an absent payload.
    if (base->toJson(base, c->stringExt, e->pool, 0, 0, e->payload, &t) == 0 && t) {
      g.payload = json::parse(text(static_cast<XQStringObj*>(t)));
      xqobj::release(t);
    }
  }
  // Kept so that a test can check which thread the callback ran on.
  g.thread = static_cast<uint64_t>(pthread_self());
  std::lock_guard<std::mutex> lk(c->mu);
  c->got.push_back(std::move(g));
  c->cv.notify_all();
}

void BrelTest::SetUp() {
  SvcEventTest::SetUp();
  broker = std::make_unique<xqtest::BrelBroker>(h);
  ASSERT_NE(load(), nullptr);
  // Counted after the load, so that the blocks the extension keeps for itself do not look like
  // leaks of a test.
  blocksAtStart = xqk::liveBlocks();
}

void BrelTest::TearDown() {
  // Listener threads read from the stand-in broker until they are stopped.
  releaseLeftovers();
  broker.reset();
  SvcEventTest::TearDown();
}

xqSvcEventConnectionInfo BrelTest::info() const {
  xqSvcEventConnectionInfo i{};
  i.hostU8 = xqtest::BrelBroker::kHost;
  i.port = xqtest::BrelBroker::kPort;
  i.userNameU8 = "events";
  i.passwordU8 = "secret";
  i.brokerTypeU8 = "amqp091";
  return i;
}

xqSvcEventListener* BrelTest::newListener(Collector* c, const char32_t* filter, const char32_t* address) {
  xqSvcEventListener* l = nullptr;
  // Set before the listener exists, because the callback needs it as soon as an event with a
  // payload arrives.
  if (c) c->stringExt = ext->stringExt;
  EXPECT_EQ(ext->createListener(ext, pool, c ? Collector::callback : nullptr, c, X(address), X(filter), nullptr,
                                nullptr, 0, &l),
            0u);
  return l;
}

xqSvcEventListener* BrelTest::listening(Collector* c, const char32_t* filter, const char32_t* address) {
  xqSvcEventListener* l = newListener(c, filter, address);
  const xqSvcEventConnectionInfo i = info();
  // The queue is bound on the broker's side, so the count from before the connect is the baseline:
  // with two sources present the wait is for three. Without it, an event published right after the
  // return could find no queue.
  const size_t bound = broker->sources().size();
  EXPECT_EQ(l->conn.connect(&l->conn, X(U"brel"), &i), 0u);
  EXPECT_TRUE(broker->waitForQueues(static_cast<int>(bound + 1)));
  return l;
}

xqSvcEventSender* BrelTest::connectedSender() {
  xqSvcEventSender* s = nullptr;
  EXPECT_EQ(ext->createSender(ext, pool, &s), 0u);
  const xqSvcEventConnectionInfo i = info();
  EXPECT_EQ(s->conn.connect(&s->conn, X(U"brel"), &i), 0u);
  return s;
}

XQDictionaryObj* BrelTest::eventFrom(const json& j) {
  const std::string t = j.dump();
  const uint8_t options[6] = {};
  void* out = nullptr;
  int64_t row = 0, col = 0;
  // The options are all zero, and the caller owns the parsed dictionary.
  EXPECT_EQ(ext->instJsonExt->parse(ext->instJsonExt, pool, t.data(), static_cast<int64_t>(t.size()), options, &out,
                                    &row, &col),
            0u);
  return static_cast<XQDictionaryObj*>(out);
}

XQDictionaryObj* BrelTest::event(const std::string& address, const std::string& subject, const json& payload) {
  // Address and subject travel as headers inside the event, not as separate arguments of a send.
  return eventFrom({{"version", 1},
                    {"type", "resource"},
                    {"payloadType", "application/vnd.test+json"},
                    {"payload", payload},
                    {"headers", {{"zov-event-address", address}, {"zov-event-subject", subject}}}});
}

void BrelTest::publishRaw(const std::string& address, const std::string& subject, const std::string& body) {
  // The parameter blocks below hold pointers into these strings, so they have to live until the
  // publish is done.
  const std::u32string host = xqtest::u32(xqtest::BrelBroker::kHost), a = xqtest::u32(address),
                       s = xqtest::u32(subject);
  XQEbrelConnectParms p{};
  p.serviceAddress = {X(host.c_str()), static_cast<int64_t>(host.size())};
  p.servicePort = xqtest::BrelBroker::kPort;
  XQEbrelConnection* c = nullptr;
  // Uses a connection of its own and passes the body through untouched, so tests can deliver text
  // that is no valid event or no JSON at all.
  ASSERT_EQ(ext->ebrelExt->connect(ext->ebrelExt, &p, nullptr, &c), 0u);
  XQEbrelMessageParms m{};
  m.encoding = 20;
  m.body = body.data();
  m.bodyLength = static_cast<int64_t>(body.size());
  m.address = {X(a.c_str()), static_cast<int64_t>(a.size())};
  m.subject = {X(s.c_str()), static_cast<int64_t>(s.size())};
  EXPECT_EQ(c->publish(c, &m, nullptr), 0u);
  c->close(c, 0);
}

std::vector<xqk::LogEvent> BrelTest::logged(const std::string& logger, int level) {
  std::vector<xqk::LogEvent> out;
  // Both logger name and level have to match exactly, and the order of logging is kept.
  for (const auto& e : xqk::logEvents())
    if (e.logger == logger && e.level == level) out.push_back(e);
  return out;
}

}  // namespace svctest
