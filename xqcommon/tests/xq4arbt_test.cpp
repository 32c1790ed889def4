// The RabbitMQ appender without a broker: its entry, its record, its
// options, and activation and appends that fail before any connection.
#include "xq4arbt_test_fixture.h"

namespace {

// Covers everything the appender does before it would need a broker. Each test gets its appender
// from the fixture's make, drives it through xqk calls or through functions found in the loaded
// module, and then checks two places: the private record, for what was stored, and the captured
// log events, for what was reported. Captured events and armed faults are shared by the whole test
// process, so tests that count messages or inject faults clear them at fixed points.
TEST_F(RabbitAppenderTest, EntryVersionsAndTheRecordAppendersAreMadeFrom) {
  XQ_EXT_S* ext = xqk::appenderExtension("RabbitmqAppender");
  ASSERT_NE(ext, nullptr);
  uint64_t v[3] = {};
  ext->getReqVersion(ext, &v[0], &v[1], &v[2]);
  EXPECT_EQ(std::vector<uint64_t>(v, v + 3), (std::vector<uint64_t>{9, 1, 1}));
  ext->getVersion(ext, &v[0], &v[1], &v[2]);
  EXPECT_EQ(std::vector<uint64_t>(v, v + 3), (std::vector<uint64_t>{1, 0, 0}));

  // Made by class twice: one extension record, whose pool both share.
  XQAppender* a = make("one");
  XQAppender* b = make("two");
  EXPECT_EQ(common(a)->extension, ext);
  EXPECT_EQ(common(b)->extension, ext);
  EXPECT_EQ(xqk::appenderExtension("RabbitmqAppender"), ext);
  auto* rec = reinterpret_cast<RabbitAppExt*>(ext);
  EXPECT_EQ(common(a)->pool, rec->pool);
  EXPECT_EQ(common(a)->flags, 0x70400000u);
  const RabbitAppender* r = privateOf(a);
  EXPECT_EQ(r->exchangeParms.size, 32u);
  EXPECT_EQ(r->exchangeParms.flags, 0x9u);
  EXPECT_EQ(r->exchangeParms.type, 0u);
  EXPECT_EQ(r->connectionParms.size, 192u);
  // The virtual host is "/" before any option is set; the Options test shows it being replaced.
  EXPECT_EQ(xqtest::utf8(r->connectionParms.vhost, r->connectionParms.vhostLen), "/");
  EXPECT_EQ(r->properties.size, 176u);
  EXPECT_EQ(logged("Creating RabbitmqAppender").size(), 2u);
}

// Each row arms one fault, runs the module's entry again and expects a null extension, the
// matching log text and no pool left behind.
TEST_F(RabbitAppenderTest, EntryFailures) {
  struct Case {
    // "alloc" and "xqerbtmq" select injectors of their own; other names go to failFactory as they
    // stand.
    const char* fault;
    const char* text;  // logged at level 3 on failure, or null
  };
  const Case cases[] = {
      {"Log4ZOVGetLogger", nullptr},
      {"xqPoolCreate", "RabbitmqAppender pool create failed"},
      {"alloc", "RabbitmqAppender handle allocation failed"},
      {"xqerbtmq", "RabbitmqAppender handle allocation failed"},
  };
  const size_t pools = xqk::livePools();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // The last two rows expect the same text exactly once, so without this the second of them
    // would count two messages.
    xqk::clearCaptures();
    if (std::string(c.fault) == "alloc")
      xqk::failAllocation(1);
    else if (std::string(c.fault) == "xqerbtmq")
      xqk::failExtensionLoad("xqerbtmq");
    else
      xqk::failFactory(c.fault);
    // The loader is called directly because the facility already keeps this extension from SetUp
    // and would hand back that record without running the entry.
    auto load = service<ExtensionLoadFn>(h, K_EXTENSION_LOAD);
    const std::u32string name = U"xq4arbt";
    EXPECT_EQ(load(h, reinterpret_cast<const XQChar*>(name.data()), 7, nullptr), nullptr);
    // Disarmed before the checks, so that a failing expectation cannot leave the fault active for
    // later loads.
    xqk::clearFaults();
    if (c.text) {
      EXPECT_EQ(logged(c.text).size(), 1u);
      bool statusLogged = false;
      // The status arrives as an event of its own at level 6, apart from the text counted above,
      // and is searched for under whatever logger wrote it.
      for (const auto& e : xqk::logEvents()) statusLogged |= e.status == XQS_NOMEM && e.level == 6;
      EXPECT_TRUE(statusLogged);
    }
    // A pool created before the failing step must have been destroyed again. This holds for the
    // row where pool creation itself fails too.
    EXPECT_EQ(xqk::livePools(), pools);
  }
}

TEST_F(RabbitAppenderTest, Options) {
  XQAppender* a = make();
  RabbitAppender* r = privateOf(a);
  struct Case {
    const char* name;
    const char* value;
    XQStatus status;
  };
  // The rows run in order on one appender, so a later row sees what earlier ones stored. Option
  // names match in any letter case, switches take yes, no, on, 1 and TRUE, and a port is accepted
  // up to 65535.
  const Case cases[] = {
      {"exchange", "logs", 0},         {"HOST", "broker", 0},          {"Port", "5673", 0},
      {"Port", "65535", 0},            {"Port", "70000", 0x807FC415},  {"Port", "-1", 0x807FC415},
      {"Port", "x", 0x807FC415},       {"NoTLS", "yes", 0},            {"VirtualHost", "vh", 0},
      {"Username", "u", 0},            {"ExchangeType", "topic", 0},   {"ExchangeType", "Queue", XQS_INVALID},
      {"RoutingKey", "k.%p", 0},       {"ExchangeDurable", "on", 0},   {"ExchangeAutoDelete", "1", 0},
      {"DeclareExchange", "TRUE", 0},  {"AsyncWrites", "no", 0},       {"Colour", "red", 0x807FC414},
      {"threshold", "warn", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(xqk::setAppenderOption(a, c.name, c.value), c.status) << c.name << "=" << c.value;
  EXPECT_EQ(xqtest::utf8(r->exchangeParms.name, r->exchangeParms.nameLen), "logs");
  EXPECT_EQ(xqtest::utf8(r->connectionParms.host, r->connectionParms.hostLen), "broker");
  EXPECT_EQ(r->connectionParms.port, 65535);  // the refused values left it alone
  EXPECT_EQ(r->connectionParms.noTls, 1);
  EXPECT_EQ(xqtest::utf8(r->connectionParms.vhost, r->connectionParms.vhostLen), "vh");
  EXPECT_EQ(r->exchangeParms.type, 2u);  // "Queue" kept topic
  EXPECT_EQ(xqtest::utf8(r->routingKey, r->routingKeyLen), "k.%p");
  // The flags start as 0x9, as the first test shows. After the rows 0x2 and 0x4 have come in and
  // 0x8 has gone, which leaves 0x7.
  EXPECT_EQ(r->exchangeParms.flags, 0x1u | 0x2u | 0x4u);  // asynchronous writes off
  EXPECT_EQ(r->declareExchange, 1);
  // The threshold is kept in the common part of the appender, as a number: "warn" becomes 5.
  EXPECT_EQ(common(a)->threshold, 5);

  // The rejected values are reported with their inserts.
  bool unknown = false;
  for (const auto& e : xqk::logEvents())
    unknown |= e.status == 0x807FC414 && e.text.find("RabbitmqAppender") != std::string::npos &&
               e.text.find("Colour") != std::string::npos;
  EXPECT_TRUE(unknown);
  // An unknown exchange type gets a message of its own that quotes the refused value.
  EXPECT_EQ(logged("Could not find exchange type: Queue.").size(), 1u);
}

TEST_F(RabbitAppenderTest, APasswordIsNeverLoggedAndAReplacedCopyIsWiped) {
  XQAppender* a = make();
  RabbitAppender* r = privateOf(a);
  ASSERT_EQ(xqk::setAppenderOption(a, "Password", "first-secret"), 0u);
  // The pointer is kept past the replacement on purpose: the 12 characters of "first-secret" must
  // read as blanks in the freed block.
  const XQChar* first = r->connectionParms.password;
  // Counted with one password stored, so an equal count after the second call means one block was
  // taken and one given back.
  const size_t blocks = xqk::liveBlocks();
  ASSERT_EQ(xqk::setAppenderOption(a, "Password", "second-secret"), 0u);
  EXPECT_EQ(xqk::liveBlocks(), blocks);  // the replaced copy went back to the pool
#if !defined(__SANITIZE_ADDRESS__)
  // The pool keeps a freed small block's bytes until it hands the block out
  // again (under the address checker the block goes back to the C library).
  EXPECT_EQ(xqtest::utf8(first, 12), std::string(12, ' '));
#endif
  EXPECT_EQ(xqtest::utf8(r->connectionParms.password, r->connectionParms.passwordLen), "second-secret");
  // A refused password value: the insert shows the mask.
  EXPECT_EQ(xqk::setAppenderOption(a, "Password", "'"), 0x807FC415u);
  bool masked = false;
  for (const auto& e : xqk::logEvents()) masked |= e.status == 0x807FC415 && e.text.find("********") != std::string::npos;
  EXPECT_TRUE(masked);
  // Both passwords contain "secret", so one search through log events and journal lines covers the
  // two of them.
  EXPECT_FALSE(anywhere("secret"));
}

TEST_F(RabbitAppenderTest, ActivationWithoutAnExchangeFailsAndAppendsDoNothing) {
  XQAppender* a = make();
  // With a host given, the exchange is what activation finds missing.
  ASSERT_EQ(xqk::setAppenderOption(a, "Host", "127.0.0.1"), 0u);
  EXPECT_EQ(xqk::activateAppender(a), XQS_INVALID);
  EXPECT_EQ(xqk::appenderFailures(a), (std::vector<XQStatus>{XQS_INVALID}));
  EXPECT_EQ(logged("\"Exchange\" parameter must be specified").size(), 1u);
  EXPECT_EQ(privateOf(a)->connection, nullptr);
  // An append after a failed activation publishes and logs nothing.
  xqk::clearCaptures();
  XQRenderedLine line{reinterpret_cast<const XQChar*>(U"x"), 1};
  XQRenderedMessage m{0, 1, &line};
  XQLogEvent ev{xqk::logger("t"), "p", "1", 4, 27, &m, nullptr};
  // RTLD_NOLOAD yields a handle only if the module is already loaded, so the test calls the very
  // copy that made the appender. The handle adds a reference, which dlclose gives back.
  void* module = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/xq4arbt.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  auto append = reinterpret_cast<void (*)(XQAppender*, const XQLogEvent*)>(dlsym(module, "RabbitAppenderAppend"));
  ASSERT_NE(append, nullptr);
  // Called directly because the appender is attached to no logger that could pass it an event.
  append(a, &ev);
  dlclose(module);
  EXPECT_TRUE(xqk::logEvents().empty());
}

TEST_F(RabbitAppenderTest, DestroyLogsOnce) {
  XQAppender* a = make("farewell");
  // The test gives up the appender itself, so it must leave the fixture's list or TearDown would
  // release it a second time.
  forget(a);
  ASSERT_EQ(xqk::attachAppender(kLoggerName, a), 0u);
  // Released while still attached and detached afterwards; the message must appear once for the
  // two steps together.
  ASSERT_EQ(xqk::releaseAppender(a), 0u);
  ASSERT_EQ(xqk::detachAppender(kLoggerName, a), 0u);
  EXPECT_EQ(logged("Destroying RabbitmqAppender farewell").size(), 1u);
}

}  // namespace
