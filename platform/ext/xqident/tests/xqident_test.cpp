// The identity stand-in: the credentials of preset domains, a status for an
// unknown one, and nothing left behind when it fails.
#include <string>

#include "kernel_fixture.h"
#include "xqident.h"

namespace xqtest {
namespace {

// Loads the identity extension through the kernel fixture and checks what its credentials call
// returns for preset and unknown domains. SetUp creates a pool, loads the extension and presets
// the options it reads; TearDown undoes this in a fixed order. Both tests compare the count of
// live blocks before and after, so a text that is not freed shows up as a failure.
class Ident : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "ident test");
    ASSERT_NE(pool, nullptr);
    ext = load();
    ASSERT_NE(ext, nullptr);
    xqk::setOptionText("XQIDENT.Sales.USER", "svc_sales");
    xqk::setOptionText("XQIDENT.Sales.PASSWORD", "p\xC3\xA4ss;w=rd");
    // This domain has a user but no password option, which must still count as known.
    xqk::setOptionText("XQIDENT.NoPassword.USER", "alone");
  }
  void TearDown() override {
    // Comes first, so that a fault left armed by a test that stopped early does not reach the
    // cleanup.
    xqk::clearFaults();
    for (const char* o : {"XQIDENT.Sales.USER", "XQIDENT.Sales.PASSWORD", "XQIDENT.NoPassword.USER"})
      xqk::clearOption(o);
    xq::destroyObject(ext);
    xq::destroyObject(pool);
    KernelTest::TearDown();
  }
  XQIdentExt* load() {
    return reinterpret_cast<XQIdentExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(U"xqident"), 7, nullptr));
  }
  XQPool* pool = nullptr;
  XQIdentExt* ext = nullptr;
};

// The lower-case "sales" row shows that domain names are matched with their case.
TEST_F(Ident, GivesThePresetCredentialsOfADomainAndAStatusForOthers) {
  struct Case {
    const char* domain;
    XQStatus status;
    const char* user;
    const char* password;
  } cases[] = {
      {"Sales", 0, "svc_sales", "p\xC3\xA4ss;w=rd"},
      {"NoPassword", 0, "alone", ""},
      {"sales", XQIDENT_UNKNOWN_DOMAIN, nullptr, nullptr},
      {"Other", XQIDENT_UNKNOWN_DOMAIN, nullptr, nullptr},
      {"", XQIDENT_UNKNOWN_DOMAIN, nullptr, nullptr},
  };
  const size_t before = xqk::liveBlocks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    char* user = nullptr;
    char* password = nullptr;
    ASSERT_EQ(ext->credentials(ext, c.domain, pool, &user, &password, 0, nullptr), c.status);
    if (c.status != 0) {
      // A refused call must not touch the outputs, so both keep the null set before it.
      EXPECT_EQ(user, nullptr);
      EXPECT_EQ(password, nullptr);
      continue;
    }
    EXPECT_STREQ(user, c.user);
    EXPECT_STREQ(password, c.password);
    // The texts come from the caller's pool and are the caller's to free.
    xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, user);
    xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, password);
  }
  EXPECT_EQ(xqk::liveBlocks(), before);
}

TEST_F(Ident, BadArgumentsAndNoMemoryLeaveTheOutputsAndNoBlock) {
  const size_t before = xqk::liveBlocks();
  char* user = nullptr;
  char* password = nullptr;
  EXPECT_EQ(ext->credentials(ext, nullptr, pool, &user, &password, 0, nullptr), XQS_INVALID);
  EXPECT_EQ(ext->credentials(ext, "Sales", nullptr, &user, &password, 0, nullptr), XQS_INVALID);
  EXPECT_EQ(ext->credentials(ext, "Sales", pool, &user, nullptr, 0, nullptr), XQS_INVALID);
  // The call takes two blocks from the pool, the user's copy and then the password's. Failing the
  // second shows that the first is given back.
  for (int nth : {1, 2}) {
    xqk::failAllocation(nth);
    EXPECT_EQ(ext->credentials(ext, "Sales", pool, &user, &password, 0, nullptr), XQS_NOMEM) << nth;
    EXPECT_EQ(user, nullptr);
  }
  EXPECT_EQ(xqk::liveBlocks(), before);
  xqk::clearFaults();
  // The load itself is made to fail here, which must yield null and not a half-built extension.
  xqk::failExtensionLoad("xqident");
  EXPECT_EQ(load(), nullptr);
}

}  // namespace
}  // namespace xqtest
