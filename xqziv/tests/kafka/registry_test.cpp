// The resource-configuration registry both modules share, run once for each
// module: put, get, copy, replace, remove and free; scopes with and without
// the analytic runtime; names of any bytes; failed allocations that leave
// the registry as it was; and no secret or JSON text in the log or journal.
#include <dlfcn.h>

#include <functional>
#include <string>
#include <vector>

#include "kafka_fixture.h"
#include "xqredis_fixture.h"
#include "zivstandin.h"

namespace xqtest {
namespace {

// The void pointers take the place of each module's own instance, record and extension types, so
// that one test body can call either module through the same signatures.
typedef XQStatus (*PutFn)(void*, XQJnl*, const char*, void*, const char*, const void*);
typedef XQStatus (*GetFn)(void*, XQJnl*, const char*, void*, XQPool*, char**, void**);
typedef XQStatus (*RemoveFn)(void*, XQJnl*, const char*, void*, const void*);
typedef void (*InstFreeFn)(void*, XQJnl*, void*);
typedef XQStatus (*CopyFn)(void*, XQPool*, const void*, void**);
typedef void (*FreeFn)(void*);

// What the suite needs to know of a module.
struct Module {
  const char* name;
  const char* resourceLogger;
  const char* textKey;        // a text field and its JSON key
  // Fields are reached by byte offset because the test body does not know which record type it
  // holds; textOf reads the char pointer found there.
  size_t textOffset;
  const char* intKey;         // a 32-bit field
  size_t intOffset;
  size_t cfgKeyOffset;
  std::vector<const char*> secretKeys;
  XQStatus notFound;
  XQStatus replaced;
  // Whether the module hands the caller's journal on when it asks the runtime for a scope. The
  // modules differ in this.
  bool scopeGetsCallerJournal;
  void* (*create)(XQ_EXT_S* ext);
  PutFn (*put)(void* inst);
  GetFn (*get)(void* inst);
  RemoveFn (*remove)(void* inst);
  InstFreeFn (*instFree)(void* inst);
};

// A failed creation becomes null, which the assertion in SetUp catches before any test body runs.
void* createRedis(XQ_EXT_S* e) {
  auto* ext = reinterpret_cast<RedisExt*>(e);
  RedisInstance* inst = nullptr;
  return ext->createInstance(ext, nullptr, nullptr, &inst) == 0 ? inst : nullptr;
}
void* createKafka(XQ_EXT_S* e) {
  auto* ext = reinterpret_cast<KafkaExt*>(e);
  KafkaInst* inst = nullptr;
  return ext->createKafkaInst(ext, nullptr, nullptr, &inst) == 0 ? inst : nullptr;
}
// Redis keeps its functions in an array indexed by slot, whereas Kafka has a named member for
// each, so only Redis needs a slot number and a cast to the wanted type.
template <class F>
F redisSlot(void* inst, RedisInstSlot slot) {
  return reinterpret_cast<F>(static_cast<RedisInstance*>(inst)->ops->slot[slot]);
}
const KafkaInstFPs* kafkaOps(void* inst) { return static_cast<KafkaInst*>(inst)->ops; }

// The values are matched to the members of Module by position, so a member added there must be
// added at the same place in both tables. The lambdas capture nothing and therefore convert to
// plain function pointers.
const Module kRedis = {
    "xqredis",
    "App.xq.Redis.Resource",
    "host",
    offsetof(RedisRsrcCfg, host),
    "logicaldatabase",
    offsetof(RedisRsrcCfg, logicaldatabase),
    offsetof(RedisRsrcCfg, cfgKey),
    {"authpassword"},
    REDIS_CFG_NOT_FOUND,
    REDIS_CFG_REPLACED,
    false,
    createRedis,
    [](void* i) { return redisSlot<PutFn>(i, RI_PUT_RSRC_CFG); },
    [](void* i) { return redisSlot<GetFn>(i, RI_GET_RSRC_CFG); },
    [](void* i) { return redisSlot<RemoveFn>(i, RI_REMOVE_RSRC_CFG); },
    [](void* i) { return redisSlot<InstFreeFn>(i, RI_FREE_RSRC_CFG); },
};

// Kafka differs in more than names: it has two secret keys where Redis has one, and it passes the
// caller's journal on when asking for a scope.
const Module kKafka = {
    "xqkafka",
    "App.xq.Kafka.Resource",
    "bootstrap_servers",
    offsetof(KafkaRsrcCfg, bootstrap_servers),
    "timeout",
    offsetof(KafkaRsrcCfg, timeout),
    offsetof(KafkaRsrcCfg, cfgKey),
    {"ssl_key_password", "sasl_password"},
    KAFKA_CFG_NONE_UNDER_KEY,
    KAFKA_CFG_REPLACED,
    true,
    createKafka,
    [](void* i) { return reinterpret_cast<PutFn>(kafkaOps(i)->kafkaInstPutSysRsrcCfg); },
    [](void* i) { return reinterpret_cast<GetFn>(kafkaOps(i)->kafkaInstGetSysRsrcCfg); },
    [](void* i) { return reinterpret_cast<RemoveFn>(kafkaOps(i)->kafkaInstRemoveSysRsrcCfg); },
    [](void* i) { return reinterpret_cast<InstFreeFn>(kafkaOps(i)->kafkaInstFreeSysRsrcCfg); },
};

// The parameter is a pointer to one of the two tables above, which live as long as the program, so
// every test body runs unchanged against each module.
class Registry : public KernelTest, public ::testing::WithParamInterface<const Module*> {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    addRedisMessages();
    addKafkaMessages();
    const Module& m = *GetParam();
    // The loader takes 32-bit characters and a length counted in characters, so the module's name
    // is widened first.
    const std::u32string name = u32(m.name);
    ext = xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr);
    ASSERT_NE(ext, nullptr);
    // With RTLD_NOLOAD this only succeeds if the extension load has already brought the library
    // in. The symbols looked up later thus come from the same copy the extension runs in. The
    // handle still counts as a reference and needs its own dlclose.
    lib = dlopen(((std::string(XQ_DEFAULT_MODULE_DIR) + "/") + m.name + ".so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    inst = m.create(ext);
    ASSERT_NE(inst, nullptr);
    pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "test pool");
    jnl = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, "test jnl");
  }
  // The instance goes before its extension, and the library is closed only after both. The counts
  // are read after everything is destroyed but before the kernel ends. Several tests leave
  // configurations stored, so zero blocks here also means that the registry freed its records.
  void TearDown() override {
    xq::destroyObject(pool);
    xq::destroyObject(inst);
    xq::destroyObject(ext);
    xq::destroyObject(jnl);
    if (lib) dlclose(lib);
    xqk::clearOption("XQZIV.RUNTIME");
    EXPECT_EQ(xqk::livePools(), 0u);
    EXPECT_EQ(xqk::liveBlocks(), 0u);
    KernelTest::TearDown();
  }

  const Module& m() const { return *GetParam(); }
  // The value is inserted without escaping, so it must contain no quote or backslash.
  std::string json(const std::string& value) const {
    return std::string("{\"") + m().textKey + "\":\"" + value + "\"}";
  }
  XQStatus put(const char* name, const std::string& j, void* userctx = nullptr) {
    return m().put(inst)(inst, jnl, name, userctx, j.c_str(), nullptr);
  }
  // The stored text field, "<absent>" when the name is not found.
  std::string stored(const char* name, void* userctx = nullptr) {
    void* cfg = nullptr;
    // No journal is passed, so looking a value up never adds lines that a test then counts. A
    // failure other than a missing name comes back as "<failed n>", which no test stores as a
    // value.
    const XQStatus st = m().get(inst)(inst, nullptr, name, userctx, pool, nullptr, &cfg);
    if (st == m().notFound) return "<absent>";
    if (st != 0 || !cfg) return "<failed " + std::to_string(st) + ">";
    // The text is copied out before the record is freed, because the field points into that
    // record.
    const std::string value = textOf(cfg, m().textOffset);
    m().instFree(inst)(inst, nullptr, cfg);
    return value;
  }
  static std::string textOf(const void* rec, size_t offset) {
    return text(*reinterpret_cast<char* const*>(static_cast<const char*>(rec) + offset));
  }
  template <class F>
  F exported(const std::string& suffix) {
    // Exported functions start with "redis" or "kafka", not with the module's name, so the suffix
    // "CopySysRsrcCfg" becomes redisCopySysRsrcCfg for xqredis.
    const std::string prefix = std::string(m().name) == "xqredis" ? "redis" : "kafka";
    return reinterpret_cast<F>(dlsym(lib, (prefix + suffix).c_str()));
  }

  XQ_EXT_S* ext = nullptr;
  void* lib = nullptr;
  void* inst = nullptr;
  XQPool* pool = nullptr;
  XQJnl* jnl = nullptr;
};

TEST_P(Registry, PutGetCopyAndFree) {
  const std::string j = json("one.example");
  ASSERT_EQ(put("one", j), 0u);
  char* gotJson = nullptr;
  void* cfg = nullptr;
  ASSERT_EQ(m().get(inst)(inst, jnl, "one", nullptr, pool, &gotJson, &cfg), 0u);
  EXPECT_EQ(text(gotJson), j);
  ASSERT_NE(cfg, nullptr);
  // Offset 0 is read as the name for both modules, so the name has to stay the first field of each
  // record.
  EXPECT_EQ(textOf(cfg, 0), "one");
  EXPECT_EQ(textOf(cfg, m().textOffset), "one.example");
  // Without a runtime the scope is the extension's address in decimal.
  EXPECT_EQ(textOf(cfg, m().cfgKeyOffset), std::to_string(reinterpret_cast<uintptr_t>(ext)) + ".one");

  auto copy = exported<CopyFn>("CopySysRsrcCfg");
  auto free = exported<FreeFn>("FreeSysRsrcCfg");
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(free, nullptr);
  // Counted after the get and before the copy, so the comparison after the free covers the copy
  // alone.
  const size_t before = xqk::liveBlocks();
  void* dup = nullptr;
  ASSERT_EQ(copy(inst, pool, cfg, &dup), 0u);
  ASSERT_NE(dup, nullptr);
  ASSERT_NE(dup, cfg);
  EXPECT_EQ(textOf(dup, m().textOffset), "one.example");
  // Equal text at different addresses shows that the copy owns its strings and does not share them
  // with the source.
  EXPECT_NE(*reinterpret_cast<char**>(static_cast<char*>(dup) + m().textOffset),
            *reinterpret_cast<char**>(static_cast<char*>(cfg) + m().textOffset));
  free(dup);
  EXPECT_EQ(xqk::liveBlocks(), before) << "the copy and each of its texts are freed";
  m().instFree(inst)(inst, nullptr, cfg);
  // Both ways of freeing accept null, so a caller may free without checking first.
  free(nullptr);
  m().instFree(inst)(inst, nullptr, nullptr);
  // A null source copies to null; a null output is left alone.
  dup = reinterpret_cast<void*>(1);
  // The output holds a non-null marker beforehand, so a null afterwards must have been written by
  // the call.
  EXPECT_EQ(copy(inst, pool, nullptr, &dup), 0u);
  EXPECT_EQ(dup, nullptr);
  EXPECT_EQ(copy(inst, pool, cfg, nullptr), 0u);
  EXPECT_TRUE(linesOf("test jnl").empty());
}

TEST_P(Registry, ASecondPutReplacesTheFirstAndCopiesStaySnapshots) {
  ASSERT_EQ(put("same", json("first")), 0u);
  void* snapshot = nullptr;
  ASSERT_EQ(m().get(inst)(inst, nullptr, "same", nullptr, pool, nullptr, &snapshot), 0u);
  // At this point the first record and the snapshot are both live. A replacement that kept the old
  // record would leave the count higher.
  const size_t blocks = xqk::liveBlocks();
  // The replacement is logged only as a trace event, so the level has to be lowered before the
  // second put.
  xqk::setLoggerLevel(m().resourceLogger, XQ_LOG_TRACE);
  ASSERT_EQ(put("same", json("other")), 0u);
  EXPECT_EQ(xqk::liveBlocks(), blocks) << "the first record is freed";
  bool replaced = false;
  for (const auto& e : xqk::logEvents()) replaced |= e.status == m().replaced && e.level == XQ_LOG_TRACE;
  EXPECT_TRUE(replaced);
  EXPECT_EQ(stored("same"), "other");
  ASSERT_EQ(m().remove(inst)(inst, nullptr, "same", nullptr, nullptr), 0u);
  // Read after its original was replaced and the name removed, so the snapshot cannot depend on
  // memory the registry owns.
  EXPECT_EQ(textOf(snapshot, m().textOffset), "first");
  m().instFree(inst)(inst, nullptr, snapshot);
}

TEST_P(Registry, RemoveByNameOrByTheRecordsName) {
  const size_t before = xqk::liveBlocks();
  ASSERT_EQ(put("a", json("a")), 0u);
  // Both names and both values have the same length, so the two records take equally many blocks.
  // If one takes n, both take 2n, and n must remain once a is removed.
  const size_t withA = xqk::liveBlocks();
  ASSERT_EQ(put("b", json("b")), 0u);
  RemoveFn remove = m().remove(inst);
  // Removing a name that was never stored counts as success and, as the last check shows, leaves
  // no journal line.
  EXPECT_EQ(remove(inst, jnl, "not-stored", nullptr, nullptr), 0u);
  EXPECT_EQ(remove(inst, jnl, "a", nullptr, nullptr), 0u);
  EXPECT_EQ(xqk::liveBlocks() - before, withA - before) << "the stored record of a is freed";
  EXPECT_EQ(stored("a"), "<absent>");
  void* b = nullptr;
  ASSERT_EQ(m().get(inst)(inst, nullptr, "b", nullptr, pool, nullptr, &b), 0u);
  // With a null name, the name is taken from the record passed in.
  EXPECT_EQ(remove(inst, jnl, nullptr, nullptr, b), 0u);
  EXPECT_EQ(stored("b"), "<absent>");
  EXPECT_EQ(textOf(b, m().textOffset), "b") << "the record passed stays the caller's";
  m().instFree(inst)(inst, nullptr, b);
  EXPECT_TRUE(linesOf("test jnl").empty());
}

TEST_P(Registry, NamesKeepEveryByte) {
  const char* name = "konfigurácia-設定";
  ASSERT_EQ(put(name, json("u")), 0u);
  EXPECT_EQ(stored(name), "u");
  // This is the stored name up to its hyphen, non-ASCII letter included. Finding nothing shows
  // that names are compared in full and not by a shared beginning.
  EXPECT_EQ(stored("konfigurácia"), "<absent>");
  ASSERT_EQ(m().remove(inst)(inst, nullptr, name, nullptr, nullptr), 0u);
  EXPECT_EQ(stored(name), "<absent>");
}

TEST_P(Registry, WithoutARuntimeEveryCallerSeesOneNameSpace) {
  // The integers are never read. Only their distinct addresses matter, as user contexts.
  int ctxA = 0, ctxB = 0;
  ASSERT_EQ(put("shared", json("a"), &ctxA), 0u);
  EXPECT_EQ(stored("shared", &ctxB), "a");
}

TEST_P(Registry, AnActiveRuntimeGivesEachUserContextItsScope) {
  xqziv::RuntimeStandIn runtime;
  ASSERT_EQ(runtime.registerWith(h), 0u);
  int ctxA = 0, ctxB = 0, ctxNone = 0;
  runtime.setScope(&ctxA, "tenant-a");
  runtime.setScope(&ctxB, "tenant-b");
  ASSERT_EQ(put("cfg", json("for-a"), &ctxA), 0u);
  // For Redis both sides must be false: the runtime is asked, but not with the caller's journal.
  EXPECT_EQ(runtime.lastScopeJournal() == jnl, m().scopeGetsCallerJournal)
      << "the scope is asked with the caller's journal only in the module that says so";
  ASSERT_EQ(put("cfg", json("for-b"), &ctxB), 0u);
  // Both records have the name "cfg" and stay apart because the scope is part of the key,
  // tenant-a.cfg against tenant-b.cfg.
  EXPECT_EQ(stored("cfg", &ctxA), "for-a");
  EXPECT_EQ(stored("cfg", &ctxB), "for-b");
  void* a = nullptr;
  ASSERT_EQ(m().get(inst)(inst, nullptr, "cfg", &ctxA, pool, nullptr, &a), 0u);
  EXPECT_EQ(textOf(a, m().cfgKeyOffset), "tenant-a.cfg");
  m().instFree(inst)(inst, nullptr, a);
  // A context the runtime gives no scope falls back to the extension's scope.
  EXPECT_EQ(stored("cfg", &ctxNone), "<absent>");
  // Without a context of the caller's, the runtime's current one counts.
  runtime.setCurrentUserContext(&ctxB);
  EXPECT_EQ(stored("cfg"), "for-b");
  // Removing under one scope leaves the other.
  EXPECT_EQ(m().remove(inst)(inst, nullptr, "cfg", &ctxA, nullptr), 0u);
  EXPECT_EQ(stored("cfg", &ctxA), "<absent>");
  EXPECT_EQ(stored("cfg", &ctxB), "for-b");
  // An inactive runtime is not asked for scopes.
  runtime.setActive(false);
  // Read after the runtime is made inactive, so any later request for a scope would raise the
  // number.
  const int calls = runtime.scopeCalls();
  ASSERT_EQ(put("cfg", json("shared"), &ctxA), 0u);
  EXPECT_EQ(runtime.scopeCalls(), calls);
  // With the runtime inactive, both contexts fall back to the extension's scope. So ctxB now sees
  // what ctxA stored and not its own "for-b", which was stored under tenant-b.
  EXPECT_EQ(stored("cfg", &ctxB), "shared");
}

// Each allocation of a Put, and then of a Get, fails in turn: the call
// fails, nothing leaks, and the configuration stored before is untouched.
TEST_P(Registry, FailedAllocationsLeaveTheRegistryAsItWas) {
  ASSERT_EQ(put("keep", json("kept")), 0u);
  const std::string j = std::string("{\"") + m().textKey + "\":\"new\",\"" + m().intKey + "\":7}";
  int failures = 0;
  // Each round lets a later allocation fail until a put needs fewer than nth. If a put made 6
  // allocations, rounds 1 to 6 would fail and round 7 would succeed and end the loop. The limit of
  // 40 only stops a loop that never succeeds.
  for (int nth = 1; nth < 40; ++nth) {
    SCOPED_TRACE(nth);
    const size_t blocks = xqk::liveBlocks();
    xqk::failAllocation(nth);
    const XQStatus st = put("keep", j);
    // The fault is cleared before anything is checked, because stored() makes allocations of its
    // own.
    xqk::clearFaults();
    if (st == 0) break;
    ++failures;
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    EXPECT_EQ(stored("keep"), "kept");
  }
  // Guards against a fault that never takes effect, in which case the first put would succeed and
  // nothing would have been tested.
  EXPECT_GT(failures, 3);
  EXPECT_EQ(stored("keep"), "new");
  for (int nth = 1; nth < 40; ++nth) {
    SCOPED_TRACE(nth);
    const size_t blocks = xqk::liveBlocks();
    // Both outputs start as non-null markers, so the null checks show that a failed get resets
    // them instead of leaving them untouched.
    char* gotJson = reinterpret_cast<char*>(1);
    void* cfg = reinterpret_cast<void*>(1);
    xqk::failAllocation(nth);
    const XQStatus st = m().get(inst)(inst, nullptr, "keep", nullptr, pool, &gotJson, &cfg);
    xqk::clearFaults();
    if (st == 0) {
      m().instFree(inst)(inst, nullptr, cfg);
      break;
    }
    EXPECT_EQ(gotJson, nullptr);
    EXPECT_EQ(cfg, nullptr);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
  }
  EXPECT_EQ(stored("keep"), "new");
}

TEST_P(Registry, NoSecretAndNoJsonTextReachesALogLineOrTheJournal) {
  const std::string secret = "S3cr3t-Pa55";
  xqk::setLoggerLevel(m().resourceLogger, XQ_LOG_FINER);
  // Cutting the name at its last dot gives the module's main logger, for example App.xq.Redis from
  // App.xq.Redis.Resource, so both loggers are opened to fine detail.
  xqk::setLoggerLevel(std::string(m().resourceLogger).substr(0, std::string(m().resourceLogger).rfind('.')),
                      XQ_LOG_FINER);
  std::string j = std::string("{\"") + m().textKey + "\":\"h\"";
  for (const char* key : m().secretKeys) j += std::string(",\"") + key + "\":\"" + secret + "\"";
  // The brace comes last so that a later put can cut it off and append an integer key holding a
  // text, which fails after the secrets have been read.
  j += "}";
  ASSERT_EQ(put("cfg", j), 0u);
  // The same configuration again, so that the lines written while replacing a record are searched
  // too.
  ASSERT_EQ(put("cfg", j), 0u);
  // Failures after the secret was read, and a text that is no JSON.
  EXPECT_NE(put("bad", j.substr(0, j.size() - 1) + ",\"" + m().intKey + "\":\"x\"}"), 0u);
  // The secret is used as a key in text that breaks off. An error message that quoted its input
  // would give it away.
  EXPECT_NE(put("bad", "{\"" + secret + "\":"), 0u);
  EXPECT_NE(put("", j), 0u);
  void* cfg = nullptr;
  ASSERT_EQ(m().get(inst)(inst, jnl, "cfg", nullptr, pool, nullptr, &cfg), 0u);
  EXPECT_EQ(textOf(cfg, m().textOffset), "h");
  m().instFree(inst)(inst, jnl, cfg);
  ASSERT_EQ(m().remove(inst)(inst, jnl, "cfg", nullptr, nullptr), 0u);
  // Both lists must hold something, or the loops below would pass without having looked at a
  // single line.
  ASSERT_FALSE(xqk::logEvents().empty());
  ASSERT_FALSE(xqk::journalLines().empty());
  for (const auto& e : xqk::logEvents()) {
    EXPECT_EQ(e.text.find(secret), std::string::npos) << e.text;
    // An opening brace followed by a quote is how the JSON texts stored here begin, so finding it
    // would mean that JSON was copied into a message.
    EXPECT_EQ(e.text.find("{\""), std::string::npos) << e.text;
  }
  for (const auto& l : xqk::journalLines()) {
    EXPECT_EQ(l.text.find(secret), std::string::npos) << l.text;
    EXPECT_EQ(l.text.find("{\""), std::string::npos) << l.text;
  }
}

// The generated names replace the default index in the test's name. GoogleTest allows only
// letters, digits and underscores there, which limits what a module's name field may contain.
INSTANTIATE_TEST_SUITE_P(BothModules, Registry, ::testing::Values(&kRedis, &kKafka),
                         [](const ::testing::TestParamInfo<const Module*>& info) {
                           return std::string(info.param->name);
                         });

}  // namespace
}  // namespace xqtest
