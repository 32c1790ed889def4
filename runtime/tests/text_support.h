// Helpers of the runtime's text tests: kernels with and without the
// national-language object, a kernel pool, and XQChar text from ASCII.
#pragma once

#include <string>

#include "kernel_fixture.h"
#include "xq/kernel.h"

namespace xqtest {

// A booted kernel without a national-language object.
class KernelWithoutNls : public KernelTest {
 protected:
  xqk::BootOptions bootOptions() const override {
    xqk::BootOptions o = KernelTest::bootOptions();
    o.withNls = false;
    return o;
  }
};

// A pool of the booted kernel, released at the end of the scope.
class Pool {
 public:
  explicit Pool(XQHndlp h);
  ~Pool();
  XQPool* get() const { return pool_; }

 private:
  XQPool* pool_;
};

// XQChar text of ASCII (or any UTF-8) text.
inline std::u32string X(const std::string& s) { return u32(s); }

}  // namespace xqtest
