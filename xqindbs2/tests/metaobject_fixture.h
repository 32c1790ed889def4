// The metadata-object module loaded by name in a booted stand-in kernel, a
// pool for what its operations hand out, records built from texts that the
// fixture keeps, and the checks every test ends with: nothing journalled or
// logged, no writer or parse object of the JSON extension left, the pools
// and blocks of the kernel back where they were.
#pragma once

#include <dlfcn.h>

#include <deque>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "metadata_records.h"
#include "xqejson.h"
#include "zovjzmetaobject.h"

namespace metatest {

inline OQAText counted(const std::string& s) { return {const_cast<char*>(s.data()), int64_t(s.size())}; }
inline std::string str(const OQAText& t) { return t.text ? std::string(t.text, size_t(t.length)) : "(null)"; }
inline std::string str(const char* t) { return t ? std::string(t) : "(null)"; }

class MetaObjectTest : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    poolsBefore_ = xqk::livePools();
    blocksBefore_ = xqk::liveBlocks();
    ext = load();
    ASSERT_NE(ext, nullptr);
    pool = makePool("test pool");
    xqk::clearCaptures();
  }

  void TearDown() override {
    EXPECT_TRUE(xqk::journalLines().empty()) << xqk::journalLines().front().text;
    EXPECT_TRUE(xqk::logEvents().empty());
    EXPECT_EQ(liveJsonObjects(), 0);
    xq::destroyObject(pool);
    xq::destroyObject(ext);
    EXPECT_EQ(xqk::livePools(), poolsBefore_);
    EXPECT_EQ(xqk::liveBlocks(), blocksBefore_);
    KernelTest::TearDown();
  }

  ZovJzMetaObjectExt* load(XQJnl* jnl = nullptr) {
    const std::u32string name = U"zovjzmetaobject";
    return reinterpret_cast<ZovJzMetaObjectExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(name.data()), int64_t(name.size()), jnl));
  }

  XQPool* makePool(const char* name) { return xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, name); }

  // Writers and parse objects of the JSON extension not yet destroyed.
  static int64_t liveJsonObjects() {
    void* lib = dlopen("xqejson.so", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return -1;
    auto live = reinterpret_cast<int64_t (*)()>(dlsym(lib, "xqejsonLiveObjects"));
    const int64_t n = live ? live() : -1;
    dlclose(lib);
    return n;
  }

  // A function the loaded module exports.
  template <class F>
  static F exported(const char* name) {
    void* lib = dlopen("zovjzmetaobject.so", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return nullptr;
    auto fn = reinterpret_cast<F>(dlsym(lib, name));
    dlclose(lib);  // the kernel keeps it loaded
    return fn;
  }

  // A text the fixture keeps for the test's length, as a counted or plain text.
  OQAText t(const std::string& s) { return counted(keep(s)); }
  char* p(const std::string& s) { return const_cast<char*>(keep(s).c_str()); }
  const std::string& keep(const std::string& s) { return texts_.emplace_back(s); }

  // The metadata object's document; the status when it fails.
  std::string write(const MetadataObject& o, XQStatus* status = nullptr) {
    char* text = nullptr;
    int64_t length = -1;
    const XQStatus rc = ext->getJSONFromMetadataObject(ext, pool, &o, &text, &length);
    if (status) *status = rc;
    if (rc) return "(failed)";
    EXPECT_EQ(text[length], '\0');
    return std::string(text, size_t(length));
  }
  std::string writeAction(const ActionInfo& a, XQStatus* status = nullptr) {
    char* text = nullptr;
    int64_t length = -1;
    const XQStatus rc = ext->getJSONFromActionInfo(ext, pool, &a, &text, &length);
    if (status) *status = rc;
    return rc ? "(failed)" : std::string(text, size_t(length));
  }

  // Parameters whose blocks the fixture keeps: a list of the elements.
  ActionParameter* list(const std::vector<ActionParameter>& elements) {
    auto& block = blocks_.emplace_back(elements);
    auto& pointers = pointers_.emplace_back();
    for (ActionParameter& e : block) pointers.push_back(&e);
    ActionParameter& head = heads_.emplace_back();
    head.type = kParmList;
    head.value.list = pointers.empty() ? nullptr : pointers.data();
    head.count = int64_t(block.size());
    return &head;
  }
  ActionParameter parm(uint32_t type, const char* name) {
    ActionParameter a{};
    a.type = type;
    a.name = name ? p(name) : nullptr;
    return a;
  }
  ActionParameter listParm(const char* name, const std::vector<ActionParameter>& elements) {
    ActionParameter a = parm(kParmList, name);
    ActionParameter* l = list(elements);
    a.value.list = l->value.list;
    a.count = l->count;
    return a;
  }

  ZovJzMetaObjectExt* ext = nullptr;
  XQPool* pool = nullptr;

 private:
  size_t poolsBefore_ = 0, blocksBefore_ = 0;
  std::deque<std::string> texts_;
  std::deque<std::vector<ActionParameter>> blocks_;
  std::deque<std::vector<ActionParameter*>> pointers_;
  std::deque<ActionParameter> heads_;
};

}  // namespace metatest
