// Walkthrough of the RabbitMQ appender: a logger gets an appender with a JSON
// layout and another with a pattern layout, both publishing to a topic
// exchange of the broker on 127.0.0.1 that ZOV_RABBITMQ_PORT names (plain
// AMQP, the guest login), or else of a broker the walkthrough starts; a
// queue bound to the exchange receives one message for the JSON event and
// one per line of the two-line event.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "rabbitmq_admin.h"
#include "rabbitmq_fixture.h"
#include "walkthrough.h"
#include "xq/logfacility.h"
#include "xqk/appenders.h"

namespace {

using xq::test::RabbitBroker;
using xq::test::RabbitClient;

int failures = 0;

void show(const char* step, const std::string& got, const std::string& expected) {
  if (!showStep(step, got, expected)) ++failures;
}

XQAppender* rabbitAppender(const std::string& name, int port, XQLayout* layout) {
  XQAppender* a = xqk::createAppender("RabbitmqAppender", name);
  if (!a) return nullptr;
  const std::pair<const char*, std::string> options[] = {
      {"Exchange", RabbitBroker::kExchange}, {"ExchangeType", "topic"},       {"ExchangeDurable", "true"},
      {"DeclareExchange", "true"},          {"Host", "127.0.0.1"},            {"Port", std::to_string(port)},
      {"NoTLS", "true"},                    {"Username", RabbitBroker::kUser}, {"Password", RabbitBroker::kPassword}};
  for (const auto& [n, v] : options) xqk::setAppenderOption(a, n, v);
  xqk::setAppenderLayout(a, layout);
  return a;
}

int runRabbitAppender(XQHndlp) {
  failures = 0;
  std::unique_ptr<RabbitBroker> own;
  int port = 0;
  if (const char* configured = std::getenv("ZOV_RABBITMQ_PORT")) {
    port = std::atoi(configured);
    std::printf("  broker: 127.0.0.1:%d (ZOV_RABBITMQ_PORT)\n", port);
  } else {
    try {
      own = std::make_unique<RabbitBroker>();
    } catch (const std::exception& e) {
      std::printf("  no broker configured and none could be started (%s): skipped\n", e.what());
      return 0;
    }
    port = own->port();
    std::printf("  broker: rabbitmq-server started on 127.0.0.1:%d\n", port);
  }

  std::unique_ptr<RabbitClient> consumer;
  XQAppender* json = rabbitAppender("walkthrough-json", port, xqk::createLayout(xq::LAYOUT_KIND_JSON));
  XQAppender* text = rabbitAppender("walkthrough-text", port, xqk::createLayout(xq::LAYOUT_KIND_PATTERN, "%p %c: %m"));
  show("activate the JSON appender", statusHex(xqk::activateAppender(json)), statusHex(0));
  show("activate the pattern appender", statusHex(xqk::activateAppender(text)), statusHex(0));
  try {
    consumer = std::make_unique<RabbitClient>(port);
    consumer->consumeFrom(RabbitBroker::kExchange, "log.#");
  } catch (const std::exception& e) {
    std::printf("  consumer: %s\n", e.what());
    ++failures;
  }
  if (consumer) {
    xqk::attachAppender("App.walkthrough.json", json);
    xqk::attachAppender("App.walkthrough.text", text);
    xqk::emitEvent("App.walkthrough.json", 4, "an event as JSON");
    xqk::emitEvent("App.walkthrough.text", 5, "first line\nsecond line");
    int received = 0;
    while (auto d = xq::test::nextDelivery(consumer->connection(), 5000)) {
      std::printf("  routing key %s, content type %s, app_id %s\n    body %s\n", d->routingKey.c_str(),
                  d->contentType.c_str(), d->appId.c_str(), d->body.c_str());
      if (++received == 3) break;
    }
    show("messages received", std::to_string(received), "3");
  }
  xqk::releaseAppender(json);
  xqk::releaseAppender(text);
  xqk::detachAppender("App.walkthrough.json", json);
  xqk::detachAppender("App.walkthrough.text", text);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Log events published to RabbitMQ", runRabbitAppender, 66);
