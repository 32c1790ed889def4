// The helper module loaded by name, with a journal of its own for the
// operations that write to one.
#pragma once

#include <string>

#include "adapter_fixture.h"
#include "zovjzclihelper.h"

namespace xqtest {

class HelperTest : public AdapterTest {
 protected:
  void SetUp() override {
    AdapterTest::SetUp();
    jnl = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, "helper test");
    ASSERT_NE(jnl, nullptr);
    helper = load();
    ASSERT_NE(helper, nullptr);
    ASSERT_TRUE(xqk::useMessageTable("clientmsgs_en", 0x9ABFE000));
    markBlocks();
  }
  void TearDown() override {
    xq::destroyObject(helper);
    xq::destroyObject(jnl);
    xqk::clearMessageTables();
    AdapterTest::TearDown();
  }
  ZovJzCliHelperExt* load() {
    return reinterpret_cast<ZovJzCliHelperExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(U"zovjzclihelper"), 14, jnl));
  }

  XQJnl* jnl = nullptr;
  ZovJzCliHelperExt* helper = nullptr;
};

}  // namespace xqtest
