// The socket appender before a role starts: its entry and extension record,
// appender creation, options, activation, parameter blocks, constants and
// XML options.
#include "xq4asock_test_fixture.h"

namespace {

XQ_EXT_S* loadModule(XQHndlp h, XQJnl* jnl) {
  static const char32_t kName[] = U"xq4asock";
  return service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(kName), 8, jnl);
}

bool called(const std::string& entry) {
  const auto calls = xqk::callLog();
  return std::find(calls.begin(), calls.end(), entry) != calls.end();
}

// ---------------------------------------------------------------- entry
TEST_F(SocketAppenderTest, EntryFailuresJournalTheirStatusAndLeaveNothing) {
  struct Case {
    const char* name;
    std::function<void()> arm;
    XQStatus status;
    const char* trace;  // logged on the way out, or null
  };
  const Case cases[] = {
      {"no logger", [] { xqk::failFactory("Log4ZOVGetLogger"); }, XQS_NOMEM, nullptr},
      {"no pool", [] { xqk::failFactory("xqPoolCreate"); }, XQS_NOMEM, "Failed to create extension pool"},
      {"no record", [] { xqk::failAllocation(1); }, XQS_NOMEM, "Failed to allocate extension handle"},
      {"no TCP extension", [] { xqk::failExtensionLoad("xqitcp"); }, XQS_NOMEM, "Failed to load TCP support"},
      {"Boolean read fails", [] { static int anything; xqk::setOptionPointer("SOCKET_APPENDER_USE_XQCLS", &anything); }, XQS_INVALID,
       "Failed to fetch use XQCLS indicator, status=0x803fc003"},
      {"no launch extension",
       [] {
         xqk::setOptionInt("SOCKET_APPENDER_USE_XQCLS", 1);
         xqk::failExtensionLoad("xqcls");
       },
       XQS_NOMEM, "Failed to load ZEL launch support"},
      {"first lock", [] { xqk::failFactory("xqLockCreate", 1); }, XQS_NOMEM,
       "Failed to create consumer SocketAppender lock"},
      {"second lock", [] { xqk::failFactory("xqLockCreate", 2); }, XQS_NOMEM,
       "Failed to create runtime set constant lock"},
  };
  XQJnl* jnl = service<JnlCreateFn>(h, K_JNL_CREATE)(h, nullptr, nullptr, "entry");
  const size_t startBlocks = xqk::liveBlocks(), startPools = xqk::livePools();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xqk::clearCaptures();
    c.arm();
    EXPECT_EQ(loadModule(h, jnl), nullptr);
    xqk::clearFaults();
    xqk::clearOption("SOCKET_APPENDER_USE_XQCLS");
    EXPECT_EQ(xqtest::statusesOf("entry"), std::vector<XQStatus>{c.status});
    if (c.trace) {
      EXPECT_EQ(logged(c.trace).size(), 1u);
      EXPECT_EQ(logged("<< 0x0=xq4asock(0x" + [&] {
                  char hex[16];
                  std::snprintf(hex, sizeof hex, "%x", c.status);
                  return std::string(hex);
                }() + ")").size(), 1u);
    }
    EXPECT_EQ(xqk::liveBlocks(), startBlocks);
    EXPECT_EQ(xqk::livePools(), startPools);
  }
  // Without a journal the same failure reports nothing there.
  xqk::clearCaptures();
  xqk::failFactory("xqPoolCreate");
  EXPECT_EQ(loadModule(h, nullptr), nullptr);
  EXPECT_TRUE(xqk::journalLines().empty());
  destroyObject(jnl);
}

TEST_F(SocketAppenderTest, LaunchExtensionOnlyWhenTheOptionIsTrue) {
  struct Case {
    const char* value;  // null: absent
    bool loaded;
  };
  const Case cases[] = {{nullptr, false}, {"0", false}, {"false", false}, {"1", true}, {"true", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    if (c.value) xqk::setOptionText("SOCKET_APPENDER_USE_XQCLS", c.value);
    xqk::clearCaptures();
    auto* rec = reinterpret_cast<SockExt*>(loadModule(h, nullptr));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->launch != nullptr, c.loaded);
    EXPECT_EQ(called("ext.load xqcls"), c.loaded);
    destroyObject(rec);
    xqk::clearOption("SOCKET_APPENDER_USE_XQCLS");
  }
}

TEST_F(SocketAppenderTest, RecordLoggersVersionsAndDestroyOrder) {
  // The facility has no consumer logger: the consumer logs to the main one.
  xqk::failFactory("Log4ZOVGetLogger", 2);
  auto* rec = reinterpret_cast<SockExt*>(loadModule(h, nullptr));
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->consumerLogger, rec->logger);
  EXPECT_NE(rec->producerLogger, rec->logger);
  EXPECT_EQ(rec->hdr.eyecatcher & 0xFFFFFFFF, 0x6F76656Eu);
  EXPECT_EQ(rec->hdr.parent, h);
  EXPECT_EQ(rec->empty[0], nullptr);
  EXPECT_EQ(rec->empty[1], nullptr);
  uint64_t v[3] = {};
  rec->hdr.getReqVersion(rec, &v[0], &v[1], &v[2]);
  EXPECT_EQ(std::vector<uint64_t>(v, v + 3), (std::vector<uint64_t>{9, 1, 1}));
  rec->hdr.getVersion(rec, &v[0], &v[1], &v[2]);
  EXPECT_EQ(std::vector<uint64_t>(v, v + 3), (std::vector<uint64_t>{1, 0, 20260608}));

  // The roles' operations answer "not supported" until the roles exist.
  const void* text = &text;
  uint16_t port = 1;
  int64_t count = 1;
  void* socket = &socket;
  EXPECT_EQ(rec->consumer.create(rec, nullptr, nullptr), XQS_UNSUPPORTED);
  EXPECT_EQ(rec->consumer.getHost(rec, 27, &text), XQS_UNSUPPORTED);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(rec->consumer.getPort(rec, &port), XQS_UNSUPPORTED);
  EXPECT_EQ(port, 0);
  EXPECT_EQ(rec->consumer.getProducerCount(rec, &count), XQS_UNSUPPORTED);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(rec->consumer.handleCreate(rec, &socket, nullptr), XQS_UNSUPPORTED);
  EXPECT_EQ(rec->consumer.isPresent(rec), 0);
  EXPECT_EQ(rec->producer.create(rec, nullptr, nullptr), XQS_UNSUPPORTED);
  EXPECT_EQ(rec->producer.setConstant(rec, nullptr, 0, 27, nullptr, 0, nullptr), XQS_UNSUPPORTED);

  // A consumer the record still holds goes with it.
  const size_t live = xqk::liveAppenders();
  const std::u32string name = U"held";
  XQAppender* held = rec->createAppender(&rec->hdr, reinterpret_cast<const XQChar*>(name.data()), 4);
  ASSERT_NE(held, nullptr);
  rec->consumerInstance = held;
  xqk::clearCaptures();
  destroyObject(rec);
  EXPECT_EQ(xqk::liveAppenders(), live);
  std::vector<std::string> order;
  for (const std::string& c : xqk::callLog())
    if (c.find("destroy") != std::string::npos) order.push_back(c);
  const std::vector<std::string> expected = {"lock.destroy Runtime set constant lock",
                                             "pool.destroy SocketAppender pool",
                                             "lock.destroy Consumer instance lock", "ext.destroy xqitcp",
                                             "pool.destroy SocketAppender extension"};
  std::vector<std::string> seen;
  for (const std::string& e : expected)
    if (std::find(order.begin(), order.end(), e) != order.end()) seen.push_back(e);
  EXPECT_EQ(seen, expected);
  auto pos = [&](const std::string& e) { return std::find(order.begin(), order.end(), e) - order.begin(); };
  EXPECT_LT(pos(expected[0]), pos(expected[1]));
  EXPECT_LT(pos(expected[1]), pos(expected[2]));
  EXPECT_LT(pos(expected[2]), pos(expected[3]));
  EXPECT_LT(pos(expected[3]), pos(expected[4]));
}

// ---------------------------------------------------------------- appenders
TEST_F(SocketAppenderTest, NewAppenderDefaults) {
  XQAppender* a = make();
  const SocketAppender* s = priv(a);
  EXPECT_EQ(common(a)->extension, &ext->hdr);
  EXPECT_EQ(common(a)->flags, 0x60400000u);
  EXPECT_EQ(s->ext, ext);
  EXPECT_EQ(s->maxClients, 2048);
  EXPECT_EQ(s->maxMessageSize, 8192u);
  EXPECT_EQ(s->protocol, 0u);
  EXPECT_EQ(text(s->protocolName, s->protocolNameLen), "TCP");
  EXPECT_EQ(s->role, nullptr);
  EXPECT_EQ(s->port, 0);
  EXPECT_EQ(s->runMode, 0u);
  EXPECT_EQ(s->flags, 0u);
  EXPECT_EQ(s->host, nullptr);
  EXPECT_EQ(s->key, nullptr);
  EXPECT_EQ(s->constants, nullptr);
  EXPECT_EQ(s->layoutCapacity, 0);
  // The private part holds the larger role state.
  static_assert(sizeof(SocketAppender) == 216 + sizeof(SockProducerState));
  EXPECT_EQ(logged(">> xq4asockCreateAppender(sock)").size(), 1u);
}

TEST_F(SocketAppenderTest, CreationRefusedByThePoolOrTheFacility) {
  for (const char* fault : {"xqPoolCreate", "createAppender"}) {
    SCOPED_TRACE(fault);
    xqk::clearCaptures();
    xqk::failFactory(fault);
    EXPECT_EQ(xqk::createAppender("SocketAppender", "refused"), nullptr);
    EXPECT_TRUE(statusLogged(XQS_NOMEM));
    EXPECT_TRUE(xqk::journalLines().empty());
  }
}

TEST_F(SocketAppenderTest, AppendAndDestroyWithoutARole) {
  XQAppender* a = make();
  set(a, "runMode", "consumer");
  XQRenderedLine line{reinterpret_cast<const XQChar*>(U"x"), 1};
  XQRenderedMessage m{0, 1, &line};
  XQLogEvent ev{xqk::logger("t"), "p", "1", 4, 27, &m, nullptr};
  xqk::clearCaptures();
  fn<void (*)(XQAppender*, const XQLogEvent*)>("SocketAppenderAppend")(a, &ev);
  ASSERT_EQ(logged("SocketAppenderAppend").size(), 2u);
  for (const auto& e : xqk::logEvents())
    if (e.text.find("SocketAppenderAppend") != std::string::npos) {
      EXPECT_EQ(e.level, 2);
      EXPECT_EQ(e.path.rfind("xqcommon/src/xq4asock", 0), 0u) << e.path;
      EXPECT_FALSE(e.line.empty());
    }
}

TEST_F(SocketAppenderTest, LayoutBufferGrowsInStepsOf64) {
  XQAppender* a = make();
  auto write = fn<XQStatus (*)(SockLayoutWriter*, const uint8_t*, int64_t)>("SocketAppenderSerializeXML");
  SockLayoutWriter w{write, a};
  const std::string bytes(71, 'x');
  EXPECT_EQ(write(&w, reinterpret_cast<const uint8_t*>(bytes.data()), 0), 0u);
  EXPECT_EQ(priv(a)->layoutCapacity, 0);
  for (int n : {10, 60, 1}) EXPECT_EQ(write(&w, reinterpret_cast<const uint8_t*>(bytes.data()), n), 0u);
  EXPECT_EQ(priv(a)->layoutCapacity, 128);
  EXPECT_EQ(priv(a)->layoutUsed, 71);
  // A refused reallocation leaves the buffer as it was.
  const uint8_t* before = priv(a)->layout;
  xqk::failReallocation(1);
  EXPECT_EQ(write(&w, reinterpret_cast<const uint8_t*>(bytes.data()), 60), XQS_NOMEM);
  EXPECT_EQ(priv(a)->layout, before);
  EXPECT_EQ(priv(a)->layoutCapacity, 128);
  EXPECT_EQ(priv(a)->layoutUsed, 71);
  EXPECT_EQ(logged("Failed to resize (192) layout XML buffer").size(), 1u);
}

// ---------------------------------------------------------------- options
TEST_F(SocketAppenderTest, OptionsAcceptAndRefuse) {
  struct Case {
    const char* name;
    const char* value;
    XQStatus status;
    std::function<bool(const SocketAppender*)> holds;
  };
  const Case cases[] = {
      {"maxMessageSize", "1", 0, [](auto* s) { return s->maxMessageSize == 1024; }},
      {"maxMessageSize", "1025", 0, [](auto* s) { return s->maxMessageSize == 2048; }},
      {"MAXMESSAGESIZE", "1048576", 0, [](auto* s) { return s->maxMessageSize == 1048576; }},
      {"maxMessageSize", "1048577", SOCK_INVALID_OPTION, [](auto* s) { return s->maxMessageSize == 8192; }},
      {"maxMessageSize", "0", SOCK_INVALID_OPTION, [](auto* s) { return s->maxMessageSize == 8192; }},
      {"maxMessageSize", "lots", SOCK_INVALID_OPTION, [](auto* s) { return s->maxMessageSize == 8192; }},
      {"maxClients", "0", 0, [](auto* s) { return s->maxClients == 0; }},
      {"maxClients", "-1", SOCK_INVALID_OPTION, [](auto* s) { return s->maxClients == 2048; }},
      {"port", "65535", 0, [](auto* s) { return s->port == 65535; }},
      {"port", "65536", SOCK_INVALID_OPTION, [](auto* s) { return s->port == 0; }},
      {"port", "-1", SOCK_INVALID_OPTION, [](auto* s) { return s->port == 0; }},
      {"protocol", "SSL", 0, [](auto* s) { return s->protocol == 1 && s->protocolNameLen == 3; }},
      {"protocol", "tls", 0, [](auto* s) { return s->protocol == 1; }},
      {"protocol", "UDP", SOCK_INVALID_OPTION, [](auto* s) { return s->protocol == 0; }},
      {"runMode", "producer", 0, [](auto* s) { return s->runMode == 2; }},
      {"runMode", "Consumer", 0, [](auto* s) { return s->runMode == 1; }},
      {"runMode", "both", SOCK_INVALID_OPTION, [](auto* s) { return s->runMode == 0; }},
      {"inherit", "yes", 0, [](auto* s) { return s->flags == 0x400000u; }},
      {"cloneConfig", "ON", 0, [](auto* s) { return s->flags == 0x800000u; }},
      {"nonBlocking", "true", 0, [](auto* s) { return s->nonBlocking == 1; }},
      {"host", "'logs.example'", 0, [](auto* s) { return text(s->host, s->hostLen) == "'logs.example'"; }},
      {"colour", "red", SOCK_UNKNOWN_OPTION, [](auto* s) { return s->host == nullptr && s->runMode == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    XQAppender* a = make();
    xqk::clearCaptures();
    EXPECT_EQ(set(a, c.name, c.value), c.status);
    EXPECT_TRUE(c.holds(priv(a)));
    if (c.status) EXPECT_TRUE(statusLogged(c.status));
  }
  // A later value replaces an earlier one; SSL is stored as TLS.
  XQAppender* a = make();
  EXPECT_EQ(set(a, "host", "first"), 0u);
  EXPECT_EQ(set(a, "host", "second"), 0u);
  EXPECT_EQ(set(a, "protocol", "SSL"), 0u);
  EXPECT_EQ(text(priv(a)->host, priv(a)->hostLen), "second");
  EXPECT_EQ(text(priv(a)->protocolName, 3), "TLS");
  EXPECT_EQ(set(a, "inherit", "true"), 0u);
  EXPECT_EQ(set(a, "inherit", "false"), 0u);
  EXPECT_EQ(priv(a)->flags, 0u);
}

TEST_F(SocketAppenderTest, TheKeyIsNeverLogged) {
  XQAppender* a = make();
  xqk::setLoggerLevel(kSockLogger, 1);
  EXPECT_EQ(set(a, "authenticationKey", "'s3cr3t-key'"), 0u);
  EXPECT_EQ(text(priv(a)->key, priv(a)->keyLen), "'s3cr3t-key'");
  EXPECT_EQ(set(a, "AUTHENTICATIONKEY", "\""), SOCK_INVALID_OPTION);  // a lone quote is refused
  const std::u32string key = U"p4rm-s3cr3t";
  SocketAppenderParms parms{};
  parms.version = 1;
  parms.key = reinterpret_cast<const XQChar*>(key.c_str());
  XQJnl* jnl = service<JnlCreateFn>(h, K_JNL_CREATE)(h, nullptr, nullptr, "parms");
  EXPECT_EQ(fn<XQStatus (*)(XQAppender*, const SocketAppenderParms*, XQJnl*)>("xq4asockApplyParameters")(a, &parms,
                                                                                                         jnl),
            0u);
  EXPECT_EQ(text(priv(a)->key, priv(a)->keyLen), "p4rm-s3cr3t");
  set(a, "runMode", "producer");
  set(a, "port", "1");
  EXPECT_EQ(xqk::activateAppender(a), XQS_UNSUPPORTED);
  EXPECT_FALSE(logged("********").empty());
  EXPECT_FALSE(anywhere("s3cr3t"));
  destroyObject(jnl);
}

}  // namespace
