// Every deliverable module of the build loads by name through the stand-in
// kernel's loader, answers the handshake, and is destroyed through the
// destroy word the loader gives it, leaving nothing behind.
#include <sstream>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "xq/ext.h"

namespace {

std::vector<std::string> deliverables() {
  std::vector<std::string> names;
  std::stringstream list(XQ_DELIVERABLE_LIST);
  for (std::string name; std::getline(list, name, ',');)
    if (!name.empty()) names.push_back(name);
  return names;
}

class ModulesLoad : public xqtest::KernelTest {};

TEST_F(ModulesLoad, EveryDeliverableLoadsByNameAndReleasesEverything) {
  const std::vector<std::string> names = deliverables();
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::u32string wide(name.begin(), name.end());
    XQ_EXT_S* ext = xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(wide.data()), static_cast<int64_t>(wide.size()), nullptr);
    ASSERT_NE(ext, nullptr);
    uint64_t v[3] = {};
    ASSERT_NE(ext->getReqVersion, nullptr);
    EXPECT_EQ(ext->getReqVersion(ext, &v[0], &v[1], &v[2]), 0u);
    EXPECT_EQ(v[0] * 100 + v[1] * 10 + v[2], 911u);
    EXPECT_EQ(xq::destroyObject(ext), 0u);
    EXPECT_EQ(xqk::livePools(), 0u);
    EXPECT_EQ(xqk::liveBlocks(), 0u);
  }
}

}  // namespace
