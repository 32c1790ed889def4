// The dictionary extension stand-in: strings and their split, dictionaries
// in bytewise key order, arrays, and references held and released.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "xq/status.h"
#include "xqdictionary.h"

using namespace xq;

namespace {

class DictionaryTest : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    const std::u32string name = U"xqdictionary";
    ext = reinterpret_cast<XQDictionaryExt*>(service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(name.data()), int64_t(name.size()), nullptr));
    ASSERT_NE(ext, nullptr);
    pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "test pool");
    blocks = xqk::liveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(xqk::liveBlocks(), blocks);  // every object went back before the pool
    destroyObject(pool);
    destroyObject(ext);
    KernelTest::TearDown();
  }
  XQU8String* str(const std::string& s) {
    XQU8String* out = nullptr;
    EXPECT_EQ(ext->strings->u8StringCreate(ext->strings, &out, pool, s.data(), int64_t(s.size()), 1), 0u);
    return out;
  }
  static std::string text(const void* obj) {
    const XQU8String* s = static_cast<const XQU8String*>(obj);
    return std::string(s->text, size_t(s->length));
  }
  XQDictionaryExt* ext = nullptr;
  XQPool* pool = nullptr;
  size_t blocks = 0;
};

TEST_F(DictionaryTest, SplitGivesEveryPiece) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {{"a.b", {"a", "b"}}, {"a..b", {"a", "", "b"}}, {".a.", {"", "a", ""}}, {"", {""}}, {"abc", {"abc"}}};
  for (const Case& c : cases) {
    XQU8String* s = str(c.text);
    XQU8String piece;
    ASSERT_EQ(ext->strings->u8StringInitEmpty(ext->strings, &piece, pool, nullptr, 0), 0u);
    XQSplitIterator it;
    ASSERT_EQ(ext->strings->splitStart(s, &it), 0u);
    std::vector<std::string> got;
    while (it.next(&it, ".", 1, &piece)) got.push_back(text(&piece));
    EXPECT_EQ(got, c.pieces) << c.text;
    releaseObject(&piece);  // set up in place: frees nothing
    releaseObject(s);
  }
}

TEST_F(DictionaryTest, OrderedIndexAndReferences) {
  XQInstanceService* svc = ext->instances;
  XQDictionary* d = nullptr;
  ASSERT_EQ(svc->create(svc, pool, 1, &d), 0u);
  const std::string keys[] = {"b", "a", "ab", "\xFF", "", "B"};
  for (const std::string& k : keys) {
    XQU8String* v = str("v" + k);
    ASSERT_EQ(svc->xqDictionarySetValue(d, k.data(), int64_t(k.size()), v), 0u);
    releaseObject(v);  // the dictionary holds its own reference
  }
  std::vector<std::string> order;
  for (XQDictEntry* e = svc->first(d); e; e = svc->next(d, e)) {
    int64_t len = 0;
    const char* k = svc->entryKey(e, &len);
    order.push_back(std::string(k, size_t(len)));
    EXPECT_EQ(text(svc->entryValue(e)), "v" + order.back());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"", "B", "a", "ab", "b", "\xFF"}));
  EXPECT_NE(svc->xqeavlFind(d, "ab", 2), nullptr);
  EXPECT_EQ(svc->xqeavlFind(d, "zz", 2), nullptr);

  // A replaced value is released; a removed one is handed over.
  XQU8String* replacement = str("new");
  ASSERT_EQ(svc->xqDictionarySetValue(d, "a", 1, replacement), 0u);
  EXPECT_EQ(replacement->header.refCount, 2);
  void* removed = svc->remove(d, "a", 1);
  EXPECT_EQ(removed, replacement);
  EXPECT_EQ(svc->lookup(d, "a", 1), nullptr);
  EXPECT_EQ(svc->count(d), 5);
  releaseObject(removed);
  releaseObject(replacement);
  releaseObject(d);  // releases the five values
}

TEST_F(DictionaryTest, ArraysHoldAndReleaseTheirItems) {
  XQArrayService* svc = ext->arrays;
  XQArray* a = nullptr;
  ASSERT_EQ(svc->create(svc, pool, &a), 0u);
  XQU8String* x = str("x");
  XQU8String* y = str("y");
  EXPECT_EQ(svc->xqArrayAddItem(a, x), 0u);
  EXPECT_EQ(svc->xqArrayAddItem(a, x), 0u);
  EXPECT_EQ(x->header.refCount, 3);
  EXPECT_EQ(svc->xqArraySetItem(a, 1, y), 0u);
  EXPECT_EQ(x->header.refCount, 2);
  EXPECT_EQ(svc->xqArraySetItem(a, 2, y), XQS_INVALID);
  EXPECT_EQ(svc->count(a), 2);
  EXPECT_EQ(svc->items(a)[1], y);
  releaseObject(x);
  releaseObject(y);
  releaseObject(a);
}

}  // namespace
