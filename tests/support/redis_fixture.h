// Real Redis servers for tests: Debian's redis-server started on 127.0.0.1
// with a free port and a temporary directory, stopped by process id.  A
// server started here dies with the test process, even when that crashes.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_certificates.h"

namespace xq::test {

// The Redis tests' certificates are the shared throw-away ones.
using RedisCertificates = TestCertificates;

struct RedisServerOptions {
    bool tls = false;
    bool requireClientCert = true;  // else client certificates are optional
    std::string certFile, keyFile;  // the server's pair; default serverCert and serverKey
    std::string password;           // of the default user
    std::vector<std::string> users;  // ACL rules, e.g. "alice on >secret ~* &* +@all"
    bool cluster = false;
    std::vector<std::string> config;  // further configuration lines
};

class RedisServer {
public:
    // Starts the server and waits until it accepts connections; throws
    // std::runtime_error when it does not come up.
    explicit RedisServer(RedisServerOptions options = {});
    ~RedisServer();
    RedisServer(const RedisServer &) = delete;
    RedisServer &operator=(const RedisServer &) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string &dir() const { return dir_; }
    const RedisServerOptions &options() const { return options_; }

    // Runs redis-cli with `args` against this server (with its TLS files and
    // password) and returns what it printed, without the final newline.
    std::string cli(const std::vector<std::string> &args) const;
    // The redis-cli arguments that reach this server.
    std::vector<std::string> cliConnection() const;

    void stop();
    // Ends the server as a crash would (SIGKILL), leaving nothing behind.
    void crash();
    bool running() const { return pid_ > 0; }

private:
    bool start();

    RedisServerOptions options_;
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

struct RedisClusterOptions {
    bool tls = false;
    std::string username;  // an ACL user with every right, when given
    std::string password;  // of that user and of the default user
    bool replicas = false;     // a replica for each master, ready to take over
    int nodeTimeoutMs = 2000;  // how long a node may be silent before it counts as failed
};

// Three masters (nodes 0 to 2), and with `replicas` a replica of each (nodes
// 3 to 5), made into a cluster with `redis-cli --cluster create`, returned
// once every node reports cluster_state:ok and every replica is in sync.
class RedisCluster {
public:
    explicit RedisCluster(RedisClusterOptions options = {});

    int size() const { return static_cast<int>(nodes_.size()); }
    RedisServer &node(int i) { return *nodes_[i]; }
    // "127.0.0.1:<port>" of the first node.
    std::string seed() const;
    std::string address(int i) const;
    std::string nodeId(int i) const;
    // Which node serves each of the 16384 slots, -1 for none, as the first
    // running node sees it.
    std::vector<int> slotOwners() const;
    int nodeOfSlot(int slot) const { return slotOwners()[slot]; }
    // Waits until every running node reports cluster_state:ok; throws after
    // `seconds`.
    void waitUntilOk(double seconds = 20) const;

private:
    std::vector<std::unique_ptr<RedisServer>> nodes_;
};

// A listener on 127.0.0.1 that takes connections (the kernel completes the
// handshake) and never reads or answers.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A peer on 127.0.0.1 that plays a script on each connection a client
// makes, one connection after another: it waits for the client's first
// bytes (its command), calls play with the connection, and closes the
// connection when play returns.
class ScriptedPeer {
public:
    explicit ScriptedPeer(std::function<void(int fd)> play);
    // A peer that answers each connection's command with `bytes`.
    explicit ScriptedPeer(std::string bytes);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;
    int port() const { return port_; }
    // How many commands (connections that sent one) the peer has answered.
    int answered() const { return answered_; }
    // Sends all of bytes on fd; false when the client is gone.
    static bool sendAll(int fd, const std::string &bytes);

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> answered_{0};
    std::thread thread_;
};

}  // namespace xq::test
