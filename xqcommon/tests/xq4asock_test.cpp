// The socket appender before a role starts: its entry and extension record,
// appender creation, options, activation, parameter blocks, constants and
// XML options.
#include "xq4asock_test_fixture.h"

#include <cctype>
#include <functional>

namespace {

// The name is passed as UTF-32 text with its length, 8 characters without the terminator. A null
// result means the module refused to start. Otherwise the caller owns the record and must end it
// with destroyObject.
XQ_EXT_S* loadModule(XQHndlp h, XQJnl* jnl) {
  static const char32_t kName[] = U"xq4asock";
  return service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(kName), 8, jnl);
}

// Compares whole log entries, not parts of them, so the argument belongs in the text, as in
// "ext.load xqcls".
bool called(const std::string& entry) {
  const auto calls = xqk::callLog();
  return std::find(calls.begin(), calls.end(), entry) != calls.end();
}

// ---------------------------------------------------------------- entry
TEST_F(SocketAppenderTest, EntryFailuresJournalTheirStatusAndLeaveNothing) {
  // Each row arms one fault and names the status that must reach the journal. The row without a
  // logger has a null trace, so only its journal status and its leaks are checked.
  struct Case {
    const char* name;
    std::function<void()> arm;
    XQStatus status;
    const char* trace;  // logged on the way out, or null
  };
  // The object that the Boolean row registers is static because the kernel is handed its address,
  // and the load reads the option after the lambda has returned.
  const Case cases[] = {
      {"no logger", [] { xqk::failFactory("Log4ZOVGetLogger"); }, XQS_NOMEM, nullptr},
      {"no pool", [] { xqk::failFactory("xqPoolCreate"); }, XQS_NOMEM, "Failed to create extension pool"},
      {"no record", [] { xqk::failAllocation(1); }, XQS_NOMEM, "Failed to allocate extension handle"},
      {"no TCP extension", [] { xqk::failExtensionLoad("xqitcp"); }, XQS_NOMEM, "Failed to load TCP support"},
      {"Boolean read fails", [] { static int anything; xqk::setOptionPointer("SOCKET_APPENDER_USE_XQCLS", &anything); }, XQS_INVALID,
       "Failed to fetch use XQCLS indicator, status=0x803fc003"},
      {"no launch extension",
       [] {
         // The option has to be on before the load fault can matter: with it off the module never
         // asks for xqcls, and the load would succeed.
         xqk::setOptionInt("SOCKET_APPENDER_USE_XQCLS", 1);
         xqk::failExtensionLoad("xqcls");
       },
       XQS_NOMEM, "Failed to load ZEL launch support"},
      {"first lock", [] { xqk::failFactory("xqLockCreate", 1); }, XQS_NOMEM,
       "Failed to create consumer SocketAppender lock"},
      {"second lock", [] { xqk::failFactory("xqLockCreate", 2); }, XQS_NOMEM,
       "Failed to create runtime set constant lock"},
  };
  // The journal is made before the baseline below is taken, so its own memory is part of both
  // sides of the leak comparison.
  XQJnl* jnl = service<JnlCreateFn>(h, K_JNL_CREATE)(h, nullptr, nullptr, "entry");
  const size_t startBlocks = xqk::liveBlocks(), startPools = xqk::livePools();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing comes before arming, so that the journal and the log hold this row's load alone and
    // the exact counts below are meaningful.
    xqk::clearCaptures();
    c.arm();
    EXPECT_EQ(loadModule(h, jnl), nullptr);
    // Fault and option are both withdrawn before the next row. An option left on would make later
    // rows load xqcls as well.
    xqk::clearFaults();
    xqk::clearOption("SOCKET_APPENDER_USE_XQCLS");
    // The comparison is with a list of one status, so a failure that is journalled twice on its
    // way out fails here just as one that is not journalled.
    EXPECT_EQ(xqtest::statusesOf("entry"), std::vector<XQStatus>{c.status});
    if (c.trace) {
      EXPECT_EQ(logged(c.trace).size(), 1u);
      // The exit trace carries the status as lower-case hex without padding. For XQS_NOMEM,
      // 0x803FC002, the text looked for is "<< 0x0=xq4asock(0x803fc002)".
      EXPECT_EQ(logged("<< 0x0=xq4asock(0x" + [&] {
                  char hex[16];
                  std::snprintf(hex, sizeof hex, "%x", c.status);
                  return std::string(hex);
                }() + ")").size(), 1u);
    }
    // Checked inside the loop, so that a leaked block or pool is reported under the row that
    // caused it and not at the end of the test.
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

// An absent option counts as false. The extension's presence is checked twice, by the record's
// pointer and by the kernel's call log, so a load whose result is dropped would be noticed too.
TEST_F(SocketAppenderTest, LaunchExtensionOnlyWhenTheOptionIsTrue) {
  struct Case {
    const char* value;  // null: absent
    bool loaded;
  };
  const Case cases[] = {{nullptr, false}, {"0", false}, {"false", false}, {"1", true}, {"true", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    if (c.value) xqk::setOptionText("SOCKET_APPENDER_USE_XQCLS", c.value);
    // Cleared just before the load, because called() searches the log and an entry from an earlier
    // round would give a wrong answer for this one.
    xqk::clearCaptures();
    auto* rec = reinterpret_cast<SockExt*>(loadModule(h, nullptr));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->launch != nullptr, c.loaded);
    EXPECT_EQ(called("ext.load xqcls"), c.loaded);
    // The record goes before the next round, so each value is read by a fresh load and not by a
    // record that already made its choice.
    destroyObject(rec);
    xqk::clearOption("SOCKET_APPENDER_USE_XQCLS");
  }
}

TEST_F(SocketAppenderTest, RecordLoggersVersionsAndDestroyOrder) {
  // The facility has no consumer logger: the consumer logs to the main one.
  xqk::failFactory("Log4ZOVGetLogger", 2);
  auto* rec = reinterpret_cast<SockExt*>(loadModule(h, nullptr));
  ASSERT_NE(rec, nullptr);
  // Only the second logger request was refused. The load still succeeds, and the consumer shares
  // the main logger while the producer keeps its own.
  EXPECT_EQ(rec->consumerLogger, rec->logger);
  EXPECT_NE(rec->producerLogger, rec->logger);
  // Only the low 32 bits of the eyecatcher are compared; the upper half is left open.
  EXPECT_EQ(rec->hdr.eyecatcher & 0xFFFFFFFF, 0x6F76656Eu);
  EXPECT_EQ(rec->hdr.parent, h);
  EXPECT_EQ(rec->empty[0], nullptr);
  EXPECT_EQ(rec->empty[1], nullptr);
  // The same three slots serve both version queries. The second comparison therefore also shows
  // that getVersion writes all three, since 9, 1, 1 would otherwise remain.
  uint64_t v[3] = {};
  rec->hdr.getReqVersion(rec, &v[0], &v[1], &v[2]);
  EXPECT_EQ(std::vector<uint64_t>(v, v + 3), (std::vector<uint64_t>{9, 1, 1}));
  rec->hdr.getVersion(rec, &v[0], &v[1], &v[2]);
  EXPECT_EQ(std::vector<uint64_t>(v, v + 3), (std::vector<uint64_t>{1, 0, 20260608}));

  // The consumer's queries find no consumer in a new record; the
  // producer's operations refuse a missing parameter block or name.
  const XQStatus noConsumer = 0x807FC7E5;
  // The outputs start with values that are not null or zero, here the variable's own address.
  // Finding null or 0 afterwards proves that the failing query reset its output and did not merely
  // leave it alone.
  const void* text = &text;
  uint16_t port = 1;
  int64_t count = 1;
  void* socket = &socket;
  EXPECT_EQ(rec->consumer.getHost(rec, 27, &text), noConsumer);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(rec->consumer.getPort(rec, &port), noConsumer);
  EXPECT_EQ(port, 0);
  EXPECT_EQ(rec->consumer.getProducerCount(rec, &count), noConsumer);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(rec->consumer.handleCreate(rec, &socket, nullptr), noConsumer);
  // Unlike its neighbours this query answers with a plain 0 for "no consumer" and not with a
  // status.
  EXPECT_EQ(rec->consumer.isPresent(rec), 0);
  EXPECT_EQ(rec->producer.create(rec, nullptr, nullptr), XQS_INVALID);
  EXPECT_EQ(rec->producer.setConstant(rec, nullptr, 0, 27, nullptr, 0, nullptr), XQS_INVALID);

  // A consumer the record still holds goes with it.
  const size_t live = xqk::liveAppenders();
  // Counted before the appender is created, so equality after the record is destroyed means that
  // exactly this appender has gone.
  const std::u32string name = U"held";
  // Created through the record and not through make(), which would list it for release in
  // TearDown. From here on the record is its only owner, and a second release would hit freed
  // memory.
  XQAppender* held = rec->createAppender(&rec->hdr, reinterpret_cast<const XQChar*>(name.data()), 4);
  ASSERT_NE(held, nullptr);
  rec->consumerInstance = held;
  xqk::clearCaptures();
  destroyObject(rec);
  EXPECT_EQ(xqk::liveAppenders(), live);
  // Keeps the destroy calls in the order they were logged; the clear above removes any that came
  // before the record's own.
  std::vector<std::string> order;
  for (const std::string& c : xqk::callLog())
    if (c.find("destroy") != std::string::npos) order.push_back(c);
  const std::vector<std::string> expected = {"lock.destroy Runtime set constant lock",
                                             "pool.destroy SocketAppender pool",
                                             "lock.destroy Consumer instance lock", "ext.destroy xqitcp",
                                             "pool.destroy SocketAppender extension"};
  // This list is filled in the order of expected, so its equality proves only that all five calls
  // happened. The order itself is proved by the positions compared below.
  std::vector<std::string> seen;
  for (const std::string& e : expected)
    if (std::find(order.begin(), order.end(), e) != order.end()) seen.push_back(e);
  EXPECT_EQ(seen, expected);
  // Gives the index of the first match, or the size of the list when there is none, so an absent
  // call shows up as last.
  auto pos = [&](const std::string& e) { return std::find(order.begin(), order.end(), e) - order.begin(); };
  EXPECT_LT(pos(expected[0]), pos(expected[1]));
  EXPECT_LT(pos(expected[1]), pos(expected[2]));
  EXPECT_LT(pos(expected[2]), pos(expected[3]));
  EXPECT_LT(pos(expected[3]), pos(expected[4]));
}

// ---------------------------------------------------------------- appenders
TEST_F(SocketAppenderTest, NewAppenderDefaults) {
  // No option is set and nothing is activated, so every value here comes from creation alone.
  // Other tests rely on these defaults to show that a refused option changed nothing.
  XQAppender* a = make();
  const SocketAppender* s = priv(a);
  EXPECT_EQ(common(a)->extension, &ext->hdr);
  EXPECT_EQ(common(a)->flags, 0x60400000u);
  EXPECT_EQ(s->ext, ext);
  EXPECT_EQ(s->maxClients, 2048);
  EXPECT_EQ(s->maxMessageSize, 8192u);
  EXPECT_EQ(s->protocol, 0u);
  EXPECT_EQ(text(s->protocolName, s->protocolNameLen), "TCP");
  // The role exists only after an activation; until then the pointer has to be null, which is what
  // the failure tests check as well.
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
  // The two faults stop creation at different points, the appender's pool and the facility's own
  // factory. Both must end in a null appender.
  for (const char* fault : {"xqPoolCreate", "createAppender"}) {
    SCOPED_TRACE(fault);
    xqk::clearCaptures();
    xqk::failFactory(fault);
    EXPECT_EQ(xqk::createAppender("SocketAppender", "refused"), nullptr);
    // The status is looked for at level 6, the default of statusLogged. It goes to the log only;
    // the journal stays empty.
    EXPECT_TRUE(statusLogged(XQS_NOMEM));
    EXPECT_TRUE(xqk::journalLines().empty());
  }
}

// Setting runMode does not create a role, only activation does. Appending must then do nothing but
// trace, and the release in TearDown must cope with the null role.
TEST_F(SocketAppenderTest, AppendAndDestroyWithoutARole) {
  XQAppender* a = make();
  set(a, "runMode", "consumer");
  XQRenderedLine line{reinterpret_cast<const XQChar*>(U"x"), 1};
  XQRenderedMessage m{0, 1, &line};
  XQLogEvent ev{xqk::logger("t"), "p", "1", 4, 27, &m, nullptr};
  xqk::clearCaptures();
  // Called by its exported name, so that the event reaches the module's append directly, without
  // the kernel's logging path in between.
  fn<void (*)(XQAppender*, const XQLogEvent*)>("SocketAppenderAppend")(a, &ev);
  ASSERT_EQ(logged("SocketAppenderAppend").size(), 2u);
  // logged() returns texts only, so level, path and line need a walk over the raw events.
  for (const auto& e : xqk::logEvents())
    if (e.text.find("SocketAppenderAppend") != std::string::npos) {
      EXPECT_EQ(e.level, 2);
      // With a start position of 0, rfind is a prefix test: the path may go on after "xq4asock"
      // but must begin there.
      EXPECT_EQ(e.path.rfind("xqcommon/src/xq4asock", 0), 0u) << e.path;
      EXPECT_FALSE(e.line.empty());
    }
}

TEST_F(SocketAppenderTest, LayoutBufferGrowsInStepsOf64) {
  XQAppender* a = make();
  auto write = fn<XQStatus (*)(XQXmlWriter*, const uint8_t*, int64_t)>("SocketAppenderSerializeXML");
  // The writer carries both the function and the appender, and the appender is how the bytes find
  // the layout buffer they are added to.
  XQXmlWriter w{write, a};
  // Sized for the three writes below, 10 + 60 + 1 = 71. Each of them reads from the start of this
  // text, so 60 bytes would do.
  const std::string bytes(71, 'x');
  // An empty write succeeds and must not allocate, which the capacity of 0 on the next line shows.
  EXPECT_EQ(write(&w, reinterpret_cast<const uint8_t*>(bytes.data()), 0), 0u);
  EXPECT_EQ(priv(a)->layoutCapacity, 0);
  // 10 bytes need one step of 64. With 60 more the use is 70, past 64, so the capacity becomes
  // 128. The last byte fits, giving 71 used of 128.
  for (int n : {10, 60, 1}) EXPECT_EQ(write(&w, reinterpret_cast<const uint8_t*>(bytes.data()), n), 0u);
  EXPECT_EQ(priv(a)->layoutCapacity, 128);
  EXPECT_EQ(priv(a)->layoutUsed, 71);
  // A refused reallocation leaves the buffer as it was.
  const uint8_t* before = priv(a)->layout;
  xqk::failReallocation(1);
  // 71 + 60 = 131 no longer fits in 128, so the next step, 192, is requested and refused. Pointer,
  // capacity and use must all stay, or the 71 bytes already written would be lost.
  EXPECT_EQ(write(&w, reinterpret_cast<const uint8_t*>(bytes.data()), 60), XQS_NOMEM);
  EXPECT_EQ(priv(a)->layout, before);
  EXPECT_EQ(priv(a)->layoutCapacity, 128);
  EXPECT_EQ(priv(a)->layoutUsed, 71);
  EXPECT_EQ(logged("Failed to resize (192) layout XML buffer").size(), 1u);
}

// ---------------------------------------------------------------- options
TEST_F(SocketAppenderTest, OptionsAcceptAndRefuse) {
  // The holds function looks at the appender after the call. In a refused row it checks that the
  // default is still there, so a value must be judged before it is stored.
  struct Case {
    const char* name;
    const char* value;
    XQStatus status;
    std::function<bool(const SocketAppender*)> holds;
  };
  // Sizes are rounded up: 1 gives 1024 and 1025 gives 2048. The limit of 1048576 is itself
  // accepted and one more is refused, not cut down. Ports run from 0 to 65535. Option names and
  // the word values ignore case, and quotes around a host are kept.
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
    // Every row has its own appender, because the refused rows expect untouched defaults such as
    // 8192 or 2048.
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
  // The length stays 3 for either spelling, so only the text can show which of the two names was
  // stored.
  EXPECT_EQ(text(priv(a)->protocolName, 3), "TLS");
  // Turning the option off has to clear the bit that "true" set, leaving the flags at 0.
  EXPECT_EQ(set(a, "inherit", "true"), 0u);
  EXPECT_EQ(set(a, "inherit", "false"), 0u);
  EXPECT_EQ(priv(a)->flags, 0u);
}

TEST_F(SocketAppenderTest, TheKeyIsNeverLogged) {
  XQAppender* a = make();
  // The fixture logs from level 2. Lowering this to 1 lets finer lines through, where an option's
  // value is most likely to appear.
  xqk::setLoggerLevel(kSockLogger, 1);
  EXPECT_EQ(set(a, "authenticationKey", "'s3cr3t-key'"), 0u);
  // The option keeps the key with its quotes, just as it was given.
  EXPECT_EQ(text(priv(a)->key, priv(a)->keyLen), "'s3cr3t-key'");
  EXPECT_EQ(set(a, "AUTHENTICATIONKEY", "\""), SOCK_INVALID_OPTION);  // a lone quote is refused
  // Both keys used here contain "s3cr3t", so the single search at the end covers the option path
  // and the parameter block path.
  const std::u32string key = U"p4rm-s3cr3t";
  SocketAppenderParms parms{};
  parms.version = 1;
  parms.key = reinterpret_cast<const XQChar*>(key.c_str());
  // A real journal is passed because anywhere() searches journal lines as well; with a null one
  // that half of the search would have nothing to find.
  XQJnl* jnl = service<JnlCreateFn>(h, K_JNL_CREATE)(h, nullptr, nullptr, "parms");
  EXPECT_EQ(fn<XQStatus (*)(XQAppender*, const SocketAppenderParms*, XQJnl*)>("xq4asockApplyParameters")(a, &parms,
                                                                                                         jnl),
            0u);
  EXPECT_EQ(text(priv(a)->key, priv(a)->keyLen), "p4rm-s3cr3t");
  set(a, "runMode", "producer");
  set(a, "port", "1");
  EXPECT_EQ(xqk::activateAppender(a), 0x803FD003u);  // no consumer listens on port 1
  // The mask must be present. Without this check, the search for the key would also pass if the
  // option were not traced at all.
  EXPECT_FALSE(logged("********").empty());
  // Nothing was cleared since the appender was made, so this covers setting, refusal, the
  // parameter block and the activation.
  EXPECT_FALSE(anywhere("s3cr3t"));
  destroyObject(jnl);
}

// ---------------------------------------------------------------- activation
// Activation up to the role, whose first step is refused: either role then
// answers 0x803FC002 at once and opens nothing, so that these tests see only
// what the options became.
XQStatus activateUntilRole(XQAppender* a) {
  // By this point activation has settled host, port, key and protocol, so their final values can
  // be read although the call fails.
  xqk::failFactory("xqTrackCreate");
  const XQStatus rc = xqk::activateAppender(a);
  // The fault is withdrawn so that a later activation in the same test does not meet it unless it
  // is armed again.
  xqk::clearFaults();
  return rc;
}
// Producer and consumer give the same answer, so the role's name is ignored; it is a parameter
// only to let the callers state whose answer they expect.
XQStatus roleAnswer(const std::string&) { return XQS_NOMEM; }

// Where port, key and host come from, by role: the appender's option, the
// kernel option, the environment variable, or nothing.
TEST_F(SocketAppenderTest, ActivationPrecedence) {
  // Ordered from strongest to weakest. The test "source <= KERNEL" below depends on this order.
  enum Source { OPTION, KERNEL, ENVIRONMENT, NONE };
  struct Case {
    const char* role;
    Source source;
    const char* port;  // expected
    const char* key;   // expected; "uuid" for a generated one
    const char* host;  // expected
  };
  // The consumer takes no key from the kernel option or the environment: those rows expect a
  // generated one even though both are set. There is no producer row for NONE, since a producer
  // without a port inherits its connection, which the next test covers.
  const Case cases[] = {
      {"consumer", OPTION, "7001", "opt-key", "opt-host"},
      {"consumer", KERNEL, "7002", "uuid", "kernel-listen"},
      {"consumer", ENVIRONMENT, "7003", "uuid", "env-listen"},
      {"consumer", NONE, "0", "uuid", "localhost"},
      {"producer", OPTION, "7001", "opt-key", "opt-host"},
      {"producer", KERNEL, "7002", "kernel-key", "kernel-connect"},
      {"producer", ENVIRONMENT, "7003", "env-key", "env-connect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.role) + " " + std::to_string(c.source));
    XQAppender* a = make();
    set(a, "runMode", c.role);
    // Lower sources are always present: the higher one must win.
    setenv("SOCKET_APPENDER_PORT", "7003", 1);
    setenv("SOCKET_APPENDER_AUTHKEY", "env-key", 1);
    setenv("SOCKET_APPENDER_LISTEN_ON_HOST", "env-listen", 1);
    setenv("SOCKET_APPENDER_HOSTNAME", "env-connect", 1);
    // True for OPTION and KERNEL. The OPTION rows thus run with all three sources set, 7001, 7002
    // and 7003 for the port, and 7001 must win.
    if (c.source <= KERNEL) {
      xqk::setOptionText("SOCKET_APPENDER_PORT", "7002");
      xqk::setOptionText("SOCKET_APPENDER_AUTHKEY", "kernel-key");
      xqk::setOptionText("SOCKET_APPENDER_LISTEN_ON_HOST", "kernel-listen");
      xqk::setOptionText("SOCKET_APPENDER_HOSTNAME", "kernel-connect");
    }
    if (c.source == OPTION) {
      set(a, "port", "7001");
      set(a, "authenticationKey", "opt-key");
      set(a, "host", "opt-host");
    }
    // The environment was filled for every row above, so this row has to empty it again to leave
    // no source at all.
    if (c.source == NONE)
      for (const char* v : {"SOCKET_APPENDER_PORT", "SOCKET_APPENDER_AUTHKEY", "SOCKET_APPENDER_LISTEN_ON_HOST",
                            "SOCKET_APPENDER_HOSTNAME"})
        unsetenv(v);
    EXPECT_EQ(activateUntilRole(a), roleAnswer(c.role));
    const SocketAppender* s = priv(a);
    EXPECT_EQ(std::to_string(s->port), c.port);
    const std::string key = text(s->key, s->keyLen);
    // A generated key has 36 characters: hyphens at 8, 13, 18 and 23, and upper-case hex digits
    // elsewhere. The size is asserted first.
    if (std::string(c.key) == "uuid") {
      ASSERT_EQ(key.size(), 36u);
      for (size_t i = 0; i < key.size(); ++i)
        EXPECT_TRUE(i == 8 || i == 13 || i == 18 || i == 23 ? key[i] == '-' : std::isxdigit(key[i]) && !std::islower(key[i]))
            << key;
    } else {
      EXPECT_EQ(key, c.key);
    }
    // The key is held twice, as XQChar text and as UTF-8. Both must describe the same key after
    // activation, wherever it came from.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->keyUtf8), size_t(s->keyUtf8Len)), key);
    EXPECT_EQ(text(s->host, s->hostLen), c.host);
    EXPECT_EQ(s->flags & SOCK_FLAG_INHERIT, 0u);
    // The port's text is compared only where the number was converted from a kernel option or an
    // environment variable.
    if (c.source == KERNEL || c.source == ENVIRONMENT)
      EXPECT_EQ(text(s->portText, s->portTextLen), c.port);
    // Both stores outlive the appender, so they are emptied each round; a leftover would count as
    // a source in the next one.
    for (const char* v : {"SOCKET_APPENDER_PORT", "SOCKET_APPENDER_AUTHKEY", "SOCKET_APPENDER_LISTEN_ON_HOST",
                          "SOCKET_APPENDER_HOSTNAME"}) {
      xqk::clearOption(v);
      unsetenv(v);
    }
  }
}

TEST_F(SocketAppenderTest, InheritingDropsConnectionSettings) {
  struct Case {
    const char* role;
    bool inheritOption;  // else a producer without a port inherits
  };
  // Three ways into inheritance: either role by option, and a producer by default when it has no
  // port. A consumer without a port does not inherit, as the NONE row above shows.
  for (const Case& c : {Case{"consumer", true}, Case{"producer", true}, Case{"producer", false}}) {
    SCOPED_TRACE(std::string(c.role) + (c.inheritOption ? " inherit" : " no port"));
    XQAppender* a = make();
    set(a, "runMode", c.role);
    set(a, "host", "h");
    set(a, "authenticationKey", "k");
    set(a, "protocol", "TLS");
    set(a, "SslCaList", "/ca.pem");
    // A port is given only together with the option. In the last row a port would count as
    // connection information and stop the default.
    if (c.inheritOption) {
      set(a, "port", "9");
      set(a, "inherit", "true");
    }
    xqk::clearCaptures();
    EXPECT_EQ(activateUntilRole(a), roleAnswer(c.role));
    const SocketAppender* s = priv(a);
    EXPECT_NE(s->flags & SOCK_FLAG_INHERIT, 0u);
    EXPECT_EQ(s->host, nullptr);
    EXPECT_EQ(s->key, nullptr);
    EXPECT_EQ(s->port, 0);
    EXPECT_EQ(s->protocol, 0u);
    EXPECT_EQ(s->sslCount, 0);
    // "/ca.pem" has 7 characters. Only the derived list counted by sslCount is dropped; the
    // option's own text remains on the appender.
    EXPECT_EQ(common(a)->sslCaListLen, 7);  // left in place
    std::vector<std::string> traces = {"ignoring specified host.", "ignoring specified key.",
                                       "setting protocol to TCP.", "ignoring specified SSL options."};
    // The port message can appear only where a port was set; the producer without one gets the
    // notice about the default instead.
    if (c.inheritOption) traces.push_back("ignoring specified port.");
    else traces.push_back("No connection information given, defaulting to inherited connection");
    for (const std::string& t : traces) EXPECT_EQ(logged(t).size(), 1u) << t;
    EXPECT_EQ(logged("Activating " + std::string(c.role)).size(), 1u);
  }
}

TEST_F(SocketAppenderTest, GeneratedKeys) {
  XQAppender* a = make();
  set(a, "runMode", "consumer");
  // The refusal comes from the role, so reaching it shows that the key was generated earlier in
  // the activation.
  EXPECT_EQ(activateUntilRole(a), XQS_NOMEM);
  const std::string first = text(priv(a)->key, priv(a)->keyLen);
  XQAppender* b = make("other");
  set(b, "runMode", "consumer");
  EXPECT_EQ(activateUntilRole(b), XQS_NOMEM);
  EXPECT_NE(text(priv(b)->key, priv(b)->keyLen), first);
  // 0x803FC28F still gives a key; another status fails the activation.
  XQAppender* c = make("informed");
  set(c, "runMode", "consumer");
  // Armed together with the role's fault. Ending in the role's status and not in this one shows
  // that the informational status did not stop the activation.
  xqk::failUuid(SOCK_UUID_INFO);
  EXPECT_EQ(activateUntilRole(c), XQS_NOMEM);
  EXPECT_EQ(priv(c)->keyLen, 36);
  XQAppender* d = make("failed");
  set(d, "runMode", "consumer");
  xqk::failUuid(0x803FC777);
  // Activated directly, because this failure comes before the role and its status must be returned
  // unchanged. Key and role both stay null.
  EXPECT_EQ(xqk::activateAppender(d), 0x803FC777u);
  EXPECT_EQ(priv(d)->key, nullptr);
  EXPECT_EQ(priv(d)->role, nullptr);
  EXPECT_EQ(logged("Failed to acquire authentication key, status=0x803fc777").size(), 1u);
}

TEST_F(SocketAppenderTest, DefaultHostAndTls) {
  // The default host keeps the traffic on this machine and falls to TCP.
  XQAppender* a = make();
  set(a, "runMode", "producer");
  set(a, "port", "5000");
  set(a, "protocol", "TLS");
  set(a, "SslCertificate", "/cert.pem");
  // The producer refuses for want of a key only after host and protocol are settled, so no fault
  // is needed to read them.
  EXPECT_EQ(xqk::activateAppender(a), 0x807FC7E4u);  // the producer has no key
  EXPECT_EQ(text(priv(a)->host, priv(a)->hostLen), "localhost");
  EXPECT_EQ(priv(a)->protocol, 0u);
  EXPECT_EQ(priv(a)->sslCount, 0);
  EXPECT_EQ(logged("Local host connection, ignoring specified SSL options.").size(), 1u);
  // With flag 0x100000 the machine's own name.
  XQAppender* b = make("named");
  // The host name flag is given through a parameter block here. A null journal is accepted by the
  // call.
  SocketAppenderParms parms{};
  parms.version = 1;
  parms.flags = SOCK_FLAG_HOSTNAME;
  auto apply = fn<XQStatus (*)(XQAppender*, const SocketAppenderParms*, XQJnl*)>("xq4asockApplyParameters");
  ASSERT_EQ(apply(b, &parms, nullptr), 0u);
  set(b, "runMode", "consumer");
  set(b, "protocol", "TLS");
  set(b, "SslCertificate", "/cert.pem");
  EXPECT_EQ(activateUntilRole(b), XQS_NOMEM);
  // One byte less than the buffer is offered. A name cut to fit may come without a terminator, and
  // the zeroed last byte then ends it.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(text(priv(b)->host, priv(b)->hostLen), host);
  // TLS and its one location survive, since the fallback to TCP belongs to "localhost" and not to
  // every host that was filled in by default.
  EXPECT_EQ(priv(b)->protocol, 1u);
  EXPECT_EQ(priv(b)->sslCount, 1);
}

TEST_F(SocketAppenderTest, TlsParameterArraysForEverySubset) {
  // The two arrays run in parallel: the option at an index is passed on under the name at the same
  // index.
  const char* options[] = {"SslCaList", "SslCertificate", "SslPrivateKey"};
  const char* names[] = {"SSLCALISTLOC", "SSLCERTLOC", "SSLPVTKEYLOC"};
  // Bit i selects options[i]. Mask 5 sets the first and third, so the result must be
  // "SSLCALISTLOC=/loc0" then "SSLPVTKEYLOC=/loc2", with no gap where the certificate would be.
  // Mask 0 must give an empty list.
  for (int mask = 0; mask < 8; ++mask) {
    SCOPED_TRACE(mask);
    XQAppender* a = make("tls" + std::to_string(mask));
    set(a, "runMode", "producer");
    set(a, "host", "logs");
    set(a, "port", "6000");
    set(a, "protocol", "TLS");
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i)
      if (mask & (1 << i)) {
        set(a, options[i], "/loc" + std::to_string(i));
        expected.push_back(std::string(names[i]) + "=/loc" + std::to_string(i));
      }
    EXPECT_EQ(xqk::activateAppender(a), 0x807FC7E4u);  // the producer has no key
    const SocketAppender* s = priv(a);
    std::vector<std::string> got;
    for (int32_t i = 0; i < s->sslCount; ++i) {
      // The arrays carry no lengths, so both names and values must end in a zero character for
      // this count to stop.
      auto len = [](const XQChar* t) {
        int64_t n = 0;
        while (t[n]) ++n;
        return n;
      };
      got.push_back(text(s->sslNames[i], len(s->sslNames[i])) + "=" + text(s->sslValues[i], len(s->sslValues[i])));
    }
    EXPECT_EQ(got, expected);
  }
}

TEST_F(SocketAppenderTest, ActivationFailuresAndTheConsumersPid) {
  // No run mode: no role.
  XQAppender* a = make();
  EXPECT_EQ(xqk::activateAppender(a), SOCK_NO_RUN_MODE);
  EXPECT_EQ(priv(a)->role, nullptr);
  EXPECT_EQ(logged("No runMode specified").size(), 1u);
  // The missing run mode is found before the "Activating" trace, which is written only once the
  // settings have been accepted.
  EXPECT_TRUE(logged("Activating").empty());
  // Port texts from the kernel option that are no port.
  struct Case {
    const char* text;
    XQStatus status;
  };
  // A status of 0 does not mean success here; it marks the row whose exact code is not compared.
  // The two numeric texts convert but lie outside the port range.
  for (const Case& c : {Case{"seventy", 0}, Case{"70000", SOCK_INVALID_OPTION}, Case{"-1", SOCK_INVALID_OPTION}}) {
    SCOPED_TRACE(c.text);
    XQAppender* b = make(c.text);
    set(b, "runMode", "consumer");
    xqk::setOptionText("SOCKET_APPENDER_PORT", c.text);
    xqk::clearCaptures();
    const XQStatus rc = xqk::activateAppender(b);
    if (c.status)
      EXPECT_EQ(rc, c.status);
    else
      EXPECT_NE(rc, XQS_UNSUPPORTED);  // the conversion's own status
    // A rejected text leaves the port at 0 and ends the activation before "Producer.Pid" is added,
    // hence the null constants.
    EXPECT_EQ(priv(b)->port, 0);
    EXPECT_EQ(priv(b)->constants, nullptr);
    EXPECT_TRUE(logged("Activating").empty());
    if (c.status) EXPECT_EQ(logged("'SOCKET_APPENDER_PORT' is not a port number").size(), 1u);
  }
  // Needed before the consumers below, which have no port of their own and would read the last bad
  // text from this option.
  xqk::clearOption("SOCKET_APPENDER_PORT");
  // A consumer gets "Producer.Pid", once however often it is activated.
  XQAppender* c = make("pid");
  set(c, "runMode", "consumer");
  EXPECT_EQ(activateUntilRole(c), XQS_NOMEM);
  // The second activation repeats every step on the same appender, so a constant added without
  // looking for an existing one would appear twice in the list.
  EXPECT_EQ(activateUntilRole(c), XQS_NOMEM);
  EXPECT_EQ(constants(c), std::vector<std::string>{"Producer.Pid=%S{pid}()"});
  XQAppender* p = make("producer");
  set(p, "runMode", "producer");
  set(p, "port", "1");
  EXPECT_EQ(xqk::activateAppender(p), 0x807FC7E4u);  // the producer has no key
  EXPECT_EQ(priv(p)->constants, nullptr);
}

// ---------------------------------------------------------------- parameter blocks
struct Adjust {
  // The parameter block holds only this object's address, which comes back to the function as
  // self. The later fields record what the call received, for the test to compare.
  XQStatus (*fn)(void*, XQAppender*, XQJnl*);
  XQStatus answer;
  void* self = nullptr;
  XQAppender* appender = nullptr;
  XQJnl* jnl = nullptr;
  int calls = 0;
};
// Counts each call, so a test can tell "not called" from "called with the same arguments". The
// answer is returned as it is, which lets a test choose success or failure.
XQStatus adjustCalled(void* self, XQAppender* a, XQJnl* jnl) {
  auto* adj = static_cast<Adjust*>(self);
  adj->self = self;
  adj->appender = a;
  adj->jnl = jnl;
  ++adj->calls;
  return adj->answer;
}

class ParameterBlockTest : public SocketAppenderTest {
 protected:
  XQStatus apply(XQAppender* a, const SocketAppenderParms* p, XQJnl* j) {
    return fn<XQStatus (*)(XQAppender*, const SocketAppenderParms*, XQJnl*)>("xq4asockApplyParameters")(a, p, j);
  }
  // Lists the options set since the last clear, in order. Each log entry starts with
  // "appender.option ", 16 characters, and the rest is the option's name.
  static std::vector<std::string> optionCalls() {
    std::vector<std::string> out;
    for (const std::string& c : xqk::callLog())
      if (c.rfind("appender.option ", 0) == 0) out.push_back(c.substr(16));
    return out;
  }
  // Changes only the pointer type and copies nothing. The literals passed to it last for the whole
  // program, so a block may keep the pointers.
  const XQChar* w(const char32_t* s) { return reinterpret_cast<const XQChar*>(s); }
};

TEST_F(ParameterBlockTest, VersionsAndTheCallsInOrder) {
  XQJnl* jnl = service<JnlCreateFn>(h, K_JNL_CREATE)(h, nullptr, nullptr, "parms");
  XQAppender* a = make();
  // A null block is accepted as "nothing to apply", not treated as an error.
  EXPECT_EQ(apply(a, nullptr, jnl), 0u);
  Adjust adj{adjustCalled, 0};
  SocketAppenderParms p{};
  p.version = 2;
  // Inherit is deliberately outside the copied flags. Its absence from the flags afterwards shows
  // that it takes effect only through the option, which this version never reaches.
  p.flags = SOCK_PARMS_COPIED_FLAGS | SOCK_FLAG_INHERIT;
  xqk::clearCaptures();
  EXPECT_EQ(apply(a, &p, jnl), SOCK_PARMS_VERSION);
  EXPECT_EQ(priv(a)->flags, SOCK_PARMS_COPIED_FLAGS);  // copied before the version test
  EXPECT_EQ(xqtest::statusesOf("parms"), std::vector<XQStatus>{SOCK_PARMS_VERSION});
  EXPECT_TRUE(optionCalls().empty());

  for (int version : {0, 1}) {
    SCOPED_TRACE(version);
    // A new appender for each version, since the flags and values of the previous one would hide a
    // step that was skipped.
    XQAppender* b = make("v" + std::to_string(version));
    SocketAppenderParms q{};
    q.version = version;
    q.host = w(U"logs.example");
    q.port = w(U"6100");
    q.protocol = w(U"TLS");
    q.key = w(U"k");
    q.flags = SOCK_FLAG_CLONE;
    q.pattern = w(U"[%p] %m");
    q.threshold = 4;
    q.adjust = &adj;
    // Both rounds share one adjust object, so the count must restart for the comparison with
    // version, 0 or 1, to hold.
    adj.calls = 0;
    xqk::clearCaptures();
    EXPECT_EQ(apply(b, &q, jnl), 0u);
    // Inherit and cloneConfig are both set although only the clone flag is given. The pattern is
    // stored without an option call, so it does not appear in this list.
    EXPECT_EQ(optionCalls(), (std::vector<std::string>{"host", "port", "protocol", "authenticationKey", "inherit",
                                                       "cloneConfig", "threshold"}));
    const SocketAppender* s = priv(b);
    EXPECT_EQ(text(s->host, s->hostLen), "logs.example");
    EXPECT_EQ(s->port, 6100);
    EXPECT_EQ(s->protocol, 1u);
    EXPECT_EQ(s->flags, SOCK_FLAG_CLONE);
    EXPECT_EQ(text(s->pattern, s->patternLen), "[%p] %m");
    EXPECT_EQ(common(b)->threshold, 4);
    // Version 0 has no adjust object.
    EXPECT_EQ(adj.calls, version);
    if (version == 1) {
      EXPECT_EQ(adj.self, &adj);
      EXPECT_EQ(adj.appender, b);
      EXPECT_EQ(adj.jnl, jnl);
    }
    if (version == 0) EXPECT_EQ(logged("Migrating given parms version (0) to current version (1)").size(), 1u);
  }
  destroyObject(jnl);
}

TEST_F(ParameterBlockTest, FirstFailureStops) {
  XQJnl* jnl = service<JnlCreateFn>(h, K_JNL_CREATE)(h, nullptr, nullptr, "parms");
  XQAppender* a = make();
  SocketAppenderParms p{};
  p.version = 1;
  p.host = w(U"h");
  // 99999 is above 65535, so the port option refuses it after the host has been accepted.
  p.port = w(U"99999");
  p.protocol = w(U"TLS");
  EXPECT_EQ(apply(a, &p, jnl), SOCK_INVALID_OPTION);
  // The refused port is still listed, because the log records the attempt. Protocol comes next in
  // the order and must not be tried.
  EXPECT_EQ(optionCalls(), (std::vector<std::string>{"host", "port"}));
  EXPECT_EQ(priv(a)->protocol, 0u);
  EXPECT_EQ(logged("Failed to set port parameter").size(), 1u);
  EXPECT_EQ(xqtest::statusesOf("parms"), std::vector<XQStatus>{SOCK_INVALID_OPTION});
  // A failing adjust object's status comes back.
  Adjust adj{adjustCalled, 0x807FC7E3};
  SocketAppenderParms q{};
  q.version = 1;
  // With no other field set the block reaches the adjust step directly. Its status is passed back
  // unchanged, here with a null journal.
  q.adjust = &adj;
  EXPECT_EQ(apply(make("adjusted"), &q, nullptr), 0x807FC7E3u);
  EXPECT_EQ(logged("Failed to set adjust parameter").size(), 1u);
  destroyObject(jnl);
}

TEST_F(ParameterBlockTest, ThresholdNames) {
  struct Case {
    uint32_t level;
    XQStatus status;
    int threshold;
  };
  // Levels 1 to 8 are stored unchanged, but 9 becomes threshold 0. Level 10 is refused and level 0
  // means "not given"; both keep the 3 that "DEBUG" set beforehand.
  const Case cases[] = {{1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 0, 4}, {5, 0, 5}, {6, 0, 6}, {7, 0, 7}, {8, 0, 8},
                        {9, 0, 0}, {10, XQS_INVALID_OPTION, 3}, {0, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    XQAppender* a = make("t" + std::to_string(c.level));
    set(a, "threshold", "DEBUG");
    SocketAppenderParms p{};
    p.version = 1;
    p.threshold = c.level;
    xqk::clearCaptures();
    EXPECT_EQ(apply(a, &p, nullptr), c.status);
    EXPECT_EQ(common(a)->threshold, c.threshold);
    if (c.status) EXPECT_EQ(logged("Failed to set threshold parameter").size(), 1u);
  }
}

TEST_F(ParameterBlockTest, ConstantsAreValidated) {
  XQAppender* a = make();
  // The third entry has a value that is refused. The fourth is valid, so its absence from the
  // result can only mean that the loop stopped.
  const SockParmsConstant list[] = {{w(U"Host"), w(U"%S{OSENV.HOST|none}"), nullptr},
                                    {w(U"Level"), w(U"%p"), w(U"INFO")},
                                    {w(U"Bad"), w(U"%Q"), nullptr},
                                    {w(U"Never"), w(U"%m"), nullptr}};
  SocketAppenderParms p{};
  p.version = 1;
  p.constants = list;
  p.constantCount = 4;
  xqk::clearCaptures();
  EXPECT_EQ(apply(a, &p, nullptr), XQS_INVALID);
  // Constants accepted before the failure stay on the appender. The list puts new ones in front,
  // so "Level" comes before "Host".
  EXPECT_EQ(constants(a), (std::vector<std::string>{"Level=%p(INFO)", "Host=%S{OSENV.HOST|none}()"}));
  // The index in the message counts from 0, so the third entry is reported as [2], with its name,
  // value and empty default.
  EXPECT_EQ(logged("Failed to set constant parameter[2]: Bad=%Q()").size(), 1u);
}

}  // namespace
