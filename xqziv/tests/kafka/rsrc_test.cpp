// Kafka resource configurations where they differ from the Redis ones: the
// pool Get needs, its missing-name status, the 8-bit mode, records stored as
// they are, no certificate rule, every failure journaled, every JSON key,
// and the module's own text conversion.
#include <dlfcn.h>

#include "kafka_fixture.h"

namespace xqtest {
namespace {

// Null is shown as a word of its own, so that it cannot pass for an empty text in a comparison.
std::string text(const char* s) { return s ? s : "<null>"; }

// A function the loaded module exports.
template <class F>
F exported(const char* name) {
  // RTLD_NOLOAD finds the library only while the extension has it loaded, so this must be called
  // after the fixture's SetUp; otherwise the result is null.
  void* lib = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/xqkafka.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  F f = lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
  // This gives back only the reference taken above. The function pointer stays usable for as long
  // as the extension itself keeps the library loaded.
  if (lib) dlclose(lib);
  return f;
}

class KafkaConfigs : public KafkaTest {
 protected:
  void SetUp() override {
    KafkaTest::SetUp();
    inst = create(nullptr);
    ASSERT_NE(inst, nullptr);
    pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "test pool");
  }
  // The pool is destroyed first, while the kernel that made it is still there. Copies obtained
  // with get() live in it, which is why the tests do not free them one by one.
  void TearDown() override {
    xq::destroyObject(pool);
    KafkaTest::TearDown();
  }
  // A configuration comes either from JSON or from a record; the tests pass null for the one they
  // do not use. The user context is always null, so the key starts with the extension's own scope.
  XQStatus put(const char* name, const char* json, const KafkaRsrcCfg* record = nullptr, XQJnl* jnl = nullptr) {
    return inst->ops->kafkaInstPutSysRsrcCfg(inst, jnl, name, nullptr, json, record);
  }
  // The stored record's copy in the test's pool, or null.
  KafkaRsrcCfg* get(const char* name) {
    KafkaRsrcCfg* cfg = nullptr;
    // Every failure, not only a missing name, comes back as null, so callers assert on the pointer
    // before reading it.
    return inst->ops->kafkaInstGetSysRsrcCfg(inst, nullptr, name, nullptr, pool, nullptr, &cfg) == 0 ? cfg : nullptr;
  }

  KafkaInst* inst = nullptr;
  XQPool* pool = nullptr;
};

TEST_F(KafkaConfigs, EveryJsonKeyIsReadAndIntegersKeepTheirLowBits) {
  // The two oversized numbers are one above a power of two: 257 is 256 + 1 and 4294967297 is 2^32
  // + 1, so cutting off the high bits leaves 1 in both. The unknown key holds an array, to show
  // that it is skipped whatever kind of value it has.
  const char* json = R"({"bootstrap_servers":"b1:9092,b2:9092","topic":"tópico","groupid":"g","mode":257,
      "timeout":4294967297,"message_max_bytes":-1,"max_poll_interval_ms":3,"session_timeout_ms":4,
      "fetch_wait_max_ms":5,"enable_auto_commit":true,"enable_auto_offset_store":true,"auto_offset_reset":"latest",
      "security_protocol":"ssl","ssl_ca_location":"ca.pem","ssl_certificate_location":"c.pem",
      "ssl_key_location":"k.pem","ssl_key_password":"kp","ssl_endpoint_identification_algorithm":"none",
      "sasl_mechanism":"PLAIN","sasl_username":"u","sasl_password":"sp","unknown":[1]})";
  ASSERT_EQ(put("all", json), 0u);
  char* gotJson = nullptr;
  KafkaRsrcCfg* c = nullptr;
  ASSERT_EQ(inst->ops->kafkaInstGetSysRsrcCfg(inst, nullptr, "all", nullptr, pool, &gotJson, &c), 0u);
  // The text comes back exactly as given, including the line breaks and indentation of the
  // literal, both through the separate output and in the record.
  EXPECT_EQ(text(gotJson), json);
  EXPECT_EQ(text(c->json), json);
  EXPECT_EQ(text(c->bootstrap_servers), "b1:9092,b2:9092");
  EXPECT_EQ(text(c->topic), "tópico");
  EXPECT_EQ(text(c->groupid), "g");
  EXPECT_EQ(c->mode, 1) << "257 keeps its low 8 bits";
  EXPECT_EQ(c->timeout, 1) << "0x1_0000_0001 keeps its low 32 bits";
  EXPECT_EQ(c->message_max_bytes, -1);
  EXPECT_EQ(c->max_poll_interval_ms, 3);
  EXPECT_EQ(c->session_timeout_ms, 4);
  EXPECT_EQ(c->fetch_wait_max_ms, 5);
  EXPECT_EQ(c->enable_auto_commit, 1);
  EXPECT_EQ(c->enable_auto_offset_store, 1);
  const std::pair<char*, const char*> texts[] = {
      {c->auto_offset_reset, "latest"}, {c->security_protocol, "ssl"},   {c->ssl_ca_location, "ca.pem"},
      {c->ssl_certificate_location, "c.pem"}, {c->ssl_key_location, "k.pem"}, {c->ssl_key_password, "kp"},
      {c->ssl_endpoint_identification_algorithm, "none"}, {c->sasl_mechanism, "PLAIN"},
      {c->sasl_username, "u"}, {c->sasl_password, "sp"},
  };
  for (const auto& [got, expected] : texts) EXPECT_EQ(text(got), expected);
}

TEST_F(KafkaConfigs, OnlyServersAndTopicLeaveTheRestEmpty) {
  ASSERT_EQ(put("min", R"({"bootstrap_servers":"b:1","topic":"t","groupid":""})"), 0u);
  KafkaRsrcCfg* c = get("min");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(text(c->bootstrap_servers), "b:1");
  EXPECT_EQ(text(c->topic), "t");
  // A key given as empty and a key left out therefore look the same to whoever reads the record.
  EXPECT_EQ(c->groupid, nullptr) << "a text given empty stays null";
  EXPECT_EQ(c->mode, 0);
  for (int32_t v : {c->timeout, c->message_max_bytes, c->max_poll_interval_ms, c->session_timeout_ms,
                    c->fetch_wait_max_ms})
    EXPECT_EQ(v, 0);
  EXPECT_EQ(c->enable_auto_commit + c->enable_auto_offset_store, 0);
  for (char* t : {c->auto_offset_reset, c->security_protocol, c->ssl_ca_location, c->ssl_certificate_location,
                  c->ssl_key_location, c->ssl_key_password, c->ssl_endpoint_identification_algorithm,
                  c->sasl_mechanism, c->sasl_username, c->sasl_password})
    EXPECT_EQ(t, nullptr);
}

// A record is stored as it is: no number is checked, empty texts stay null,
// and its name, JSON and key are the registry's own.
TEST_F(KafkaConfigs, ARecordIsStoredAsItIs) {
  // The record's texts are string literals. The casts are needed because the fields are plain char
  // pointers; the put takes the record as const and makes its own copies.
  KafkaRsrcCfg src{};
  src.name = const_cast<char*>("ignored");
  src.json = const_cast<char*>("{\"topic\":\"ignored\"}");
  src.cfgKey = const_cast<char*>("ignored.key");
  src.bootstrap_servers = const_cast<char*>("rec:9092");
  src.topic = const_cast<char*>("");
  src.ssl_certificate_location = const_cast<char*>("c.pem");
  // 200 fits in 8 bits only without a sign, so reading it back unchanged also shows that the mode
  // is unsigned.
  src.mode = 200;
  src.timeout = -5;
  src.message_max_bytes = 0;
  src.session_timeout_ms = -1;
  src.enable_auto_offset_store = 1;
  ASSERT_EQ(put("rec", nullptr, &src), 0u);
  KafkaRsrcCfg* c = get("rec");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(text(c->name), "rec");
  // Null although the source had a JSON text: the stored JSON is the one passed to the put, and
  // here none was.
  EXPECT_EQ(c->json, nullptr);
  EXPECT_EQ(text(c->cfgKey), std::to_string(reinterpret_cast<uintptr_t>(ext)) + ".rec");
  EXPECT_EQ(text(c->bootstrap_servers), "rec:9092");
  // The empty topic is turned into null, just as an empty text from JSON is.
  EXPECT_EQ(c->topic, nullptr);
  EXPECT_EQ(text(c->ssl_certificate_location), "c.pem") << "a certificate needs no key";
  EXPECT_EQ(c->mode, 200);
  EXPECT_EQ(c->timeout, -5);
  EXPECT_EQ(c->message_max_bytes, 0);
  EXPECT_EQ(c->session_timeout_ms, -1);
  EXPECT_EQ(c->enable_auto_offset_store, 1);
}

// Every failure goes to the caller's journal; a missing configuration does not.
TEST_F(KafkaConfigs, FailuresAreJournaledAndAMissingNameIsNot) {
  ASSERT_EQ(put("stored", R"({"topic":"t"})"), 0u);
  // A certificate without a key is accepted from JSON too, so this put must succeed.
  ASSERT_EQ(put("cert", R"({"ssl_certificate_location":"c.pem"})"), 0u);
  struct Case {
    const char* what;
    std::function<XQStatus(XQJnl*)> call;
    XQStatus status;
    std::vector<XQStatus> journaled;
  };
  KafkaInst* i = inst;
  XQPool* p = pool;
  // The status returned and those journaled are listed apart because they can differ. A value of
  // the wrong kind returns XQEJSON_WRONG_KIND but is journaled as KAFKA_CALL_FAILED. Bad arguments
  // to put, get and remove leave two lines, KAFKA_REFUSED first, whereas the key function leaves
  // one.
  const Case cases[] = {
      {"put without a name", [&](XQJnl* j) { return put("", "{}", nullptr, j); }, KAFKA_BAD_ARGUMENT,
       {KAFKA_REFUSED, KAFKA_BAD_ARGUMENT}},
      {"put without JSON or record", [&](XQJnl* j) { return put("n", nullptr, nullptr, j); }, KAFKA_BAD_ARGUMENT,
       {KAFKA_REFUSED, KAFKA_BAD_ARGUMENT}},
      {"a value of the wrong kind", [&](XQJnl* j) { return put("stored", R"({"timeout":"1"})", nullptr, j); },
       XQEJSON_WRONG_KIND, {KAFKA_CALL_FAILED}},
      {"a text that is no JSON", [&](XQJnl* j) { return put("stored", R"({"topic":)", nullptr, j); },
       XQEJSON_SYNTAX, {KAFKA_JSON_UNPARSABLE}},
      {"a failed allocation",
       [&](XQJnl* j) {
         // Set inside the call, so that the allocations made for the row's journal are already
         // done and the first one to fail belongs to the put.
         xqk::failAllocation(1);
         return put("stored", R"({"topic":"x"})", nullptr, j);
       },
       XQS_NOMEM, {XQS_NOMEM}},
      {"get without a pool, of a stored name",
       [&](XQJnl* j) {
         KafkaRsrcCfg* c = nullptr;
         return i->ops->kafkaInstGetSysRsrcCfg(i, j, "stored", nullptr, nullptr, nullptr, &c);
       },
       KAFKA_BAD_ARGUMENT, {KAFKA_REFUSED, KAFKA_BAD_ARGUMENT}},
      {"get of a name never put",
       [&](XQJnl* j) {
         // The markers are not null, so the checks below prove that a get of a missing name clears
         // both outputs.
         char* json = reinterpret_cast<char*>(1);
         KafkaRsrcCfg* c = reinterpret_cast<KafkaRsrcCfg*>(1);
         const XQStatus st = i->ops->kafkaInstGetSysRsrcCfg(i, j, "never", nullptr, p, &json, &c);
         EXPECT_EQ(json, nullptr);
         EXPECT_EQ(c, nullptr);
         return st;
       },
       KAFKA_CFG_NONE_UNDER_KEY, {}},
      {"remove of a name never put",
       [&](XQJnl* j) { return i->ops->kafkaInstRemoveSysRsrcCfg(i, j, "never", nullptr, nullptr); }, 0, {}},
      {"remove without a name",
       [&](XQJnl* j) { return i->ops->kafkaInstRemoveSysRsrcCfg(i, j, nullptr, nullptr, nullptr); },
       KAFKA_BAD_ARGUMENT, {KAFKA_REFUSED, KAFKA_BAD_ARGUMENT}},
      {"a key without a pool",
       [&](XQJnl* j) {
         char* key = nullptr;
         // The function is looked up in the loaded module, with its type taken from the
         // declaration, and called directly instead of through the instance's table.
         return exported<decltype(&kafkaCreateCfgKey)>("kafkaCreateCfgKey")(i, j, "n", nullptr, nullptr, &key);
       },
       KAFKA_BAD_ARGUMENT, {KAFKA_BAD_ARGUMENT}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row writes to a journal of its own, so the comparison sees that row's lines and no
    // others.
    const std::string name = "jnl" + std::to_string(n++);
    XQJnl* j = journal(name.c_str());
    EXPECT_EQ(c.call(j), c.status);
    // Clears the fault set by the allocation row. For the other rows there is nothing to clear.
    xqk::clearFaults();
    EXPECT_EQ(statusesOf(name), c.journaled);
  }
  // Three rows tried to overwrite this name and failed at different points: a value of the wrong
  // kind, broken JSON and a failed allocation.
  KafkaRsrcCfg* c = get("stored");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(text(c->topic), "t") << "no failed put changed what was stored";
}

TEST_F(KafkaConfigs, LinesCarryTheirLoggersAndSourcePath) {
  // Both loggers are needed, since the module reports a stored configuration through one and the
  // entry into a function through the other.
  xqk::setLoggerLevel("App.xq.Kafka", XQ_LOG_TRACE);
  xqk::setLoggerLevel("App.xq.Kafka.Resource", XQ_LOG_TRACE);
  ASSERT_EQ(put("x", R"({"topic":"t"})"), 0u);
  int ctx = 0;
  ASSERT_EQ(inst->ops->kafkaInstRemoveSysRsrcCfg(inst, nullptr, "x", &ctx, nullptr), 0u);
  const xqk::LogEvent* added = logged(KAFKA_CFG_ADDED, XQ_LOG_TRACE);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->logger, "App.xq.Kafka.Resource");
  EXPECT_EQ(added->path, "xqziv/src/kafkarsrc");
  const xqk::LogEvent* removeEntry = loggedText(">> kafkaInstRemoveSysRsrcCfg(), name='x'");
  ASSERT_NE(removeEntry, nullptr);
  EXPECT_EQ(removeEntry->logger, "App.xq.Kafka");
  // The path is the same for both events although their loggers differ, so it tells where the line
  // was written and not which logger took it.
  EXPECT_EQ(removeEntry->path, "xqziv/src/kafkarsrc");
}

TEST_F(KafkaConfigs, TextConversion) {
  // The leading colons are needed because the variable has the function's own name, which already
  // hides the function inside this initializer.
  auto kafkaXQChars2UTF8 = exported<decltype(&::kafkaXQChars2UTF8)>("kafkaXQChars2UTF8");
  ASSERT_NE(kafkaXQChars2UTF8, nullptr);
  const std::u32string word = U"grüße";
  const auto* chars = reinterpret_cast<const XQChar*>(word.data());
  char* out = nullptr;
  int64_t bytes = 0;
  ASSERT_EQ(kafkaXQChars2UTF8(pool, chars, static_cast<int64_t>(word.size()), &out, &bytes), 0u);
  // The five characters become 7 bytes, since the two non-ASCII letters take 2 each. The count
  // leaves out the terminating zero, which the next check finds right behind them.
  EXPECT_EQ(std::string(out, static_cast<size_t>(bytes)), "grüße");
  EXPECT_EQ(out[bytes], 0);
  int64_t estimate = 0;
  // With a null output the function only reports a size. It may be larger than needed but never
  // smaller, so a buffer of that size holds the text.
  ASSERT_EQ(kafkaXQChars2UTF8(pool, chars, static_cast<int64_t>(word.size()), nullptr, &estimate), 0u);
  EXPECT_GE(estimate, bytes);
  // Events captured so far are dropped, so the error looked up below can only come from the
  // failing calls that follow.
  xqk::clearCaptures();
  out = reinterpret_cast<char*>(1);
  // Without a pool there is nowhere to put the result. The call fails and resets both outputs, the
  // marker and the count left from the conversion above.
  EXPECT_EQ(kafkaXQChars2UTF8(nullptr, chars, 1, &out, &bytes), KAFKA_BAD_ARGUMENT);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(bytes, 0);
  // A length of zero is refused as a bad argument and does not produce an empty text.
  EXPECT_EQ(kafkaXQChars2UTF8(pool, chars, 0, &out, &bytes), KAFKA_BAD_ARGUMENT);
  const xqk::LogEvent* e = logged(KAFKA_BAD_ARGUMENT, XQ_LOG_ERROR);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->logger, "App.xq.Kafka");
  // The function takes no journal, so its failures appear only in the log.
  EXPECT_TRUE(xqk::journalLines().empty());
  xqk::failAllocation(1);
  // The caller gets the bare XQS_NOMEM, while the log carries the module's own KAFKA_NOT_OBTAINED
  // for the same failure.
  EXPECT_EQ(kafkaXQChars2UTF8(pool, chars, 1, &out, &bytes), XQS_NOMEM);
  EXPECT_NE(logged(KAFKA_NOT_OBTAINED, XQ_LOG_ERROR), nullptr);
}

}  // namespace
}  // namespace xqtest
