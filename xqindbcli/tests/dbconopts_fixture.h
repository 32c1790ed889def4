// The connection-options module loaded by name, with a session's options
// record in a pool of its own.
#pragma once

#include <string>

#include "adapter_fixture.h"
#include "zovoqacli_dbconopts.h"

namespace xqtest {

class DbConOptsTest : public AdapterTest {
 protected:
  void SetUp() override {
    AdapterTest::SetUp();
    jnl = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, "dbconopts test");
    ASSERT_NE(jnl, nullptr);
    ext = reinterpret_cast<DbConOptsExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(U"zovoqacli_dbconopts"), 19, jnl));
    ASSERT_NE(ext, nullptr);
    ASSERT_TRUE(xqk::useMessageTable("clientmsgs_en", 0x9ABFE000));
    markBlocks();
  }
  void TearDown() override {
    endSession();
    xq::destroyObject(ext);
    xq::destroyObject(jnl);
    xqk::clearMessageTables();
    AdapterTest::TearDown();
  }

  // A fresh zero-filled options record with a session pool of its own.
  DBConnOpts& newSession() {
    endSession();
    opts = DBConnOpts{};
    opts.pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "DBConnOptPool");
    return opts;
  }
  void endSession() {
    if (opts.pool) xq::destroyObject(opts.pool);
    opts = DBConnOpts{};
  }
  XQStatus populate(const std::string& text) {
    return ext->populate(ext, &opts, text.data(), int64_t(text.size()));
  }

  static std::string text(const OQAText& t) {
    return t.text ? std::string(t.text, size_t(t.length)) : std::string("<none>");
  }

  XQJnl* jnl = nullptr;
  DbConOptsExt* ext = nullptr;
  DBConnOpts opts{};
};

}  // namespace xqtest
