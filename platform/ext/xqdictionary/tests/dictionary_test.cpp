// The dictionary extension stand-in: strings and their split, dictionaries
// in bytewise key order, arrays, and references held and released; its
// strings and the string extension's read alike.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "xq/status.h"
#include "xqdictionary.h"
#include "xqobject.h"
#include "xqstring.h"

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
  // The pieces of s split at every ".", through a string set up in place.
  void split(const XQU8String* s, std::vector<std::string>& got) {
    XQU8String piece;
    ASSERT_EQ(ext->strings->u8StringInitEmpty(ext->strings, &piece, pool, nullptr, 0), 0u);
    XQSplitIterator it;
    ASSERT_EQ(ext->strings->splitStart(s, &it), 0u);
    while (it.next(&it, ".", 1, &piece)) got.push_back(text(&piece));
    releaseObject(&piece);  // set up in place: frees nothing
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
    std::vector<std::string> got;
    split(s, got);
    EXPECT_EQ(got, c.pieces) << c.text;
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
  // The entry just set is found, and none other under a key it starts or
  // ends with.
  XQDictEntry* justSet = svc->xqeavlFind(d, "a", 1);
  ASSERT_NE(justSet, nullptr);
  EXPECT_EQ(svc->entryValue(justSet), replacement);
  EXPECT_EQ(text(svc->entryValue(svc->xqeavlFind(d, "ab", 2))), "vab");
  EXPECT_EQ(text(svc->entryValue(svc->xqeavlFind(d, "", 0))), "v");
  void* removed = svc->remove(d, "a", 1);
  EXPECT_EQ(removed, replacement);
  EXPECT_EQ(svc->lookup(d, "a", 1), nullptr);
  EXPECT_EQ(svc->xqeavlFind(d, "a", 1), nullptr);  // removed right after it was set
  EXPECT_EQ(svc->count(d), 5);
  releaseObject(removed);
  releaseObject(replacement);
  releaseObject(d);  // releases the five values
}

// Stepping through a dictionary follows key order after entries are added
// and removed at its front, middle and end, and while a walk is under way.
TEST_F(DictionaryTest, KeyOrderHoldsAfterAddingAndRemoving) {
  XQInstanceService* svc = ext->instances;
  XQDictionary* d = nullptr;
  ASSERT_EQ(svc->create(svc, pool, 0, &d), 0u);
  XQU8String* v = str("v");
  const auto set = [&](const std::string& k) { ASSERT_EQ(svc->xqDictionarySetValue(d, k.data(), int64_t(k.size()), v), 0u); };
  const auto drop = [&](const std::string& k) { releaseObject(svc->remove(d, k.data(), int64_t(k.size()))); };
  const auto keys = [&] {
    std::vector<std::string> got;
    for (XQDictEntry* e = svc->first(d); e; e = svc->next(d, e)) {
      int64_t len = 0;
      const char* k = svc->entryKey(e, &len);
      got.emplace_back(k, size_t(len));
    }
    return got;
  };
  for (const char* k : {"m", "c", "x", "a", "p"}) set(k);
  struct Step {
    std::string add, remove;
    std::vector<std::string> order;
  } steps[] = {
      {"", "a", {"c", "m", "p", "x"}},           // the first
      {"", "m", {"c", "p", "x"}},                // one in the middle
      {"", "x", {"c", "p"}},                     // the last
      {"n", "", {"c", "n", "p"}},                // between two
      {"z", "", {"c", "n", "p", "z"}},           // after the last
      {"b", "", {"b", "c", "n", "p", "z"}},      // before the first
      {"n", "", {"b", "c", "n", "p", "z"}},      // an existing key: replaced in place
  };
  for (const Step& st : steps) {
    if (!st.add.empty()) set(st.add);
    if (!st.remove.empty()) drop(st.remove);
    EXPECT_EQ(keys(), st.order) << "+" << st.add << " -" << st.remove;
  }
  // A walk that adds a key ahead of it and removes one behind it sees the
  // one it added.
  std::vector<std::string> seen;
  for (XQDictEntry* e = svc->first(d); e; e = svc->next(d, e)) {
    int64_t len = 0;
    const char* k = svc->entryKey(e, &len);
    seen.emplace_back(k, size_t(len));
    if (seen.back() == "c") {
      set("o");
      drop("b");
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "c", "n", "o", "p", "z"}));
  EXPECT_EQ(keys(), (std::vector<std::string>{"c", "n", "o", "p", "z"}));
  // An entry the pool has no room for: the dictionary is as it was.
  xqk::failAllocation(1);
  EXPECT_EQ(svc->xqDictionarySetValue(d, "q", 1, v), XQS_NOMEM);
  EXPECT_EQ(keys(), (std::vector<std::string>{"c", "n", "o", "p", "z"}));
  EXPECT_EQ(v->header.refCount, 6);
  releaseObject(v);
  releaseObject(d);
}

// A dictionary large enough to be indexed by hash finds every key it holds
// and none it lost, in every order of adding and removing, and still steps
// through its keys in order.
TEST_F(DictionaryTest, ManyKeysAreFoundAfterAddingAndRemoving) {
  XQInstanceService* svc = ext->instances;
  XQDictionary* d = nullptr;
  ASSERT_EQ(svc->create(svc, pool, 0, &d), 0u);
  XQU8String* v = str("v");
  std::map<std::string, bool> model;  // every key ever used: held or not
  uint32_t seed = 12345;
  const auto rnd = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  const auto check = [&](const char* when) {
    for (const auto& [k, held] : model) {
      XQDictEntry* e = svc->xqeavlFind(d, k.data(), int64_t(k.size()));
      ASSERT_EQ(e != nullptr, held) << k << " " << when;
      ASSERT_EQ(svc->lookup(d, k.data(), int64_t(k.size())) != nullptr, held) << k << " " << when;
      if (e) {
        int64_t len = 0;
        const char* key = svc->entryKey(e, &len);
        ASSERT_EQ(std::string(key, size_t(len)), k);
      }
    }
    std::vector<std::string> want, got;
    for (const auto& [k, held] : model)
      if (held) want.push_back(k);
    for (XQDictEntry* e = svc->first(d); e; e = svc->next(d, e)) {
      int64_t len = 0;
      const char* k = svc->entryKey(e, &len);
      got.emplace_back(k, size_t(len));
    }
    ASSERT_EQ(got, want) << when;
    ASSERT_EQ(svc->count(d), int64_t(want.size())) << when;
  };
  // Keys of every length from empty up, many sharing a start.
  for (int i = 0; i < 600; ++i) {
    std::string k = i == 0 ? "" : "k" + std::to_string(rnd() % 5000);
    if (i % 7 == 0) k += std::string(size_t(i % 40), 'x');
    ASSERT_EQ(svc->xqDictionarySetValue(d, k.data(), int64_t(k.size()), v), 0u);
    model[k] = true;
  }
  check("after adding");
  // Remove about a third, then add some back and some new.
  for (auto& [k, held] : model)
    if (rnd() % 3 == 0) {
      releaseObject(svc->remove(d, k.data(), int64_t(k.size())));
      held = false;
    }
  check("after removing");
  for (int i = 0; i < 300; ++i) {
    const std::string k = "k" + std::to_string(rnd() % 6000);
    ASSERT_EQ(svc->xqDictionarySetValue(d, k.data(), int64_t(k.size()), v), 0u);
    model[k] = true;
  }
  check("after adding again");
  for (auto& [k, held] : model)
    if (held) {
      releaseObject(svc->remove(d, k.data(), int64_t(k.size())));
      held = false;
    }
  check("when empty");
  releaseObject(v);
  releaseObject(d);
}

// Every key finds its own value, never another's or a stale one: keys of
// up to eight bytes and longer ones that share their first eight, with
// zero bytes; in a small dictionary, once it is indexed, and as its index
// grows; after each value is set, replaced or removed.
TEST_F(DictionaryTest, EachKeyFindsItsOwnValue) {
  XQInstanceService* svc = ext->instances;
  XQDictionary* d = nullptr;
  ASSERT_EQ(svc->create(svc, pool, 0, &d), 0u);
  using namespace std::string_literals;
  std::vector<std::string> keys = {""s,          "\0"s,         "\0\0"s,         "a"s,
                                   "a\0"s,       "abcdefg"s,    "abcdefgh"s,     "abcdefgh\0"s,
                                   "abcdefghi"s,  "abcdefghj"s,  "abcdefghij"s,   "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s};
  // Short keys, and longer ones whose first eight bytes are all alike.
  for (int i = 0; i < 120; ++i) keys.push_back((i % 2 ? "k" : "same head") + std::to_string(i * 37 % 1000));
  std::map<std::string, XQU8String*> model;  // the value each key holds
  std::vector<XQU8String*> values;
  const auto check = [&](const std::string& when) {
    for (const std::string& k : keys) {
      const auto it = model.find(k);
      void* want = it == model.end() ? nullptr : it->second;
      ASSERT_EQ(svc->lookup(d, k.data(), int64_t(k.size())), want) << when << ", key of " << k.size() << " bytes";
      XQDictEntry* e = svc->xqeavlFind(d, k.data(), int64_t(k.size()));
      ASSERT_EQ(e ? svc->entryValue(e) : nullptr, want) << when;
    }
  };
  const auto set = [&](const std::string& k) {
    XQU8String* v = str(k);
    values.push_back(v);
    ASSERT_EQ(svc->xqDictionarySetValue(d, k.data(), int64_t(k.size()), v), 0u);
    model[k] = v;
    check("set " + std::to_string(model.size()));
  };
  const auto drop = [&](const std::string& k) {
    releaseObject(svc->remove(d, k.data(), int64_t(k.size())));
    model.erase(k);
    check("removed");
  };
  for (size_t i = 0; i < keys.size(); ++i) set(keys[i]);  // small, then indexed, then grown
  for (size_t i = 0; i < keys.size(); i += 3) set(keys[i]);  // replaced
  for (size_t i = 0; i < keys.size(); i += 2) drop(keys[i]);
  set(keys[1]);
  drop(keys[1]);  // the entry set last
  for (size_t i = 0; i < 12; ++i) set(keys[i]);
  while (!model.empty()) drop(model.begin()->first);
  for (XQU8String* v : values) releaseObject(v);
  releaseObject(d);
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

// A UTF-8 string made by either stand-in reads the same through the string
// service's layout and the string extension's operations.
TEST_F(DictionaryTest, StringsOfBothStandInsReadAlike) {
  const std::u32string name = U"xqstring";
  auto* sx = reinterpret_cast<XQStringExt*>(service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), int64_t(name.size()), nullptr));
  ASSERT_NE(sx, nullptr);

  // From the string extension, split by the string service.
  void* made = nullptr;
  ASSERT_EQ(sx->u8FromU8(sx, &made, pool, "a.\xC3\xA9", 4, 1), 0u);
  const XQU8String* u = static_cast<const XQU8String*>(made);
  EXPECT_STREQ(u->header.className, "XQU8String");
  EXPECT_EQ(text(u), "a.\xC3\xA9");
  EXPECT_EQ(u->encoding, ENCODING_UTF8);
  std::vector<std::string> pieces;
  split(u, pieces);
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "\xC3\xA9"}));

  // From the string service, referring to the caller's text: the string
  // extension converts, compares and grows it, and the caller's text stays.
  char caller[] = "b.c";
  XQU8String* refers = nullptr;
  ASSERT_EQ(ext->strings->u8StringCreate(ext->strings, &refers, pool, caller, 3, 0), 0u);
  auto* s = reinterpret_cast<XQStringObj*>(refers);
  EXPECT_EQ(s->service, ext->strings);
  void* wide = nullptr;
  ASSERT_EQ(sx->toXQString(sx, refers, pool, &wide), 0u);
  const auto* w = static_cast<const XQStringObj*>(wide);
  EXPECT_EQ(std::u32string(static_cast<const char32_t*>(w->text), size_t(w->length)), U"b.c");
  void* same = nullptr;
  ASSERT_EQ(sx->u8FromU8(sx, &same, pool, "b.c", 3, 1), 0u);
  EXPECT_EQ(s->compare(s, static_cast<const XQStringObj*>(same)), 0);
  EXPECT_GT(s->compare(s, static_cast<const XQStringObj*>(made)), 0);
  ASSERT_EQ(s->append(s, ".d", 2, XQ_ENC_UTF8), 0u);
  EXPECT_EQ(text(refers), "b.c.d");
  EXPECT_EQ(refers->constText, 0);
  EXPECT_STREQ(caller, "b.c");

  // A copy keeps the service that made the string.
  void* copy = nullptr;
  ASSERT_EQ(refers->header.copyToPool(refers, pool, 1, &copy), 0u);
  EXPECT_EQ(static_cast<XQU8String*>(copy)->service, ext->strings);
  EXPECT_EQ(text(copy), "b.c.d");

  for (void* obj : {made, wide, same, copy, static_cast<void*>(refers)}) releaseObject(obj);
  destroyObject(sx);
}

}  // namespace
