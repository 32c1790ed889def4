// Applying a stored configuration to an instance: what is copied, the text
// limits, what a failure leaves behind, consumer limits of 0, and a key
// password that reaches librdkafka.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "kafka_fixture.h"

namespace xqtest {
namespace {

// Stores JSON configurations by name, applies them to instances through the ops table and compares
// the instance's fields afterwards. A configuration is put through one helper instance and applied
// to another, so the look-up goes by name and not by who stored it. Later tests open a client
// after the update, to see that the copied values work in librdkafka. The key tests build on the
// same two steps and tell their outcomes apart by the log. A null field reads as "<null>" here, so
// that it compares as a plain string.
std::string text(const char* s) { return s ? s : "<null>"; }

class Update : public KafkaTest {
 protected:
  XQStatus put(const char* name, const std::string& json) {
    KafkaInst* any = creator();
    return any->ops->kafkaInstPutSysRsrcCfg(any, nullptr, name, nullptr, json.c_str(), nullptr);
  }
  // The journal is left null by default; a test passes one when it checks which statuses the
  // update wrote there.
  XQStatus update(KafkaInst* inst, const char* name, XQJnl* jnl = nullptr) {
    return inst->ops->kafkaInstUpdateWithRsrc(inst, jnl, name, nullptr);
  }
  // An instance of the extension to put configurations through.
  KafkaInst* creator() {
    // Made on the first put and kept for the rest of the test, so a test that stores nothing
    // creates no extra instance.
    if (!creator_) creator_ = create(nullptr);
    return creator_;
  }

 private:
  KafkaInst* creator_ = nullptr;
};

// The edge cases, each on a fresh instance with settings of its own.
TEST_F(Update, CopiesFieldsAndStopsAtTheFirstTextOverItsLimit) {
  // The limits differ by field: servers and topic take 256 bytes, the group id only 255. So g256
  // is one byte too long, and s256 needs an added "x" to pass its limit.
  const std::string s256(256, 's'), t256(256, 't'), g255(255, 'g'), g256(256, 'g');
  struct Case {
    const char* what;
    std::string json;  // empty: no configuration is put
    XQStatus status;
    std::vector<XQStatus> journaled;
    // Runs after the update, whether it succeeded or not, so a failing case can also say which
    // fields changed.
    std::function<void(const KafkaInst&)> check;
  };
  const Case cases[] = {
      {"texts at their limits, and the rest copied", R"({"bootstrap_servers":")" + s256 + R"(","topic":")" + t256 +
           R"(","groupid":")" + g255 + R"(","mode":1,"timeout":0,"message_max_bytes":11,"max_poll_interval_ms":12,
           "session_timeout_ms":13,"fetch_wait_max_ms":14,"enable_auto_commit":false,"auto_offset_reset":"latest",
           "security_protocol":"sasl_plaintext","sasl_mechanism":"PLAIN","sasl_username":"u"})",
       0, {}, [&](const KafkaInst& i) {
         EXPECT_EQ(text(i.bootstrap_servers), s256);
         EXPECT_EQ(text(i.topic), t256);
         EXPECT_EQ(text(i.groupid), g255);
         EXPECT_EQ(i.mode, 1);
         EXPECT_EQ(i.timeout, 0) << "a time-out of 0 is copied";
         EXPECT_EQ(i.message_max_bytes, 11);
         EXPECT_EQ(i.max_poll_interval_ms, 12);
         EXPECT_EQ(i.session_timeout_ms, 13);
         EXPECT_EQ(i.fetch_wait_max_ms, 14);
         EXPECT_EQ(i.enable_auto_commit, 0) << "a flag of 0 is copied";
         // The JSON leaves this flag out, and 0 is still what the instance must hold after the
         // update.
         EXPECT_EQ(i.enable_auto_offset_store, 0);
         EXPECT_EQ(text(i.auto_offset_reset), "latest");
         EXPECT_EQ(text(i.security_protocol), "sasl_plaintext");
         EXPECT_EQ(text(i.sasl_username), "u");
         // The password is set on the instance before the update. A missing text keeps the old
         // value, unlike a missing number such as the time-out, which is copied as 0.
         EXPECT_EQ(text(i.sasl_password), "old-password") << "a text not given is kept";
       }},
      {"consumer limits of 0 keep the instance's", R"({"bootstrap_servers":"b:1","topic":"t"})", 0, {},
       [](const KafkaInst& i) {
         // The JSON names none of these four limits, so they count as 0 and the instance's own
         // values must survive.
         EXPECT_EQ(i.message_max_bytes, 1000000000);
         EXPECT_EQ(i.max_poll_interval_ms, 100000);
         EXPECT_EQ(i.session_timeout_ms, 50000);
         EXPECT_EQ(i.fetch_wait_max_ms, 100);
         // The time-out has no such protection: it was 80 before the update and a configuration
         // without one makes it 0.
         EXPECT_EQ(i.timeout, 0);
         EXPECT_EQ(i.enable_auto_commit, 0);
       }},
      {"a group id of 256 bytes", R"({"bootstrap_servers":"new:1","topic":"new","groupid":")" + g256 +
           R"(","timeout":5})",
       KAFKA_BAD_ARGUMENT, {XQS_BUFFER_SMALL}, [](const KafkaInst& i) {
         // Fields are applied in the order servers, topic, group id, time-out. The copy stops at
         // the group id without undoing the first two, so a caller that gets KAFKA_BAD_ARGUMENT
         // holds a mix of new and old settings.
         EXPECT_EQ(text(i.bootstrap_servers), "new:1") << "what came before stays applied";
         EXPECT_EQ(text(i.topic), "new");
         EXPECT_EQ(text(i.groupid), "old-group");
         EXPECT_EQ(i.timeout, 80) << "what comes after is not";
       }},
      {"servers of 257 bytes", R"({"bootstrap_servers":")" + s256 + R"(x","topic":"new"})", KAFKA_BAD_ARGUMENT,
       {XQS_BUFFER_SMALL}, [](const KafkaInst& i) { EXPECT_NE(text(i.topic), "new"); }},
      {"a name never put", "", KAFKA_CFG_NONE_UNDER_KEY, {}, [](const KafkaInst& i) {
         // The failed look-up touches no field and leaves the journal empty.
         EXPECT_EQ(text(i.groupid), "old-group");
       }},
  };
  const std::string name = topic(1);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own configuration and journal name, so nothing from an earlier case can be
    // found by a later one. The last case looks up "cfg4", which was never stored. The counter
    // moves on only in the second name, which keeps both numbers equal.
    const std::string cfgName = "cfg" + std::to_string(n);
    const std::string jnlName = "jnl" + std::to_string(n++);
    if (!c.json.empty()) ASSERT_EQ(put(cfgName.c_str(), c.json), 0u);
    KafkaInst* inst = instance(name, "old-group");
    ASSERT_EQ(inst->ops->kafkaSetSASLPassword(inst, nullptr, "old-password"), 0u);
    XQJnl* jnl = journal(jnlName.c_str());
    EXPECT_EQ(update(inst, cfgName.c_str(), jnl), c.status);
    EXPECT_EQ(statusesOf(jnlName), c.journaled);
    c.check(*inst);
    EXPECT_EQ(inst->is_open, 0);
  }
}

// A null name is a success that does nothing, while an unknown name is an error. Neither may close
// an instance that is already open.
TEST_F(Update, WithoutAConfigurationTheOpenInstanceStaysOpen) {
  const std::string name = topic(1);
  KafkaInst* inst = instance(name);
  ASSERT_EQ(inst->ops->kafkaOpen(inst, nullptr, nullptr, KAFKA_PRODUCER), 0u);
  EXPECT_EQ(update(inst, nullptr), 0u);
  EXPECT_EQ(inst->is_open, 1);
  EXPECT_EQ(update(inst, "never-put"), KAFKA_CFG_NONE_UNDER_KEY);
  EXPECT_EQ(inst->is_open, 1);
  EXPECT_NE(loggedText("Could not find a Kafka resource config with provided name.", XQ_LOG_ERROR), nullptr);
  EXPECT_EQ(inst->ops->kafkaInstUpdateWithRsrc(nullptr, nullptr, "x", nullptr), KAFKA_BAD_ARGUMENT);
}

// Each allocation fails in turn: a failed look-up leaves the instance as it
// was; a failed copy leaves the fields copied before it applied.
TEST_F(Update, FailedAllocationsKeepWhatWasCopied) {
  const std::string name = topic(1);
  ASSERT_EQ(put("cfg", R"({"bootstrap_servers":"new:1","topic":"new-topic"})"), 0u);
  bool partial = false;
  // Each round fails a later allocation, until the update needs fewer than nth of them and
  // succeeds, which ends the loop.
  for (int nth = 1; nth < 30; ++nth) {
    SCOPED_TRACE(nth);
    // A fresh instance per round, since a partial copy from the round before would blur what this
    // one changed.
    KafkaInst* inst = instance(name);
    // Armed after the instance exists and cleared right after the update, so that the count covers
    // the update's own allocations.
    xqk::failAllocation(nth);
    const XQStatus st = update(inst, "cfg");
    xqk::clearFaults();
    if (st == 0) {
      EXPECT_EQ(text(inst->topic), "new-topic");
      break;
    }
    EXPECT_EQ(st, XQS_NOMEM);
    // New servers mean that the failure came at the topic. Its old text is gone by then, so the
    // field is null and does not hold the previous topic.
    if (text(inst->bootstrap_servers) == "new:1") {
      partial = true;
      EXPECT_EQ(inst->topic, nullptr) << "the topic's copy failed";
    } else {
      EXPECT_EQ(text(inst->topic), name);
    }
    destroy(inst);
  }
  // Without this the test could pass with every failure falling in the look-up, and the
  // half-applied state never seen.
  EXPECT_TRUE(partial);
}

// A configuration of only servers and topic, applied to an instance, lets a
// consumer open: no limit of 0 reaches librdkafka.
TEST_F(Update, ServersAndTopicAloneOpenAConsumer) {
  const std::string name = topic(2);
  ASSERT_EQ(mock().produce(name, 1, "hello"), 0);
  ASSERT_EQ(put("cfg", R"({"bootstrap_servers":")" + mock().bootstraps() + R"(","topic":")" + name + R"("})"),
            0u);
  // Created bare, so servers and topic can come only from the stored configuration.
  KafkaInst* inst = create(nullptr);
  ASSERT_NE(inst, nullptr);
  ASSERT_EQ(update(inst, "cfg"), 0u);
  ASSERT_EQ(inst->ops->kafkaSetGroupID(inst, nullptr, "update-group"), 0u);
  // Has to follow the update, which copies the missing time-out as 0 and would overwrite a value
  // set earlier.
  ASSERT_EQ(inst->ops->kafkaSetTimeout(inst, nullptr, kShortWaitMs), 0u);
  XQJnl* jnl = journal();
  ASSERT_EQ(inst->ops->kafkaOpen(inst, jnl, nullptr, KAFKA_CONSUMER), 0u)
      << ::testing::PrintToString(statusesOf("test jnl"));
  // The count matches the two partitions made above, so the open did reach the broker and read the
  // topic's metadata.
  EXPECT_EQ(inst->partition_count, 2);
}

// A client key encrypted with a password, and its certificate, made by
// openssl in a folder of the test's own.
class KeyPassword : public Update {
 protected:
  void SetUp() override {
    Update::SetUp();
    // A writable array, because mkdtemp replaces the six X characters in place.
    char tmpl[] = "/tmp/xqkafka-keyXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The output is thrown away, so the exit status is the only sign of a failure; openssl must be
    // on the path.
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -keyout " + dir_ +
                            "/client.key -out " + dir_ + "/client.crt -days 2 -subj /CN=client -passout pass:" +
                            kPassword + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    Update::TearDown();
  }
  // Reads topic_ and servers_, so openWith has to fill both before it calls this.
  std::string config(const std::string& password) const {
    return R"({"bootstrap_servers":")" + servers_ + R"(","topic":")" + topic_ +
           R"(","security_protocol":"ssl","ssl_key_location":")" + dir_ +
           R"(/client.key","ssl_certificate_location":")" + dir_ + R"(/client.crt","ssl_key_password":")" + password +
           R"("})";
  }
  // Opens a producer after applying the configuration with this password.
  XQStatus openWith(const std::string& password) {
    topic_ = topic(1);
    servers_ = mock().bootstraps();
    EXPECT_EQ(put("tls", config(password)), 0u);
    KafkaInst* inst = create(nullptr);
    EXPECT_EQ(update(inst, "tls"), 0u);
    EXPECT_EQ(text(inst->ssl_key_password), password);
    return inst->ops->kafkaOpen(inst, journal(), nullptr, KAFKA_PRODUCER);
  }

  // Goes unquoted into a shell command and into JSON, so it must not contain a character that is
  // special in either.
  static constexpr const char* kPassword = "right-Pa55";
  std::string dir_, topic_, servers_;
};

TEST_F(KeyPassword, TheRightPasswordGetsPastClientCreation) {
  // The open fails with this same status for a right and a wrong password; only the log shows
  // which step was reached.
  EXPECT_EQ(openWith(kPassword), KAFKA_PRODUCER_FAILED);
  EXPECT_EQ(logged(KAFKA_PRODUCER_OBJECT), nullptr) << "the client was made";
  EXPECT_NE(logged(KAFKA_METADATA_FAILED), nullptr) << "the plaintext brokers answer no TLS";
  EXPECT_FALSE(anywhere(kPassword));
}

TEST_F(KeyPassword, AWrongPasswordFailsClientCreation) {
  EXPECT_EQ(openWith("wrong-Pa55"), KAFKA_PRODUCER_FAILED);
  const xqk::LogEvent* e = logged(KAFKA_PRODUCER_OBJECT);
  ASSERT_NE(e, nullptr);
  // The text has to mention ssl, which ties the failure to the key and not to some other setting
  // the client refused.
  EXPECT_NE(e->text.find("ssl"), std::string::npos) << e->text;
  EXPECT_EQ(logged(KAFKA_METADATA_FAILED), nullptr);
  EXPECT_FALSE(anywhere("wrong-Pa55"));
}

}  // namespace
}  // namespace xqtest
