/*
 * Adds exchange listing, virtual host setup and property-aware reads to the broker fixture. The
 * first two go through the broker's command line tool, and the reads work on a consuming
 * connection the caller owns.
 */
#include "rabbitmq_admin.h"

#include <sys/time.h>

#include <sstream>

namespace xq::test {

std::vector<RabbitExchangeInfo> listExchanges(const RabbitBroker &broker, const std::string &vhost) {
    const std::string out = broker.ctl({"list_exchanges", "-p", vhost, "name", "type", "durable", "auto_delete"});
    std::vector<RabbitExchangeInfo> found;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        RabbitExchangeInfo e;
        std::string durable, autoDelete;
        // The default exchange has an empty name: four columns become three.
        std::vector<std::string> cols;
        for (std::string c; std::getline(f, c, '\t');) cols.push_back(c);
        // Drops the header row and lines without exactly four columns.
        if (cols.size() != 4 || cols[0] == "name") continue;
        e.name = cols[0];
        e.type = cols[1];
        e.durable = cols[2] == "true";
        e.autoDelete = cols[3] == "true";
        found.push_back(e);
    }
    return found;
}

void addVirtualHost(const RabbitBroker &broker, const std::string &vhost) {
    try {
        broker.ctl({"add_vhost", vhost});
    } catch (const std::runtime_error &) {
        // There already.
    }
    // Runs for an existing host too, so the test user has access either way. The three patterns
    // cover configure, write and read.
    broker.ctl({"set_permissions", "-p", vhost, RabbitBroker::kUser, ".*", ".*", ".*"});
}

std::optional<RabbitDelivery> nextDelivery(amqp_connection_state_t conn, int timeoutMs) {
    amqp_maybe_release_buffers(conn);
    amqp_envelope_t env;
    // 1500 ms becomes 1 s and 500000 µs.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const amqp_rpc_reply_t r = amqp_consume_message(conn, &env, &tv, 0);
    // Timeouts and connection errors both end up here as no delivery, unlike RabbitClient::next,
    // which throws on errors.
    if (r.reply_type != AMQP_RESPONSE_NORMAL) return std::nullopt;
    auto text = [](const amqp_bytes_t &b) { return std::string(static_cast<const char *>(b.bytes), b.len); };
    RabbitDelivery d;
    d.routingKey = text(env.routing_key);
    d.body = text(env.message.body);
    const amqp_basic_properties_t &p = env.message.properties;
    if (p._flags & AMQP_BASIC_CONTENT_TYPE_FLAG) d.contentType = text(p.content_type);
    if (p._flags & AMQP_BASIC_APP_ID_FLAG) d.appId = text(p.app_id);
    if (p._flags & AMQP_BASIC_TIMESTAMP_FLAG) d.timestamp = p.timestamp;
    // The fields were copied into strings above, so the envelope's memory can go.
    amqp_destroy_envelope(&env);
    return d;
}

}  // namespace xq::test
