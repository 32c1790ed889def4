#include "svcevt_fixture.h"

using namespace xq;

namespace svctest {

std::string secretsRoot() { return XQSVCEVT_TEST_SECRETS; }

xqk::BootOptions SvcEventTest::bootOptions() const {
  xqk::BootOptions o;
  o.searchPath = {XQSVCEVT_TEST_MODULE_DIR, XQ_DEFAULT_MODULE_DIR};
  return o;
}

void SvcEventTest::SetUp() {
  KernelTest::SetUp();
  xqk::adoptThread("test main");
  pool = newPool("test pool");
}

void SvcEventTest::TearDown() {
  // The thread's property dictionary goes with the thread, before the slot.
  xqk::releaseThread();
  unload();
  destroyObject(pool);
  KernelTest::TearDown();
}

XQSvcEventExt* SvcEventTest::load() {
  const std::u32string name = U"xqsvcevt";
  ext = reinterpret_cast<XQSvcEventExt*>(service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr));
  return ext;
}

void SvcEventTest::unload() {
  destroyObject(ext);
  ext = nullptr;
}

XQPool* SvcEventTest::newPool(const char* name) {
  return service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, name);
}

nlohmann::json SvcEventTest::toJson(void* obj) {
  void* text = nullptr;
  const XQBaseServices* base = ext->baseServices;
  EXPECT_EQ(base->toJson(base, ext->stringExt, pool, 0, 0, obj, &text), 0u);
  if (!text) return nullptr;
  auto* s = static_cast<XQStringObj*>(text);
  nlohmann::json j = nlohmann::json::parse(std::string(static_cast<const char*>(s->text), s->length));
  xqobj::release(text);
  return j;
}

}  // namespace svctest
