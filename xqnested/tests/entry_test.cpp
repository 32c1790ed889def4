// The extension's entry and destroy: versions, accessors, the destroy order,
// and every entry failure leaving nothing behind.
#include <algorithm>

#include "nested_fixture.h"
#include "xq/status.h"

using namespace xqtest;
using namespace xqn;

namespace {

class EntryTest : public NestedTest {};

TEST_F(EntryTest, VersionsAndAccessors) {
  uint64_t a = 0, b = 0, c = 0;
  EXPECT_EQ(ext->hdr.getReqVersion(ext, &a, &b, &c), 0u);
  EXPECT_EQ(std::vector<uint64_t>({a, b, c}), std::vector<uint64_t>({9, 1, 1}));
  EXPECT_EQ(ext->hdr.getVersion(ext, &a, &b, &c), 0u);
  EXPECT_EQ(std::vector<uint64_t>({a, b, c}), std::vector<uint64_t>({1, 0, 0}));
  EXPECT_STREQ(ext->hdr.name, "xqnested");
  EXPECT_EQ(ext->hdr.parent, h);
  EXPECT_NE(ops->GetXQDictionary(ext), nullptr);
  // The string, array and instance accessors must hand out the dictionary's own members, so the
  // pointers are compared for identity and not just for being set.
  EXPECT_EQ(ops->GetXQString(ext), ops->GetXQDictionary(ext)->strings);
  EXPECT_EQ(ops->GetXQArray(ext), ops->GetXQDictionary(ext)->arrays);
  EXPECT_EQ(ops->GetXQInstance(ext), ops->GetXQDictionary(ext)->instances);
  EXPECT_NE(ops->GetXQIOE(ext), nullptr);
  EXPECT_NE(ext->zel, nullptr);
  EXPECT_NE(ext->numbers, nullptr);
}

TEST_F(EntryTest, DestroyReleasesInOrder) {
  // Drops what loading has logged, so that the calls searched below come from the destroy alone.
  xqk::clearCaptures();
  EXPECT_EQ(xq::destroyObject(ext), 0u);
  // TearDown destroys ext when it is not null; clearing it here prevents a second destroy.
  ext = nullptr;
  std::vector<std::string> calls;
  for (const auto& c : xqk::callLog())
    if (c.find("xqnested") != std::string::npos || c.find("ext.destroy") != std::string::npos ||
        c.find("track.destroy") != std::string::npos)
      calls.push_back(c);
  const std::vector<std::string> expected = {
      "track.destroy xqnested Extension Tracker", "ext.destroy xqdictionary", "ext.destroy xqioe",
      "jnl.flush xqnested Extension Journal",     "jnl.destroy xqnested Extension Journal",
      "pool.destroy xqnested Extension Pool"};
  // Holds only the wanted calls that were found. A missing call is reported by its own text, and
  // the order check can still run on the rest.
  std::vector<std::string> got;
  for (const auto& want : expected) {
    auto it = std::find(calls.begin(), calls.end(), want);
    EXPECT_NE(it, calls.end()) << want;
    if (it != calls.end()) got.push_back(*it);
  }
  // The wanted calls appear in this order.
  std::vector<size_t> at;
  // Turns each wanted call into its position in the filtered log. Other calls may stand between
  // them: positions 0, 2, 3 pass, while 2, 0, 3 would mean a wrong order.
  for (const auto& want : got) at.push_back(size_t(std::find(calls.begin(), calls.end(), want) - calls.begin()));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
}

// Every entry failure: the caller's journal lines, a null result, and no
// pool, block or loaded extension left.
TEST_F(EntryTest, EntryFailuresLeaveNothing) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*inject)();
    std::vector<XQStatus> journal;  // the caller's journal, in order
    // Zero means there is no further status to look for.
    XQStatus logged;                // a further status in the log
  } cases[] = {
      {"logger", [] { xqk::failFactory("Log4ZOVGetLogger"); }, {NESTED_NO_LOGGER}, 0},
      {"pool", [] { xqk::failFactory("xqPoolCreate"); }, {XQS_NOMEM, NESTED_CREATE_FAILED}, NESTED_CREATE_FAILED},
      {"record", [] { xqk::failAllocation(1); }, {XQS_NOMEM, NESTED_CREATE_FAILED}, NESTED_ALLOC_FAILED},
      {"journal", [] { xqk::failFactory("xqJnlCreate"); }, {NESTED_CREATE_FAILED}, NESTED_JOURNAL_NOT_MADE},
      {"xqlConfig", [] { xqk::failFactory("xqlConfig"); }, {NESTED_CREATE_FAILED}, NESTED_CALL_FAILED},
      {"xqdictionary", [] { xqk::failExtensionLoad("xqdictionary"); }, {NESTED_CREATE_FAILED}, NESTED_EXT_NOT_LOADED},
      {"xqioe", [] { xqk::failExtensionLoad("xqioe"); }, {NESTED_CREATE_FAILED}, NESTED_EXT_NOT_LOADED},
      {"tracker", [] { xqk::failFactory("xqTrackCreate"); }, {NESTED_CREATE_FAILED}, NESTED_CREATE_FAILED},
  };
  // Made once, before the counts are taken, so its own memory belongs to the baseline; the fixture
  // destroys it.
  XQJnl* jnl = journal("caller");
  for (const Case& c : cases) {
    xqk::clearCaptures();
    // The baseline is taken anew for each case and is not zero, since the fixture's extension
    // stays loaded throughout.
    const size_t pools = xqk::livePools(), blocks = xqk::liveBlocks();
    c.inject();
    EXPECT_EQ(load(jnl), nullptr) << c.what;
    // Lifted straight after the load, so that a fault cannot reach the next case.
    xqk::clearFaults();
    std::vector<XQStatus> got;
    for (const auto& l : linesOf("caller")) {
      got.push_back(l.status);
      EXPECT_EQ(l.severity, 4) << c.what;
    }
    EXPECT_EQ(got, c.journal) << c.what;
    if (c.logged) {
      EXPECT_TRUE(logged(c.logged)) << c.what;
    }
    EXPECT_EQ(xqk::livePools(), pools) << c.what;
    EXPECT_EQ(xqk::liveBlocks(), blocks) << c.what;
    int loads = 0, releases = 0;
    // Loads are logged even when they fail, which is why the two counts can differ.
    for (const auto& call : xqk::callLog()) {
      if (call == "ext.load xqdictionary" || call == "ext.load xqioe") ++loads;
      if (call == "ext.destroy xqdictionary" || call == "ext.destroy xqioe") ++releases;
    }
    // Here xqdictionary loads and xqioe then fails: two loads are logged but just one release,
    // because there is no xqioe to give back.
    if (std::string(c.what) == "xqioe") {
      EXPECT_EQ(loads, 2);
      EXPECT_EQ(releases, 1) << "xqdictionary released";
      EXPECT_TRUE(logged(NESTED_EXT_NOT_LOADED, "not loaded xqioe"));
    }
    // The logger is fetched before the extension's pool is made, so this failure must leave no
    // pool creation in the log.
    if (std::string(c.what) == "logger") {
      const auto calls = xqk::callLog();
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "pool.create xqnested Extension Pool"), 0);
    }
  }
}

// Without the "ZEL" handle the extension still loads; path texts are then
// refused with a status, never converted without a handle.
TEST_F(EntryTest, NoZelHandle) {
  xqk::failFactory("xqnlsGetZELSMH");
  NestedExt* other = load();
  xqk::clearFaults();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->zel, nullptr);
  EXPECT_TRUE(logged(NESTED_CALL_FAILED));
  PathList* path = nullptr;
  ASSERT_EQ(ops->newPath(other, nullptr, &path, nullptr), 0u);
  XQU8String* text = str("a.1");
  // The refusal comes before any token is made, so even the plain name "a" of "a.1" is not added
  // and the length stays 0.
  EXPECT_EQ(ops->tokenizePath(other, path, text, nullptr), XQS_UNAVAILABLE);
  EXPECT_EQ(ops->pathLength(other, path), 0);
  EXPECT_EQ(ops->destroyPath(other, path), 0u);
  // The base TearDown does not release strings made by str, yet it expects no live blocks, so they
  // have to go here.
  releaseStrings();
  // The fixture knows only its own ext; this second one must be destroyed by the test.
  xq::destroyObject(other);
}

}  // namespace
