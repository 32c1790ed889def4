// The adapter's kernel fixture with the JSON extension loaded by name, and
// writers of it as the REST clients make them (UTF-8, 256 bytes to start).
#pragma once

#include <string>

#include "adapter_fixture.h"
#include "xqejson.h"

namespace xqtest {

class JsonWriterFixture : public AdapterTest {
 protected:
  void SetUp() override {
    AdapterTest::SetUp();
    static const char32_t kName[] = U"xqejson";
    jsonExt = reinterpret_cast<XQEJsonExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(kName), 7, nullptr));
    ASSERT_NE(jsonExt, nullptr);
  }
  void TearDown() override {
    xq::destroyObject(jsonExt);
    AdapterTest::TearDown();
  }
  XQEJsonWriter* writer() {
    XQEJsonWriterParms parms{};
    parms.inputEncoding = 20;
    parms.outputEncoding = 20;
    parms.capacity = 256;
    XQEJsonWriter* w = nullptr;
    EXPECT_EQ(jsonExt->createWriter(jsonExt, &parms, &w, nullptr), 0);
    return w;
  }
  static std::string text(XQEJsonWriter* w) {
    const char* t = nullptr;
    int64_t n = 0;
    EXPECT_EQ(w->text(w, &t, &n), 0);
    return std::string(t, static_cast<size_t>(n));
  }
  XQEJsonExt* jsonExt = nullptr;
};

}  // namespace xqtest
