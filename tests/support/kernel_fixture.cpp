/*
 * Boots a kernel before each test and hands its handle to xqextent, then shuts it down and clears
 * the global handle, so no test inherits another's.
 */
#include "kernel_fixture.h"

namespace xqtest {

xqk::BootOptions KernelTest::bootOptions() const {
  xqk::BootOptions o;
  o.searchPath = {XQ_TEST_MODULE_DIR, XQ_DEFAULT_MODULE_DIR};
  return o;
}

void KernelTest::SetUp() {
  h = xqk::boot(bootOptions());
  ASSERT_NE(h, nullptr);
  xqextent(h);
}

void KernelTest::TearDown() {
  xqk::shutdown();
  Exported_XQHandle = nullptr;
}

std::u32string u32(const std::string& s) { return xqk::widenUtf8(s); }

std::string utf8(const XQChar* t, size_t len) {
  return xqk::narrowUtf32(std::u32string(reinterpret_cast<const char32_t*>(t), len));
}

}  // namespace xqtest
