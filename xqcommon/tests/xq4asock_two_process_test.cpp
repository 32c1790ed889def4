// Two processes: this test process holds the consumer, made through the
// extension record the facility keeps for "SocketAppender", and starts the
// test producer, which logs a scripted sequence over loopback TCP, over TLS
// or over an inherited socket pair. What the consumer re-logs is read from a
// memory appender on this process's loggers; no log line or journal text of
// either process may hold the key.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_certificates.h"
#include "test_process.h"
#include "xq4asock_test_fixture.h"
#include "xqitcp.h"

namespace {

using xq::test::TestCertificates;

inline constexpr const char* kKey = "tw0-pr0cess-k3y";
inline constexpr const char* kLayout = "%X{Producer.Pid}|%X{Producer.IP}|%X{Producer.Hostname}|%X{REGION}|%X{RUNTIME}|%m";

// What the child printed: "NAME value" lines.
struct ChildOutput {
  std::map<std::string, std::string> values;
  bool ok = false;
  std::string text;
  std::string operator[](const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? "" : it->second;
  }
};

class TwoProcessTest : public SocketAppenderTest {
 protected:
  void SetUp() override {
    SocketAppenderTest::SetUp();
    dir = xq::test::makeTempDir("xq4asock-two-");
    unsetenv("SOCKET_APPENDER_PRODUCER_SOCKET");
    resetMemory();
    for (const char* name : {"App", "App.Levels", "App.Outer.Inner", "App.Texts", "App.Located", "App.Runtime",
                             "App.Last", "App.\xC3\x9Cn\xC3\xAF.\xE6\x97\xA5\xE6\x9C\xAC", "App.Outer"})
      xqk::setLoggerLevel(name, 2);
  }
  void TearDown() override {
    if (ext) ext->consumer.destroy(ext);
    dropMemory();
    SocketAppenderTest::TearDown();
  }

  // A fresh memory appender on "App", which renders the constants first.
  void resetMemory() {
    dropMemory();
    memory = xqk::createAppender("MemoryAppender", "memory");
    ASSERT_NE(memory, nullptr);
    XQLayout* layout = xqk::createLayout(0, kLayout);
    ASSERT_NE(layout, nullptr);
    xqk::setAppenderLayout(memory, layout);  // the appender takes it over
    ASSERT_EQ(xqk::activateAppender(memory), 0u);
    xqk::attachAppender("App", memory);
  }
  void dropMemory() {
    if (!memory) return;
    xqk::detachAppender("App", memory);
    xqk::releaseAppender(memory);
    memory = nullptr;
  }

  // A consumer on 127.0.0.1 with a dynamic port and the two constants the
  // children evaluate; `adjust` sets options the block does not carry.
  XQStatus createConsumer(const std::string& protocol = "TCP", const std::string& pattern = "",
                          std::vector<std::pair<std::string, std::string>> options = {}) {
    static const char32_t kHost[] = U"127.0.0.1", kPort[] = U"0";
    keyText = xqk::widenUtf8(kKey);
    protocolText = xqk::widenUtf8(protocol);
    patternText = xqk::widenUtf8(pattern);
    static const char32_t kRegion[] = U"REGION", kRegionValue[] = U"%S{OSENV.REGION}", kRuntime[] = U"RUNTIME",
                          kRuntimeValue[] = U"%S{OSENV.XQ4ASOCK_NEVER_SET}", kEmpty[] = U"";
    static const SockParmsConstant constants[] = {{w(kRegion), w(kRegionValue), nullptr},
                                                  {w(kRuntime), w(kRuntimeValue), w(kEmpty)}};
    SocketAppenderParms p{};
    p.version = 1;
    p.host = w(kHost);
    p.port = w(kPort);
    p.key = reinterpret_cast<const XQChar*>(keyText.c_str());
    p.protocol = reinterpret_cast<const XQChar*>(protocolText.c_str());
    if (!pattern.empty()) p.pattern = reinterpret_cast<const XQChar*>(patternText.c_str());
    p.constantCount = 2;
    p.constants = constants;
    adjustOptions = std::move(options);
    struct Adjust {
      SockAdjustFn fn;
      TwoProcessTest* test;
    } adjust{[](void* self, XQAppender* a, XQJnl*) -> XQStatus {
               for (const auto& [n, v] : static_cast<Adjust*>(self)->test->adjustOptions) {
                 const XQStatus rc = xqk::setAppenderOption(a, n, v);
                 if (rc != 0) return rc;
               }
               return 0;
             },
             this};
    p.adjust = &adjust;
    const XQStatus rc = ext->consumer.create(ext, &p, nullptr);
    if (rc == 0) {
      EXPECT_EQ(ext->consumer.getPort(ext, &port), 0u);
      const void* key = nullptr;
      EXPECT_EQ(ext->consumer.getKey(ext, 20, &key), 0u);
      EXPECT_STREQ(static_cast<const char*>(key), kKey);
    }
    return rc;
  }
  static const XQChar* w(const char32_t* s) { return reinterpret_cast<const XQChar*>(s); }

  // Runs the test producer to its end.
  ChildOutput runChild(std::vector<std::string> args, std::vector<std::string> env = {}) {
    const std::string dumpFile = dir + "/child" + std::to_string(children++) + ".log";
    args.insert(args.begin(), XQ4ASOCK_TEST_PRODUCER);
    args.push_back("--dump=" + dumpFile);
    env.push_back("REGION=eu-west-\xC3\xA9");
    ChildOutput out;
    out.text = xq::test::run(args, &out.ok, env);
    std::istringstream lines(out.text);
    for (std::string line; std::getline(lines, line);) {
      const size_t sp = line.find(' ');
      if (sp != std::string::npos) out.values[line.substr(0, sp)] = line.substr(sp + 1);
    }
    childLog += xq::test::readFile(dumpFile);
    return out;
  }
  std::vector<std::string> tcpArgs() const {
    return {"--host=127.0.0.1", "--port=" + std::to_string(port), "--key=" + std::string(kKey)};
  }

  // The records of loggers under "App", once the one of `last` arrived.
  std::vector<xqk::MemoryRecord> relogged(const std::string& last = "App.Last", int waitMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      std::vector<xqk::MemoryRecord> records;
      bool done = false;
      for (auto& r : xqk::memoryRecords(memory)) {
        if (r.logger.rfind("App", 0) != 0) continue;
        done = done || r.logger == last;
        records.push_back(std::move(r));
      }
      if (done || std::chrono::steady_clock::now() > deadline) return records;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  static std::vector<std::string> textsOf(const std::vector<xqk::MemoryRecord>& records, const std::string& logger) {
    std::vector<std::string> out;
    for (const auto& r : records)
      if (r.logger == logger)
        for (const auto& l : r.lines) out.push_back(l);
    return out;
  }
  // The message part of a rendered line (after the five MDC fields).
  static std::string message(const std::string& line) {
    size_t at = 0;
    for (int i = 0; i < 5; ++i) {
      at = line.find('|', at);
      if (at == std::string::npos) return line;
      ++at;
    }
    return line.substr(at);
  }
  static std::vector<std::string> field(const std::string& line) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(line);
    while (std::getline(in, item, '|')) out.push_back(item);
    return out;
  }

  // Neither process wrote the key to a log line or a journal.
  void expectKeyNowhere() {
    EXPECT_FALSE(anywhere(kKey));
    EXPECT_EQ(childLog.find(kKey), std::string::npos);
  }

  // The full scripted sequence, as re-logged here.
  void expectScriptedEvents(const ChildOutput& child, bool overTcp = true) {
    ASSERT_EQ(child["ACTIVATE"], "0x00000000") << child.text;
    const auto records = relogged();
    // Levels 2 to 6, each once, in order.
    std::vector<int> levels;
    for (const auto& r : records)
      if (r.logger == "App.Levels") levels.push_back(r.level);
    EXPECT_EQ(levels, (std::vector<int>{2, 3, 4, 5, 6}));
    EXPECT_EQ(textsOf(records, "App.Outer.Inner").size(), 1u);
    EXPECT_EQ(textsOf(records, "App.\xC3\x9Cn\xC3\xAF.\xE6\x97\xA5\xE6\x9C\xAC").size(), 1u);
    // One line, three lines, and a text cut to the room.
    std::vector<std::string> texts;
    for (const auto& l : textsOf(records, "App.Texts")) texts.push_back(message(l));
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], "one line");
    EXPECT_EQ(texts[1], "first");
    EXPECT_EQ(texts[2], "second");
    EXPECT_EQ(texts[3], "third");
    EXPECT_GT(texts[4].size(), 4000u);
    EXPECT_LT(texts[4].size(), 20000u);
    EXPECT_EQ(texts[4].find_first_not_of('x'), std::string::npos);
    // Source file and line.
    for (const auto& r : records)
      if (r.logger == "App.Located") {
        EXPECT_EQ(r.line, child["LINE"]);
        EXPECT_NE(r.path.find("xq4asock_test_producer.cpp"), std::string::npos) << r.path;
      }
    // The producer's pid and the constant it evaluated, on every line; the
    // run-time constant once it was set.
    ASSERT_FALSE(textsOf(records, "App.Located").empty());
    const auto located = field(textsOf(records, "App.Located")[0]);
    ASSERT_GE(located.size(), 5u);
    EXPECT_EQ(located[0], child["PID"]);
    // The peer's address and name, looked up while the consumer logger is
    // at DEBUG; a socket pair has neither.
    EXPECT_EQ(located[1], overTcp ? "127.0.0.1" : "");
    EXPECT_EQ(located[2].empty(), !overTcp);
    EXPECT_EQ(located[3], "eu-west-\xC3\xA9");
    EXPECT_EQ(located[4], "");
    EXPECT_EQ(child["SETCONSTANT"], "0x00000000");
    ASSERT_FALSE(textsOf(records, "App.Runtime").empty());
    EXPECT_EQ(field(textsOf(records, "App.Runtime")[0])[4], "set-after-activation");
    expectKeyNowhere();
  }

  std::string dir;
  XQAppender* memory = nullptr;
  uint16_t port = 0;
  std::u32string keyText, protocolText, patternText;
  std::vector<std::pair<std::string, std::string>> adjustOptions;
  std::string childLog;
  int children = 0;
};

// ---------------------------------------------------------------- TCP
// Port and key reach the producer as configuration, kernel options or
// environment variables; the producer is made from XML or through the
// producer interface.
TEST_F(TwoProcessTest, TcpEventsArriveWhole) {
  ASSERT_EQ(createConsumer(), 0u);
  const ChildOutput child = runChild(tcpArgs());
  expectScriptedEvents(child);
}

TEST_F(TwoProcessTest, TcpPortAndKeyFromKernelOptionsAndEnvironment) {
  ASSERT_EQ(createConsumer(), 0u);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
  };
  const std::string p = std::to_string(port);
  const std::vector<Case> cases = {
      {"kernel options, api",
       {"--host=127.0.0.1", "--kernel-option=SOCKET_APPENDER_PORT=" + p,
        "--kernel-option=SOCKET_APPENDER_AUTHKEY=" + std::string(kKey), "--script=quiet"},
       {}},
      {"environment, xml",
       {"--config=xml", "--host=127.0.0.1", "--script=quiet"},
       {"SOCKET_APPENDER_PORT=" + p, "SOCKET_APPENDER_AUTHKEY=" + std::string(kKey)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildOutput child = runChild(c.args, c.env);
    EXPECT_EQ(child["ACTIVATE"], "0x00000000") << child.text;
    EXPECT_TRUE(child.ok);
  }
  expectKeyNowhere();
}

// A wrong key: the child's activation fails while it reads the key
// validation; nothing is re-logged.
TEST_F(TwoProcessTest, WrongKeyFailsActivation) {
  ASSERT_EQ(createConsumer(), 0u);
  const ChildOutput child = runChild({"--host=127.0.0.1", "--port=" + std::to_string(port), "--key=not-the-key"});
  EXPECT_EQ(child["ACTIVATE"], "0x803FC064") << child.text;
  EXPECT_FALSE(child.ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(relogged("App.Last", 0).empty());
  EXPECT_EQ(logged("Key validation failed").size(), 1u);
  expectKeyNowhere();
  EXPECT_EQ(childLog.find("not-the-key"), std::string::npos);
}

// ---------------------------------------------------------------- TLS
TEST_F(TwoProcessTest, TlsWithTheRightCa) {
  const TestCertificates& certs = TestCertificates::get();
  ASSERT_EQ(createConsumer("TLS", "", {{"SslCertificate", certs.serverCert}, {"SslPrivateKey", certs.serverKey}}),
            0u);
  std::vector<std::string> args = tcpArgs();
  args.push_back("--protocol=TLS");
  args.push_back("--ca=" + certs.caCert);
  expectScriptedEvents(runChild(args));
}

TEST_F(TwoProcessTest, TlsRefusesAWrongCaOrName) {
  const TestCertificates& certs = TestCertificates::get();
  struct Case {
    const char* name;
    std::string cert, key, ca;
  };
  const std::vector<Case> cases = {
      {"another CA", certs.serverCert, certs.serverKey, certs.otherCaCert},
      {"another name", certs.otherName.cert, certs.otherName.key, certs.caCert},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(createConsumer("TLS", "", {{"SslCertificate", c.cert}, {"SslPrivateKey", c.key}}), 0u);
    std::vector<std::string> args = tcpArgs();
    args.push_back("--protocol=TLS");
    args.push_back("--ca=" + c.ca);
    args.push_back("--script=quiet");
    const ChildOutput child = runChild(args);
    EXPECT_NE(child["ACTIVATE"], "0x00000000") << child.text;
    EXPECT_NE(child["ACTIVATE"], "") << child.text;
    ext->consumer.destroy(ext);
  }
  expectKeyNowhere();
}

// ---------------------------------------------------------------- socket pair
// The child inherits the second end of a pair by name, through the launch
// extension or directly; the producer count rises at once.
TEST_F(TwoProcessTest, InheritedSocketPair) {
  ASSERT_EQ(createConsumer(), 0u);
  auto* tcp = reinterpret_cast<XQItcpExt*>(ext->tcp);
  for (const bool launch : {false, true}) {
    SCOPED_TRACE(launch ? "through the launch extension" : "by name");
    xqk::clearCaptures();
    // The consumer drops the previous child's producer once it reads the
    // end of its stream, on a thread of its own: counted from there.
    int64_t before = -1, after = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      ASSERT_EQ(ext->consumer.getProducerCount(ext, &before), 0u);
      if (before == 0 || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(before, 0);
    void* end = nullptr;
    ASSERT_EQ(ext->consumer.handleCreate(ext, &end, nullptr), 0u);
    ASSERT_NE(end, nullptr);
    ASSERT_EQ(ext->consumer.getProducerCount(ext, &after), 0u);
    EXPECT_EQ(after, before + 1);
    auto* socket = static_cast<XQItcpSocket*>(end);
    const int fd = tcp->control->descriptor(socket);
    ASSERT_GE(fd, 0);
    fcntl(fd, F_SETFD, 0);  // the child inherits it
    std::vector<std::string> args = {"--inherit"};
    if (launch) args.push_back("--kernel-option=SOCKET_APPENDER_USE_XQCLS=true");
    const ChildOutput child =
        runChild(args, {"SOCKET_APPENDER_PRODUCER_SOCKET=" + std::to_string(fd)});
    socket->destroy(socket);
    expectScriptedEvents(child, false);
    resetMemory();
  }
}

// ---------------------------------------------------------------- cloneConfig
// A cloning producer takes this process's logger levels and its layout (a
// pattern with characters XML must escape); a level recorded through the
// interface reaches only a producer that connects afterwards.
TEST_F(TwoProcessTest, CloneConfigTakesLevelsAndLayout) {
  ASSERT_EQ(createConsumer("TCP", "<\"%p\" & %m>"), 0u);
  xqk::setLoggerThresholds("App.Levels", 4, 0);
  std::vector<std::string> args = tcpArgs();
  args.push_back("--clone");
  ChildOutput child = runChild(args);
  ASSERT_EQ(child["ACTIVATE"], "0x00000000") << child.text;
  auto records = relogged();
  std::vector<std::string> levels;
  for (const auto& l : textsOf(records, "App.Levels")) levels.push_back(message(l));
  EXPECT_EQ(levels, (std::vector<std::string>{"<\"INFO\" & level 4>", "<\"WARN\" & level 5>",
                                              "<\"ERROR\" & level 6>"}));

  // A level recorded now reaches the next producer only.
  ext->consumer.adjustLogger(ext, xqk::logger("App.Outer.Inner"), 5);
  resetMemory();
  child = runChild(args);
  ASSERT_EQ(child["ACTIVATE"], "0x00000000") << child.text;
  records = relogged();
  EXPECT_TRUE(textsOf(records, "App.Outer.Inner").empty());  // logged at INFO, now below the level
  EXPECT_FALSE(textsOf(records, "App.Texts").empty());
  expectKeyNowhere();
}

// The threshold capability: a cloning producer sends nothing below the
// consumer's threshold.
TEST_F(TwoProcessTest, CloneConfigTakesTheThreshold) {
  ASSERT_EQ(createConsumer("TCP", "", {{"threshold", "WARN"}}), 0u);
  std::vector<std::string> args = tcpArgs();
  args.push_back("--clone");
  const ChildOutput child = runChild(args);
  ASSERT_EQ(child["ACTIVATE"], "0x00000000") << child.text;
  std::vector<int> levels;
  for (const auto& r : relogged("App.Last", 1000))  // INFO: never arrives
    if (r.logger == "App.Levels") levels.push_back(r.level);
  EXPECT_EQ(levels, (std::vector<int>{5, 6}));
  expectKeyNowhere();
}

// A non-blocking producer delivers the whole sequence when the consumer
// keeps up.
TEST_F(TwoProcessTest, NonBlockingProducer) {
  ASSERT_EQ(createConsumer(), 0u);
  std::vector<std::string> args = tcpArgs();
  args.push_back("--nonblocking");
  expectScriptedEvents(runChild(args));
}

// ---------------------------------------------------------------- leaks
// A producer configured from XML, which connects, takes its configuration,
// sends events and is released: the child's pools are back where they were
// before it was made; so are this process's (the fixture). (Run-time
// constants belong to the extension, which lives on: none is set here.)
TEST_F(TwoProcessTest, PoolsReturnInBothProcesses) {
  ASSERT_EQ(createConsumer(), 0u);
  std::vector<std::string> args = tcpArgs();
  for (const char* a : {"--config=xml", "--script=bench", "--count=50"}) args.push_back(a);
  const ChildOutput child = runChild(args);
  ASSERT_EQ(child["ACTIVATE"], "0x00000000") << child.text;
  EXPECT_EQ(child["LEAKED"], "0 0") << child.text;
  expectKeyNowhere();
}

// ---------------------------------------------------------------- publish container
// A child producer with the publish bit hands what its consumer sent to a
// publish container of its own; a consumer made there afterwards takes it
// over and hands it on to a grandchild, whose events come back through the
// child's producer. The layout rendered the grandchild's event, then the
// child's producer rendered the re-logged text again.
TEST_F(TwoProcessTest, PublishContainerHandsOnToAGrandchild) {
  ASSERT_EQ(createConsumer("TCP", "[%p] %m"), 0u);
  std::vector<std::string> args = tcpArgs();
  for (const char* a : {"--publish", "--clone", "--hand-on", "--script=quiet"}) args.push_back(a);
  xqk::setLoggerLevel("App.Grand", 2);
  xqk::setLoggerLevel("App.Grand.Last", 2);
  const ChildOutput child = runChild(args);
  ASSERT_EQ(child["ACTIVATE"], "0x00000000") << child.text;
  EXPECT_EQ(child["HANDON_CREATE"], "0x00000000") << child.text;
  EXPECT_EQ(child["HANDON_SOCKET"], "0x00000000") << child.text;
  EXPECT_EQ(child["GRANDCHILD"], "0") << child.text;
  const auto records = relogged("App.Grand.Last");
  std::vector<std::string> grand;
  for (const auto& l : textsOf(records, "App.Grand")) grand.push_back(message(l));
  EXPECT_EQ(grand, std::vector<std::string>{"[INFO] [INFO] grand event"});
  expectKeyNowhere();
}

// ---------------------------------------------------------------- threads
// Eight threads log three-line events through one producer while another
// sets run-time constants. Blocking: every event arrives whole. Non-blocking:
// every event not counted as dropped arrives whole. Lines of different
// events never interleave.
TEST_F(TwoProcessTest, ThreadsShareOneProducer) {
  ASSERT_EQ(createConsumer(), 0u);
  constexpr int kThreads = 8, kEach = 300;
  xqk::setLoggerLevel("App.Threads", 2);
  xqk::setLoggerLevel("App.Threads.End", 2);
  for (const bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
    resetMemory();
    xqk::clearCaptures();
    std::vector<std::string> args = tcpArgs();
    args.push_back("--script=threads");
    args.push_back("--count=" + std::to_string(kEach));
    args.push_back("--threads=" + std::to_string(kThreads));
    if (nonBlocking) args.push_back("--nonblocking");
    const ChildOutput child = runChild(args);
    ASSERT_EQ(child["ACTIVATE"], "0x00000000") << child.text;
    const auto records = relogged("App.Threads.End", 20000);
    long dropped = 0;
    for (const auto& e : xqk::logEvents()) {
      const size_t at = e.text.find(" messages have been lost");
      if (at != std::string::npos) dropped += std::atol(e.text.c_str());
    }
    // Each line must continue the event of the line before it, or start one.
    int whole = 0, broken = 0;
    std::string event;
    char expected = 'A';
    for (const auto& l : textsOf(records, "App.Threads")) {
      const std::string m = message(l);
      ASSERT_GE(m.size(), 3u) << m;
      const std::string id = m.substr(0, m.size() - 2);
      const char part = m.back();
      if (part == 'A') {
        if (expected != 'A') ++broken;
        event = id;
        expected = 'B';
      } else {
        ASSERT_EQ(part, expected) << "a line out of place: " << m;
        ASSERT_EQ(id, event) << "lines of two events interleave";
        expected = part == 'B' ? 'C' : 'A';
        if (part == 'C') ++whole;
      }
    }
    if (expected != 'A') ++broken;
    if (nonBlocking) {
      EXPECT_EQ(whole + dropped, kThreads * kEach) << "broken events: " << broken;
      EXPECT_LE(broken, dropped);
    } else {
      EXPECT_EQ(whole, kThreads * kEach);
      EXPECT_EQ(dropped, 0);
    }
  }
  expectKeyNowhere();
}

}  // namespace
