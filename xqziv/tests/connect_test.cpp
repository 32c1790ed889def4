// Connecting instances to real servers: single nodes with AUTH, SELECT and
// TLS, clusters, failures of each step, the command frame's reconnects, and
// faults inside guarded calls.
#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "redis_servers.h"
#include "slot.h"

namespace xqtest {
namespace {

using xq::test::RedisCertificates;

// Helpers shared by the tests below. Both reach the operation through REDIS_OP on the instance and
// journal to the fixture's jnl, so a test can read the journal after either of them.
class ConnectTest : public RedisServerTest {
 protected:
  // Returns the operation's status unchecked, because several tests expect a particular failure.
  // The arguments after the value stay null or zero, which makes it a plain SET.
  XQStatus set(RedisInstance* inst, const char* key, const char* value) {
    return REDIS_OP(inst, RI_SET_STRING, redisInstSetString)(inst, jnl, key, value, nullptr, 0, nullptr);
  }
  // Returns a copy of the value as a std::string. A null result becomes "<null>", so a failed read
  // can be compared like any other and no string is built from a null pointer. The status is
  // handed out only when the caller passes a place for it.
  std::string get(RedisInstance* inst, const char* key, XQStatus* status = nullptr) {
    char* out = nullptr;
    const XQStatus st = REDIS_OP(inst, RI_GET_STRING, redisInstGetString)(inst, jnl, key, pool(), &out);
    if (status) *status = st;
    return out ? std::string(out) : std::string("<null>");
  }
};

TEST_F(ConnectTest, ClosedPortFailsWithTheContextsError) {
  // A port that was just in use and is closed now.
  int port = 0;
  {
    // The listener lives only in this block. Its port is copied out, so the number is still known
    // when the connect is tried after the listener is gone.
    xq::test::SilentListener l;
    port = l.port();
  }
  XQStatus st = 0;
  RedisInstance* inst = connect(nodeBlock(port), &st);
  EXPECT_EQ(st, REDIS_CONNECT_FAILED);
  EXPECT_EQ(inst->nodeContext, nullptr);
  EXPECT_TRUE(journaled(REDIS_CONNECTION_ERROR));
  bool namesHost = false;
  // A result of 0 from find means that the text starts with host and port, not merely that it
  // contains them. The flag collects over all lines, so it does not matter where in the journal
  // the line stands.
  for (const auto& t : jnlTexts()) namesHost |= t.find("127.0.0.1:" + std::to_string(port) + " error") == 0;
  EXPECT_TRUE(namesHost);
}

TEST_F(ConnectTest, AuthenticatesInBothFormsAndOnlyWithAPassword) {
  auto& server = Servers::guarded();
  // Each row gives the status expected of the connect and then of a SET on the same instance. When
  // the connect is expected to fail, the command column is not read. A null clientUser skips the
  // look at the server's client list.
  const struct {
    const char* user;
    const char* password;
    XQStatus connect;
    XQStatus command;
    const char* clientUser;
  } cases[] = {
      {kUser, kUserPassword, 0, 0, "user=alice"},             // AUTH user password
      {nullptr, kPassword, 0, 0, "user=default"},             // AUTH password
      {kUser, nullptr, 0, REDIS_SET_FAILED, nullptr},          // no AUTH: the server refuses the command
      {nullptr, "wrong", REDIS_AUTH_FAILED, 0, nullptr},        // refused, left disconnected
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user ? c.user : "-") + "/" + (c.password ? c.password : "-"));
    // Cleared in each round, so that the statuses counted from the end of the journal below belong
    // to this row alone.
    xqk::clearCaptures();
    RedisConnParms p = nodeBlock(server.port());
    p.authUser = c.user;
    p.authPass = c.password;
    XQStatus st = 0;
    RedisInstance* inst = connect(p, &st);
    EXPECT_EQ(st, c.connect);
    if (c.connect) {
      EXPECT_EQ(inst->nodeContext, nullptr);
      const auto statuses = jnlStatuses();
      // Guards the index size() - 2 below, which would wrap around on a shorter list. Counting
      // from the end leaves room for other lines before the two that matter.
      ASSERT_GE(statuses.size(), 2u);
      EXPECT_EQ(statuses[statuses.size() - 2], REDIS_ERROR_TEXT);
      EXPECT_EQ(statuses.back(), REDIS_AUTH_FAILED);
      // The refused password itself must not turn up in the text of any log event.
      for (const auto& e : xqk::logEvents()) EXPECT_EQ(e.text.find("wrong"), std::string::npos) << e.text;
      continue;
    }
    EXPECT_EQ(set(inst, "auth-key", "v"), c.command);
    if (c.clientUser) {
      // CLIENT LIST shows open connections only, so this has to run before the instance is
      // destroyed. It proves under which user the server sees the connection, which a successful
      // SET alone would not.
      EXPECT_NE(server.cli({"CLIENT", "LIST"}).find(c.clientUser), std::string::npos);
    }
    destroy(inst);
  }
}

TEST_F(ConnectTest, NoLoginLeavesItsPasswordInTheLogOrAJournal) {
  // Every level of the module's logger is on, so that its traces run too.
  xqk::setLoggerLevel("App.xq.Redis", 1);
  // Declared before the table because a row takes its port, and local to the test, so it runs
  // until the last case is done.
  xq::test::RedisServer tlsWithPassword({.tls = true, .password = kPassword});
  const struct {
    const char* what;
    int port;
    uint64_t flags;
    bool tls;
    const char* user;
    const char* password;
    XQStatus connect;
  } kCases[] = {
      {"AUTH with the password", Servers::guarded().port(), REDIS_SINGLE_NODE | REDIS_TLS_OFF, false, nullptr,
       kPassword, 0},
      {"AUTH with an ACL user", Servers::guarded().port(), REDIS_SINGLE_NODE | REDIS_TLS_OFF, false, kUser,
       kUserPassword, 0},
      {"a refused password", Servers::guarded().port(), REDIS_SINGLE_NODE | REDIS_TLS_OFF, false, kUser, "not-it",
       REDIS_AUTH_FAILED},
      {"AUTH over TLS", tlsWithPassword.port(), REDIS_SINGLE_NODE, true, nullptr, kPassword, 0},
      {"a TLS cluster with an ACL user", Servers::tlsCluster().node(0).port(), REDIS_CLUSTER, true, kUser,
       kUserPassword, 0},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    xqk::clearCaptures();
    RedisConnParms p = nodeBlock(k.port, k.flags);
    // The rows without TLS carry REDIS_TLS_OFF in their flags instead, so flags and the tls column
    // have to agree in a new row.
    if (k.tls) withTLS(p);
    p.authUser = k.user;
    p.authPass = k.password;
    XQStatus st = 0;
    RedisInstance* inst = connect(p, &st);
    EXPECT_EQ(st, k.connect);
    if (st == 0) {
      EXPECT_EQ(set(inst, "login-key", "v"), 0u);
      // A command after a disconnect logs in again.
      EXPECT_EQ(REDIS_OP(inst, RI_DISCONNECT, redisInstDisconnect)(inst, jnl), 0u);
      EXPECT_EQ(set(inst, "login-key", "again"), 0u);
    }
    destroy(inst);
    // The searches below would pass on an empty log, so this makes sure that there was something
    // to search. They run after the destroy, so what the instance logs while it goes is covered as
    // well.
    ASSERT_FALSE(xqk::logEvents().empty()) << "the traces were on";
    for (const auto& e : xqk::logEvents())
      EXPECT_EQ(e.text.find(k.password), std::string::npos) << "log: " << e.text;
    for (const auto& l : xqk::journalLines())
      EXPECT_EQ(l.text.find(k.password), std::string::npos) << "journal " << l.journal << ": " << l.text;
  }
}

TEST_F(ConnectTest, LogicalDatabaseIsSelectedOnConnectAndOnRequest) {
  auto& server = Servers::plain();
  RedisConnParms p = nodeBlock(server.port());
  p.logicalDB = 3;
  xqk::setLoggerLevel("App.xq.Redis", 3);
  RedisInstance* inst = connect(p);
  EXPECT_TRUE(logged(REDIS_DB_SELECTED, XQ_LOG_TRACE));
  ASSERT_EQ(set(inst, "db-key", "in three"), 0u);
  // The server's own client reads the key back with an explicit database number, so the check does
  // not rely on the instance's idea of where it is. The EXISTS on database 0 shows that the SET
  // did not land in the default one.
  EXPECT_EQ(server.cli({"-n", "3", "GET", "db-key"}), "in three");
  EXPECT_EQ(server.cli({"-n", "0", "EXISTS", "db-key"}), "0");

  auto select = REDIS_OP(inst, RI_SELECT_DB, redisInstSelectDB);
  EXPECT_EQ(select(inst, jnl, 5), 0u);
  ASSERT_EQ(set(inst, "db-key", "in five"), 0u);
  EXPECT_EQ(server.cli({"-n", "5", "GET", "db-key"}), "in five");
  // A refused number must leave the selection as it was: after 5 and then -2, logicalDB still
  // holds 5.
  EXPECT_EQ(select(inst, jnl, -2), REDIS_BAD_DB);
  EXPECT_EQ(inst->logicalDB, 5);
  // -1 takes the option, else 0.
  EXPECT_EQ(select(inst, jnl, -1), 0u);
  // The field holds the database that was resolved, here 0, and not the -1 that was passed in.
  EXPECT_EQ(inst->logicalDB, 0);
}

TEST_F(ConnectTest, DiagnosticsRunAtTheirLevelsAndConnectingTwiceDropsTheFirstConnection) {
  // A lower level lets more through: 1 turns everything on, 3 is enough for the trace lines other
  // tests look for, and 2 brings the replies to PING and INFO that are checked here.
  xqk::setLoggerLevel("App.xq.Redis", 2);
  RedisInstance* inst = connect(nodeBlock(Servers::plain().port()));
  EXPECT_TRUE(loggedText("PING command reply: PONG"));
  EXPECT_TRUE(loggedText("INFO command reply: # Server"));
  redisContext* first = inst->nodeContext;
  xqk::clearCaptures();
  const RedisConnParms again = nodeBlock(Servers::plain().port());
  EXPECT_EQ(REDIS_OP(inst, RI_CONNECT, redisInstConnect)(inst, jnl, &again), 0u);
  // The captures were cleared after the first connect, so this line can only come from the second
  // one, which frees the old context before the instance holds a new one.
  EXPECT_TRUE(loggedText("Freed inst("));
  EXPECT_NE(inst->nodeContext, nullptr);
  (void)first;
  auto disconnect = REDIS_OP(inst, RI_DISCONNECT, redisInstDisconnect);
  EXPECT_EQ(disconnect(inst, jnl), 0u);
  EXPECT_EQ(inst->nodeContext, nullptr);
  xqk::clearCaptures();
  // Disconnecting without a connection succeeds and only leaves a line in the log, so callers need
  // not track whether the instance is connected.
  EXPECT_EQ(disconnect(inst, jnl), 0u);
  EXPECT_TRUE(loggedText("is already disconnected"));
}

TEST_F(ConnectTest, InstanceWithoutHostIsRefused) {
  RedisInstance* inst = create(nullptr);
  // The instance was created without a block and the connect passes none either, so there is no
  // host from any side.
  EXPECT_EQ(REDIS_OP(inst, RI_CONNECT, redisInstConnect)(inst, jnl, nullptr), REDIS_CONNECT_FAILED);
  EXPECT_EQ(inst->nodeContext, nullptr);
}

TEST_F(ConnectTest, CommandOnANeverConnectedInstanceConnectsFirst) {
  RedisConnParms p = nodeBlock(Servers::plain().port());
  xqk::setLoggerLevel("App.xq.Redis", 3);
  // Only created, never connected: the parameters of the block have to be kept in the instance,
  // because the SET below gets none and must connect with them. That first connection is also
  // logged as REDIS_RECONNECTING.
  RedisInstance* inst = create(&p);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->nodeContext, nullptr);
  EXPECT_EQ(set(inst, "lazy", "connected"), 0u);
  EXPECT_TRUE(logged(REDIS_RECONNECTING, XQ_LOG_TRACE));
  EXPECT_EQ(get(inst, "lazy"), "connected");
}

TEST_F(ConnectTest, ConnectionTheServerClosedIsReplacedAndTheCommandRepeatedOnce) {
  auto& server = Servers::plain();
  RedisInstance* inst = connect(nodeBlock(server.port()));
  ASSERT_EQ(set(inst, "closed", "before"), 0u);
  xqk::setLoggerLevel("App.xq.Redis", 3);
  // Closes the normal client connections on the server, the instance's among them. SKIPME yes
  // spares the one that sends the KILL, so the call itself gets its answer.
  server.cli({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"});
  EXPECT_EQ(get(inst, "closed"), "before");
  // The lost first try stays in the journal although the GET as a whole succeeded. A journaled
  // REDIS_NO_REPLY therefore does not mean that the command failed.
  EXPECT_TRUE(journaled(REDIS_NO_REPLY));
  EXPECT_TRUE(logged(REDIS_NO_REPLY_RETRY, XQ_LOG_TRACE));
  EXPECT_FALSE(logged(REDIS_NO_REPLY_GIVE_UP));
}

TEST_F(ConnectTest, SilentServerTimesOutWithoutSendingTheCommandTwice) {
  RedisConnParms p = nodeBlock(Servers::silent().port());
  // Seconds and microseconds, so 200 ms. The test sits through several time-outs, and this keeps
  // each one short.
  p.commandTimeout = {0, 200000};
  RedisInstance* inst = connect(p);
  xqk::setLoggerLevel("App.xq.Redis", 3);
  // A reply that timed out: the command may have run, so it is not repeated.
  XQStatus st = 0;
  EXPECT_EQ(get(inst, "k", &st), "<null>");
  EXPECT_EQ(st, REDIS_GET_FAILED);
  EXPECT_TRUE(journaled(REDIS_NO_REPLY));
  EXPECT_FALSE(logged(REDIS_NO_REPLY_RETRY));
  EXPECT_TRUE(logged(REDIS_NO_REPLY_GIVE_UP));
  // The broken connection carries nothing: the next command reconnects and
  // repeats once, and gives up after the second time-out.
  xqk::clearCaptures();
  EXPECT_EQ(get(inst, "k", &st), "<null>");
  EXPECT_EQ(st, REDIS_GET_FAILED);
  // The captures were cleared before this GET, so both lines are its own: one retry, then the end
  // of trying.
  EXPECT_TRUE(logged(REDIS_NO_REPLY_RETRY));
  EXPECT_TRUE(logged(REDIS_NO_REPLY_GIVE_UP));
  EXPECT_EQ(jnlStatuses().back(), REDIS_OP_FAILED);
}

TEST_F(ConnectTest, AHostileReplyCostsOneCommandAndNoMoreThanTheTimeOut) {
  // play gets the socket and writes the scripted reply. The first row announces a string of
  // 100000000000 bytes and sends 1 << 20 = 1048576 of them, so the reader has to refuse by the
  // announced length and not wait for the rest.
  const struct {
    const char* what;
    std::function<void(int)> play;
  } kCases[] = {
      {"a string past the reader's limit",
       [](int fd) { xq::test::ScriptedPeer::sendAll(fd, "$100000000000\r\n" + std::string(1 << 20, 'x')); }},
      {"a reply that is no protocol", [](int fd) { xq::test::ScriptedPeer::sendAll(fd, "?\r\n"); }},
      // Each byte well within the command time-out of 2 s, the reply not.
      {"a reply dripping in",
       [](int fd) {
         // Five bytes with 800 ms before each make 4 s in all. If every byte restarted the 2 s
         // time-out, the reply would arrive complete and the SET would succeed. With one time-out
         // for the whole reply it ends after the second byte, which comes at 1.6 s.
         for (char c : std::string("+OK\r\n")) {
           std::this_thread::sleep_for(std::chrono::milliseconds(800));
           // Stops as soon as a send fails, so the peer does not sleep through the remaining bytes
           // once the client has hung up.
           if (!xq::test::ScriptedPeer::sendAll(fd, std::string(1, c))) return;
         }
       }},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    xq::test::ScriptedPeer peer(k.play);
    RedisInstance* inst = connect(nodeBlock(peer.port()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(set(inst, "key", "value"), REDIS_SET_FAILED);
    // The bound lies between the 2 s time-out and the 4 s the dripping reply takes, so it tells
    // the two apart and still leaves 1.5 s for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
    EXPECT_EQ(peer.answered(), 1) << "the command was sent again";
    destroy(inst);
  }
}

TEST_F(ConnectTest, DiagnosticsThatGetNoReplyLeaveTheConnectSucceeding) {
  RedisConnParms p = nodeBlock(Servers::silent().port());
  p.commandTimeout = {0, 100000};
  xqk::setLoggerLevel("App.xq.Redis", 2);
  // Starts as a failure, so that the 0 expected below proves the connect really stored its status.
  XQStatus st = 1;
  RedisInstance* inst = connect(p, &st);
  EXPECT_EQ(st, 0u);
  EXPECT_NE(inst->nodeContext, nullptr);
  EXPECT_TRUE(logged(REDIS_ERROR_TEXT, XQ_LOG_ERROR)) << "PING timed out";
  EXPECT_TRUE(logged(REDIS_STEP_FAILED, XQ_LOG_ERROR)) << "INFO found the connection broken";
  EXPECT_TRUE(jnlStatuses().empty()) << "diagnostics journal nothing";
}

TEST_F(ConnectTest, TLSConnectsWithTheFixturesCertificatesAndRefusesOthers) {
  const auto& certs = RedisCertificates::get();
  {
    RedisConnParms p = nodeBlock(Servers::tls().port());
    withTLS(p);
    RedisInstance* inst = connect(p);
    ASSERT_NE(inst->sslContext, nullptr);
    EXPECT_EQ(set(inst, "tls-key", "over TLS"), 0u);
    EXPECT_EQ(get(inst, "tls-key"), "over TLS");
    destroy(inst);
  }
  {
    // A CA that signed nothing of the server's.
    RedisConnParms p = nodeBlock(Servers::tls().port());
    // The second argument replaces the CA the client verifies against. Everything else is as in
    // the block above, so the failure comes from the CA alone.
    withTLS(p, certs.otherCaCert);
    XQStatus st = 0;
    RedisInstance* inst = connect(p, &st);
    EXPECT_EQ(st, REDIS_TLS_HANDSHAKE_FAILED);
    EXPECT_EQ(inst->nodeContext, nullptr);
    const auto statuses = jnlStatuses();
    ASSERT_GE(statuses.size(), 3u);
    // The last three lines must stand in this order and end with the status the connect returned.
    // Lines before them are not looked at.
    EXPECT_EQ(statuses[statuses.size() - 3], REDIS_STEP_STATUS);
    EXPECT_EQ(statuses[statuses.size() - 2], REDIS_CONNECTION_ERROR);
    EXPECT_EQ(statuses.back(), REDIS_TLS_HANDSHAKE_FAILED);
    destroy(inst);
  }
  {
    // Without a server name the certificate must name the host connected
    // to: one that names only "localhost" does not do for 127.0.0.1.
    RedisConnParms p = nodeBlock(Servers::tlsLocalhostOnly().port());
    withTLS(p);
    XQStatus st = 0;
    connect(p, &st);
    EXPECT_EQ(st, REDIS_TLS_HANDSHAKE_FAILED);
    // Only the expected name changes. Port and certificates are those of the refused try, so the
    // success shows that serverDomain takes the place of the host in the check.
    p.serverDomain = "localhost";
    RedisInstance* named = connect(p, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(set(named, "named", "yes"), 0u);
  }
}

TEST_F(ConnectTest, ClusterRoutesKeysAndRefusesSelect) {
  RedisConnParms p = nodeBlock(Servers::cluster().node(0).port(), REDIS_CLUSTER | REDIS_TLS_OFF);
  p.logicalDB = 0;
  RedisInstance* inst = connect(p);
  // A cluster instance holds a clusterContext and leaves nodeContext null, so code that tests
  // nodeContext alone would take it for disconnected.
  ASSERT_NE(inst->clusterContext, nullptr);
  EXPECT_EQ(inst->nodeContext, nullptr);
  // Keys of slots on every node.
  for (const char* key : {"a", "b", "c", "d", "e", "f"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(set(inst, key, key), 0u);
    EXPECT_EQ(get(inst, key), key);
  }
  xqk::clearCaptures();
  EXPECT_EQ(REDIS_OP(inst, RI_SELECT_DB, redisInstSelectDB)(inst, jnl, 3), REDIS_CLUSTER_DB_REFUSED);
  // Compares the whole journal, so a SELECT on a cluster writes exactly these two lines: the
  // reason, then the failed operation.
  EXPECT_EQ(jnlStatuses(), (std::vector<XQStatus>{REDIS_CLUSTER_NO_SELECT, REDIS_OP_FAILED}));
  EXPECT_FALSE(loggedText("PING command reply"));
}

TEST_F(ConnectTest, ClusterOutlivesTheLossOfItsSeedMaster) {
  // A cluster of its own, because the test crashes a node and the shared one serves other tests.
  // The short node timeout makes the replica take over sooner.
  xq::test::RedisCluster cluster({.replicas = true, .nodeTimeoutMs = 1000});
  RedisConnParms p = nodeBlock(cluster.node(0).port(), REDIS_CLUSTER | REDIS_TLS_OFF);
  p.logicalDB = 0;
  RedisInstance* inst = connect(p);
  ASSERT_NE(inst->clusterContext, nullptr);
  // A key for every slot, and the keys the seed master serves.
  std::vector<std::string> keys(xqrc::kSlotCount);
  // Tries k0, k1, k2 and so on until each slot has a key. The count drops only when an empty place
  // is filled, so a key whose slot is already taken is passed over. The slot is computed before
  // the key is moved into its place.
  for (int n = 0, missing = xqrc::kSlotCount; missing > 0; ++n) {
    std::string key = "k" + std::to_string(n);
    std::string& place = keys[size_t(xqrc::keySlot(key))];
    if (place.empty()) place = std::move(key), --missing;
  }
  // Has to be read before the crash, since the takeover changes who owns the slots.
  const std::vector<int> owners = cluster.slotOwners();
  std::string seeded, elsewhere;
  // Each round overwrites one of the two strings, so they end up with the key of the last slot
  // that node 0 owns and of the last slot it does not own.
  for (int slot = 0; slot < xqrc::kSlotCount; ++slot)
    (owners[size_t(slot)] == 0 ? seeded : elsewhere) = keys[size_t(slot)];
  ASSERT_EQ(set(inst, seeded.c_str(), "before"), 0u);

  cluster.node(0).crash();
  // The seed is gone: a command on its slots fails until its replica takes
  // over, while the other masters answer throughout.
  EXPECT_NE(set(inst, seeded.c_str(), "lost"), 0u);
  EXPECT_EQ(set(inst, elsewhere.c_str(), "meanwhile"), 0u);
  EXPECT_EQ(get(inst, elsewhere.c_str()), "meanwhile");
  cluster.waitUntilOk(60);
  XQStatus st = REDIS_SET_FAILED;
  // A cluster that reports itself well does not prove that this client already reaches the new
  // owner, so the write is tried up to 300 times with 100 ms between tries. That is about 30 s of
  // pauses. The status starts as a failure so that the loop is entered.
  for (int i = 0; i < 300 && st != 0; ++i) {
    if ((st = set(inst, seeded.c_str(), "after")) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(st, 0u) << "the replica never answered for the lost master";
  xqk::clearCaptures();
  int failed = 0;
  // Counts the failures and checks once, so a broken slot map gives one message with a number and
  // not one for each key.
  for (const std::string& key : keys) failed += set(inst, key.c_str(), "v") != 0;
  EXPECT_EQ(failed, 0) << "of " << keys.size() << " slots";
  EXPECT_EQ(get(inst, seeded.c_str()), "v");
}

TEST_F(ConnectTest, TLSClusterWithUserAndPassword) {
  auto& cluster = Servers::tlsCluster();
  // REDIS_TLS_OFF, which the plain cluster tests pass, is left out here, and withTLS adds the
  // certificates.
  RedisConnParms p = nodeBlock(cluster.node(0).port(), REDIS_CLUSTER);
  withTLS(p);
  p.authUser = kUser;
  p.authPass = kUserPassword;
  RedisInstance* inst = connect(p);
  ASSERT_NE(inst->clusterContext, nullptr);
  for (const char* key : {"x", "y", "z"}) {
    EXPECT_EQ(set(inst, key, "secure"), 0u);
    EXPECT_EQ(get(inst, key), "secure");
  }
}

TEST_F(ConnectTest, FaultInsideACommandDropsTheConnectionAndTheNextCommandReconnects) {
  // Gives the fault's status, the base plus the signal number, a text. The second journal line
  // checked below takes its description from it.
  xqk::addMessage(xq::XQS_EXCEPTION_BASE + SIGSEGV, "Segmentation fault");
  RedisInstance* inst = connect(nodeBlock(Servers::plain().port()));
  // A page that may not be read stands in for the key. The pointer is not null, so a null check
  // does not stop it, and the fault comes only when the operation reads the key.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  XQStatus st = 0;
  // Starts as a non-null value, so that the null expected below shows the operation cleared its
  // output although it was interrupted.
  char* out = reinterpret_cast<char*>(1);
  st = REDIS_OP(inst, RI_GET_STRING, redisInstGetString)(inst, jnl, static_cast<const char*>(page), pool(), &out);
  EXPECT_EQ(st, REDIS_EXCEPTION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(inst->nodeContext, nullptr) << "the connection the fault interrupted is dropped";
  const auto texts = jnlTexts();
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0], "Exception occurred during redisInstGetString().  Exception code: 11");
  EXPECT_EQ(texts[1], "Exception description 'Segmentation fault'");
  // Searching backwards from position 0 is a test for a prefix. The rest of this line is not
  // compared, apart from the thread's name.
  EXPECT_EQ(texts[2].rfind("    SIGSEGV (11)", 0), 0u) << texts[2];
  EXPECT_NE(texts[2].find("\n    on kernel thread \"redis test thread\""), std::string::npos) << texts[2];
  EXPECT_EQ(jnlStatuses().back(), REDIS_OP_FAILED);
  munmap(page, 4096);
  // The fault left nodeContext null, so this SET has to open a new connection before it can run.
  EXPECT_EQ(set(inst, "after", "fault"), 0u);
  EXPECT_EQ(get(inst, "after"), "fault");
}

TEST_F(ConnectTest, CommandFromAThreadThatIsNoKernelThreadIsNotMade) {
  RedisInstance* inst = connect(nodeBlock(Servers::plain().port()));
  xqk::releaseThread();
  // The status is REDIS_STEP_FAILED and not the REDIS_SET_FAILED of a refused SET, which shows
  // that the call stopped before the command was made.
  EXPECT_EQ(set(inst, "k", "v"), REDIS_STEP_FAILED);
  EXPECT_TRUE(logged(REDIS_STEP_FAILED, XQ_LOG_ERROR));
  // The thread has to be a kernel thread again before the next command. That one succeeds on the
  // same instance, so the refused call did it no harm.
  xqk::adoptThread("redis test thread");
  EXPECT_EQ(set(inst, "k", "v"), 0u);
}

}  // namespace
}  // namespace xqtest
