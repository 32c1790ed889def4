// The writer's entry, extension object and destroy.
#include <functional>

#include "cjson_fixture.h"

using namespace xq;
using namespace cjtest;

namespace {

// Loads the extension, asks it for versions and destroys it, judging by the kernel's call log, log
// events and live counts. The first two tests destroy the object the fixture already holds and
// call load() again, so that what they observe belongs to their own loads. The last test uses the
// fixture's object as it is.
class CJsonEntryTest : public CJsonTest {};

TEST_F(CJsonEntryTest, LoadsItsThreeExtensionsWithTheJournalAndReportsVersions) {
  destroyObject(ext);
  xqk::clearCaptures();
  ASSERT_NE(load(), nullptr);
  std::vector<std::string> loads;
  // The prefix is nine characters long, so "ext.load xqstring" leaves "xqstring". Whole vectors
  // are compared below, so order and repeats count too.
  for (const std::string& c : xqk::callLog())
    if (c.rfind("ext.load ", 0) == 0) loads.push_back(c.substr(9));
  EXPECT_EQ(loads, (std::vector<std::string>{"xqcjson", "xqdictionary", "xqstring", "xqinstance"}));
  uint64_t v[3];
  ext->hdr.getReqVersion(ext, &v[0], &v[1], &v[2]);
  EXPECT_EQ(std::vector<uint64_t>(v, v + 3), (std::vector<uint64_t>{9, 1, 1}));
  ext->hdr.getVersion(ext, &v[0], &v[1], &v[2]);
  EXPECT_EQ(std::vector<uint64_t>(v, v + 3), (std::vector<uint64_t>{1, 0, 0}));
  EXPECT_EQ(ext->hdr.parent, h);
  EXPECT_NE(ext->logger, nullptr);
}

// Every failing step gives null, says which extension when a load fails,
// and leaves no pool or block behind.
TEST_F(CJsonEntryTest, AFailedEntryLeavesNothingBehind) {
  destroyObject(ext);
  ext = nullptr;
  // Counted after the destroy, so the baseline holds nothing of the old object.
  const size_t pools = xqk::livePools(), blocks = xqk::liveBlocks();
  struct Case {
    const char* what;
    std::function<void()> inject;
    const char* insert;  // the extension whose load failed, or null
  };
  const std::vector<Case> cases = {
      {"logger", [] { xqk::failFactory("Log4ZOVGetLogger", 1); }, nullptr},
      {"xqdictionary", [] { xqk::failExtensionLoad("xqdictionary"); }, "xqdictionary"},
      {"xqstring", [] { xqk::failExtensionLoad("xqstring"); }, "xqstring"},
      {"xqinstance", [] { xqk::failExtensionLoad("xqinstance"); }, "xqinstance"},
      {"pool", [] { xqk::failFactory("xqPoolCreate", 1); }, nullptr},
      {"record", [] { xqk::failAllocation(1); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xqk::clearCaptures();
    c.inject();
    EXPECT_EQ(load(), nullptr);
    // A fault left set could fail the next case at the wrong step, or the final load.
    xqk::clearFaults();
    EXPECT_EQ(xqk::livePools(), pools);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    bool logged = false;
    for (const auto& e : xqk::logEvents())
      if (e.logger == "App.xq.JSON" && e.level == 6 && e.status == 0x803FC193u) logged = true;
    // Checked both ways: the logger, pool and record cases must not log this event.
    EXPECT_EQ(logged, c.insert != nullptr);
  }
  ASSERT_NE(load(), nullptr);
}

TEST_F(CJsonEntryTest, DestroyOfNullIsRefused) {
  EXPECT_EQ(ext->hdr.realDestroy(nullptr), 0x803FC003u);
}

}  // namespace
