// Operator steps on the test broker beyond the fixture's own: its exchanges
// with their flags, and further virtual hosts open to the test user.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <amqp.h>

#include "rabbitmq_fixture.h"

namespace xq::test {

struct RabbitExchangeInfo {
    std::string name, type;
    bool durable = false, autoDelete = false;
};
std::vector<RabbitExchangeInfo> listExchanges(const RabbitBroker &broker, const std::string &vhost = "/");
// Makes the virtual host (when missing) and opens it to the test user.
void addVirtualHost(const RabbitBroker &broker, const std::string &vhost);

// A delivery with the properties a publisher set, read from a connection
// that consumes (RabbitClient::consumeFrom); nothing within timeoutMs.
struct RabbitDelivery {
    std::string routingKey, body, contentType, appId;
    uint64_t timestamp = 0;
};
std::optional<RabbitDelivery> nextDelivery(amqp_connection_state_t conn, int timeoutMs);

}  // namespace xq::test
