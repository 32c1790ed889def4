// The Kafka extension loaded by name through the stand-in kernel, beside an
// in-process mock cluster: instances with short waits, journals to read,
// and message texts that show every insert.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "kafka_mock.h"
#include "kernel_fixture.h"
#include "xq/status.h"
#include "xqkafka.h"

using xqtest::linesOf;
using xqtest::statusesOf;

namespace xqtest {

inline void addKafkaMessages() {
  // The conversions must agree in order and type with the inserts the module passes. A %.*hs takes
  // a length before its text, so five bytes of a longer buffer give "Wrote 5 bytes: ABCDE".
  const std::pair<XQStatus, const char*> rows[] = {
      {KAFKA_NOT_OBTAINED, "%hs: %hs could not be obtained."},
      {KAFKA_CHECK_FAILED, "%hs: %hs: %hs"},
      {KAFKA_CALL_FAILED, "%hs: %hs returned 0x%x."},
      {KAFKA_TRACKER_LEFT, "Tracker still held %lld entries."},
      {KAFKA_PRODUCER_OBJECT, "Producer: %hs"},
      {KAFKA_CONSUMER_CLIENT, "Consumer: %hs"},
      {KAFKA_SUBSCRIBE_FAILED, "Subscribing to %hs failed: %hs"},
      {KAFKA_ASSIGN_FAILED, "Assigning %hs failed: %hs"},
      {KAFKA_PARTITION_END, "End of partition %d."},
      {KAFKA_MESSAGE_ERROR, "Partition %d: %hs"},
      {KAFKA_PARTITION_COUNT, "Partitions: %d"},
      {KAFKA_READ_TRACE, "Read %lld bytes: %.*hs"},
      {KAFKA_PRODUCE_FAILED, "Produce failed: %hs"},
      {KAFKA_WRITE_TRACE, "Wrote %lld bytes: %.*hs"},
      {KAFKA_SETTING_REFUSED, "Setting %hs refused (%d): %hs"},
      {KAFKA_TOPIC_COUNT, "Topics: %d"},
      {KAFKA_TOPIC_MISSING, "Topic %hs is missing."},
      {KAFKA_TOPIC_NO_PARTITIONS, "Topic %hs has no partitions."},
      {KAFKA_TOPIC_ERROR, "Topic %hs: %hs"},
      {KAFKA_METADATA_FAILED, "Metadata: %hs"},
      {KAFKA_CONSUMER_TOPIC, "%hs=%hs"},
      {KAFKA_TOO_LONG, "Message of %lld bytes over the limit of %lld."},
      {KAFKA_COMMIT_FAILED, "Commit on %hs failed: %hs"},
      {KAFKA_REFUSED, "%hs refused."},
      {KAFKA_CFG_NONE_UNDER_KEY, "Nothing under %hs."},
      {KAFKA_CFG_FOUND, "Found %hs."},
      {KAFKA_CFG_ADDED, "Added %hs."},
      {KAFKA_CFG_HANDED_OUT, "Handed out %hs (0x%p)."},
      {KAFKA_CFG_REPLACED, "Replaced %hs."},
  };
  for (const auto& [status, format] : rows) xqk::addMessage(status, format);
}

// Instances wait this long in each poll and flush.
inline constexpr int32_t kShortWaitMs = 80;

// Owns the extension, the mock, and the instances and journals made through its helpers. A test
// that destroys one of these itself must also take it out of the fixture: ext by setting it to
// null, an instance by calling destroy().
class KafkaTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    addKafkaMessages();
    ext = load();
    // A fatal failure here skips the test body, but TearDown still runs and therefore has to cope
    // with a null ext.
    ASSERT_NE(ext, nullptr);
  }
  // The order matters. Instances go before the extension, which would otherwise report them as
  // still tracked, and the mock goes after the clients that connect to it. The leak counts are
  // read last, while the kernel is still up.
  void TearDown() override {
    // Tests mock_ directly, because mock() would start a cluster just to end it.
    if (mock_) mock_->setAllBrokersUp();
    for (KafkaInst* inst : instances_) xq::destroyObject(inst);
    if (ext) xq::destroyObject(ext);
    for (XQJnl* j : journals_) xq::destroyObject(j);
    delete mock_;
    // Everything the module made went back to the kernel.
    EXPECT_EQ(xqk::livePools(), 0u);
    EXPECT_EQ(xqk::liveBlocks(), 0u);
    KernelTest::TearDown();
  }

  KafkaExt* load(XQJnl* jnl = nullptr) {
    const std::u32string name = U"xqkafka";
    // The name is passed with its length in characters, 7 here. The result is null when loading
    // fails, and it is not stored in ext: that is left to the caller.
    return reinterpret_cast<KafkaExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), jnl));
  }

  KafkaMockCluster& mock() {
    // Made on first use, so tests that never touch a cluster do not start one.
    if (!mock_) mock_ = new KafkaMockCluster(3);
    return *mock_;
  }
  // A topic of the mock named after the running test.
  std::string topic(int partitions = 1, const std::string& suffix = "") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + suffix;
    // Parameterized tests have a slash in their names, which Kafka does not allow in a topic name.
    std::replace(name.begin(), name.end(), '/', '_');
    mock().createTopic(name, partitions);
    return name;
  }

  KafkaInst* create(const KafkaInstParms* parms, XQStatus* status = nullptr, XQJnl* jnl = nullptr) {
    KafkaInst* inst = nullptr;
    const XQStatus st = ext->createKafkaInst(ext, jnl, parms, &inst);
    if (status) *status = st;
    // Only a successful creation is listed. From here on TearDown destroys the instance unless
    // destroy() takes it off the list first.
    if (inst) instances_.push_back(inst);
    return inst;
  }
  // An instance on the mock for the topic, with short waits.
  KafkaInst* instance(const std::string& topicName, const char* group = nullptr) {
    KafkaInstParms p = kafkaDefaultParmsCopy();
    // Kept in a member so that the pointer put into p does not refer to a temporary. The next call
    // of instance() replaces the text.
    servers_ = mock().bootstraps();
    p.bootstrap_servers = servers_.c_str();
    p.topic = topicName.c_str();
    p.groupid = group;
    p.timeout = kShortWaitMs;
    return create(&p);
  }
  static KafkaInstParms kafkaDefaultParmsCopy() {
    KafkaInstParms p{};
    // The same timeout that creation uses when it gets no block. The remaining zeros let creation
    // fill in its own defaults.
    p.timeout = 1000;
    return p;
  }
  void destroy(KafkaInst* inst) {
    // Taken off the list first, or TearDown would destroy it again. An instance that is not listed
    // is simply destroyed.
    instances_.erase(std::remove(instances_.begin(), instances_.end(), inst), instances_.end());
    xq::destroyObject(inst);
  }

  XQJnl* journal(const char* name = "test jnl") {
    XQJnl* j = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, name);
    journals_.push_back(j);
    return j;
  }
  // Returns the first matching event, at any level when level is negative. The pointer refers to a
  // static copy, so it outlives clearCaptures() but is overwritten by the next match found here.
  static const xqk::LogEvent* logged(XQStatus status, int level = -1) {
    static xqk::LogEvent found;
    for (const auto& e : xqk::logEvents())
      if (e.status == status && (level < 0 || e.level == level)) return &(found = e);
    return nullptr;
  }
  static const xqk::LogEvent* loggedText(const std::string& needle, int level = -1) {
    // Separate from the copy in logged(), so a result of each can be held at the same time.
    static xqk::LogEvent found;
    for (const auto& e : xqk::logEvents())
      if (e.text.find(needle) != std::string::npos && (level < 0 || e.level == level)) return &(found = e);
    return nullptr;
  }
  // Whether any log line or journal line holds the text.
  static bool anywhere(const std::string& needle) {
    for (const auto& e : xqk::logEvents())
      if (e.text.find(needle) != std::string::npos) return true;
    for (const auto& l : xqk::journalLines())
      if (l.text.find(needle) != std::string::npos) return true;
    return false;
  }

  // Null when loading failed or when the test has destroyed the extension itself.
  KafkaExt* ext = nullptr;

 private:
  KafkaMockCluster* mock_ = nullptr;
  std::string servers_;
  std::vector<KafkaInst*> instances_;
  std::vector<XQJnl*> journals_;
};

}  // namespace xqtest
