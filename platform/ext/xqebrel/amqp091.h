// The stand-in broker client's "amqp091" broker type: a connection whose
// block names a broker host talks to that RabbitMQ over plain AMQP 0-9-1
// (channel 1) instead of the brokers inside the process.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xqebrel_amqp {

struct Link;

struct Target {
  std::string host, user, password;
  int port = 0;
};

// Text headers, by key.
using Headers = std::vector<std::pair<std::string_view, std::string_view>>;

// Opens and logs in; null with *error set when that fails.
Link* open(const Target& target, std::string* error);
// Publishes to the exchange with the routing key, the content type (when not
// empty) and text headers; false when the broker refused or the link broke.
bool publish(Link* link, const std::string& exchange, const std::string& routingKey, std::string_view body,
             std::string_view contentType, const Headers& headers);
// The first call declares the auto-delete queue (named by the broker when
// empty), binds it by exchange and routing-key pattern and consumes from it.
// 1 with a body, 0 when nothing came within waitMs, -1 on failure.
int receive(Link* link, const std::string& queue, const std::string& exchange, const std::string& pattern,
            int waitMs, std::string* body);
void close(Link* link);

}  // namespace xqebrel_amqp
