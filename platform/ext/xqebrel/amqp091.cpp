/*
 * Talks to a RabbitMQ broker through the rabbitmq-c library, with one connection and one channel
 * per Link. open logs in and hands out the Link, publish and receive work on it, and close frees
 * it. The first receive sets up the queue, and later ones just wait for the next message. A failed
 * reply or send marks the Link broken, and close then skips the closing handshake. Nothing here
 * locks, so a Link must not be used by two threads at once.
 */
#include "amqp091.h"

#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <sys/time.h>

#include <vector>

namespace xqebrel_amqp {

struct Link {
  amqp_connection_state_t conn = nullptr;
  // Once this is set, receive ignores its queue, exchange and pattern arguments.
  bool consuming = false;
  bool broken = false;
};

namespace {

constexpr amqp_channel_t kChannel = 1;

// Borrows the caller's memory, which must stay valid until the library call returns.
amqp_bytes_t bytes(std::string_view s) { return amqp_bytes_t{s.size(), const_cast<char*>(s.data())}; }

// Looks at the reply to the latest synchronous call, so it must directly follow that call.
bool ok(Link* link) {
  if (amqp_get_rpc_reply(link->conn).reply_type == AMQP_RESPONSE_NORMAL) return true;
  link->broken = true;
  return false;
}

}  // namespace

Link* open(const Target& target, std::string* error) {
  auto* link = new Link;
  link->conn = amqp_new_connection();
  amqp_socket_t* socket = amqp_tcp_socket_new(link->conn);
  int rc = socket ? amqp_socket_open(socket, target.host.c_str(), target.port) : AMQP_STATUS_NO_MEMORY;
  if (rc != AMQP_STATUS_OK) {
    *error = amqp_error_string2(rc);
    amqp_destroy_connection(link->conn);
    delete link;
    return nullptr;
  }
  amqp_rpc_reply_t r = amqp_login(link->conn, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, target.user.c_str(),
                                  target.password.c_str());
  if (r.reply_type == AMQP_RESPONSE_NORMAL) {
    amqp_channel_open(link->conn, kChannel);
    if (ok(link)) return link;
  }
  *error = "login or channel refused";
  amqp_destroy_connection(link->conn);
  delete link;
  return nullptr;
}

bool publish(Link* link, const std::string& exchange, const std::string& routingKey, std::string_view body,
             std::string_view contentType, const Headers& headers) {
  amqp_basic_properties_t props{};
  if (!contentType.empty()) {
    props._flags |= AMQP_BASIC_CONTENT_TYPE_FLAG;
    props.content_type = bytes(contentType);
  }
  // The calling thread's table, kept for its next publish.
  thread_local std::vector<amqp_table_entry_t> entries;
  // The entries point into an earlier caller's headers and must go before new ones are added.
  entries.clear();
  for (const auto& [k, v] : headers) {
    amqp_table_entry_t e{};
    e.key = bytes(k);
    e.value.kind = AMQP_FIELD_KIND_UTF8;
    e.value.value.bytes = bytes(v);
    entries.push_back(e);
  }
  if (!entries.empty()) {
    props._flags |= AMQP_BASIC_HEADERS_FLAG;
    props.headers.num_entries = static_cast<int>(entries.size());
    props.headers.entries = entries.data();
  }
  // No publisher confirms are switched on, so true means sent, not routed to a queue.
  if (amqp_basic_publish(link->conn, kChannel, bytes(exchange), bytes(routingKey), 0, 0, &props, bytes(body)) !=
      AMQP_STATUS_OK) {
    link->broken = true;
    return false;
  }
  return true;
}

int receive(Link* link, const std::string& queue, const std::string& exchange, const std::string& pattern,
            int waitMs, std::string* body) {
  if (!link->consuming) {
    amqp_queue_declare_ok_t* declared = amqp_queue_declare(link->conn, kChannel, bytes(queue), 0, 0, 0, 1,
                                                           amqp_empty_table);
    if (!ok(link) || !declared) return -1;
    // For an empty queue name the broker picks one, so binding and consuming use the name from the
    // reply.
    const std::string name(static_cast<const char*>(declared->queue.bytes), declared->queue.len);
    amqp_queue_bind(link->conn, kChannel, bytes(name), bytes(exchange), bytes(pattern), amqp_empty_table);
    if (!ok(link)) return -1;
    // The 1 turns acknowledgements off: the broker forgets a message once it is delivered.
    amqp_basic_consume(link->conn, kChannel, bytes(name), amqp_empty_bytes, 0, 1, 0, amqp_empty_table);
    if (!ok(link)) return -1;
    link->consuming = true;
  }
  amqp_maybe_release_buffers(link->conn);
  amqp_envelope_t envelope;
  // 2500 ms becomes 2 s and 500000 us.
  timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
  amqp_rpc_reply_t r = amqp_consume_message(link->conn, &envelope, &tv, 0);
  // A timeout leaves the link usable, so it is not marked broken.
  if (r.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION && r.library_error == AMQP_STATUS_TIMEOUT) return 0;
  if (r.reply_type != AMQP_RESPONSE_NORMAL) {
    link->broken = true;
    return -1;
  }
  // Copies by length, which keeps zero bytes, before the envelope frees its memory.
  body->assign(static_cast<const char*>(envelope.message.body.bytes), envelope.message.body.len);
  amqp_destroy_envelope(&envelope);
  return 1;
}

void close(Link* link) {
  if (!link) return;
  if (!link->broken) {
    amqp_channel_close(link->conn, kChannel, AMQP_REPLY_SUCCESS);
    amqp_connection_close(link->conn, AMQP_REPLY_SUCCESS);
  }
  amqp_destroy_connection(link->conn);
  delete link;
}

}  // namespace xqebrel_amqp
