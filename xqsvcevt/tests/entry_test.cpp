// The extension's entry, record, destroy and Consul-token setters.
#include <algorithm>

#include "svcevt_fixture.h"

using namespace xq;
using namespace svctest;

namespace {

class EntryTest : public SvcEventTest {};

// The list starts with the extension itself, followed by the six it depends on. The cipher
// extension is absent because encryption is off here, as the last check confirms.
TEST_F(EntryTest, LoadsItsSixExtensionsInOrderAndReportsItsVersions) {
  xqk::clearCaptures();
  ASSERT_NE(load(), nullptr);
  std::vector<std::string> loads;
  // rfind at position 0 is a prefix test, and the prefix is 9 characters long: "ext.load xqjwt"
  // yields "xqjwt".
  for (const std::string& c : xqk::callLog())
    if (c.rfind("ext.load ", 0) == 0) loads.push_back(c.substr(9));
  EXPECT_EQ(loads, (std::vector<std::string>{"xqsvcevt", "xqebrel", "xqstring", "xqdictionary", "xqinstjson",
                                             "xqjwt", "xqequ"}));
  uint64_t v[3];
  ext->hdr.getReqVersion(ext, &v[0], &v[1], &v[2]);
  EXPECT_EQ(std::vector<uint64_t>(v, v + 3), (std::vector<uint64_t>{9, 1, 1}));
  ext->hdr.getVersion(ext, &v[0], &v[1], &v[2]);
  EXPECT_EQ(std::vector<uint64_t>(v, v + 3), (std::vector<uint64_t>{1, 0, 0}));
  // The same pointer, not merely equal contents: the base services are taken from the string
  // extension.
  EXPECT_EQ(ext->baseServices, ext->stringExt->base);
  EXPECT_NE(ext->createListener, nullptr);
  EXPECT_NE(ext->createBackgroundSender, nullptr);
  EXPECT_EQ(ext->encryption.enabled, 0);
}

// Every way the entry can fail leaves no pool and no block behind.
TEST_F(EntryTest, AFailedEntryLeavesNothingBehind) {
  // Taken before the first attempt and reused for every case, so a leak shows up at the case that
  // caused it.
  const size_t pools = xqk::livePools(), blocks = xqk::liveBlocks();
  struct Case {
    const char* what;
    std::function<void()> inject;
  };
  // The number given to failFactory picks a creation by its order. The two lock labels are right
  // only as long as the entry creates the TLS slot lock before the token lock.
  const std::vector<Case> cases = {
      {"xqebrel", [] { xqk::failExtensionLoad("xqebrel"); }},
      {"xqstring", [] { xqk::failExtensionLoad("xqstring"); }},
      {"xqdictionary", [] { xqk::failExtensionLoad("xqdictionary"); }},
      {"xqinstjson", [] { xqk::failExtensionLoad("xqinstjson"); }},
      {"xqjwt", [] { xqk::failExtensionLoad("xqjwt"); }},
      {"xqequ", [] { xqk::failExtensionLoad("xqequ"); }},
      {"TLS slot lock", [] { xqk::failFactory("xqLockCreate", 1); }},
      {"token lock", [] { xqk::failFactory("xqLockCreate", 2); }},
      {"pool", [] { xqk::failFactory("xqPoolCreate", 1); }},
      {"record", [] { xqk::failAllocation(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.inject();
    EXPECT_EQ(load(), nullptr);
    // Cleared before the next case, so that each load meets one fault only.
    xqk::clearFaults();
    EXPECT_EQ(xqk::livePools(), pools);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
  }
  // And the same kernel then loads it.
  EXPECT_NE(load(), nullptr);
}

TEST_F(EntryTest, LocksCarryTheirNames) {
  xqk::clearCaptures();
  ASSERT_NE(load(), nullptr);
  // The log entries are matched whole, so renaming a lock or the pool in the extension means
  // changing the text here as well.
  const auto calls = xqk::callLog();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "lock.create xqsvcevt TLS slot lock"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "lock.create xqsvcevt consul token lock"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "pool.create xqstring pool"), calls.end());
}

// Reads by length, not up to a null. An unset token and an empty one both give "", so a test that
// must tell them apart checks the pointer.
std::string tokenText(XQSvcEventExt* e) {
  return e->consulToken ? std::string(static_cast<const char*>(e->consulToken->text), e->consulToken->length) : "";
}

TEST_F(EntryTest, SettingTheTokenTwiceReleasesTheFirst) {
  ASSERT_NE(load(), nullptr);
  ASSERT_EQ(ext->setConsulTokenXQText(ext, X(U"first")), 0u);
  // Counted while the first token is held. An equal count after the second call means one token
  // replaced the other; blocks are counted, not bytes, so their different lengths do not matter.
  const size_t blocks = xqk::liveBlocks();
  ASSERT_EQ(ext->setConsulTokenXQText(ext, X(U"second")), 0u);
  EXPECT_EQ(tokenText(ext), "second");
  EXPECT_EQ(xqk::liveBlocks(), blocks);  // the first token's blocks went back
}

TEST_F(EntryTest, ATokenFromAnotherPoolIsCopiedAndTheCallerKeepsItsOwn) {
  ASSERT_NE(load(), nullptr);
  XQPool* mine = newPool("caller pool");
  void* token = nullptr;
  ASSERT_EQ(ext->stringExt->u8FromU8(ext->stringExt, &token, mine, "secret-token", 12, 1), 0u);
  // A token from a foreign pool could vanish with that pool, so the extension has to make its own
  // copy in ext->pool.
  ASSERT_EQ(ext->setConsulToken(ext, token), 0u);
  EXPECT_NE(static_cast<void*>(ext->consulToken), token);
  EXPECT_EQ(ext->consulToken->pool, ext->pool);
  EXPECT_EQ(tokenText(ext), "secret-token");
  // The setter neither kept a reference to the caller's token nor released it, so the caller still
  // has to.
  EXPECT_EQ(xqobj::header(token)->refCount, 1);
  xqobj::release(token);
  // With the caller's pool gone, the text can be read only if the copy shares nothing with it.
  destroyObject(mine);
  EXPECT_EQ(tokenText(ext), "secret-token");
}

TEST_F(EntryTest, ABusyLockReleasesTheTokenAndReturnsTheLocksStatus) {
  ASSERT_NE(load(), nullptr);
  ASSERT_EQ(ext->setConsulTokenXQText(ext, X(U"kept")), 0u);
  const size_t blocks = xqk::liveBlocks();
  xqk::setLocksBusy(true);
  const XQStatus rc = ext->setConsulTokenXQText(ext, X(U"refused"));
  // Lifted before the checks, so that later steps and the teardown can lock again.
  xqk::setLocksBusy(false);
  EXPECT_NE(rc, 0u);
  EXPECT_EQ(tokenText(ext), "kept");
  EXPECT_EQ(xqk::liveBlocks(), blocks);  // the refused token was taken over and released
}

// The deliverable itself, found by name beside the stand-ins.
class DeliverableTest : public SvcEventTest {
 protected:
  xqk::BootOptions bootOptions() const override {
    xqk::BootOptions o;
    // Replaces the whole list, leaving the module directory as the only place to search.
    o.searchPath = {XQ_DEFAULT_MODULE_DIR};
    return o;
  }
};

TEST_F(DeliverableTest, LoadsByNameAndRefusesWithoutAnyOfItsExtensions) {
  ASSERT_NE(load(), nullptr);
  // The second load has to run the entry again instead of meeting an extension that is already
  // loaded.
  unload();
  // This one comes last in the load order, so the other five are already loaded when the entry has
  // to give up.
  xqk::failExtensionLoad("xqequ");
  EXPECT_EQ(load(), nullptr);
}

TEST_F(EntryTest, ATokenThatIsNoUtf8StringIsRefusedAndTakenOver) {
  ASSERT_NE(load(), nullptr);
  // Counted before the token exists, so an equal count at the end proves that the setter released
  // it. The token comes from the extension's own pool and is taken over even when refused; the
  // caller must not release it again.
  const size_t blocks = xqk::liveBlocks();
  void* wide = nullptr;
  ASSERT_EQ(ext->stringExt->xqFromXQChar(ext->stringExt, &wide, ext->pool, X(U"t"), 1), 0u);
  EXPECT_EQ(ext->setConsulToken(ext, wide), XQS_INVALID);
  EXPECT_EQ(xqk::liveBlocks(), blocks);
  EXPECT_EQ(ext->consulToken, nullptr);
}

}  // namespace
