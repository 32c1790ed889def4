// Walkthrough of the Kafka extension on an in-process mock cluster: a
// producer instance writes three messages, a consumer instance reads them
// back by partition with a commit each, the whole topic is read into a data
// grid and printed, the partition's watermarks are shown, a named
// configuration is put, applied to a new instance and opened with, and the
// instances close and are destroyed.
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>

#include <cstdio>
#include <string>

#include "../xqziv/src/xqkafka.h"
#include "walkthrough.h"
#include "xqk/datagrid.h"

namespace {

// Mismatches found by show; runKafka clears it first, so a second run does not add to the first.
int failures = 0;

void show(const char* step, const std::string& got, const std::string& expected) {
  if (!showStep(step, got, expected)) ++failures;
}

// Sets up the mock cluster, then the extension, then the instances, and takes them down in the
// reverse order. Gives the number of failed steps, or 1 when the cluster or the extension is not
// available.
int runKafka(XQHndlp h) {
  failures = 0;
  // The cluster lives on a client handle of its own.
  char err[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  // A null callback turns off the client library's log lines, which would otherwise mix with the
  // printed steps.
  rd_kafka_conf_set_log_cb(conf, nullptr);
  // On success the new handle takes over conf, which must then not be freed here.
  rd_kafka_t* holder = rd_kafka_new(RD_KAFKA_PRODUCER, conf, err, sizeof err);
  // The mock cluster has three brokers and is attached to holder, so holder must stay alive until
  // the cluster is destroyed.
  rd_kafka_mock_cluster_t* cluster = holder ? rd_kafka_mock_cluster_new(holder, 3) : nullptr;
  if (!cluster) {
    std::printf("  no mock cluster: %s\n", err);
    if (holder) rd_kafka_destroy(holder);
    return 1;
  }
  const std::string servers = rd_kafka_mock_cluster_bootstraps(cluster);
  // One partition with one replica: all messages land in partition 0 and keep the order in which
  // they were written, which the reads below rely on.
  rd_kafka_mock_topic_create(cluster, "walkthrough", 1, 1);

  const std::u32string name = U"xqkafka";
  auto* ext = loadExtension<KafkaExt>(h, name);
  if (!ext) {
    std::printf("  xqkafka did not load\n");
    rd_kafka_mock_cluster_destroy(cluster);
    rd_kafka_destroy(holder);
    return 1;
  }

  // The settings point into servers and to literals, all of which outlive the instances. The same
  // structure serves both create calls, with a longer timeout set for the consumer in between.
  KafkaInstParms parms{};
  parms.bootstrap_servers = servers.c_str();
  parms.topic = "walkthrough";
  parms.groupid = "walkthrough-group";
  parms.timeout = 100;
  KafkaInst* producer = nullptr;
  KafkaInst* consumer = nullptr;
  show("create a producer instance", statusHex(ext->createKafkaInst(ext, nullptr, &parms, &producer)), statusHex(0));
  parms.timeout = 1000;
  show("create a consumer instance", statusHex(ext->createKafkaInst(ext, nullptr, &parms, &consumer)), statusHex(0));
  // With either instance missing the steps are skipped, but the failure is already counted and the
  // clean-up at the end still runs.
  if (producer && consumer) {
    show("open the producer", statusHex(producer->ops->kafkaOpen(producer, nullptr, nullptr, KAFKA_PRODUCER)), statusHex(0));
    const char* messages[] = {"first message", "zweite Nachricht \xE2\x9C\x93", "third"};
    // The length counts bytes without the terminator: the second message has 17 ASCII characters
    // and a three-byte check mark, so 20 bytes.
    for (const char* m : messages)
      show(("write \"" + std::string(m) + "\"").c_str(),
           statusHex(producer->ops->kafkaWrite(producer, nullptr, 0, m, std::char_traits<char>::length(m), nullptr, 0)),
           statusHex(0));
    show("open the consumer", statusHex(consumer->ops->kafkaOpen(consumer, nullptr, nullptr, KAFKA_CONSUMER)), statusHex(0));
    XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "walkthrough pool");
    // Goes through the messages in the order they were written. A read that did not commit would
    // return the same message again and fail the next comparison.
    for (const char* m : messages) {
      void* payload = nullptr;
      size_t length = 0;
      // Offset -1: from the group's committed offset, which each commit moves on.
      const XQStatus st = consumer->ops->kafkaRead(consumer, nullptr, pool, 1024, -1, 0, 1, &payload, &length);
      // The payload comes with a length and is copied by it; a successful read without a message
      // leaves the pointer null and shows as (none).
      show("read partition 0 from the committed offset, commit",
           st ? "(failed " + statusHex(st) + ")" : payload ? std::string(static_cast<char*>(payload), length) : "(none)",
           m);
    }
    // The pool was handed to the reads, so it goes after the last payload has been copied into a
    // string.
    xq::destroyObject(pool);

    XQDataGrid* grid = xqk::gridCreate();
    // The group has by now committed past all three messages, yet three rows are expected: this
    // read takes the topic from its beginning and ignores the committed offset. It also works on
    // the instance opened as a producer.
    show("read the whole topic into a grid", statusHex(producer->ops->kafkaReadAll(producer, nullptr, grid, 1024)), statusHex(0));
    std::printf("  %-32s %s\n", "PAYLOAD", "LENGTH");
    for (int64_t r = 0; r < xqk::gridRows(grid); ++r)
      std::printf("  %-32s %lld\n", xqk::gridText(grid, 0, r).c_str(),
                  static_cast<long long>(xqk::gridNumber(grid, 1, r)));
    show("rows in the grid", std::to_string(xqk::gridRows(grid)), "3");
    xqk::gridDestroy(grid);
    // The start value -2 differs from both expected results, so an output that was not set is
    // noticed. The high watermark is the offset after the last message: three messages at 0, 1 and
    // 2 give 0..3.
    int64_t low = -2, high = -2;
    const XQStatus st = producer->ops->kafkaGetFirstAndLastOffset(producer, nullptr, 0, &low, &high);
    show("watermarks of partition 0", statusHex(st) + " " + std::to_string(low) + ".." + std::to_string(high),
         statusHex(0) + " 0..3");
    show("close the producer", statusHex(producer->ops->kafkaClose(producer, nullptr)), statusHex(0));
    show("close the consumer", statusHex(consumer->ops->kafkaClose(consumer, nullptr)), statusHex(0));

    // The JSON is put together at run time because the mock cluster's addresses are not known
    // before. It names a group of its own, apart from the first consumer's.
    const std::string config = "{\"bootstrap_servers\":\"" + servers +
                               "\",\"topic\":\"walkthrough\",\"groupid\":\"walkthrough-config\",\"timeout\":100}";
    // The configuration is put through the producer after its close, so this needs no open
    // connection.
    show("put \"walkthrough-cfg\"",
         statusHex(producer->ops->kafkaInstPutSysRsrcCfg(producer, nullptr, "walkthrough-cfg", nullptr, config.c_str(),
                                                         nullptr)),
         statusHex(0));
    KafkaInst* configured = nullptr;
    // Without settings the instance has no servers or topic of its own; the named configuration
    // must supply them before the open.
    show("create an instance, no settings", statusHex(ext->createKafkaInst(ext, nullptr, nullptr, &configured)),
         statusHex(0));
    if (configured) {
      // The configuration was put through another instance, so it is found by its name and not in
      // the instance that stored it.
      show("apply \"walkthrough-cfg\"",
           statusHex(configured->ops->kafkaInstUpdateWithRsrc(configured, nullptr, "walkthrough-cfg", nullptr)),
           statusHex(0));
      // A std::string must not be built from a null pointer, so a field that is not set is shown
      // as empty text.
      show("its servers and topic", std::string(configured->bootstrap_servers ? configured->bootstrap_servers : "") +
           " " + (configured->topic ? configured->topic : ""), servers + " walkthrough");
      show("open it as a consumer", statusHex(configured->ops->kafkaOpen(configured, nullptr, nullptr, KAFKA_CONSUMER)),
           statusHex(0));
      show("close it", statusHex(configured->ops->kafkaClose(configured, nullptr)), statusHex(0));
      xq::destroyObject(configured);
    }
  }
  // The instances go before the extension that created them, and the cluster outlives both so that
  // its clients still have brokers. The handle under the cluster goes last.
  xq::destroyObject(producer);
  xq::destroyObject(consumer);
  xq::destroyObject(ext);
  rd_kafka_mock_cluster_destroy(cluster);
  rd_kafka_destroy(holder);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Kafka extension on an in-process mock cluster", runKafka, 60);
