// Owning handles and connection helpers for the client tests.
#pragma once

#include <xq/redis_client.h>

#include "redis_fixture.h"
#include "reply_text.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace xqrc_test {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif
#ifdef __SANITIZE_THREAD__
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
// Under either checker the allocator keeps freed memory, and every byte
// touched has shadow bytes of its own.
constexpr bool kCheckedMemory = kAddressSanitizer || kThreadSanitizer;

// The process's resident memory in bytes, after the allocator has given back
// what it holds free; its peak since the last resetPeakResident() with
// `peak`.
inline long long residentBytes(bool peak = false) {
    if (!peak) malloc_trim(0);
    std::ifstream status("/proc/self/status");
    const std::string key = peak ? "VmHWM:" : "VmRSS:";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size())) * 1024;
    return -1;
}
inline void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A listening socket on 127.0.0.1 with a port of the kernel's choice, for
// scripted peers.
inline int listenOnLoopback(int *port, int backlog = 8) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    listen(fd, backlog);
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

struct ContextFree {
    void operator()(redisContext *c) const { redisFree(c); }
};
struct SslFree {
    void operator()(redisSSLContext *s) const { redisFreeSSLContext(s); }
};
struct ClusterFree {
    void operator()(redisClusterContext *cc) const { redisClusterFree(cc); }
};
using Context = std::unique_ptr<redisContext, ContextFree>;
using SslContext = std::unique_ptr<redisSSLContext, SslFree>;
using ClusterContext = std::unique_ptr<redisClusterContext, ClusterFree>;

inline timeval millis(long ms) { return timeval{ms / 1000, (ms % 1000) * 1000}; }

struct TlsFiles {
    const char *caCert = nullptr;
    const char *cert = nullptr;
    const char *key = nullptr;
    const char *serverName = nullptr;
};

inline SslContext makeSsl(const TlsFiles &files, redisSSLContextError *error = nullptr) {
    redisInitOpenSSL();
    redisSSLOptions options{};
    options.cacert_filename = files.caCert;
    options.cert_filename = files.cert;
    options.private_key_filename = files.key;
    options.server_name = files.serverName;
    options.verify_mode = REDIS_SSL_VERIFY_PEER;
    return SslContext(redisCreateSSLContextWithOptions(&options, error));
}

// The fixture's CA and client certificate.
inline SslContext clientSsl(const char *serverName = nullptr) {
    const auto &certs = xq::test::RedisCertificates::get();
    return makeSsl({certs.caCert.c_str(), certs.clientCert.c_str(), certs.clientKey.c_str(), serverName});
}

// Connects (and negotiates TLS when `ssl` is given); the context reports
// any failure in err.
inline Context connectTo(int port, redisSSLContext *ssl = nullptr, const char *host = "127.0.0.1",
                         long connectMs = 2000) {
    Context c(redisConnectWithTimeout(host, port, millis(connectMs)));
    if (c && c->err == 0 && ssl != nullptr) redisInitiateSSLWithContext(c.get(), ssl);
    return c;
}

// Sends a command given as its arguments.
inline Reply command(redisContext *c, const std::vector<std::string> &args) {
    std::vector<const char *> argv;
    std::vector<size_t> lens;
    for (const std::string &a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
    }
    if (redisAppendCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data()) != REDIS_OK)
        return Reply();
    void *r = nullptr;
    redisGetReply(c, &r);
    return Reply(r);
}

}  // namespace xqrc_test
