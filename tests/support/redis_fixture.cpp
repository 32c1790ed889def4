#include "redis_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace xq::test {

namespace {

using Clock = std::chrono::steady_clock;

std::string findProgram(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    throw std::runtime_error(name + " not found on PATH");
}

// Starts `argv` with stdin from /dev/null, stdout to `outFd` (or /dev/null)
// and stderr to /dev/null; the child is killed when this process dies.
pid_t spawn(const std::vector<std::string> &args, int outFd = -1) {
    const std::string program = findProgram(args[0]);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        dup2(devNull, 0);
        dup2(outFd >= 0 ? outFd : devNull, 1);
        dup2(devNull, 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Runs a program to its end; its output, and whether it exited with 0.
std::string run(const std::vector<std::string> &args, bool *ok = nullptr) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = spawn(args, pipeFds[1]);
    close(pipeFds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ok != nullptr)
        *ok = succeeded;
    else if (!succeeded)
        throw std::runtime_error(args[0] + " " + (args.size() > 1 ? args[1] : "") + " failed: " + out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

bool portFree(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// A port the kernel just handed out on 127.0.0.1; for a cluster node also one
// whose bus port (10000 above) is free.
int freePort(bool withBusPort) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        int port = -1;
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
        close(fd);
        if (port <= 0) continue;
        if (!withBusPort) return port;
        if (port + 10000 <= 65535 && portFree(port + 10000)) return port;
    }
    throw std::runtime_error("no free port on 127.0.0.1");
}

std::string makeTempDir(const char *prefix) {
    fs::path base = fs::temp_directory_path();
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CertificateMaker {
public:
    RedisCertificates certs;

    CertificateMaker() {
        certs.dir = makeTempDir("xq-redis-certs-");
        const std::string d = certs.dir + "/";
        makeCa(d + "ca", "XQ test CA");
        makeCa(d + "other-ca", "XQ unrelated CA");
        makeSigned(d + "server", "localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1");
        makeSigned(d + "localhost", "localhost", "subjectAltName=DNS:localhost");
        makeSigned(d + "client", "xq test client", "extendedKeyUsage=clientAuth");
        certs.caCert = d + "ca.crt";
        certs.otherCaCert = d + "other-ca.crt";
        certs.serverCert = d + "server.crt";
        certs.serverKey = d + "server.key";
        certs.localhostCert = d + "localhost.crt";
        certs.localhostKey = d + "localhost.key";
        certs.clientCert = d + "client.crt";
        certs.clientKey = d + "client.key";
        makeRefusedKinds(d);
    }
    ~CertificateMaker() {
        std::error_code ignored;
        fs::remove_all(certs.dir, ignored);
    }

private:
    // Certificates made with the library, for the dates and chains the
    // command line cannot give.
    struct Issued {
        X509 *cert = nullptr;
        EVP_PKEY *key = nullptr;
        ~Issued() {
            X509_free(cert);
            EVP_PKEY_free(key);
        }
    };

    static void loadIssuer(const std::string &base, Issued *out) {
        FILE *c = std::fopen((base + ".crt").c_str(), "r");
        FILE *k = std::fopen((base + ".key").c_str(), "r");
        if (c == nullptr || k == nullptr) throw std::runtime_error("cannot read " + base);
        out->cert = PEM_read_X509(c, nullptr, nullptr, nullptr);
        out->key = PEM_read_PrivateKey(k, nullptr, nullptr, nullptr);
        std::fclose(c);
        std::fclose(k);
        if (out->cert == nullptr || out->key == nullptr) throw std::runtime_error("cannot load " + base);
    }

    struct CertificateShape {
        std::string name;
        long validFromDays = -1, validToDays = 2;  // relative to now
        std::vector<std::pair<int, std::string>> extensions;
    };

    // Issues a certificate (self-signed without an issuer) and writes it and
    // its key as base.crt and base.key, followed in base.crt by `chain`.
    static void issue(const CertificateShape &shape, const Issued *issuer, const std::string &base, Issued *out,
                      const std::string &chain = "") {
        static long serial = 1000;
        out->key = EVP_EC_gen("prime256v1");
        out->cert = X509_new();
        X509 *x = out->cert;
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial);
        X509_time_adj_ex(X509_getm_notBefore(x), shape.validFromDays, 0, nullptr);
        X509_time_adj_ex(X509_getm_notAfter(x), shape.validToDays, 0, nullptr);
        X509_set_pubkey(x, out->key);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>(shape.name.c_str()), -1, -1, 0);
        X509_set_issuer_name(x, X509_get_subject_name(issuer != nullptr ? issuer->cert : x));
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, issuer != nullptr ? issuer->cert : x, x, nullptr, nullptr, 0);
        for (const auto &[nid, value] : shape.extensions) {
            X509_EXTENSION *e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
            if (e == nullptr) throw std::runtime_error("bad certificate extension " + value);
            X509_add_ext(x, e, -1);
            X509_EXTENSION_free(e);
        }
        if (X509_sign(x, issuer != nullptr ? issuer->key : out->key, EVP_sha256()) == 0)
            throw std::runtime_error("cannot sign " + shape.name);
        FILE *c = std::fopen((base + ".crt").c_str(), "w");
        FILE *k = std::fopen((base + ".key").c_str(), "w");
        if (c == nullptr || k == nullptr) throw std::runtime_error("cannot write " + base);
        PEM_write_X509(c, x);
        std::fputs(chain.c_str(), c);
        PEM_write_PrivateKey(k, out->key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(c);
        std::fclose(k);
    }

    void makeRefusedKinds(const std::string &d) {
        Issued ca, otherCa;
        loadIssuer(d + "ca", &ca);
        loadIssuer(d + "other-ca", &otherCa);
        const std::pair<int, std::string> serverNames{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"};
        const std::pair<int, std::string> serverUse{NID_ext_key_usage, "serverAuth"};
        const std::pair<int, std::string> clientUse{NID_ext_key_usage, "clientAuth"};
        auto make = [&](RedisCertificates::Pair &pair, const char *file, const CertificateShape &shape, const Issued *issuer,
                        const std::string &chain = "") {
            Issued issued;
            issue(shape, issuer, d + file, &issued, chain);
            pair = {d + file + ".crt", d + file + ".key"};
        };
        make(certs.expired, "expired", {"localhost", -3, -1, {serverNames, serverUse}}, &ca);
        make(certs.notYetValid, "not-yet-valid", {"localhost", 1, 3, {serverNames, serverUse}}, &ca);
        make(certs.selfSigned, "self-signed", {"localhost", -1, 2, {serverNames, serverUse}}, nullptr);
        make(certs.otherName, "other-name", {"other.example", -1, 2, {{NID_subject_alt_name, "DNS:other.example"}}}, &ca);
        make(certs.otherAddress, "other-address", {"127.0.0.2", -1, 2, {{NID_subject_alt_name, "IP:127.0.0.2"}}}, &ca);
        make(certs.clientPurpose, "client-purpose", {"localhost", -1, 2, {serverNames, clientUse}}, &ca);
        {
            Issued intermediate;
            issue({"XQ intermediate that is no CA", -1, 2, {{NID_basic_constraints, "critical,CA:FALSE"}}}, &ca,
                  d + "non-ca", &intermediate);
            make(certs.underNonCa, "under-non-ca", {"localhost", -1, 2, {serverNames, serverUse}}, &intermediate,
                 readFile(d + "non-ca.crt"));
        }
        make(certs.foreignClient, "foreign-client", {"xq foreign client", -1, 2, {clientUse}}, &otherCa);
        make(certs.expiredClient, "expired-client", {"xq expired client", -3, -1, {clientUse}}, &ca);
    }

    void makeCa(const std::string &base, const std::string &name) {
        run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", base + ".key", "-out", base + ".crt", "-days", "2", "-subj", "/CN=" + name});
    }
    void makeSigned(const std::string &base, const std::string &name, const std::string &extensions) {
        const std::string ca = certs.dir + "/ca";
        std::ofstream(base + ".ext") << extensions << "\n";
        run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             base + ".key", "-out", base + ".csr", "-subj", "/CN=" + name});
        run({"openssl", "x509", "-req", "-in", base + ".csr", "-CA", ca + ".crt", "-CAkey", ca + ".key",
             "-CAcreateserial", "-out", base + ".crt", "-days", "2", "-extfile", base + ".ext"});
    }
};

}  // namespace

const RedisCertificates &RedisCertificates::get() {
    static CertificateMaker maker;
    return maker.certs;
}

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
    std::string log = readFile(dir_ + "/redis.log");
    stop();
    throw std::runtime_error("redis-server did not start: " + log);
}

RedisServer::~RedisServer() { stop(); }

bool RedisServer::start() {
    port_ = freePort(options_.cluster);
    const std::string conf = dir_ + "/redis.conf";
    {
        std::ofstream out(conf);
        out << "bind 127.0.0.1\n"
            << "dir " << dir_ << "\n"
            << "logfile " << dir_ << "/redis.log\n"
            << "save \"\"\nappendonly no\ndaemonize no\n"
            << "enable-debug-command local\n";
        if (options_.tls) {
            const RedisCertificates &certs = RedisCertificates::get();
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
    fs::remove(dir_ + "/redis.log", ignored);
    fs::remove(dir_ + "/nodes.conf", ignored);
    pid_ = spawn({"redis-server", conf});

    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        int status;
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

void RedisServer::crash() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status;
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
    if (!options.username.empty()) node.users.push_back(options.username + " on >" + options.password + " ~* &* +@all");
    node.config.push_back("cluster-node-timeout " + std::to_string(options.nodeTimeoutMs));
    // A replica takes over however long it was out of touch.
    if (options.replicas) node.config.push_back("cluster-replica-validity-factor 0");
    if (!options.password.empty()) node.config.push_back("masterauth " + options.password);
    if (!options.username.empty()) node.config.push_back("masteruser " + options.username);
    nodes_.resize(options.replicas ? 6 : 3);
    for (auto &n : nodes_) n = std::make_unique<RedisServer>(node);

    // Masters are made of the first three nodes given, in order.
    std::vector<std::string> create = nodes_[0]->cliConnection();
    create.insert(create.end(), {"--cluster", "create"});
    for (auto &n : nodes_) create.push_back("127.0.0.1:" + std::to_string(n->port()));
    create.insert(create.end(), {"--cluster-replicas", options.replicas ? "1" : "0", "--cluster-yes"});
    run(create);
    waitUntilOk();
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (size_t i = 3; i < nodes_.size(); ++i) {
        while (nodes_[i]->cli({"info", "replication"}).find("master_link_status:up") == std::string::npos) {
            if (Clock::now() > deadline) throw std::runtime_error("a replica did not come in sync");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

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
        if (f.size() < 9) continue;
        const int port = std::atoi(f[1].substr(f[1].find(':') + 1).c_str());
        int node = -1;
        for (size_t n = 0; n < nodes_.size(); ++n)
            if (nodes_[n]->port() == port) node = static_cast<int>(n);
        for (size_t i = 8; i < f.size(); ++i) {
            if (f[i].front() == '[') continue;  // a slot being migrated or imported
            size_t dash = f[i].find('-');
            int first = std::atoi(f[i].c_str());
            int last = dash == std::string::npos ? first : std::atoi(f[i].c_str() + dash + 1);
            for (int slot = first; slot <= last && slot < 16384; ++slot) owners[slot] = node;
        }
    }
    return owners;
}

SilentListener::SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd_, 64) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace xq::test
