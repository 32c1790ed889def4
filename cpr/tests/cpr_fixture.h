// A booted kernel with a pool for the portable string runtime's tests, and
// the sessions they run under.
#pragma once

#include <string>

#include "cpr/cpr.h"
#include "kernel_fixture.h"
#include "xq/kernel.h"

namespace cprtest {

// A session encoding the tests run under.
struct Session {
  int32_t encoding;
  const char* name;
};
inline const Session UTF8_SESSION{XQ_ENC_UTF8, "Utf8"};
inline const Session LATIN1_SESSION{XQ_ENC_LATIN1, "Latin1"};

class CprTest : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "cpr test pool");
    ASSERT_NE(pool, nullptr);
    blocksAtStart = xqk::liveBlocks();
  }
  void TearDown() override {
    xq::destroyObject(pool);
    KernelTest::TearDown();
  }
  void freeBlock(void* block) { xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, block); }
  // Blocks this test allocated and has not freed.
  size_t blocksHeld() const { return xqk::liveBlocks() - blocksAtStart; }

  XQPool* pool = nullptr;
  size_t blocksAtStart = 0;
};

// Tests that run once per session encoding.
class CprSessionTest : public CprTest, public ::testing::WithParamInterface<Session> {
 protected:
  void SetUp() override {
    CprTest::SetUp();
    xqk::setSessionEncoding(GetParam().encoding);
  }
  bool latin1() const { return GetParam().encoding == XQ_ENC_LATIN1; }
};

inline void PrintTo(const Session& s, std::ostream* os) { *os << s.name; }
inline std::string sessionName(const ::testing::TestParamInfo<Session>& info) { return info.param.name; }

// XQChar text of UTF-8 text.
inline std::u32string W(const std::string& utf8) { return xqtest::u32(utf8); }
inline const XQChar* X(const std::u32string& s) { return reinterpret_cast<const XQChar*>(s.c_str()); }
inline std::string N(const XQChar* text, int64_t len) { return xqtest::utf8(text, static_cast<size_t>(len)); }

}  // namespace cprtest
