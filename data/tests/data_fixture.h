// A booted kernel that loads data modules by name and releases them after
// each test.
#pragma once

#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "xq/kernel.h"

namespace datatest {

class DataTest : public xqtest::KernelTest {
 protected:
  void TearDown() override {
    for (XQ_EXT_S* r : loaded_) xq::destroyObject(r);
    loaded_.clear();
    KernelTest::TearDown();
  }
  template <class T>
  T* load(const std::string& name, XQJnl* jnl = nullptr) {
    const std::u32string n(name.begin(), name.end());
    XQ_EXT_S* rec = xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(n.data()), static_cast<int64_t>(n.size()), jnl);
    if (rec) loaded_.push_back(rec);
    return reinterpret_cast<T*>(rec);
  }
  XQJnl* defaultJnl() const { return xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL); }

 private:
  std::vector<XQ_EXT_S*> loaded_;
};

// XQChar text up to its terminator, as 8-bit text (the data are ASCII).
inline std::string narrow(const XQChar* t) {
  std::string out;
  for (; t && *t; ++t) out.push_back(static_cast<char>(*t));
  return out;
}

}  // namespace datatest
