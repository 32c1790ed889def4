// The stand-in broker client, loaded through the stand-in kernel: topic
// bindings, the bounded receive, bodies in the caller's pool, refused
// credentials, injected faults and a broker that goes down; and the kernel's
// information query that listeners name themselves from.
#include <chrono>
#include <thread>

#include "brel_fixture.h"
#include "ebrel_text.h"
#include "kernel_fixture.h"
#include "xq/kinfo.h"
#include "xq/services.h"
#include "xq/status.h"

namespace xqtest {
namespace {

using namespace xq;
using Clock = std::chrono::steady_clock;

class EbrelTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    broker = std::make_unique<BrelBroker>(h);
    const std::u32string name = U"xqebrel";
    ext = reinterpret_cast<XQEbrelExt*>(service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr));
    ASSERT_NE(ext, nullptr);
    pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "test pool");
  }
  void TearDown() override {
    destroyObject(ext);
    broker.reset();
    destroyObject(pool);
    KernelTest::TearDown();
  }
  // The wanted status is checked here, so a test that expects a refusal only has to compare the
  // result with null. One string serves as both user name and password.
  XQEbrelConnection* open(bool consumer, const char* user = nullptr, XQStatus want = 0) {
    XQEbrelConnectParms p{};
    p.serviceAddress = host.t();
    p.servicePort = BrelBroker::kPort;
    p.consumer = consumer ? 1 : 0;
    // Declared outside the condition because the parameters only point at its characters, which
    // must live until connect returns.
    Text u{u32(user ? user : "")};
    if (user) p.userName = p.password = u.t();
    XQEbrelConnection* c = nullptr;
    EXPECT_EQ(ext->connect(ext, &p, nullptr, &c), want);
    return c;
  }
  XQStatus publish(XQEbrelConnection* c, const std::string& address, const std::string& subject,
                   const std::string& body) {
    OutgoingMessage m(body, address, subject);
    return c->publish(c, &m.parms, nullptr);
  }
  // Receives once; the body, or the failure status as text.
  std::string receive(XQEbrelConnection* c, const std::string& queue, const std::string& pattern,
                      const char* address = "addr") {
    // The source parameters hold pointers into these three texts. A null address leaves
    // src.address without text, which binds the queue for any address; an empty string would bind
    // it for the empty address alone.
    Text q{u32(queue)}, s{u32(pattern)}, a{u32(address ? address : "")};
    XQEbrelSourceParms src{};
    src.queue = q.t();
    src.subject = s.t();
    if (address) src.address = a.t();
    XQEbrelMessageParms m{};
    const XQStatus rc = c->receive(c, &src, &m, pool, nullptr);
    if (rc != 0) return "status " + std::to_string(rc);
    // Built from the length and not from the terminator, so a body with a NUL inside comes back
    // whole.
    std::string body(m.body, static_cast<size_t>(m.bodyLength));
    slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, const_cast<char*>(m.body));
    return body;
  }

  std::unique_ptr<BrelBroker> broker;
  XQEbrelExt* ext = nullptr;
  XQPool* pool = nullptr;
  Text host{U"127.0.0.1"};
};

TEST_F(EbrelTest, TopicBindings) {
  struct Case {
    const char* pattern;
    std::vector<std::string> want;
  };
  const std::vector<std::string> subjects = {"a", "a.b", "a.b.c", "x.b", "a.x.c"};
  const Case cases[] = {
      {"a", {"a"}},
      {"a.*", {"a.b"}},
      {"*.b", {"a.b", "x.b"}},
      {"a.#", {"a", "a.b", "a.b.c", "a.x.c"}},
      {"a.#.c", {"a.b.c", "a.x.c"}},
      {"#", {"a", "a.b", "a.b.c", "x.b", "a.x.c"}},
      {"*.*.c", {"a.b.c", "a.x.c"}},
  };
  // Every case runs into the wait twice, once when binding and once when its queue is drained.
  broker->setReceiveWait(20);
  XQEbrelConnection* pub = open(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    XQEbrelConnection* sub = open(true);
    // Queues stay in the broker after their consumer closes and go on collecting matches, so each
    // pattern needs a queue name of its own.
    const std::string queue = std::string("q-") + c.pattern;
    EXPECT_EQ(receive(sub, queue, c.pattern), "status " + std::to_string(XQEBREL_TIMEOUT));  // binds
    for (const std::string& s : subjects) ASSERT_EQ(publish(pub, "addr", s, s), 0u);
    // The subject "a" fits patterns such as "a" and "#", so it is the address alone that must keep
    // this message out.
    ASSERT_EQ(publish(pub, "other", "a", "other address"), 0u);
    std::vector<std::string> got;
    // Drains the queue until a receive gives a status text; no subject used as a body starts with
    // "status".
    for (std::string b; (b = receive(sub, queue, c.pattern)).rfind("status", 0) != 0;) got.push_back(b);
    EXPECT_EQ(got, c.want);
    sub->close(sub, 0);
  }
  pub->close(pub, 0);
  EXPECT_EQ(broker->openConnections(), 0);
}

TEST_F(EbrelTest, ReceiveWaitsABoundedTimeAndBodiesComeFromThePool) {
  broker->setReceiveWait(100);
  XQEbrelConnection* sub = open(true);
  const size_t blocks = xqk::liveBlocks();
  const auto t0 = Clock::now();
  EXPECT_EQ(receive(sub, "q", "#"), "status " + std::to_string(XQEBREL_TIMEOUT));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  EXPECT_GE(waited, 95);
  EXPECT_LT(waited, 1000);
  // A message published while the receive waits ends the wait.
  XQEbrelConnection* pub = open(false);
  // The lambda captures by reference, so the thread must be joined before pub is closed.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    publish(pub, "addr", "s", std::string("with\0nul", 8));
  });
  // The timed-out receive above already bound "q", so the message is kept even if it is published
  // before this wait begins.
  broker->setReceiveWait(2000);
  EXPECT_EQ(receive(sub, "q", "#"), std::string("with\0nul", 8));
  later.join();
  EXPECT_EQ(xqk::liveBlocks(), blocks);  // the body was the pool's, and is freed
  // A publishing connection cannot receive.
  EXPECT_EQ(receive(pub, "q", "#"), "status " + std::to_string(XQEBREL_NOT_CONSUMER));
  sub->close(sub, 0);
  pub->close(pub, 0);
  // The receives that timed out or were refused leave no entry in this list.
  ASSERT_EQ(broker->received().size(), 1u);
  EXPECT_EQ(broker->received()[0].queue, "q");
}

TEST_F(EbrelTest, CredentialsFaultsAndADownBroker) {
  broker->setCredentials("u", "u");
  EXPECT_EQ(open(false, "x", XQEBREL_REFUSED), nullptr);
  XQEbrelConnection* c = open(true, "u");
  ASSERT_NE(c, nullptr);
  broker->setReceiveWait(20);
  // Binds "q" before anything is published; a message sent earlier would reach no queue.
  receive(c, "q", "#");

  broker->failNext(XQEBREL_FAULT_PUBLISH, 2);
  broker->failNext(XQEBREL_FAULT_RECEIVE, 1);
  EXPECT_EQ(publish(c, "addr", "s", "1"), XQEBREL_FAILED);
  EXPECT_EQ(publish(c, "addr", "s", "2"), XQEBREL_FAILED);
  EXPECT_EQ(publish(c, "addr", "s", "3"), 0u);
  // The injected fault is taken before the queue is looked at, so "3" is still there for the next
  // receive.
  EXPECT_EQ(receive(c, "q", "#"), "status " + std::to_string(XQEBREL_FAILED));
  EXPECT_EQ(receive(c, "q", "#"), "3");

  broker->setDown(true);
  EXPECT_EQ(publish(c, "addr", "s", "4"), XQEBREL_UNREACHABLE);
  EXPECT_EQ(receive(c, "q", "#"), "status " + std::to_string(XQEBREL_UNREACHABLE));
  EXPECT_EQ(open(false, "u", XQEBREL_UNREACHABLE), nullptr);
  // Going down loses neither queue nor binding, so "5" arrives without a new bind.
  broker->setDown(false);
  EXPECT_EQ(publish(c, "addr", "s", "5"), 0u);
  EXPECT_EQ(receive(c, "q", "#"), "5");
  c->close(c, 0);

  std::vector<std::string> published;
  for (const auto& m : broker->published()) published.push_back(m.body);
  EXPECT_EQ(published, (std::vector<std::string>{"3", "5"}));
  // Failed attempts count too: the refused "x", the accepted "u" and the "u" that found the broker
  // down.
  EXPECT_EQ(broker->connects().size(), 3u);
}

TEST_F(EbrelTest, TheKernelInformationQuery) {
  XQKernelInfo info{};
  info.size = sizeof info;
  ASSERT_EQ(xqzinfo(&info), 0u);
  EXPECT_EQ(utf8(info.processId, std::char_traits<char32_t>::length(reinterpret_cast<const char32_t*>(info.processId))),
            std::to_string(getpid()));
  EXPECT_NE(std::string(info.commandLine).find("platform_xqebrel_test"), std::string::npos);
  // From here the query answers with these set values instead of those of the running process.
  xqk::setKernelInfo("h", "1", "prog -x");
  ASSERT_EQ(xqzinfo(&info), 0u);
  EXPECT_EQ(utf8(info.hostName, 1), "h");
  EXPECT_STREQ(info.commandLine, "prog -x");
  xqk::failKernelInfo(true);
  EXPECT_NE(xqzinfo(&info), 0u);
}

}  // namespace
}  // namespace xqtest
