// What every data module's entry does when its pool or handle cannot be had.
#include <algorithm>

#include "data_fixture.h"
#include "xq/status.h"

namespace {

class DataEntryTest : public datatest::DataTest {};

TEST_F(DataEntryTest, UnobtainableHandleIsJournalledAndLeavesNothingBehind) {
  // The list mixes all three kinds of module, because each goes through the same handle-opening
  // code.
  std::vector<std::string> modules = {"clientmsgs_en", "webhdfsmsgs_en", "big5table"};
  for (const char* code : {"en", "pt", "pl", "zt", "es", "ar", "sr", "hr", "fa", "ru", "ro", "fi", "id", "bs",
                           "eu", "ca", "bn", "mt", "cs", "ja", "af", "is", "sk", "vi", "ko", "mk", "et"})
    modules.push_back(std::string("localedata_") + code);
  for (const std::string& m : modules) {
    // The baseline is taken anew for each module, since the successful load at the end of each
    // round stays alive until tear-down.
    const size_t pools = xqk::livePools(), blocks = xqk::liveBlocks();
    for (const char* fault : {"pool", "handle"}) {
      SCOPED_TRACE(m + " " + fault);
      xqk::clearCaptures();
      // The first fault strikes before a pool exists, the second once the pool is made, so only
      // the second proves that the pool is destroyed again.
      if (std::string(fault) == "pool") xqk::failFactory("xqPoolCreate", 1);
      else xqk::failAllocation(1);
      EXPECT_EQ(load<XQ_EXT_S>(m, defaultJnl()), nullptr);
      // Faults are lifted before the checks so that they cannot spoil a later load.
      xqk::clearFaults();
      EXPECT_EQ(xqk::livePools(), pools);
      EXPECT_EQ(xqk::liveBlocks(), blocks);
      // Exactly one entry is expected: a second report of the same failure would also fail here.
      EXPECT_EQ(xqtest::statusesOf("default"), std::vector<XQStatus>{XQS_NOMEM});
    }
    // Without a journal the entry fails quietly.
    xqk::clearCaptures();
    xqk::failAllocation(1);
    EXPECT_EQ(load<XQ_EXT_S>(m), nullptr);
    xqk::clearFaults();
    EXPECT_TRUE(xqk::journalLines().empty()) << m;
    // And then it loads, its pool named as its kind of module names it,
    // requiring kernel 9.1.1.
    xqk::clearCaptures();
    XQ_EXT_S* rec = load<XQ_EXT_S>(m);
    ASSERT_NE(rec, nullptr) << m;
    uint64_t v[3];
    rec->getReqVersion(rec, &v[0], &v[1], &v[2]);
    EXPECT_EQ(std::vector<uint64_t>(v, v + 3), (std::vector<uint64_t>{9, 1, 1})) << m;
    // Message tables report version 2.1.1, the other modules 9.0.0.
    const bool messageTable = m.find("msgs") != std::string::npos;
    rec->getVersion(rec, &v[0], &v[1], &v[2]);
    EXPECT_EQ(std::vector<uint64_t>(v, v + 3), (std::vector<uint64_t>{messageTable ? 2u : 9u, messageTable ? 1u : 0u,
                                                                     messageTable ? 1u : 0u})) << m;
    const std::string pool = m == "big5table" ? "big5table pool" : messageTable ? "XQMsg Pool" : "xqnlsdbls pool";
    const auto calls = xqk::callLog();
    // The log was cleared just before this load, so a match cannot come from an earlier module.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "pool.create " + pool), calls.end()) << m;
  }
}

}  // namespace
