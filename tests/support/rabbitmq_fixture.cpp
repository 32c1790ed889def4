/*
 * Runs a private RabbitMQ broker with its own epmd, and gives tests a small AMQP client to publish
 * and consume with. Starting a broker picks ports, writes its configuration into a temporary
 * folder, spawns both processes and then retries with the client until a login and an exchange
 * declaration succeed. The command line tool gets the same environment as the server, which is how
 * it finds the node. The client keeps one connection with one channel, and a broken_ flag set by
 * failed operations decides whether its destructor still says goodbye to the broker.
 */
#include "rabbitmq_fixture.h"

#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_certificates.h"
#include "test_process.h"

namespace fs = std::filesystem;

namespace xq::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kScripts = "/usr/lib/rabbitmq/bin/";

// Turns a reply into text for exceptions. A server exception carries a decoded method whose type
// depends on its id, so the id must be matched before the cast.
std::string replyText(const amqp_rpc_reply_t &r) {
    switch (r.reply_type) {
        case AMQP_RESPONSE_NORMAL:
            return "";
        case AMQP_RESPONSE_NONE:
            return "missing RPC reply";
        case AMQP_RESPONSE_LIBRARY_EXCEPTION:
            return amqp_error_string2(r.library_error);
        case AMQP_RESPONSE_SERVER_EXCEPTION:
            if (r.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
                auto *m = static_cast<amqp_connection_close_t *>(r.reply.decoded);
                return "connection closed: " +
                       std::string(static_cast<char *>(m->reply_text.bytes), m->reply_text.len);
            }
            if (r.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
                auto *m = static_cast<amqp_channel_close_t *>(r.reply.decoded);
                return "channel closed: " + std::string(static_cast<char *>(m->reply_text.bytes), m->reply_text.len);
            }
            return "server exception";
    }
    return "unknown reply";
}

// Must directly follow the call it checks, since the connection remembers only its latest reply.
// The client functions themselves report a failure as just a null result.
void check(amqp_connection_state_t conn, const char *what) {
    amqp_rpc_reply_t r = amqp_get_rpc_reply(conn);
    if (r.reply_type != AMQP_RESPONSE_NORMAL) throw std::runtime_error(std::string(what) + ": " + replyText(r));
}

// AMQP strings carry a length and no closing zero, so the length has to be passed on.
std::string bytesText(amqp_bytes_t b) { return std::string(static_cast<const char *>(b.bytes), b.len); }

// Counts the node names handed out in this process, retries included.
std::atomic<int> brokerCount{0};

}  // namespace

// ---------------------------------------------------------------------------
// The broker

RabbitBroker::RabbitBroker(RabbitBrokerOptions options) : options_(std::move(options)) {
    const TestCertificates &certs = TestCertificates::get();
    if (options_.certFile.empty()) options_.certFile = certs.serverCert;
    if (options_.keyFile.empty()) options_.keyFile = certs.serverKey;
    // Another process may take a port between our probe and the broker's
    // bind; then we try others, in a fresh folder.
    std::string log;
    // Each attempt gets a new folder and node name. In process 4242 the first is
    // xqtest4242n0@localhost and a retry uses n1, so what is left of a failed node cannot clash
    // with the next.
    for (int attempt = 0; attempt < 3; ++attempt) {
        dir_ = makeTempDir("xq-rabbitmq-");
        node_ = "xqtest" + std::to_string(getpid()) + "n" + std::to_string(brokerCount++) + "@localhost";
        // The cookie and HOME are the broker's own, so no other Erlang node
        // can reach it.
        const std::string cookie = dir_ + "/.erlang.cookie";
        std::ofstream(cookie) << "XQTEST" << getpid() << "X" << std::hex << Clock::now().time_since_epoch().count();
        // Erlang rejects a cookie file that others can access. The mode is set after writing,
        // because it takes away the owner's write permission as well.
        chmod(cookie.c_str(), 0400);
        // An Erlang term for the empty list: no plugins are enabled.
        std::ofstream(dir_ + "/enabled_plugins") << "[].\n";
        // Creates an empty file, so the path named in the environment exists and sets nothing.
        std::ofstream(dir_ + "/rabbitmq-env.conf");
        if (start()) return;
        // Read before stop(), which removes the folder with the logs in it.
        log = readFile(dir_ + "/log/broker.log") + readFile(dir_ + "/out.log");
        stop();
    }
    throw std::runtime_error("rabbitmq-server did not start: " + log);
}

RabbitBroker::~RabbitBroker() { stop(); }

// Started on first use and kept until the program exits, because starting a broker is slow. Tests
// that share it also share its queues and exchanges. If the start throws, the next call tries
// again.
RabbitBroker &RabbitBroker::shared() {
    static RabbitBroker broker;
    return broker;
}

// Used for the server and for rabbitmqctl alike: both need the same HOME for the cookie and the
// same epmd port to find the node. The ports are read from the members, so start() must have
// chosen them before this is called.
std::vector<std::string> RabbitBroker::environment() const {
    return {"HOME=" + dir_,
            "RABBITMQ_NODENAME=" + node_,
            "RABBITMQ_CONF_ENV_FILE=" + dir_ + "/rabbitmq-env.conf",
            "RABBITMQ_CONFIG_FILE=" + dir_ + "/rabbitmq.conf",
            "RABBITMQ_ADVANCED_CONFIG_FILE=" + dir_ + "/advanced.config",
            "RABBITMQ_ENABLED_PLUGINS_FILE=" + dir_ + "/enabled_plugins",
            "RABBITMQ_MNESIA_BASE=" + dir_ + "/mnesia",
            "RABBITMQ_LOG_BASE=" + dir_ + "/log",
            "RABBITMQ_LOGS=" + dir_ + "/log/broker.log",
            "RABBITMQ_PID_FILE=" + dir_ + "/broker.pid",
            "RABBITMQ_NODE_IP_ADDRESS=127.0.0.1",
            "RABBITMQ_NODE_PORT=" + std::to_string(port_),
            "RABBITMQ_DIST_PORT=" + std::to_string(distPort_),
            "ERL_EPMD_ADDRESS=127.0.0.1",
            "ERL_EPMD_PORT=" + std::to_string(epmdPort_),
            "RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS=-kernel inet_dist_use_interface {127,0,0,1}",
            "RABBITMQ_CTL_ERL_ARGS=-kernel inet_dist_use_interface {127,0,0,1}",
            // The broker's script runs the VM in its own place (no proxy
            // shell), so the VM dies with this process.
            "RABBITMQ_ALLOW_INPUT=1",
            "RABBITMQ_SERVER_START_ARGS=-noinput"};
}

// Makes one attempt and returns false when it fails. It leaves the cleanup to the caller, which
// must call stop() before it tries again.
bool RabbitBroker::start() {
    // Its own epmd, started first so the VM does not start one we cannot
    // stop by process id.
    epmdPort_ = freePort();
    epmdPid_ = spawn({"epmd", "-port", std::to_string(epmdPort_), "-address", "127.0.0.1"});
    // The broker registers its node name with epmd, so it is not spawned until epmd accepts
    // connections.
    for (auto deadline = Clock::now() + std::chrono::seconds(5); !portOpen(epmdPort_);) {
        int status;
        if (waitpid(epmdPid_, &status, WNOHANG) == epmdPid_ || Clock::now() > deadline) {
            epmdPid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    port_ = freePort();
    // A free port is only probed and not reserved, so two calls can return the same number.
    // Drawing again until they differ keeps the plain, TLS and distribution listeners apart.
    do tlsPort_ = freePort();
    while (tlsPort_ == port_);
    do distPort_ = freePort();
    while (distPort_ == port_ || distPort_ == tlsPort_);

    const TestCertificates &certs = TestCertificates::get();
    {
        // The inner scope closes and so flushes the file before the broker is spawned and reads
        // it. With verify_peer and fail_if_no_peer_cert off, a client may connect without a
        // certificate, but one that it does present must be signed by the test CA.
        std::ofstream conf(dir_ + "/rabbitmq.conf");
        conf << "listeners.tcp.1 = 127.0.0.1:" << port_ << "\n"
             << "listeners.ssl.1 = 127.0.0.1:" << tlsPort_ << "\n"
             << "ssl_options.cacertfile = " << certs.caCert << "\n"
             << "ssl_options.certfile = " << options_.certFile << "\n"
             << "ssl_options.keyfile = " << options_.keyFile << "\n"
             << "ssl_options.verify = verify_peer\n"
             << "ssl_options.fail_if_no_peer_cert = false\n"
             << "log.file.level = info\n"
             << "log.console = false\n";
    }
    const int out = open((dir_ + "/out.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_ = spawn({std::string(kScripts) + "rabbitmq-server"}, out, environment(), out);
    // The child has its own copy of the descriptor, so this one is no longer needed.
    close(out);

    const auto deadline = Clock::now() + std::chrono::seconds(90);
    while (Clock::now() < deadline) {
        int status;
        // The broker ended and was reaped here. Clearing pid_ keeps stop() from signalling a
        // number the system may have given to another process.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        try {
            // An open port is not enough to call the broker ready: this needs a login, a channel
            // and a declared exchange. The client throws while the broker still boots, and the
            // loop then tries again after 100 ms. The flags make the exchange durable and not
            // auto-deleted, and tests can rely on it from the start.
            RabbitClient client(port_);
            amqp_exchange_declare(client.connection(), 1, amqp_cstring_bytes(kExchange), amqp_cstring_bytes("topic"),
                                  0, 1, 0, 0, amqp_empty_table);
            check(client.connection(), "exchange.declare");
            return true;
        } catch (const std::runtime_error &) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // The process still runs and pid_ stays set, so the caller's stop() ends it.
    return false;
}

// Ends the broker before the epmd it is registered with. Each member is reset once handled, so a
// second call, such as the destructor's after an explicit stop, does nothing.
void RabbitBroker::stop() {
    // The VM stops cleanly on SIGTERM.
    if (pid_ > 0) endProcess(pid_, 20);
    pid_ = -1;
    if (epmdPid_ > 0) endProcess(epmdPid_, 3);
    epmdPid_ = -1;
    if (!dir_.empty()) {
        // This runs in the destructor, where an exception would end the program, so a folder that
        // cannot be removed is left behind silently.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        dir_.clear();
    }
}

// Runs rabbitmqctl against this broker's node and returns its output. A failed command throws with
// the output in the message, so callers that expect a failure have to catch it.
std::string RabbitBroker::ctl(const std::vector<std::string> &args) const {
    std::vector<std::string> all{std::string(kScripts) + "rabbitmqctl", "-q", "-n", node_};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> env = environment();
    // The command line's own node listens on a port of its own.
    const std::string ctlPort = std::to_string(freePort());
    // The same lower and upper bound pins the tool to the one port just probed.
    env.push_back("RABBITMQ_CTL_DIST_PORT_MIN=" + ctlPort);
    env.push_back("RABBITMQ_CTL_DIST_PORT_MAX=" + ctlPort);
    bool ok = false;
    std::string out = run(all, &ok, env, true);
    if (!ok) throw std::runtime_error("rabbitmqctl " + (args.empty() ? "" : args[0]) + " failed: " + out);
    return out;
}

// Clients learn of this only on their next use of the connection, which then fails.
void RabbitBroker::closeAllConnections() const { ctl({"close_all_connections", "closed by the test"}); }

// Returns one map per output line, keyed by the requested column names. The tool prints cells in
// the order they were asked for, so names and cells are matched by position: for the columns name
// and messages, the line "q1", tab, "3" becomes name = q1 and messages = 3. Headers are switched
// off, since they would be read as a row.
std::vector<std::map<std::string, std::string>> RabbitBroker::list(const std::string &what,
                                                                   const std::vector<std::string> &columns) const {
    std::vector<std::string> args{what, "--no-table-headers"};
    args.insert(args.end(), columns.begin(), columns.end());
    std::stringstream lines(ctl(args));
    std::vector<std::map<std::string, std::string>> rows;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        std::map<std::string, std::string> row;
        std::stringstream cells(line);
        std::string cell;
        for (const std::string &c : columns) {
            std::getline(cells, cell, '\t');
            row[c] = cell;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::map<std::string, std::string>> RabbitBroker::listQueues(const std::vector<std::string> &columns) const {
    return list("list_queues", columns);
}

std::vector<std::map<std::string, std::string>> RabbitBroker::listBindings(
    const std::vector<std::string> &columns) const {
    return list("list_bindings", columns);
}

// ---------------------------------------------------------------------------
// The bare client

RabbitClient::RabbitClient(int port, const std::string &user, const std::string &password, std::optional<Tls> tls) {
    // Opens the socket, logs in and opens channel 1, in the order the protocol demands. The socket
    // belongs to the connection and is freed along with it.
    conn_ = amqp_new_connection();
    amqp_socket_t *socket = nullptr;
    if (tls) {
        socket = amqp_ssl_socket_new(conn_);
        if (socket == nullptr) throw std::runtime_error("amqp_ssl_socket_new failed");
        if (!tls->caCert.empty() && amqp_ssl_socket_set_cacert(socket, tls->caCert.c_str()) != AMQP_STATUS_OK)
            throw std::runtime_error("cannot load " + tls->caCert);
        // Without a client certificate the connection is still encrypted but presents no identity,
        // which the broker's configuration allows.
        if (!tls->clientCert.empty() &&
            amqp_ssl_socket_set_key(socket, tls->clientCert.c_str(), tls->clientKey.c_str()) != AMQP_STATUS_OK)
            throw std::runtime_error("cannot load " + tls->clientCert);
    } else {
        socket = amqp_tcp_socket_new(conn_);
    }
    if (socket == nullptr) {
        amqp_destroy_connection(conn_);
        throw std::runtime_error("cannot make a socket");
    }
    int rc = amqp_socket_open(socket, "127.0.0.1", port);
    if (rc != AMQP_STATUS_OK) {
        // The destructor does not run for a constructor that throws, so the connection is freed
        // here; the login and channel steps below do the same.
        amqp_destroy_connection(conn_);
        conn_ = nullptr;
        throw std::runtime_error(std::string("cannot open: ") + amqp_error_string2(rc));
    }
    // Virtual host "/", no channel limit of our own, frames of up to 131072 bytes, and heartbeat
    // 0. With heartbeats off, a test may leave the connection idle without the broker dropping it.
    amqp_rpc_reply_t r =
        amqp_login(conn_, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, user.c_str(), password.c_str());
    if (r.reply_type != AMQP_RESPONSE_NORMAL) {
        amqp_destroy_connection(conn_);
        conn_ = nullptr;
        throw std::runtime_error("login: " + replyText(r));
    }
    // The other methods all use channel 1, so one channel error affects everything done through
    // this client.
    amqp_channel_open(conn_, 1);
    r = amqp_get_rpc_reply(conn_);
    if (r.reply_type != AMQP_RESPONSE_NORMAL) {
        amqp_destroy_connection(conn_);
        conn_ = nullptr;
        throw std::runtime_error("channel.open: " + replyText(r));
    }
}

RabbitClient::~RabbitClient() {
    if (conn_ == nullptr) return;
    // A connection the broker closed gets no reply to a close: just drop it.
    if (broken_) {
        amqp_destroy_connection(conn_);
        return;
    }
    // A proper goodbye goes from the inside out: channel, connection, then the local state.
    amqp_channel_close(conn_, 1, AMQP_REPLY_SUCCESS);
    amqp_connection_close(conn_, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(conn_);
}

// Sends one message on the client's channel. The AMQP byte values here are views into the caller's
// strings and not copies, which works because the strings outlive the publish call.
void RabbitClient::publish(const std::string &exchange, const std::string &routingKey, const std::string &body,
                           const std::string &contentType, const std::map<std::string, std::string> &headers) {
    amqp_basic_properties_t props{};
    if (!contentType.empty()) {
        // A property is only sent when its flag is set; the value alone would be ignored.
        props._flags |= AMQP_BASIC_CONTENT_TYPE_FLAG;
        props.content_type = amqp_cstring_bytes(contentType.c_str());
    }
    std::vector<amqp_table_entry_t> entries;
    // Bound by reference on purpose: the entries point into the map's own strings, and copies made
    // by the loop would be gone before the publish.
    for (const auto &[k, v] : headers) {
        amqp_table_entry_t e{};
        e.key = amqp_cstring_bytes(k.c_str());
        e.value.kind = AMQP_FIELD_KIND_UTF8;
        e.value.value.bytes = amqp_cstring_bytes(v.c_str());
        entries.push_back(e);
    }
    if (!entries.empty()) {
        props._flags |= AMQP_BASIC_HEADERS_FLAG;
        // The pointer is taken after the loop, because adding entries can move the vector's
        // storage.
        props.headers.num_entries = static_cast<int>(entries.size());
        props.headers.entries = entries.data();
    }
    amqp_bytes_t b{body.size(), const_cast<char *>(body.data())};
    // The result covers only the sending. With the mandatory flag 0 a message that matches no
    // queue is dropped without notice, and a missing exchange shows up later, when the broker
    // closes the channel.
    int rc = amqp_basic_publish(conn_, 1, amqp_cstring_bytes(exchange.c_str()), amqp_cstring_bytes(routingKey.c_str()),
                                0, 0, &props, b);
    if (rc != AMQP_STATUS_OK) {
        broken_ = true;
        throw std::runtime_error(std::string("publish: ") + amqp_error_string2(rc));
    }
}

// Declares the queue, binds it and starts consuming, then returns the queue's name. An empty queue
// name lets the broker invent one, so the name is taken from its reply and not from the argument.
// Messages published before the bind do not reach a new queue, so call this before publishing.
std::string RabbitClient::consumeFrom(const std::string &exchange, const std::string &bindingKey,
                                      const std::string &queue) {
    try {
        // The flags make the queue neither durable nor exclusive, but auto-deleted: it goes away
        // once its last consumer does.
        amqp_queue_declare_ok_t *ok = amqp_queue_declare(conn_, 1, amqp_cstring_bytes(queue.c_str()), 0, 0, 0, 1,
                                                         amqp_empty_table);
        // On failure the declare returns null, so this check has to come before the reply is read.
        check(conn_, "queue.declare");
        // Copied at once, because the reply's memory belongs to the connection and may be reused
        // by later calls.
        std::string name = bytesText(ok->queue);
        amqp_queue_bind(conn_, 1, amqp_cstring_bytes(name.c_str()), amqp_cstring_bytes(exchange.c_str()),
                        amqp_cstring_bytes(bindingKey.c_str()), amqp_empty_table);
        check(conn_, "queue.bind");
        // Consumes without acknowledgements: the broker forgets a message as soon as it is sent,
        // so next() has nothing to confirm.
        amqp_basic_consume(conn_, 1, amqp_cstring_bytes(name.c_str()), amqp_empty_bytes, 0, 1, 0, amqp_empty_table);
        check(conn_, "basic.consume");
        return name;
    } catch (const std::runtime_error &) {
        // The broker closes the channel over such an error, so the destructor must not wait for an
        // orderly close.
        broken_ = true;
        throw;
    }
}

// Waits for one message. A timeout is an ordinary empty result, while any other failure marks the
// client broken and throws.
std::optional<RabbitClient::Message> RabbitClient::next(int timeoutMs) {
    // Frees memory left from earlier messages, which would otherwise grow over a long run of
    // reads.
    amqp_maybe_release_buffers(conn_);
    amqp_envelope_t env;
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 µs.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    amqp_rpc_reply_t r = amqp_consume_message(conn_, &env, &tv, 0);
    if (r.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION && r.library_error == AMQP_STATUS_TIMEOUT) return {};
    if (r.reply_type != AMQP_RESPONSE_NORMAL) {
        broken_ = true;
        throw std::runtime_error("consume: " + replyText(r));
    }
    Message m;
    m.exchange = bytesText(env.exchange);
    m.routingKey = bytesText(env.routing_key);
    m.body = bytesText(env.message.body);
    const amqp_basic_properties_t &p = env.message.properties;
    if ((p._flags & AMQP_BASIC_CONTENT_TYPE_FLAG) != 0) m.contentType = bytesText(p.content_type);
    if ((p._flags & AMQP_BASIC_HEADERS_FLAG) != 0)
        for (int i = 0; i < p.headers.num_entries; ++i) {
            const amqp_table_entry_t &e = p.headers.entries[i];
            // Only text and byte values fit the string map; headers of other kinds, such as
            // integers, are left out.
            if (e.value.kind == AMQP_FIELD_KIND_UTF8 || e.value.kind == AMQP_FIELD_KIND_BYTES)
                m.headers[bytesText(e.key)] = bytesText(e.value.value.bytes);
        }
    // Frees the memory that p and the entries point into, so it comes after the last copy.
    amqp_destroy_envelope(&env);
    return m;
}

}  // namespace xq::test
