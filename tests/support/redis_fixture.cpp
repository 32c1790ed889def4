/*
 * Starts real redis-server processes on loopback, singly or joined into a cluster, and offers two
 * bare sockets that play a mute or a scripted server. A server writes its configuration into its
 * own temporary folder, spawns the process and polls the log until it reports ready; commands then
 * travel through redis-cli. A cluster needs all its servers up before the create command runs, and
 * later asks the nodes still running about health and slots. A positive process id marks a server
 * as up, while its folder outlives a crash and goes in stop().
 */
#include "redis_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_process.h"

namespace fs = std::filesystem;

namespace xq::test {

using Clock = std::chrono::steady_clock;

RedisServer::RedisServer(RedisServerOptions options) : options_(std::move(options)) {
    if (options_.tls) {
        const RedisCertificates &certs = RedisCertificates::get();
        if (options_.certFile.empty()) options_.certFile = certs.serverCert;
        if (options_.keyFile.empty()) options_.keyFile = certs.serverKey;
    }
    dir_ = makeTempDir("xq-redis-");
    // Another process may take the port between our probe and the server's
    // bind; then we try another.
    for (int attempt = 0; attempt < 5; ++attempt)
        if (start()) return;
    // The log lies in the folder that stop() deletes, so it is read first. stop() is called by
    // hand because a constructor that throws never reaches the destructor.
    std::string log = readFile(dir_ + "/redis.log");
    stop();
    throw std::runtime_error("redis-server did not start: " + log);
}

RedisServer::~RedisServer() { stop(); }

bool RedisServer::start() {
    port_ = freePort(options_.cluster);
    const std::string conf = dir_ + "/redis.conf";
    {
        // The inner block closes the stream, so the whole configuration is on disk before the
        // server is spawned to read it.
        std::ofstream out(conf);
        out << "bind 127.0.0.1\n"
            << "dir " << dir_ << "\n"
            << "logfile " << dir_ << "/redis.log\n"
            << "save \"\"\nappendonly no\ndaemonize no\n"
            << "enable-debug-command local\n";
        if (options_.tls) {
            const RedisCertificates &certs = RedisCertificates::get();
            // Port 0 turns the plain listener off, so under TLS port_ answers TLS only.
            out << "port 0\ntls-port " << port_ << "\n"
                << "tls-cert-file " << options_.certFile << "\n"
                << "tls-key-file " << options_.keyFile << "\n"
                << "tls-ca-cert-file " << certs.caCert << "\n"
                << "tls-auth-clients " << (options_.requireClientCert ? "yes" : "optional") << "\n";
            if (options_.cluster) out << "tls-cluster yes\n";
        } else {
            out << "port " << port_ << "\n";
        }
        if (options_.cluster)
            out << "cluster-enabled yes\ncluster-config-file nodes.conf\n";
        if (!options_.password.empty()) out << "requirepass " << options_.password << "\n";
        for (const std::string &user : options_.users) out << "user " << user << "\n";
        for (const std::string &line : options_.config) out << line << "\n";
    }
    std::error_code ignored;
    // redis-server appends to its log, and the wait below searches that log, so each attempt
    // begins without the lines of the one before. nodes.conf goes too, since it holds a node's
    // cluster identity and addresses.
    fs::remove(dir_ + "/redis.log", ignored);
    fs::remove(dir_ + "/nodes.conf", ignored);
    pid_ = spawn({"redis-server", conf});

    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        int status;
        // The child has ended, for instance because its port was taken. This waitpid has reaped
        // it, so pid_ is reset before anything could signal a number the system may reuse.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (readFile(dir_ + "/redis.log").find("Ready to accept connections") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop();
    return false;
}

// May be called repeatedly: pid_ and dir_ are each cleared once dealt with. The server gets three
// seconds to leave after SIGTERM, then SIGKILL and a blocking wait, so the process is gone before
// its folder is removed.
void RedisServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(3);
        int status;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        dir_.clear();
    }
}

// Unlike stop(), keeps dir_ and port_, so the log can still be read; a later stop() finds no
// process and just removes the folder.
void RedisServer::crash() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status;
    // A signal may interrupt the wait; repeating it keeps the dead server from staying a zombie.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::vector<std::string> RedisServer::cliConnection() const {
    std::vector<std::string> args{"redis-cli", "-h", "127.0.0.1", "-p", std::to_string(port_)};
    if (options_.tls) {
        const RedisCertificates &certs = RedisCertificates::get();
        args.insert(args.end(), {"--tls", "--cacert", certs.caCert, "--cert", certs.clientCert, "--key",
                                 certs.clientKey});
    }
    if (!options_.password.empty()) args.insert(args.end(), {"-a", options_.password, "--no-auth-warning"});
    return args;
}

// The connection options come first because redis-cli takes the first word that is not an option
// as the start of the command.
std::string RedisServer::cli(const std::vector<std::string> &args) const {
    std::vector<std::string> all = cliConnection();
    all.insert(all.end(), args.begin(), args.end());
    return run(all);
}

RedisCluster::RedisCluster(RedisClusterOptions options) {
    RedisServerOptions node;
    node.cluster = true;
    node.tls = options.tls;
    node.password = options.password;
    // User "alice" with password "secret" gives the rule "alice on >secret ~* &* +@all".
    if (!options.username.empty()) node.users.push_back(options.username + " on >" + options.password + " ~* &* +@all");
    node.config.push_back("cluster-node-timeout " + std::to_string(options.nodeTimeoutMs));
    // A replica takes over however long it was out of touch.
    if (options.replicas) node.config.push_back("cluster-replica-validity-factor 0");
    // A replica logs in to its master like any client, so it needs the password, and the user name
    // if there is one.
    if (!options.password.empty()) node.config.push_back("masterauth " + options.password);
    if (!options.username.empty()) node.config.push_back("masteruser " + options.username);
    nodes_.resize(options.replicas ? 6 : 3);
    for (auto &n : nodes_) n = std::make_unique<RedisServer>(node);

    // Masters are made of the first three nodes given, in order.
    std::vector<std::string> create = nodes_[0]->cliConnection();
    create.insert(create.end(), {"--cluster", "create"});
    for (auto &n : nodes_) create.push_back("127.0.0.1:" + std::to_string(n->port()));
    // With one replica per master, six nodes make 6 / (1 + 1) = 3 masters; with none, three nodes
    // make three.
    create.insert(create.end(), {"--cluster-replicas", options.replicas ? "1" : "0", "--cluster-yes"});
    run(create);
    waitUntilOk();
    // One deadline of 20 seconds covers all replicas together, not each in turn.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (size_t i = 3; i < nodes_.size(); ++i) {
        while (nodes_[i]->cli({"info", "replication"}).find("master_link_status:up") == std::string::npos) {
            if (Clock::now() > deadline) throw std::runtime_error("a replica did not come in sync");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

// Stopped nodes are skipped, so this also serves after a crash. A round passes only if every
// running node agrees, and the time is checked after a full round, so at least one is made.
void RedisCluster::waitUntilOk(double seconds) const {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    for (;;) {
        bool allOk = true;
        for (const auto &n : nodes_) {
            if (!n->running()) continue;
            bool ran;
            std::vector<std::string> args = n->cliConnection();
            args.insert(args.end(), {"cluster", "info"});
            if (run(args, &ran).find("cluster_state:ok") == std::string::npos) allOk = false;
        }
        if (allOk) return;
        if (Clock::now() > deadline) throw std::runtime_error("the cluster did not reach cluster_state:ok");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string RedisCluster::seed() const { return address(0); }

std::string RedisCluster::address(int i) const { return "127.0.0.1:" + std::to_string(nodes_[i]->port()); }

std::string RedisCluster::nodeId(int i) const { return nodes_[i]->cli({"cluster", "myid"}); }

// Flags are not looked at: a stopped master keeps its slots here until the node asked learns of
// another owner.
std::vector<int> RedisCluster::slotOwners() const {
    std::vector<int> owners(16384, -1);
    const RedisServer *asked = nullptr;
    for (const auto &n : nodes_)
        if (asked == nullptr && n->running()) asked = n.get();
    if (asked == nullptr) return owners;
    // CLUSTER NODES: "<id> <ip>:<port>@<bus> <flags> <master> <ping> <pong> <epoch> <link> <slot ranges>..."
    std::stringstream lines(asked->cli({"cluster", "nodes"}));
    for (std::string line; std::getline(lines, line);) {
        std::stringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        // Eight fields come before the slot ranges, so a shorter line, such as a replica's, owns
        // no slots.
        if (f.size() < 9) continue;
        const int port = std::atoi(f[1].substr(f[1].find(':') + 1).c_str());
        int node = -1;
        for (size_t n = 0; n < nodes_.size(); ++n)
            if (nodes_[n]->port() == port) node = static_cast<int>(n);
        for (size_t i = 8; i < f.size(); ++i) {
            if (f[i].front() == '[') continue;  // a slot being migrated or imported
            size_t dash = f[i].find('-');
            int first = std::atoi(f[i].c_str());
            // "0-5460" gives first 0 and last 5460; a lone "5461" has no dash and gives 5461 for
            // both.
            int last = dash == std::string::npos ? first : std::atoi(f[i].c_str() + dash + 1);
            for (int slot = first; slot <= last && slot < 16384; ++slot) owners[slot] = node;
        }
    }
    return owners;
}

namespace {

// A socket listening on 127.0.0.1 with a free port.
int listenOnLoopback(int *port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, which lets the kernel choose a free one;
    // getsockname then reads it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

SilentListener::SilentListener() { fd_ = listenOnLoopback(&port_); }

SilentListener::~SilentListener() {
    if (fd_ >= 0) close(fd_);
}

ScriptedPeer::ScriptedPeer(std::function<void(int fd)> play) {
    fd_ = listenOnLoopback(&port_);
    // The thread starts after fd_ is set, and uses this object until the destructor joins it.
    thread_ = std::thread([this, play = std::move(play)] {
        for (;;) {
            const int conn = accept(fd_, nullptr, nullptr);
            if (conn < 0) return;  // shut down
            char command[512];
            if (recv(conn, command, sizeof command, 0) > 0) {
                // Counted before play runs, so a client that has its answer already finds itself
                // in answered(). A connection closed without sending anything is not counted.
                ++answered_;
                play(conn);
            }
            // The loop owns the connection, so play must not close it.
            close(conn);
        }
    });
}

ScriptedPeer::ScriptedPeer(std::string bytes)
    : ScriptedPeer([bytes = std::move(bytes)](int fd) { sendAll(fd, bytes); }) {}

ScriptedPeer::~ScriptedPeer() {
    // The order matters: shutdown wakes the blocked accept, join waits for the connection in
    // progress, and only then is fd_ closed, so the thread never uses a descriptor number given to
    // something else. play must return for this to finish.
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
}

bool ScriptedPeer::sendAll(int fd, const std::string &bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        // send may take only part: of 10 bytes it may accept 6, and the next turn sends 4 from
        // offset 6. MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that
        // would end the test program.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace xq::test
