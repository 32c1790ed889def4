// Resource configurations: put, get, replace, remove and free, keys scoped
// by the analytic runtime or by the extension, and passwords kept out of
// every log line and journal entry.
#include <string>
#include <vector>

#include "xqredis_fixture.h"
#include "zivstandin.h"

namespace xqtest {
namespace {

struct Got {
  XQStatus status;
  std::string json;      // "<null>" when none was handed out
  RedisRsrcCfg* cfg;     // in the test's pool
};

class RedisConfigs : public RedisTest {
 protected:
  void SetUp() override {
    RedisTest::SetUp();
    inst = create(nullptr);
    ASSERT_NE(inst, nullptr);
    pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "test pool");
  }
  // The pool goes first because the base class then checks that no pool or block is left alive.
  // Copies a test did not release go with it, which is why many tests never call release.
  void TearDown() override {
    xq::destroyObject(pool);
    RedisTest::TearDown();
  }

  // Passes null for the record, so the configuration comes from the JSON text alone; putRecord
  // does the opposite.
  XQStatus put(const char* name, const char* json, void* userctx = nullptr, XQJnl* jnl = nullptr) {
    return redisOp<RedisPutRsrcCfgFn>(inst, RI_PUT_RSRC_CFG)(inst, jnl, name, userctx, json, nullptr);
  }
  XQStatus putRecord(const char* name, const RedisRsrcCfg& rec, void* userctx = nullptr) {
    return redisOp<RedisPutRsrcCfgFn>(inst, RI_PUT_RSRC_CFG)(inst, nullptr, name, userctx, nullptr, &rec);
  }
  Got get(const char* name, void* userctx = nullptr, bool withPool = true, bool wantJson = true,
          bool wantCfg = true, XQJnl* jnl = nullptr) {
    // Both outputs start as address 1, not null, so a get that leaves one untouched cannot pass
    // for one that set it to null.
    char* json = reinterpret_cast<char*>(1);
    RedisRsrcCfg* cfg = reinterpret_cast<RedisRsrcCfg*>(1);
    const XQStatus st = redisOp<RedisGetRsrcCfgFn>(inst, RI_GET_RSRC_CFG)(
        inst, jnl, name, userctx, withPool ? pool : nullptr, wantJson ? &json : nullptr, wantCfg ? &cfg : nullptr);
    // An output the caller did not ask for reads "<unasked>", which keeps it apart from "<null>",
    // an output asked for and set to null.
    return {st, wantJson ? text(json) : "<unasked>", wantCfg ? cfg : nullptr};
  }
  // The configuration can be named by the name or by a record; a test passes a null name to use
  // the record's.
  XQStatus remove(const char* name, void* userctx = nullptr, const RedisRsrcCfg* cfg = nullptr) {
    return redisOp<RedisRemoveRsrcCfgFn>(inst, RI_REMOVE_RSRC_CFG)(inst, nullptr, name, userctx, cfg);
  }
  void release(RedisRsrcCfg* cfg) { redisOp<RedisFreeRsrcCfgFn>(inst, RI_FREE_RSRC_CFG)(inst, nullptr, cfg); }

  RedisInstance* inst = nullptr;
  XQPool* pool = nullptr;
};

TEST_F(RedisConfigs, PutJsonThenGetBothOutputs) {
  const char* json = R"({"host":"h.example","port":6380})";
  ASSERT_EQ(put("one", json), 0u);
  Got g = get("one");
  ASSERT_EQ(g.status, 0u);
  EXPECT_EQ(g.json, json);
  ASSERT_NE(g.cfg, nullptr);
  EXPECT_EQ(text(g.cfg->name), "one");
  EXPECT_EQ(text(g.cfg->host), "h.example");
  EXPECT_EQ(g.cfg->port, 6380);
  // Keys absent from the JSON come back as 0 for numbers and switches and as null for texts, not
  // as empty strings.
  EXPECT_EQ(g.cfg->logicaldatabase, 0);
  EXPECT_EQ(g.cfg->connecttimeoutms, 0);
  EXPECT_EQ(g.cfg->commandtimeoutms, 0);
  EXPECT_EQ(g.cfg->tls, 0);
  EXPECT_EQ(g.cfg->cluster, 0);
  for (char* t : {g.cfg->authuser, g.cfg->authpassword, g.cfg->cacert, g.cfg->trustedcacertpath,
                  g.cfg->clientcert, g.cfg->clientprivkey, g.cfg->servernameindication})
    EXPECT_EQ(t, nullptr);
  EXPECT_EQ(text(g.cfg->json), json);
  // The key is the scope, a dot and the name; only the end is checked here, since the scope
  // differs from run to run.
  EXPECT_NE(text(g.cfg->cfgKey).find(".one"), std::string::npos);
  release(g.cfg);
}

TEST_F(RedisConfigs, EveryJsonKeyAndIntegersCutToTheirLow32Bits) {
  // The port is 4294967296 + 6379, so dropping the bits above the low 32 leaves 6379. The unknown
  // key holds an array to show that a key the module does not know is passed over whatever its
  // kind.
  const char* json = R"({"host":"hé.example","port":4294973675,"authuser":"u","authpassword":"pw",
      "logicaldatabase":2,"connecttimeoutms":2500,"commandtimeoutms":-1,"tls":true,"cluster":true,
      "cacert":"ca.pem","trustedcacertpath":"/trust","clientcert":"c.pem","clientprivkey":"k.pem",
      "servernameindication":"sni.example","unknown":[1,2]})";
  ASSERT_EQ(put("all", json), 0u);
  Got g = get("all");
  ASSERT_EQ(g.status, 0u);
  ASSERT_NE(g.cfg, nullptr);
  EXPECT_EQ(text(g.cfg->host), "hé.example");
  EXPECT_EQ(g.cfg->port, 6379);  // 0x1_0000_18EB
  EXPECT_EQ(text(g.cfg->authuser), "u");
  EXPECT_EQ(text(g.cfg->authpassword), "pw");
  EXPECT_EQ(g.cfg->logicaldatabase, 2);
  EXPECT_EQ(g.cfg->connecttimeoutms, 2500);
  EXPECT_EQ(g.cfg->commandtimeoutms, -1);
  EXPECT_EQ(g.cfg->tls, 1);
  EXPECT_EQ(g.cfg->cluster, 1);
  EXPECT_EQ(text(g.cfg->cacert), "ca.pem");
  EXPECT_EQ(text(g.cfg->trustedcacertpath), "/trust");
  EXPECT_EQ(text(g.cfg->clientcert), "c.pem");
  EXPECT_EQ(text(g.cfg->clientprivkey), "k.pem");
  EXPECT_EQ(text(g.cfg->servernameindication), "sni.example");
}

TEST_F(RedisConfigs, ASecondPutReplacesTheFirst) {
  ASSERT_EQ(put("same", R"({"host":"first"})"), 0u);
  // Counted with one record stored. The replacement has the same single key and a host of equal
  // length, so an equal count afterwards means the old record's blocks went back.
  const size_t blocks = xqk::liveBlocks();
  xqk::setLoggerLevel("App.xq.Redis.Resource", XQ_LOG_TRACE);
  ASSERT_EQ(put("same", R"({"host":"other"})"), 0u);
  EXPECT_TRUE(logged(REDIS_CFG_REPLACED, XQ_LOG_TRACE));
  EXPECT_EQ(xqk::liveBlocks(), blocks) << "the first record is freed";
  ASSERT_EQ(put("same", R"({"host":"second"})"), 0u);
  Got g = get("same");
  ASSERT_EQ(g.status, 0u);
  EXPECT_EQ(text(g.cfg->host), "second");
}

// A missing name is an ordinary answer, not a failure to report: the status says so, both outputs
// become null and the journal passed in stays empty.
TEST_F(RedisConfigs, GetOfAMissingNameSaysSoAndJournalsNothing) {
  XQJnl* jnl = journal();
  Got g = get("never", nullptr, true, true, true, jnl);
  EXPECT_EQ(g.status, REDIS_CFG_NOT_FOUND);
  EXPECT_EQ(g.json, "<null>");
  EXPECT_EQ(g.cfg, nullptr);
  EXPECT_TRUE(linesOf("test jnl").empty());
}

TEST_F(RedisConfigs, GetWithoutAPoolOnlyTellsThatItExists) {
  ASSERT_EQ(put("there", R"({"host":"h"})"), 0u);
  // With no pool there is nothing to allocate copies from, so both outputs are null although the
  // status is 0. A caller must not take status 0 alone as proof of a record.
  Got g = get("there", nullptr, false);
  EXPECT_EQ(g.status, 0u);
  EXPECT_EQ(g.json, "<null>");
  EXPECT_EQ(g.cfg, nullptr);
}

TEST_F(RedisConfigs, AConfigurationPutAsARecord) {
  // Name and JSON text in the record are decoys: the name argument decides the key, and the JSON
  // is not kept. The empty user and the port -4 check the clean-up on the way in, to null and 0.
  RedisRsrcCfg src{};
  src.name = const_cast<char*>("ignored");
  src.json = const_cast<char*>("{\"host\":\"ignored\"}");
  src.host = const_cast<char*>("rec.example");
  src.authuser = const_cast<char*>("");
  src.port = -4;
  src.logicaldatabase = 5;
  src.connecttimeoutms = 100;
  src.tls = 1;
  ASSERT_EQ(putRecord("rec", src), 0u);
  // A configuration stored from a record has no JSON text to hand out, so asking for JSON alone
  // succeeds with null.
  Got onlyJson = get("rec", nullptr, true, true, false);
  EXPECT_EQ(onlyJson.status, 0u);
  EXPECT_EQ(onlyJson.json, "<null>");
  Got g = get("rec");
  ASSERT_EQ(g.status, 0u);
  EXPECT_EQ(text(g.cfg->name), "rec");
  EXPECT_EQ(g.cfg->json, nullptr);
  EXPECT_EQ(text(g.cfg->host), "rec.example");
  EXPECT_EQ(g.cfg->authuser, nullptr);
  EXPECT_EQ(g.cfg->port, 0);
  EXPECT_EQ(g.cfg->logicaldatabase, 5);
  EXPECT_EQ(g.cfg->connecttimeoutms, 100);
  EXPECT_EQ(g.cfg->tls, 1);
}

TEST_F(RedisConfigs, RefusedPutsStoreNothingAndKeepWhatWasStored) {
  ASSERT_EQ(put("keep", R"({"host":"kept"})"), 0u);
  // A client certificate without its private key is refused, and so is a key without a
  // certificate. An empty text counts as absent, as the second case shows.
  RedisRsrcCfg certOnly{};
  certOnly.clientcert = const_cast<char*>("c.pem");
  struct Refused {
    const char* name;
    const char* json;
    const RedisRsrcCfg* record;
    XQStatus status;
  };
  const Refused cases[] = {
      {"keep", R"({"clientcert":"c.pem"})", nullptr, REDIS_CERT_KEY_UNPAIRED},
      {"keep", R"({"clientprivkey":"k.pem","clientcert":""})", nullptr, REDIS_CERT_KEY_UNPAIRED},
      {"keep", nullptr, &certOnly, REDIS_CERT_KEY_UNPAIRED},
      {"keep", R"({"port":"6379"})", nullptr, XQEJSON_WRONG_KIND},
      {"keep", R"({"tls":1})", nullptr, XQEJSON_WRONG_KIND},
      {"keep", R"({"host":7})", nullptr, XQEJSON_WRONG_KIND},
      {"keep", R"({"host":)", nullptr, XQEJSON_SYNTAX},
  };
  // Each refused put aims at the name already in use, so a put that removed the old record before
  // checking the new one would show up in the get that follows.
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.json ? c.json : "record");
    const XQStatus st = redisOp<RedisPutRsrcCfgFn>(inst, RI_PUT_RSRC_CFG)(inst, nullptr, c.name, nullptr, c.json,
                                                                          c.record);
    EXPECT_EQ(st, c.status);
    Got g = get("keep");
    ASSERT_EQ(g.status, 0u);
    EXPECT_EQ(text(g.cfg->host), "kept");
  }
}

TEST_F(RedisConfigs, PutWithoutANameOrAConfigurationIsRefused) {
  XQJnl* jnl = journal();
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(put(name, "{}", nullptr, jnl), REDIS_BAD_ARGUMENT);
  }
  EXPECT_EQ(redisOp<RedisPutRsrcCfgFn>(inst, RI_PUT_RSRC_CFG)(inst, jnl, "n", nullptr, nullptr, nullptr),
            REDIS_BAD_ARGUMENT);
  // Each of the three refused puts journals two entries, the failed operation and then its cause,
  // which makes six in this order.
  EXPECT_EQ(statusesOf("test jnl"), (std::vector<XQStatus>{REDIS_OP_FAILED, REDIS_BAD_ARGUMENT, REDIS_OP_FAILED,
                                                           REDIS_BAD_ARGUMENT, REDIS_OP_FAILED, REDIS_BAD_ARGUMENT}));
  EXPECT_EQ(linesOf("test jnl")[0].text, "redisInstPutSysRsrcCfg failed.");
  EXPECT_EQ(get("n").status, REDIS_CFG_NOT_FOUND);
  // An empty name is a bad argument for a get too, not a name that was not found.
  EXPECT_EQ(get("").status, REDIS_BAD_ARGUMENT);
}

TEST_F(RedisConfigs, RemoveByNameOrByTheRecordsName) {
  // Three counts weigh one record against another: a and b have the same shape, so once a is
  // removed, b alone must take as many blocks as a did. Removing a name that is not stored returns
  // 0 and must not change the count.
  const size_t before = xqk::liveBlocks();
  ASSERT_EQ(put("a", R"({"host":"a"})"), 0u);
  const size_t withA = xqk::liveBlocks();
  ASSERT_EQ(put("b", R"({"host":"b"})"), 0u);
  EXPECT_EQ(remove("not-stored"), 0u);
  EXPECT_EQ(remove("a"), 0u);
  EXPECT_EQ(xqk::liveBlocks() - before, withA - before) << "the stored record of a is freed";
  EXPECT_EQ(get("a").status, REDIS_CFG_NOT_FOUND);
  Got b = get("b");
  ASSERT_EQ(b.status, 0u);
  // The record passed names the configuration and stays the caller's.
  EXPECT_EQ(remove(nullptr, nullptr, b.cfg), 0u);
  EXPECT_EQ(get("b").status, REDIS_CFG_NOT_FOUND);
  EXPECT_EQ(text(b.cfg->host), "b");
  // With neither a name nor a record there is nothing to build a key from, unlike a name that is
  // merely not stored.
  EXPECT_EQ(remove(nullptr), REDIS_BAD_ARGUMENT);
  release(b.cfg);
  release(nullptr);
  // The module also exports a free function that takes only the record. It is looked up by name
  // and must accept null, as the table's operation does.
  auto freeCfg = fn<void (*)(RedisRsrcCfg*)>("redisFreeSysRsrcCfg");
  ASSERT_NE(freeCfg, nullptr);
  freeCfg(nullptr);
}

TEST_F(RedisConfigs, NamesKeepEveryByte) {
  const char* name = "konfigurácia-設定";
  ASSERT_EQ(put(name, R"({"host":"u"})"), 0u);
  Got g = get(name);
  ASSERT_EQ(g.status, 0u);
  const std::string key = text(g.cfg->cfgKey);
  // Compares the last bytes of the key with the whole UTF-8 name, so a name cut short or converted
  // on the way would differ. The shorter name is a prefix of the stored one and must not match.
  EXPECT_EQ(key.substr(key.size() - std::string(name).size()), name);
  EXPECT_EQ(get("konfigurácia").status, REDIS_CFG_NOT_FOUND);
  EXPECT_EQ(remove(name), 0u);
  EXPECT_EQ(get(name).status, REDIS_CFG_NOT_FOUND);
}

TEST_F(RedisConfigs, HandedOutCopiesAreSnapshots) {
  ASSERT_EQ(put("snap", R"({"host":"before","authpassword":"pw"})"), 0u);
  Got g = get("snap");
  // The stored record is first replaced and then removed while the copy is still held. The copy
  // must share no text with either record, or the reads below would touch freed memory.
  ASSERT_EQ(put("snap", R"({"host":"after"})"), 0u);
  ASSERT_EQ(remove("snap"), 0u);
  EXPECT_EQ(text(g.cfg->host), "before");
  EXPECT_EQ(text(g.cfg->authpassword), "pw");
}

// ------------------------------------------------------------------ scopes

TEST_F(RedisConfigs, WithoutARuntimeEveryCallerSeesOneNameSpace) {
  // The contexts are only distinct addresses; with no runtime registered, both lead to the same
  // key.
  int ctxA = 0, ctxB = 0;
  ASSERT_EQ(put("shared", R"({"host":"a"})", &ctxA), 0u);
  Got g = get("shared", &ctxB);
  ASSERT_EQ(g.status, 0u);
  EXPECT_EQ(text(g.cfg->host), "a");
  // The scope is the extension's address in decimal.
  EXPECT_EQ(text(g.cfg->cfgKey), std::to_string(reinterpret_cast<uintptr_t>(ext)) + ".shared");
}

TEST_F(RedisConfigs, AnActiveRuntimeGivesEachUserContextItsScope) {
  xqziv::RuntimeStandIn runtime;
  ASSERT_EQ(runtime.registerWith(h), 0u);
  int ctxA = 0, ctxB = 0, ctxNone = 0;
  runtime.setScope(&ctxA, "tenant-a");
  runtime.setScope(&ctxB, "tenant-b");
  ASSERT_EQ(put("cfg", R"({"host":"for-a"})", &ctxA), 0u);
  ASSERT_EQ(put("cfg", R"({"host":"for-b"})", &ctxB), 0u);
  Got a = get("cfg", &ctxA);
  Got b = get("cfg", &ctxB);
  ASSERT_EQ(a.status, 0u);
  ASSERT_EQ(b.status, 0u);
  EXPECT_EQ(text(a.cfg->host), "for-a");
  EXPECT_EQ(text(b.cfg->host), "for-b");
  EXPECT_EQ(text(a.cfg->cfgKey), "tenant-a.cfg");
  // A context the runtime gives no scope falls back to the extension's scope.
  EXPECT_EQ(get("cfg", &ctxNone).status, REDIS_CFG_NOT_FOUND);
  // Without a context of the caller's, the runtime's current one counts.
  runtime.setCurrentUserContext(&ctxB);
  // The get passes a null context, so finding "for-b" shows that the runtime's current context was
  // used.
  Got current = get("cfg");
  ASSERT_EQ(current.status, 0u);
  EXPECT_EQ(text(current.cfg->host), "for-b");
  // Removing under one scope leaves the other.
  EXPECT_EQ(remove("cfg", &ctxA), 0u);
  EXPECT_EQ(get("cfg", &ctxA).status, REDIS_CFG_NOT_FOUND);
  EXPECT_EQ(get("cfg", &ctxB).status, 0u);
  // An inactive runtime is not asked for scopes.
  runtime.setActive(false);
  // The put under one context is read back through the other, so both use the extension's scope.
  // The record "for-b" still exists under tenant-b, and getting "shared" instead shows that scope
  // is no longer consulted.
  const int calls = runtime.scopeCalls();
  ASSERT_EQ(put("cfg", R"({"host":"shared"})", &ctxA), 0u);
  EXPECT_EQ(runtime.scopeCalls(), calls);
  EXPECT_EQ(text(get("cfg", &ctxB).cfg->host), "shared");
  xqk::clearOption("XQZIV.RUNTIME");
}

TEST_F(RedisConfigs, ParametersComeFromTheCallersScope) {
  xqziv::RuntimeStandIn runtime;
  ASSERT_EQ(runtime.registerWith(h), 0u);
  int ctxA = 0, ctxB = 0;
  runtime.setScope(&ctxA, "tenant-a");
  runtime.setScope(&ctxB, "tenant-b");
  ASSERT_EQ(put("DefaultRedisResourceCfg", R"({"host":"a.example"})", &ctxA), 0u);
  ASSERT_EQ(put("DefaultRedisResourceCfg", R"({"host":"b.example"})", &ctxB), 0u);
  // The block names no configuration and no host; it carries only the user context. The host must
  // therefore come from the default configuration in that context's scope, and a.example would
  // mean the wrong scope was read.
  RedisConnParms p = block();
  p.userContext = &ctxB;
  RedisInstance* second = create(&p);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(text(second->host), "b.example");
  xqk::clearOption("XQZIV.RUNTIME");
}

// ------------------------------------------------------------------ secrets

TEST_F(RedisConfigs, NoPasswordReachesALogLineOrTheJournal) {
  const std::string secret = "S3cr3t-Pa55";
  // Both loggers are opened to a fine level so that detailed lines are recorded and searched as
  // well.
  xqk::setLoggerLevel("App.xq.Redis", XQ_LOG_FINER);
  xqk::setLoggerLevel("App.xq.Redis.Resource", XQ_LOG_FINER);
  XQJnl* jnl = journal();
  const std::string json = R"({"host":"h","authuser":"u","authpassword":")" + secret + R"("})";
  ASSERT_EQ(put("DefaultRedisResourceCfg", json.c_str(), nullptr, jnl), 0u);
  // The same put again takes the replacing path, which has a message of its own.
  ASSERT_EQ(put("DefaultRedisResourceCfg", json.c_str(), nullptr, jnl), 0u);
  EXPECT_EQ(put("bad", (R"({"authpassword":")" + secret + R"(","clientcert":"c"})").c_str(), nullptr, jnl),
            REDIS_CERT_KEY_UNPAIRED);
  Got g = get("DefaultRedisResourceCfg", nullptr, true, true, true, jnl);
  ASSERT_EQ(g.status, 0u);
  RedisConnParms p = block();
  RedisInstance* fromCfg = create(&p, nullptr, jnl);
  ASSERT_NE(fromCfg, nullptr);
  EXPECT_EQ(text(fromCfg->authPass), secret);
  // The 11 characters of the secret plus 300 more are too long for the password's buffer, so
  // creation fails while it holds the secret. Keeping the secret at the front means a message
  // quoting even a cut value would be caught.
  xqk::setOptionText("ZOV_REDIS_AUTH_PASS", secret + std::string(300, 'x'));
  ASSERT_EQ(remove("DefaultRedisResourceCfg", nullptr), 0u);
  XQStatus st = 0;
  EXPECT_EQ(create(&p, &st, jnl), nullptr);
  EXPECT_EQ(st, XQS_BUFFER_SMALL);
  // A password too long in the block has its own status, REDIS_PASSWORD_BAD, although the option
  // set above is still there.
  const std::string longGiven = secret + std::string(300, 'y');
  p.authPass = longGiven.c_str();
  EXPECT_EQ(create(&p, &st, jnl), nullptr);
  EXPECT_EQ(st, REDIS_PASSWORD_BAD);
  // Without these two checks the loops below would pass on empty lists and prove nothing.
  ASSERT_FALSE(xqk::logEvents().empty());
  ASSERT_FALSE(xqk::journalLines().empty());
  for (const auto& e : xqk::logEvents()) EXPECT_EQ(e.text.find(secret), std::string::npos) << e.text;
  for (const auto& l : xqk::journalLines()) EXPECT_EQ(l.text.find(secret), std::string::npos) << l.text;
}

}  // namespace
}  // namespace xqtest
