// The nested data store loaded by name through the stand-in kernel, with
// its stand-in extensions, and message texts that show every insert.
#pragma once

#include <dlfcn.h>

#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "xqnested.h"

using xqtest::linesOf;
using xqtest::statusesOf;

namespace xqtest {

// The helpers load the extension, give its statuses readable message texts and track what a test
// creates. SetUp registers the texts and then loads; tests work through ext and its ops table.
// TearDown destroys the extension, then the journals, and expects no live pool or block. Paths and
// strings must therefore be released by the test or a derived fixture beforehand.
inline void addNestedMessages() {
  const std::pair<XQStatus, const char*> rows[] = {
      {xqn::NESTED_ALLOC_FAILED, "alloc %hs"},
      {xqn::NESTED_CREATE_FAILED, "create %hs"},
      {xqn::NESTED_EMPTY_PATH, "empty path"},
      {xqn::NESTED_STEP_FAILED, "failed %hs"},
      {xqn::NESTED_NO_LOGGER, "%hs: %hs"},
      {xqn::NESTED_CALL_FAILED, "%hs: %hs 0x%x"},
      {xqn::NESTED_NULL_ARGUMENT, "null argument"},
      {xqn::NESTED_BAD_POSITION, "position %lld of %lld"},
      {xqn::NESTED_BAD_PIECE, "piece '%.*hs' after %lld"},
      {xqn::NESTED_NULL_ELEMENT, "null at %lld"},
      {xqn::NESTED_EXT_NOT_LOADED, "not loaded %hs"},
  };
  for (const auto& [status, format] : rows) xqk::addMessage(status, format);
}

class NestedTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    xqk::adoptThread("test");
    // Comes before the load, so that lines logged while loading can already use these texts.
    addNestedMessages();
    ext = load();
    ASSERT_NE(ext, nullptr);
    ops = ext->ops;
  }
  void TearDown() override {
    // A test that destroys the extension itself must set ext to null, or it would be destroyed
    // twice.
    if (ext) xq::destroyObject(ext);
    for (XQJnl* j : journals_) xq::destroyObject(j);
    EXPECT_EQ(xqk::livePools(), 0u);
    EXPECT_EQ(xqk::liveBlocks(), 0u);
    xqk::releaseThread();
    KernelTest::TearDown();
  }

  NestedExt* load(XQJnl* jnl = nullptr) {
    const std::u32string name = U"xqnested";
    // The length counts characters and not bytes: 8 for this name, although each char32_t takes
    // four bytes.
    return reinterpret_cast<NestedExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), jnl));
  }

  XQJnl* journal(const char* name = "test jnl") {
    XQJnl* j = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, name);
    // The fixture keeps the journal and destroys it in TearDown, so callers must not.
    journals_.push_back(j);
    return j;
  }
  static bool logged(XQStatus status, const std::string& text = "") {
    // An empty text accepts any line with the status; otherwise the whole text must match, not
    // just a part.
    for (const auto& e : xqk::logEvents())
      if (e.status == status && (text.empty() || e.text == text)) return true;
    return false;
  }

  // A UTF-8 string object that refers to the text (kept by the test).
  XQU8String* str(const std::string& text) {
    texts_.push_back(text);
    XQU8String* s = nullptr;
    EXPECT_EQ(ext->strings->u8StringCreate(ext->strings, &s, ext->pool, texts_.back().data(),
                                           int64_t(texts_.back().size()), 1), 0u);
    strings_.push_back(s);
    return s;
  }
  void releaseStrings() {
    for (XQU8String* s : strings_) xq::releaseObject(s);
    // Emptying the list makes a second call harmless, as when a test and then its fixture's
    // TearDown both release.
    strings_.clear();
  }

  NestedExt* ext = nullptr;
  // Belongs to ext and is fetched once, at SetUp.
  const NestedExtFP* ops = nullptr;

 private:
  std::vector<XQJnl*> journals_;
  std::vector<std::string> texts_;
  std::vector<XQU8String*> strings_;
};

}  // namespace xqtest
