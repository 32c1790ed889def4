// The stand-in extensions the service-event extension loads: what their
// callers rely on.
#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kernel_fixture.h"
#include "xq/status.h"
#include "xqdictionary.h"
#include "xqeeam.h"
#include "xqequ.h"
#include "xqinstance.h"
#include "xqinstjson.h"
#include "xqjwt.h"
#include "xqstring.h"

using namespace xq;

namespace {

const XQChar* X(const char32_t* s) { return reinterpret_cast<const XQChar*>(s); }

std::string text(const void* s) {
  auto* o = static_cast<const XQStringObj*>(s);
  if (xqobj::isClass(s, XQCLASS_STRING))
    return xqtest::utf8(static_cast<const XQChar*>(o->text), static_cast<size_t>(o->length));
  return std::string(static_cast<const char*>(o->text), static_cast<size_t>(o->length));
}

class StandInsTest : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "test pool");
  }
  void TearDown() override {
    for (void* e : loaded) destroyObject(e);
    destroyObject(pool);
    KernelTest::TearDown();
  }
  template <class Ext>
  Ext* load(const char32_t* name) {
    const std::u32string n = name;
    void* e = service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, X(n.c_str()), static_cast<int64_t>(n.size()), nullptr);
    EXPECT_NE(e, nullptr);
    loaded.push_back(e);
    return static_cast<Ext*>(e);
  }
  XQPool* pool = nullptr;
  std::vector<void*> loaded;
};

TEST_F(StandInsTest, DictionariesKeepOrderAndTheirOwnReferences) {
  auto* dx = load<XQDictionaryExt>(U"xqdictionary");
  auto* sx = load<XQStringExt>(U"xqstring");
  void* s = nullptr;
  ASSERT_EQ(sx->u8FromU8(sx, &s, pool, "v", 1, 1), 0u);
  XQDictionaryObj* inner = nullptr;
  XQDictionaryObj* d = nullptr;
  ASSERT_EQ(dx->createFromEntries(dx, pool, 1, &inner, XQDICT_ENTRY, "x", XQDICT_OBJECT, s, XQDICT_END), 0u);
  EXPECT_EQ(xqobj::header(s)->refCount, 2);
  ASSERT_EQ(dx->createFromEntries(dx, pool, 1, &d, XQDICT_ENTRY, "z", XQDICT_INTEGER, int64_t{1}, XQDICT_ENTRY,
                                  "headers", XQDICT_OBJECT, inner, XQDICT_ENTRY, "gone", XQDICT_TEXT,
                                  static_cast<const XQChar*>(nullptr), XQDICT_ENTRY, "a", XQDICT_BOOLEAN, 1,
                                  XQDICT_END),
            0u);
  xqobj::release(inner);
  ASSERT_EQ(d->setText(d, "z", -1, X(U"replaced"), 8), 0u);  // keeps its place
  XQArrayObj* keys = nullptr;
  ASSERT_EQ(d->keys(d, pool, &keys), 0u);
  std::vector<std::string> names;
  for (int64_t i = 0; i < keys->count; ++i) names.push_back(text(keys->items[i]));
  EXPECT_EQ(names, (std::vector<std::string>{"z", "headers", "a"}));
  xqobj::release(keys);

  void* found = nullptr;
  ASSERT_TRUE(d->getPath(d, "headers.x", &found));
  EXPECT_EQ(found, s);
  EXPECT_FALSE(d->getPath(d, "headers.y", &found));
  EXPECT_FALSE(d->getPath(d, "a.x", &found));
  uint8_t flag = 0;
  int hit = 0;
  EXPECT_EQ(d->getTyped(d, "a", -1, XQDICT_GET_BOOLEAN, &flag, &hit), 0u);
  EXPECT_EQ(hit, 1);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(d->getTyped(d, "missing", -1, XQDICT_GET_BOOLEAN, &flag, &hit), 0u);
  EXPECT_EQ(hit, 0);
  EXPECT_EQ(d->getTyped(d, "z", -1, XQDICT_GET_BOOLEAN, &flag, &hit), XQS_INVALID);

  ASSERT_EQ(d->remove(d, "headers", -1), 0u);
  EXPECT_EQ(xqobj::header(s)->refCount, 1);  // the inner dictionary went, and with it its reference
  xqobj::release(d);
  xqobj::release(s);
}

// A key list holds its own reference on each key string, so it outlives its
// dictionary; a container drops its reference on an item made elsewhere
// through that item's own release, and on its own objects in place.
int gForeignReleases = 0;
XQStatus foreignRelease(void* obj) {
  ++gForeignReleases;
  --xqobj::header(obj)->refCount;
  return 0;
}
XQStatus foreignAddRef(void* obj) {
  ++xqobj::header(obj)->refCount;
  return 0;
}

TEST_F(StandInsTest, KeyListsOutliveTheirDictionaryAndItemsAreReleasedByTheirOwners) {
  auto* dx = load<XQDictionaryExt>(U"xqdictionary");
  auto* sx = load<XQStringExt>(U"xqstring");
  XQDictionaryObj* d = nullptr;
  ASSERT_EQ(dx->createFromEntries(dx, pool, 1, &d, XQDICT_ENTRY, "b", XQDICT_INTEGER, int64_t{1}, XQDICT_ENTRY, "a",
                                  XQDICT_BOOLEAN, 0, XQDICT_ENTRY, "c", XQDICT_INTEGER, int64_t{2}, XQDICT_END),
            0u);
  XQArrayObj* first = nullptr;
  XQArrayObj* second = nullptr;
  ASSERT_EQ(d->keys(d, pool, &first), 0u);
  ASSERT_EQ(d->keys(d, pool, &second), 0u);
  ASSERT_EQ(first->count, 3);
  for (int64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(second->items[i], first->items[i]);  // the entry's own key string
    EXPECT_EQ(xqobj::header(first->items[i])->refCount, 3);
  }
  xqobj::release(second);
  xqobj::release(d);
  std::vector<std::string> names;
  for (int64_t i = 0; i < first->count; ++i) {
    names.push_back(text(first->items[i]));
    EXPECT_EQ(xqobj::header(first->items[i])->refCount, 1);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c"}));
  xqobj::release(first);

  XQObjectHeader foreign{};
  foreign.refCount = 1;
  foreign.release = foreignRelease;
  foreign.addRef = foreignAddRef;
  void* s = nullptr;  // made by the string extension
  ASSERT_EQ(sx->u8FromU8(sx, &s, pool, "v", 1, 1), 0u);
  void* items[] = {&foreign, s};
  XQArrayObj* a = nullptr;
  ASSERT_EQ(dx->createArray(dx, pool, items, 2, &a), 0u);
  EXPECT_EQ(foreign.refCount, 2);
  EXPECT_EQ(xqobj::header(s)->refCount, 2);
  gForeignReleases = 0;
  xqobj::release(a);
  EXPECT_EQ(gForeignReleases, 1);
  EXPECT_EQ(foreign.refCount, 1);
  EXPECT_EQ(xqobj::header(s)->refCount, 1);
  xqobj::release(s);
}

// A dictionary grown to thousands of entries, past the size from which it
// finds keys by hash: every key is found, whether asked with other bytes or
// with the entry's own key string; the key list keeps insertion order;
// replacing keeps a key's place; removing keeps the order of the rest; and a
// key added again goes to the end.
TEST_F(StandInsTest, ALargeDictionaryFindsEveryKeyAndKeepsItsOrder) {
  auto* dx = load<XQDictionaryExt>(U"xqdictionary");
  const size_t blocks = xqk::liveBlocks();
  XQDictionaryObj* d = nullptr;
  ASSERT_EQ(dx->createEmpty(dx, pool, 1, &d), 0u);
  std::vector<std::string> order;
  auto valueOf = [&](const std::string& key) -> std::string {
    void* v = nullptr;
    return d->get(d, key.data(), static_cast<int64_t>(key.size()), &v) ? text(v) : "(absent)";
  };
  auto keyList = [&] {
    XQArrayObj* keys = nullptr;
    EXPECT_EQ(d->keys(d, pool, &keys), 0u);
    std::vector<std::string> names;
    for (int64_t i = 0; i < keys->count; ++i) {
      names.push_back(text(keys->items[i]));
      // The entry's own key string finds its entry.
      auto* k = static_cast<XQStringObj*>(keys->items[i]);
      void* v = nullptr;
      EXPECT_TRUE(d->get(d, static_cast<const char*>(k->text), k->length, &v)) << names.back();
    }
    xqobj::release(keys);
    return names;
  };
  auto everyKeyFound = [&] {
    for (const std::string& k : order) EXPECT_EQ(valueOf(k), "v" + k) << k;
    for (const char* absent : {"k", "k3000", "k12x", "x"}) EXPECT_EQ(valueOf(absent), "(absent)") << absent;
  };
  auto add = [&](const std::string& key) {
    const std::string v = "v" + key;
    ASSERT_EQ(d->setU8Text(d, key.data(), static_cast<int64_t>(key.size()), v.data(), static_cast<int64_t>(v.size())),
              0u);
    order.push_back(key);
  };
  add("");  // the empty key is a key like any other
  for (int i = 0; i < 3000; ++i) {
    add("k" + std::to_string(i));
    // Around the sizes where the index is made and grown.
    if (i == 14 || i == 15 || i == 16 || i == 31 || i == 32 || i == 33) everyKeyFound();
  }
  everyKeyFound();
  EXPECT_EQ(d->count(d), 3001);
  EXPECT_EQ(keyList(), order);

  // Replacing keeps the place; the old value goes.
  ASSERT_EQ(d->setU8Text(d, "k17", 3, "new", 3), 0u);
  EXPECT_EQ(valueOf("k17"), "new");
  EXPECT_EQ(d->count(d), 3001);
  EXPECT_EQ(keyList(), order);
  ASSERT_EQ(d->setU8Text(d, "k17", 3, "vk17", 4), 0u);

  // Removing every third key keeps the others' order and finds them all.
  std::vector<std::string> kept;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i % 3 == 1) {
      ASSERT_EQ(d->remove(d, order[i].data(), static_cast<int64_t>(order[i].size())), 0u);
      EXPECT_EQ(valueOf(order[i]), "(absent)");
    } else {
      kept.push_back(order[i]);
    }
  }
  EXPECT_EQ(d->remove(d, "not there", -1), 0u);
  order = kept;
  everyKeyFound();
  EXPECT_EQ(keyList(), order);
  // A removed key added again goes to the end.
  ASSERT_EQ(valueOf("k0"), "(absent)");
  add("k0");
  EXPECT_EQ(keyList(), order);
  everyKeyFound();
  xqobj::release(d);
  EXPECT_EQ(xqk::liveBlocks(), blocks);
}

TEST_F(StandInsTest, AnEntryListWithAnUnknownCodeLeavesNothing) {
  auto* dx = load<XQDictionaryExt>(U"xqdictionary");
  const size_t blocks = xqk::liveBlocks();
  XQDictionaryObj* d = reinterpret_cast<XQDictionaryObj*>(0x1);
  EXPECT_EQ(dx->createFromEntries(dx, pool, 1, &d, XQDICT_ENTRY, "k", XQDICT_U8TEXT, "v", XQDICT_ENTRY, "bad", 99,
                                  XQDICT_END),
            XQS_INVALID);
  EXPECT_EQ(d, reinterpret_cast<XQDictionaryObj*>(0x1));
  EXPECT_EQ(xqk::liveBlocks(), blocks);
}

// Copies of one document, each made after the one before it was dropped,
// take the same blocks of their pool in the same order, whether the copy
// goes item by item (it holds an instance of another extension) or through
// its JSON form: a document dropped and copied again is laid out as the
// first copy was, not back to front. An allocation refused at each step of
// a copy leaves nothing behind.
TEST_F(StandInsTest, ACopyMadeAfterDroppingOneTakesTheSameBlocksInTheSameOrder) {
  SKIP_WHERE_POOL_BLOCKS_ARE_PLAIN();
  auto* dx = load<XQDictionaryExt>(U"xqdictionary");
  auto* sx = load<XQStringExt>(U"xqstring");
  auto* ix = load<XQInstanceExt>(U"xqinstance");
  XQPool* other = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "copies");
  XQPool* scratch = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "key lists");
  auto str = [&](const std::string& t) {
    void* o = nullptr;
    EXPECT_EQ(sx->u8FromU8(sx, &o, pool, t.data(), static_cast<int64_t>(t.size()), 1), 0u);
    return o;
  };
  // Records of a name, tags and a nested dictionary, and, when asked, a
  // count instance.
  auto document = [&](bool instances) {
    XQDictionaryObj* root = nullptr;
    EXPECT_EQ(dx->createEmpty(dx, pool, 1, &root), 0u);
    std::vector<void*> records;
    for (int i = 0; i < 20; ++i) {
      XQDictionaryObj* r = nullptr;
      EXPECT_EQ(dx->createEmpty(dx, pool, 1, &r), 0u);
      void* name = str("name " + std::to_string(i));
      r->setObject(r, "name", -1, name);
      xqobj::release(name);
      std::vector<void*> tags = {str("a"), str("tag " + std::to_string(i)), str(std::string(40, 'x'))};
      XQArrayObj* a = nullptr;
      EXPECT_EQ(dx->createArray(dx, pool, tags.data(), 3, &a), 0u);
      for (void* t : tags) xqobj::release(t);
      r->setObject(r, "tags", -1, a);
      xqobj::release(a);
      XQDictionaryObj* inner = nullptr;
      EXPECT_EQ(dx->createEmpty(dx, pool, 1, &inner), 0u);
      void* note = str("note");
      inner->setObject(inner, "note", -1, note);
      xqobj::release(note);
      if (instances) {
        void* count = nullptr;
        EXPECT_EQ(ix->createInt64(ix, pool, i, &count), 0u);
        inner->setObject(inner, "count", -1, count);
        xqobj::release(count);
      }
      r->setObject(r, "detail", -1, inner);
      xqobj::release(inner);
      records.push_back(r);
    }
    XQArrayObj* list = nullptr;
    EXPECT_EQ(dx->createArray(dx, pool, records.data(), static_cast<int64_t>(records.size()), &list), 0u);
    for (void* r : records) xqobj::release(r);
    root->setObject(root, "records", -1, list);
    xqobj::release(list);
    return root;
  };
  // Every object and string text of a copy in the order a writer walks
  // them, and what they hold.
  struct Walk {
    std::vector<const void*> blocks;
    std::string content;
  };
  std::function<void(void*, Walk&)> walk = [&](void* v, Walk& w) {
    w.blocks.push_back(v);
    if (xqobj::isClass(v, XQCLASS_DICTIONARY)) {
      auto* d = static_cast<XQDictionaryObj*>(v);
      XQArrayObj* keys = nullptr;
      ASSERT_EQ(d->keys(d, scratch, &keys), 0u);
      w.content += "{";
      for (int64_t i = 0; i < keys->count; ++i) {
        w.blocks.push_back(keys->items[i]);
        w.content += text(keys->items[i]) + ":";
        void* member = nullptr;
        ASSERT_TRUE(d->get(d, text(keys->items[i]).c_str(), -1, &member));
        walk(member, w);
      }
      xqobj::release(keys);
      w.content += "}";
    } else if (xqobj::isClass(v, XQCLASS_ARRAY)) {
      auto* a = static_cast<XQArrayObj*>(v);
      w.content += "[";
      for (int64_t i = 0; i < a->count; ++i) walk(a->items[i], w);
      w.content += "]";
    } else if (xqobj::isClass(v, XQCLASS_U8STRING)) {
      w.blocks.push_back(static_cast<XQStringObj*>(v)->text);
      w.content += "'" + text(v) + "'";
    } else if (xqobj::isClass(v, XQCLASS_INT64)) {
      w.content += std::to_string(static_cast<XQInt64Instance*>(v)->value);
    }
    w.content += ",";
  };
  for (const bool instances : {true, false}) {
    SCOPED_TRACE(instances ? "item by item" : "through the JSON form");
    XQDictionaryObj* root = document(instances);
    Walk original;
    walk(root, original);
    const size_t blocks = xqk::liveBlocks();
    std::vector<Walk> copies;
    for (int n = 0; n < 3; ++n) {
      void* copy = nullptr;
      ASSERT_EQ(xqobj::header(root)->copyToPool(root, other, 0, &copy), 0u);
      Walk w;
      walk(copy, w);
      EXPECT_EQ(w.content, original.content);
      if (!copies.empty()) {
        EXPECT_EQ(w.blocks, copies.front().blocks) << "copy " << n;
      }
      copies.push_back(w);
      xqobj::release(copy);
      EXPECT_EQ(xqk::liveBlocks(), blocks);
    }
    for (int nth = 1;; ++nth) {
      xqk::failAllocation(nth);
      void* copy = nullptr;
      const XQStatus rc = xqobj::header(root)->copyToPool(root, other, 0, &copy);
      xqk::failAllocation(0);
      if (rc == 0) {
        xqobj::release(copy);
        break;
      }
      EXPECT_EQ(rc, XQS_NOMEM) << "allocation " << nth;
      EXPECT_EQ(xqk::liveBlocks(), blocks) << "allocation " << nth;
    }
    xqobj::release(root);
  }
  destroyObject(scratch);
  destroyObject(other);
}

TEST_F(StandInsTest, AQueueShutDownHandsOutWhatItHoldsThenNull) {
  auto* qx = load<XQEquExt>(U"xqequ");
  auto* sx = load<XQStringExt>(U"xqstring");
  XQQueueObj* q = qx->create(qx, 0, nullptr, "test queue");
  ASSERT_NE(q, nullptr);
  for (const char* v : {"one", "two"}) {
    void* s = nullptr;
    ASSERT_EQ(sx->u8FromU8(sx, &s, pool, v, 3, 1), 0u);
    ASSERT_EQ(q->put(q, 0, s, 1), 0u);
  }
  ASSERT_EQ(q->shutdown(q, 0xFFFFFFFFu), 0u);
  void* s = nullptr;
  ASSERT_EQ(sx->u8FromU8(sx, &s, pool, "late", 4, 1), 0u);
  EXPECT_EQ(q->put(q, 0, s, 1), XQS_UNSUPPORTED);
  xqobj::release(s);
  for (const char* v : {"one", "two"}) {
    void* e = q->take(q, 0, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(text(e), v);
    xqobj::release(e);
  }
  EXPECT_EQ(q->take(q, 0, 1), nullptr);
  xqobj::release(q);
}

TEST_F(StandInsTest, QueuesAndCiphersCanBeRefusedByTheKernel) {
  auto* qx = load<XQEquExt>(U"xqequ");
  auto* cx = load<XQEeamExt>(U"xqeeam");
  const size_t pools = xqk::livePools();
  xqk::failFactory("xqPoolCreate");
  EXPECT_EQ(qx->create(qx, 0, nullptr, "refused"), nullptr);
  const XQEeamName name{X(U"AES256GCM"), 9};
  xqk::failAllocation(1);
  EXPECT_EQ(cx->createCipher(cx, &name, 0), nullptr);
  xqk::clearFaults();
  EXPECT_EQ(xqk::livePools(), pools);
}

TEST_F(StandInsTest, ShutDownWakesAWaitingTaker) {
  auto* qx = load<XQEquExt>(U"xqequ");
  XQQueueObj* q = qx->create(qx, 0, nullptr, "test queue");
  void* got = reinterpret_cast<void*>(0x1);
  std::thread taker([&] { got = q->take(q, 0, 1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  q->shutdown(q, 0xFFFFFFFFu);
  taker.join();
  EXPECT_EQ(got, nullptr);
  xqobj::release(q);
}

TEST_F(StandInsTest, TheCipherRefusesKeysOtherThan32BytesAndOpenSSLDecryptsItsOutput) {
  auto* cx = load<XQEeamExt>(U"xqeeam");
  const XQEeamName unknown{X(U"AES128"), 6};
  EXPECT_EQ(cx->createCipher(cx, &unknown, 0), nullptr);
  const XQEeamName name{X(U"AES256GCM"), 9};
  const uint8_t key[33] = "0123456789abcdef0123456789abcdef";
  const uint8_t nonce[24] = {1, 2, 3};
  for (int64_t bad : {0, 16, 31, 33}) {
    XQCipher* c = cx->createCipher(cx, &name, 0);
    EXPECT_EQ(c->setKeyNonce(c, key, bad, nonce, 24), XQEEAM_BAD_KEY) << bad;
    cx->destroyCipher(cx, c);
  }
  XQCipher* c = cx->createCipher(cx, &name, 0);
  ASSERT_EQ(c->setKeyNonce(c, key, 32, nonce, 24), 0u);
  int64_t started = 0, size = 0;
  ASSERT_EQ(c->start(c, nonce, 24, &started), 0u);
  const std::string plain = "{\"hello\":\"world\"}";
  EXPECT_EQ(c->update(c, nullptr, static_cast<int64_t>(plain.size()), nullptr, &size), XQEEAM_SIZE_ONLY);
  EXPECT_EQ(size, static_cast<int64_t>(plain.size()));
  const uint8_t* data = nullptr;
  int64_t n = 0;
  ASSERT_EQ(c->update(c, reinterpret_cast<const uint8_t*>(plain.data()), static_cast<int64_t>(plain.size()), &data, &n),
            0u);
  std::vector<uint8_t> ct(data, data + n);
  const uint8_t* tag = nullptr;
  int64_t tagLength = 0;
  ASSERT_EQ(c->final(c, &data, &n, &tag, &tagLength), 0u);
  ct.insert(ct.end(), data, data + n);
  ASSERT_EQ(tagLength, 16);
  std::vector<uint8_t> t(tag, tag + 16);
  cx->destroyCipher(cx, c);

  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(ct.size() + 16, '\0');
  int a = 0, b = 0;
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 24, nullptr), 1);
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, nonce), 1);
  ASSERT_EQ(EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &a, ct.data(),
                              static_cast<int>(ct.size())),
            1);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, t.data()), 1);
  EXPECT_EQ(EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + a, &b), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(a + b));
  EXPECT_EQ(out, plain);
}

TEST_F(StandInsTest, OptionReads) {
  auto* sx = load<XQStringExt>(U"xqstring");
  xqk::setOptionText("SSLCERTLOC", "/etc/cert.pem");
  unsetenv("XQ_STANDIN_UNSET_VARIABLE");
  setenv("XQ_STANDIN_SET_VARIABLE", "from-env", 1);
  struct Case {
    const char32_t* name;
    XQStatus status;
    const char* value;
  };
  const Case cases[] = {
      {U"SSLCERTLOC", 0, "/etc/cert.pem"},
      {U"NOT_AN_OPTION", XQS_NAME_NOT_FOUND, nullptr},
      {U"OSENV.XQ_STANDIN_UNSET_VARIABLE", 0, ""},
      {U"OSENV.XQ_STANDIN_SET_VARIABLE", 0, "from-env"},
  };
  for (const Case& c : cases) {
    const std::u32string n = c.name;
    SCOPED_TRACE(xqk::narrowUtf32(n));
    for (auto read : {sx->optionU8, sx->optionXQ}) {
      void* out = nullptr;
      EXPECT_EQ(read(sx, pool, X(n.c_str()), static_cast<int64_t>(n.size()), &out), c.status);
      if (c.value) {
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(text(out), c.value);
        xqobj::release(out);
      }
    }
  }
  unsetenv("XQ_STANDIN_SET_VARIABLE");
}

TEST_F(StandInsTest, StringServices) {
  auto* sx = load<XQStringExt>(U"xqstring");
  XQStringObj* b = nullptr;
  ASSERT_EQ(sx->builderCreate(sx, pool, X(U"a"), 1, 1, &b), 0u);
  ASSERT_EQ(b->append(b, X(U"·b"), 2, XQ_ENC_XQCHAR), 0u);
  ASSERT_EQ(b->append(b, "·c", 3, XQ_ENC_UTF8), 0u);
  EXPECT_EQ(text(b), "a·b·c");
  XQArrayObj* parts = nullptr;
  ASSERT_EQ(sx->split(sx, pool, b, X(U"·"), 1, &parts), 0u);
  ASSERT_EQ(parts->count, 3);
  EXPECT_EQ(text(parts->items[2]), "c");
  EXPECT_TRUE(xqobj::isClass(parts->items[0], XQCLASS_STRING));
  xqobj::release(parts);

  void* encoded = nullptr;
  ASSERT_EQ(sx->u8FromU8(sx, &encoded, pool, "aGVsbG8=", 8, 1), 0u);
  XQByteBuffer* decoded = nullptr;
  auto* e = static_cast<XQStringObj*>(encoded);
  ASSERT_EQ(e->decode(e, pool, 1, &decoded), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded->data), decoded->length), "hello");
  void* back = nullptr;
  ASSERT_EQ(decoded->encode(decoded, &back, 1, 0), 0u);
  EXPECT_EQ(text(back), "aGVsbG8=");
  EXPECT_EQ(e->compare(e, static_cast<XQStringObj*>(back)), 0);
  EXPECT_LT(e->compare(e, b), 0);  // by code point: "G" before "·"
  EXPECT_GT(e->compare(b, e), 0);
  void* junk = nullptr;
  ASSERT_EQ(sx->u8FromU8(sx, &junk, pool, "not base64!", 11, 1), 0u);
  XQByteBuffer* none = nullptr;
  EXPECT_EQ(static_cast<XQStringObj*>(junk)->decode(static_cast<XQStringObj*>(junk), pool, 1, &none), XQS_INVALID);

  void* formatted = nullptr;
  int dummyNumbers = 0;
  ASSERT_EQ(sx->format(sx, pool, &formatted, X(U"%04d-%c%02d"), 11, &dummyNumbers, 7, '+', 5), 0u);
  EXPECT_EQ(text(formatted), "0007-+05");
  for (void* o : {static_cast<void*>(b), encoded, static_cast<void*>(decoded), back, junk, formatted})
    xqobj::release(o);
}

// Plain-text splitting: the pieces point into the text, empty pieces stay,
// and the first delimiter that matches at a position wins.
TEST_F(StandInsTest, PlainTextSplitsAtAnyOfSeveralDelimiters) {
  auto* sx = load<XQStringExt>(U"xqstring");
  const struct {
    const char* text;
    std::vector<const char*> delimiters;
    std::vector<std::string> pieces;
  } cases[] = {
      {"authinfo={{a}{b}}", {"{{", "}{", "}}"}, {"authinfo=", "a", "b", ""}},
      {"h1  h2", {" "}, {"h1", "", "h2"}},
      {"", {" "}, {""}},
      {"abc", {"", "b"}, {"a", "c"}},        // an empty delimiter never matches
      {"a}}}b", {"}}", "}"}, {"a", "", "b"}},  // the earlier delimiter wins
      {"tail,", {","}, {"tail", ""}},
  };
  for (const auto& c : cases) {
    XQStringPiece* pieces = nullptr;
    int64_t n = -1;
    const int64_t len = static_cast<int64_t>(std::strlen(c.text));
    ASSERT_EQ(sx->splitText(sx, pool, c.text, len, c.delimiters.data(), static_cast<int32_t>(c.delimiters.size()),
                            &pieces, &n),
              0u)
        << c.text;
    std::vector<std::string> got;
    for (int64_t i = 0; i < n; ++i) {
      EXPECT_TRUE(pieces[i].text >= c.text && pieces[i].text + pieces[i].len <= c.text + len) << c.text;
      got.emplace_back(pieces[i].text, static_cast<size_t>(pieces[i].len));
    }
    EXPECT_EQ(got, c.pieces) << c.text;
    slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, pieces);
  }
  const char* blank[] = {" "};
  XQStringPiece* pieces = nullptr;
  int64_t n = 0;
  EXPECT_EQ(sx->splitText(sx, pool, "a b", 3, blank, 0, &pieces, &n), XQS_INVALID);
  EXPECT_EQ(sx->splitText(sx, pool, nullptr, 3, blank, 1, &pieces, &n), XQS_INVALID);
  EXPECT_EQ(sx->splitText(sx, pool, "a b", -1, blank, 1, &pieces, &n), XQS_INVALID);
  EXPECT_EQ(sx->splitText(sx, nullptr, "a b", 3, blank, 1, &pieces, &n), XQS_INVALID);
}

TEST_F(StandInsTest, InstanceJsonParsesStrictlyAndWritesBack) {
  auto* jx = load<XQInstJsonExt>(U"xqinstjson");
  const std::string doc = R"({"b":true,"n":-3,"d":1.5,"s":"t\u00e9","o":{"k":"v"},"z":null,"a":["x"]})";
  const uint8_t opts[6] = {};
  void* obj = nullptr;
  int64_t row = -1, col = -1;
  ASSERT_EQ(jx->parse(jx, pool, doc.data(), static_cast<int64_t>(doc.size()), opts, &obj, &row, &col), 0u);
  void* out = nullptr;
  ASSERT_EQ(jx->write(jx, pool, obj, &out), 0u);
  nlohmann::json expected = nlohmann::json::parse(doc);
  expected.erase("z");  // null entries are left out
  EXPECT_EQ(nlohmann::json::parse(text(out)), expected);
  xqobj::release(out);
  xqobj::release(obj);

  const std::string bad = "{\n  \"a\": 1,\n  oops\n}";
  void* none = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(jx->parse(jx, pool, bad.data(), static_cast<int64_t>(bad.size()), opts, &none, &row, &col),
            XQINSTJSON_SYNTAX);
  EXPECT_EQ(none, reinterpret_cast<void*>(0x1));
  EXPECT_EQ(row, 3);
  EXPECT_EQ(col, 3);
}

// Walks of outside data stop at 512 nested arrays and dictionaries: a deeper
// document, however deep, is refused with 0x803FC003 and leaves nothing
// behind, whether it comes in as JSON text, goes out as JSON text or is
// copied (through its JSON form, or item by item when it holds an instance).
TEST_F(StandInsTest, DocumentsNestedBeyondTheDepthLimitAreRefused) {
  auto* jx = load<XQInstJsonExt>(U"xqinstjson");
  auto* dx = load<XQDictionaryExt>(U"xqdictionary");
  auto* sx = load<XQStringExt>(U"xqstring");
  auto* ix = load<XQInstanceExt>(U"xqinstance");
  const uint8_t opts[6] = {};
  // Arrays and dictionaries by turns, outermost first, around a leaf; each
  // level is returned with a reference of its own, so that dropping them
  // outermost first never releases a chain in one deep call.
  auto chain = [&](int depth, void* leaf) {
    std::vector<void*> levels(static_cast<size_t>(depth));
    void* inner = leaf;
    for (int i = depth; i-- > 0;) {
      if (i % 2 == 0) {
        XQArrayObj* a = nullptr;
        EXPECT_EQ(dx->createArray(dx, pool, &inner, 1, &a), 0u);
        levels[static_cast<size_t>(i)] = a;
      } else {
        XQDictionaryObj* d = nullptr;
        EXPECT_EQ(dx->createEmpty(dx, pool, 1, &d), 0u);
        EXPECT_EQ(d->setObject(d, "k", 1, inner), 0u);
        levels[static_cast<size_t>(i)] = d;
      }
      inner = levels[static_cast<size_t>(i)];
    }
    return levels;
  };
  const struct {
    int depth;
    XQStatus status;
  } cases[] = {{1, 0}, {512, 0}, {513, XQS_INVALID}, {100000, XQS_INVALID}};
  for (const auto& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth));
    std::string doc;
    for (int i = 0; i < c.depth; ++i) doc += i % 2 ? "{\"k\":" : "[";
    doc += "\"leaf\"";
    for (int i = c.depth; i-- > 0;) doc += i % 2 ? "}" : "]";
    const size_t blocks = xqk::liveBlocks();

    void* parsed = nullptr;
    EXPECT_EQ(jx->parse(jx, pool, doc.data(), static_cast<int64_t>(doc.size()), opts, &parsed, nullptr, nullptr),
              c.status);
    EXPECT_EQ(parsed != nullptr, c.status == 0);
    xqobj::release(parsed);
    EXPECT_EQ(xqk::liveBlocks(), blocks);

    void* text = nullptr;
    ASSERT_EQ(sx->u8FromU8(sx, &text, pool, "leaf", 4, 1), 0u);
    void* count = nullptr;
    ASSERT_EQ(ix->createInt64(ix, pool, 7, &count), 0u);
    for (void* leaf : {text, count}) {
      SCOPED_TRACE(leaf == text ? "text leaf" : "instance leaf");
      std::vector<void*> levels = chain(c.depth, leaf);
      if (leaf == text) {
        void* written = nullptr;
        EXPECT_EQ(jx->write(jx, pool, levels.front(), &written), c.status);
        if (written) EXPECT_EQ(::text(written), doc);
        xqobj::release(written);
      }
      void* copy = nullptr;
      EXPECT_EQ(xqobj::header(levels.front())->copyToPool(levels.front(), pool, 0, &copy), c.status);
      EXPECT_EQ(copy != nullptr, c.status == 0);
      xqobj::release(copy);
      for (void* level : levels) xqobj::release(level);
    }
    xqobj::release(text);
    xqobj::release(count);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
  }
}

TEST_F(StandInsTest, TokenClaimsAreDecodedWithoutASignatureCheck) {
  auto* wx = load<XQJwtExt>(U"xqjwt");
  auto* sx = load<XQStringExt>(U"xqstring");
  // {"alg":"none"} . {"sub":"u","session_sig":"s"} . anything
  const std::string tok = "eyJhbGciOiJub25lIn0.eyJzdWIiOiJ1Iiwic2Vzc2lvbl9zaWciOiJzIn0.bm90LWNoZWNrZWQ";
  void* t = nullptr;
  ASSERT_EQ(sx->u8FromU8(sx, &t, pool, tok.data(), static_cast<int64_t>(tok.size()), 1), 0u);
  XQDictionaryObj* claims = nullptr;
  ASSERT_EQ(wx->decode(wx, pool, 0, t, &claims), 0u);
  void* sig = nullptr;
  ASSERT_TRUE(claims->get(claims, "session_sig", -1, &sig));
  EXPECT_EQ(text(sig), "s");
  xqobj::release(claims);
  for (const char* bad : {"onepart", "a.!!!.c", "a.bm90IGpzb24.c"}) {
    void* b = nullptr;
    ASSERT_EQ(sx->u8FromU8(sx, &b, pool, bad, static_cast<int64_t>(strlen(bad)), 1), 0u);
    XQDictionaryObj* none = nullptr;
    EXPECT_EQ(wx->decode(wx, pool, 0, b, &none), XQJWT_MALFORMED) << bad;
    xqobj::release(b);
  }
  xqobj::release(t);
}

}  // namespace

namespace {

// String objects clean their ends and tell what they end with, for XQChar
// and UTF-8 text; each operation of the UTF-8 strings made from XQChar text
// can be made to fail by an option counting down to the failing call.
TEST_F(StandInsTest, StringsCleanTellTheirEndAndFailWhenAsked) {
  auto* sx = load<XQStringExt>(U"xqstring");
  const std::u32string raw = U" \t Done.\r\n";
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    void* made = nullptr;
    ASSERT_EQ((wide ? sx->xqFromXQChar : sx->u8FromXQChar)(sx, &made, pool, X(raw.c_str()), int64_t(raw.size())), 0u);
    auto* s = static_cast<XQStringObj*>(made);
    ASSERT_EQ(s->clean(s), 0u);
    EXPECT_EQ(text(s), "Done.");
    int32_t ends = -1;
    EXPECT_EQ(s->endsWith(s, ".", 1, XQ_ENC_UTF8, &ends), 0u);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(s->endsWith(s, X(U"ne"), 2, XQ_ENC_XQCHAR, &ends), 0u);
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(s->endsWith(s, "Longer than Done.", 17, XQ_ENC_UTF8, &ends), 0u);
    EXPECT_EQ(ends, 0);
    xqobj::release(s);
  }
  const struct {
    const char* option;
    int which;  // 0 create, 1 clean, 2 ends-with, 3 append
  } faults[] = {{"XQSTRING.FAIL_CREATE", 0}, {"XQSTRING.FAIL_CLEAN", 1}, {"XQSTRING.FAIL_ENDS_WITH", 2},
                {"XQSTRING.FAIL_APPEND", 3}};
  for (const auto& f : faults) {
    SCOPED_TRACE(f.option);
    void* made = nullptr;
    xqk::setOptionInt(f.option, f.which == 0 ? 1 : 2);
    XQStatus rc = sx->u8FromXQChar(sx, &made, pool, X(U"x"), 1);
    if (f.which == 0) {
      EXPECT_EQ(rc, XQS_NOMEM);
      xqk::clearOption(f.option);
      continue;
    }
    ASSERT_EQ(rc, 0u);
    auto* s = static_cast<XQStringObj*>(made);
    int32_t ends = 0;
    auto call = [&] {
      return f.which == 1 ? s->clean(s)
                          : f.which == 2 ? s->endsWith(s, "x", 1, XQ_ENC_UTF8, &ends) : s->append(s, "y", 1, XQ_ENC_UTF8);
    };
    EXPECT_EQ(call(), 0u) << "the first call passes";
    EXPECT_EQ(call(), XQS_NOMEM) << "the second fails";
    EXPECT_EQ(call(), 0u) << "and only that one";
    xqk::clearOption(f.option);
    xqobj::release(s);
  }
}

}  // namespace
