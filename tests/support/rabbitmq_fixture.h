// A real RabbitMQ broker for tests: Debian's rabbitmq-server started from its
// library folder (not the wrapper, which changes user and logs to the
// system folders) under its own node name, on 127.0.0.1 only (AMQP, TLS,
// the Erlang distribution and its own epmd, each on a free port), with its
// data, logs, configuration, HOME and cookie in a temporary folder.  It
// neither uses nor disturbs a broker the package may have started.  TLS uses
// the shared throw-away certificates and checks a client certificate when
// one is presented, without requiring one.  Starting takes seconds: use
// RabbitBroker::shared(), one broker per test program.  The broker and its
// epmd are stopped by process id, and die with the test process.
#pragma once

#include <amqp.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace xq::test {

struct RabbitBrokerOptions {
    std::string certFile, keyFile;  // the TLS listener's pair; default serverCert and serverKey
};

class RabbitBroker {
public:
    static constexpr const char *kUser = "guest";
    static constexpr const char *kPassword = "guest";
    // Declared (topic, durable) once the broker is up.
    static constexpr const char *kExchange = "zov.application";

    // Starts a broker and waits until a login succeeds; throws
    // std::runtime_error when it does not come up.
    explicit RabbitBroker(RabbitBrokerOptions options = {});
    ~RabbitBroker();
    RabbitBroker(const RabbitBroker &) = delete;
    RabbitBroker &operator=(const RabbitBroker &) = delete;

    // The program's broker, started on first use and stopped at exit.
    static RabbitBroker &shared();

    int port() const { return port_; }        // plain AMQP
    int tlsPort() const { return tlsPort_; }  // AMQP over TLS
    const std::string &nodeName() const { return node_; }
    const std::string &dir() const { return dir_; }
    bool running() const { return pid_ > 0; }

    // Runs rabbitmqctl against this broker ("-q" added); throws when it fails.
    std::string ctl(const std::vector<std::string> &args) const;
    // Closes every client connection, as an operator would.
    void closeAllConnections() const;
    // One map per queue (or binding), keyed by the rabbitmqctl column names
    // asked for, e.g. {"name", "auto_delete", "exclusive"} or
    // {"source_name", "destination_name", "routing_key"}.
    std::vector<std::map<std::string, std::string>> listQueues(const std::vector<std::string> &columns) const;
    std::vector<std::map<std::string, std::string>> listBindings(const std::vector<std::string> &columns) const;

    // Stops the broker and its epmd (a broker stopped is gone for good).
    void stop();

private:
    bool start();
    std::vector<std::string> environment() const;
    std::vector<std::map<std::string, std::string>> list(const std::string &what,
                                                         const std::vector<std::string> &columns) const;

    RabbitBrokerOptions options_;
    std::string dir_, node_;
    int port_ = 0, tlsPort_ = 0, distPort_ = 0, epmdPort_ = 0;
    pid_t pid_ = -1, epmdPid_ = -1;
};

// A bare librabbitmq client on channel 1 for tests: publish, or consume from
// a queue bound to an exchange.  Every failure throws std::runtime_error.
class RabbitClient {
public:
    struct Tls {
        std::string caCert, clientCert, clientKey;  // client pair optional
    };
    explicit RabbitClient(int port, const std::string &user = RabbitBroker::kUser,
                          const std::string &password = RabbitBroker::kPassword, std::optional<Tls> tls = {});
    ~RabbitClient();
    RabbitClient(const RabbitClient &) = delete;
    RabbitClient &operator=(const RabbitClient &) = delete;

    amqp_connection_state_t connection() const { return conn_; }

    void publish(const std::string &exchange, const std::string &routingKey, const std::string &body,
                 const std::string &contentType = "", const std::map<std::string, std::string> &headers = {});
    // Declares an auto-delete queue (named by the broker when `queue` is
    // empty), binds it, starts a no-ack consumer; returns the queue's name.
    std::string consumeFrom(const std::string &exchange, const std::string &bindingKey, const std::string &queue = "");

    struct Message {
        std::string exchange, routingKey, body, contentType;
        std::map<std::string, std::string> headers;  // text values only
    };
    // The next delivery, or nothing within `timeoutMs`.
    std::optional<Message> next(int timeoutMs);

private:
    amqp_connection_state_t conn_ = nullptr;
    bool broken_ = false;
};

}  // namespace xq::test
