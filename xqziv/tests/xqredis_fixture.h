// The Redis extension loaded by name through the stand-in kernel, with what
// its tests need: instances, parameter blocks, the module's own functions,
// and message texts that show every insert.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "xqredis.h"

using xqtest::linesOf;
using xqtest::statusesOf;

namespace xqtest {

// Message texts for the module's statuses, each showing all its inserts.
inline void addRedisMessages() {
  const std::pair<XQStatus, const char*> rows[] = {
      {REDIS_FAILED, "Redis operation failed."},
      {REDIS_BAD_ARGUMENT, "Invalid argument."},
      {REDIS_OP_FAILED, "%hs failed."},
      {REDIS_STEP_FAILED, "%hs: %hs failed."},
      {REDIS_STEP_STATUS, "%hs: %hs returned 0x%x."},
      {REDIS_INSTANCES_LEFT, "Instances left: %hs"},
      {REDIS_HOST_BAD, "Host %hs is not valid."},
      {REDIS_HOST_OPTION_BAD, "Host option %Us cannot be converted."},
      {REDIS_PORT_OPTION_NAN, "Port option %Us is not a number."},
      {REDIS_DB_OPTION_FAILED, "%hs could not be read."},
      {REDIS_SWITCH_NOT_BOOLEAN, "%hs: %hs gave %Us."},
      {REDIS_CLUSTER_NO_SELECT, "%hs is refused on a cluster."},
      {REDIS_CFG_FOUND, "Found %hs."},
      {REDIS_CFG_NONE_UNDER_KEY, "Nothing under %hs."},
      {REDIS_CFG_ADDED, "Added %hs."},
      {REDIS_CFG_HANDED_OUT, "Handed out %hs (0x%p)."},
      {REDIS_CFG_REPLACED, "Replaced %hs."},
      {REDIS_EXT_NOT_LOADED, "Extension %hs not loaded."},
  };
  for (const auto& [status, format] : rows) xqk::addMessage(status, format);
}

// A zero-filled parameter block of version 1.
inline RedisConnParms block() {
  RedisConnParms p{};
  p.version = REDIS_PARMS_VERSION;
  p.logicalDB = -1;
  return p;
}

inline std::string text(const char* s) { return s ? std::string(s) : std::string("<null>"); }

class RedisTest : public KernelTest {
 protected:
  void SetUp() override {
    // The process environment is one of the sources: start without the
    // variables the module reads.
    for (const char* name : kSourceVariables) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      unsetenv(name);
    }
    KernelTest::SetUp();
    addRedisMessages();
    ext = load();
    ASSERT_NE(ext, nullptr);
    ASSERT_EQ(dlerror_, nullptr) << dlerror_;
  }
  void TearDown() override {
    for (RedisInstance* inst : instances_) xq::destroyObject(inst);
    if (ext) xq::destroyObject(ext);
    if (lib_) dlclose(lib_);
    lib_ = nullptr;
    for (const std::string& name : env_) unsetenv(name.c_str());
    for (XQJnl* j : journals_) xq::destroyObject(j);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    // Everything the module made went back to the kernel.
    EXPECT_EQ(xqk::livePools(), 0u);
    EXPECT_EQ(xqk::liveBlocks(), 0u);
    KernelTest::TearDown();
  }

  RedisExt* load(XQJnl* jnl = nullptr) {
    const std::u32string name = U"xqredis";
    auto* rec = reinterpret_cast<RedisExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), jnl));
    if (rec && !lib_) {
      lib_ = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/xqredis.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
      if (!lib_) dlerror_ = "xqredis.so is not loaded";
    }
    return rec;
  }

  // A function the module exports.
  template <class F>
  F fn(const char* name) {
    return reinterpret_cast<F>(dlsym(lib_, name));
  }

  // An instance destroyed at the end of the test; null when creation failed.
  RedisInstance* create(const RedisConnParms* parms, XQStatus* status = nullptr, XQJnl* jnl = nullptr) {
    RedisInstance* inst = nullptr;
    const XQStatus st = ext->createInstance(ext, jnl, parms, &inst);
    if (status) *status = st;
    if (inst) instances_.push_back(inst);
    return inst;
  }
  void destroy(RedisInstance* inst) {
    forget(inst);
    xq::destroyObject(inst);
  }
  // The test releases the instance itself.
  void forget(RedisInstance* inst) {
    instances_.erase(std::remove(instances_.begin(), instances_.end(), inst), instances_.end());
  }

  // Sets an environment variable for this test only.
  void setEnv(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
    env_.push_back(name);
  }

  // A journal of the test's own, whose lines the tests read.
  XQJnl* journal(const char* name = "test jnl") {
    XQJnl* j = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, name);
    journals_.push_back(j);
    return j;
  }
  static bool logged(XQStatus status, int level = -1) {
    for (const auto& e : xqk::logEvents())
      if (e.status == status && (level < 0 || e.level == level)) return true;
    return false;
  }
  static bool loggedText(const std::string& needle) {
    for (const auto& e : xqk::logEvents())
      if (e.text.find(needle) != std::string::npos) return true;
    return false;
  }

  RedisExt* ext = nullptr;

 private:
  void* lib_ = nullptr;
  const char* dlerror_ = nullptr;
  std::vector<RedisInstance*> instances_;
  std::vector<std::string> env_;
  std::vector<XQJnl*> journals_;
  std::vector<std::pair<std::string, std::string>> saved_;
  static constexpr const char* kSourceVariables[] = {
      "ZOV_REDIS_RESOURCE_CFG", "ZOV_REDIS_HOST", "ZOV_REDIS_PORT", "ZOV_REDIS_TLS", "ZOV_REDIS_CLUSTER",
      "ZOV_REDIS_AUTH_USER", "ZOV_REDIS_AUTH_PASS", "ZOV_REDIS_LOGICAL_DATABASE", "ZOV_REDIS_CA_CERT",
      "SSL_CERT_FILE", "ZOV_REDIS_TRUST_CERT_PATH", "ZOV_REDIS_CLIENT_CERT_FILE", "ZOV_REDIS_CLIENT_PRIV_KEY_FILE",
      "ZOV_REDIS_SERVER_DOMAIN"};
};

}  // namespace xqtest
