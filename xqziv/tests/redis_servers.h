// Real Redis servers for the extension's tests, each started the first time
// a test asks for it and stopped when the test program ends; with a test
// fixture that connects instances to them from a kernel thread.
#pragma once

#include <memory>
#include <string>

#include "redis_fixture.h"
#include "redisguard.h"
#include "xqredis_fixture.h"

// An operation of the instance's table, typed as the module declares it.
#define REDIS_OP(inst, slot, name) redisOp<decltype(&name)>((inst), (slot))

namespace xqtest {

inline constexpr const char* kPassword = "sesame";
inline constexpr const char* kUser = "alice";
inline constexpr const char* kUserPassword = "wonderland";

struct Servers {
  // No password.
  static xq::test::RedisServer& plain() {
    static xq::test::RedisServer s;
    return s;
  }
  // The default user's password kPassword, and the ACL user kUser.
  static xq::test::RedisServer& guarded() {
    static xq::test::RedisServer s(
        {.password = kPassword, .users = {std::string(kUser) + " on >" + kUserPassword + " ~* &* +@all"}});
    return s;
  }
  // TLS with client certificates.
  static xq::test::RedisServer& tls() {
    static xq::test::RedisServer s({.tls = true});
    return s;
  }
  // TLS with a certificate that names "localhost" only.
  static xq::test::RedisServer& tlsLocalhostOnly() {
    const auto& certs = xq::test::RedisCertificates::get();
    static xq::test::RedisServer s({.tls = true, .certFile = certs.localhostCert, .keyFile = certs.localhostKey});
    return s;
  }
  static xq::test::RedisCluster& cluster() {
    static xq::test::RedisCluster c;
    return c;
  }
  static xq::test::RedisCluster& tlsCluster() {
    static xq::test::RedisCluster c({.tls = true, .username = kUser, .password = kUserPassword});
    return c;
  }
  static xq::test::SilentListener& silent() {
    static xq::test::SilentListener l;
    return l;
  }
};

// A parameter block for a node of the loopback address.
inline RedisConnParms nodeBlock(int port, uint64_t flags = REDIS_SINGLE_NODE | REDIS_TLS_OFF) {
  RedisConnParms p = block();
  p.host = "127.0.0.1";
  p.port = port;
  p.flags = flags;
  p.commandTimeout = {2, 0};
  return p;
}

// The client files of the fixture's certificates, on a block.
inline void withTLS(RedisConnParms& p, const std::string& ca = xq::test::RedisCertificates::get().caCert) {
  static std::string caCopy;
  caCopy = ca;
  const auto& certs = xq::test::RedisCertificates::get();
  p.flags = (p.flags & ~static_cast<uint64_t>(REDIS_TLS_OFF)) | REDIS_TLS_ON;
  p.caCert = caCopy.c_str();
  p.clientCertFile = certs.clientCert.c_str();
  p.clientPrivKeyFile = certs.clientKey.c_str();
}

// The extension loaded, the test's thread a kernel thread, and message
// texts for the statuses of connecting and commands.
class RedisServerTest : public RedisTest {
 protected:
  void SetUp() override {
    RedisTest::SetUp();
    xqk::adoptThread("redis test thread");
    const std::pair<XQStatus, const char*> rows[] = {
        {REDIS_ERROR_TEXT, "%hs: %hs: %hs"},
        {REDIS_CONNECTION_ERROR, "%hs:%d error %d: %hs"},
        {REDIS_NO_REPLY, "No reply to %hs in %hs."},
        {REDIS_RECONNECTING, "%hs: reconnecting."},
        {REDIS_NO_REPLY_RETRY, "%hs: no reply to %hs, reconnecting."},
        {REDIS_NO_REPLY_GIVE_UP, "%hs: no reply to %hs, giving up."},
        {REDIS_DB_SELECTED, "Database %d selected."},
        {REDIS_READ_CUT, "%hs: value cut."},
        {REDIS_NOT_STORED, "%hs: nothing stored."},
    };
    for (const auto& [status, format] : rows) xqk::addMessage(status, format);
    jnl = journal("redis jnl");
  }
  void TearDown() override {
    releasePool();
    xqk::releaseThread();
    RedisTest::TearDown();
  }

  // An instance connected with the block; null (with the failure) when the connect failed.
  RedisInstance* connect(const RedisConnParms& p, XQStatus* status = nullptr) {
    RedisInstance* inst = create(nullptr);
    const XQStatus st = REDIS_OP(inst, RI_CONNECT, redisInstConnect)(inst, jnl, &p);
    if (status) *status = st;
    if (!status) {
      EXPECT_EQ(st, 0u) << std::hex << st;
    }
    return inst;
  }

  // A pool of the test's own, destroyed at the end of the test.
  XQPool* pool() {
    if (!pool_) pool_ = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "test pool");
    return pool_;
  }
  void releasePool() {
    if (pool_) xq::destroyObject(pool_);
    pool_ = nullptr;
  }

  std::vector<XQStatus> jnlStatuses() const { return statusesOf("redis jnl"); }
  std::vector<std::string> jnlTexts() const {
    std::vector<std::string> out;
    for (const auto& l : linesOf("redis jnl")) out.push_back(l.text);
    return out;
  }
  bool journaled(XQStatus status) const {
    for (XQStatus s : jnlStatuses())
      if (s == status) return true;
    return false;
  }

  XQJnl* jnl = nullptr;

 private:
  XQPool* pool_ = nullptr;
};

}  // namespace xqtest
