/*
 * Gives the JSON writer's tests a loaded extension, helpers that build values, and two ways to
 * read a document back: whole through render, or in pieces through stream. Objects and documents
 * made by the helpers are recorded in made and docs, and TearDown releases them, so a test must
 * not release them itself. Pool and block counts taken at the end of SetUp are compared in
 * TearDown to catch leaks.
 */
#include "cjson_fixture.h"

using namespace xq;

namespace cjtest {

namespace {
// The length comes from the string object, so unlike an array's size it leaves out the terminator.
// T has to be the extension type that belongs to the name, since the cast is unchecked.
template <class T>
T* loadExt(XQHndlp h, const std::u32string& name) {
  return reinterpret_cast<T*>(service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr));
}
}  // namespace

// The class decides how text is read: bytes for a U8 string, otherwise XQChar that is converted to
// UTF-8.
std::string textOf(void* str) {
  auto* s = static_cast<XQStringObj*>(str);
  if (xqobj::isClass(str, XQCLASS_U8STRING)) return std::string(static_cast<const char*>(s->text), s->length);
  return xqtest::utf8(static_cast<const XQChar*>(s->text), s->length);
}

void CJsonTest::SetUp() {
  KernelTest::SetUp();
  strings = loadExt<XQStringExt>(h, U"xqstring");
  dicts = loadExt<XQDictionaryExt>(h, U"xqdictionary");
  instances = loadExt<XQInstanceExt>(h, U"xqinstance");
  ASSERT_TRUE(strings && dicts && instances);
  pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "test pool");
  ASSERT_NE(load(), nullptr);
  // Counted only after the extensions and the test pool exist, so these do not show up as leaks.
  poolsBefore = xqk::livePools();
  blocksBefore = xqk::liveBlocks();
}

void CJsonTest::TearDown() {
  // Documents go before the objects they may refer to, and both before the counts are compared.
  for (JsonDoc* d : docs) d->destroy(d);
  for (void* o : made) xqobj::release(o);
  // Everything a test made is gone again once its objects are released.
  EXPECT_EQ(xqk::livePools(), poolsBefore);
  EXPECT_EQ(xqk::liveBlocks(), blocksBefore);
  // Reverse order of loading. The pool outlives everything that was created from it.
  destroyObject(ext);
  destroyObject(instances);
  destroyObject(dicts);
  destroyObject(strings);
  destroyObject(pool);
  KernelTest::TearDown();
}

XQCJsonExt* CJsonTest::load() {
  ext = loadExt<XQCJsonExt>(h, U"xqcjson");
  return ext;
}

XQDictionaryObj* CJsonTest::dict() {
  XQDictionaryObj* d = nullptr;
  EXPECT_EQ(dicts->createEmpty(dicts, pool, 1, &d), 0u);
  made.push_back(d);
  return d;
}

// The caller's items stay in made as well, so they are still released one by one in TearDown.
XQArrayObj* CJsonTest::array(const std::vector<void*>& items) {
  XQArrayObj* a = nullptr;
  EXPECT_EQ(dicts->createArray(dicts, pool, items.data(), static_cast<int64_t>(items.size()), &a), 0u);
  made.push_back(a);
  return a;
}

void* CJsonTest::u8(const std::string& text) {
  void* s = nullptr;
  EXPECT_EQ(strings->u8FromU8(strings, &s, pool, text.data(), static_cast<int64_t>(text.size()), 1), 0u);
  made.push_back(s);
  return s;
}

void* CJsonTest::xq(const std::u32string& text) {
  void* s = nullptr;
  EXPECT_EQ(strings->xqFromXQChar(strings, &s, pool, reinterpret_cast<const XQChar*>(text.data()),
                                  static_cast<int64_t>(text.size())),
            0u);
  made.push_back(s);
  return s;
}

// Stamps out one helper for each plain value type. The argument type has to suit the create
// function, or v is converted silently on the way.
#define CJ_MAKE(name, fn, type)                            \
  void* CJsonTest::name(type v) {                          \
    void* o = nullptr;                                     \
    EXPECT_EQ(instances->fn(instances, pool, v, &o), 0u);  \
    made.push_back(o);                                     \
    return o;                                              \
  }
CJ_MAKE(boolean, createBoolean, bool)
CJ_MAKE(i32, createInt32, int32_t)
CJ_MAKE(i64, createInt64, int64_t)
CJ_MAKE(u32v, createUInt32, uint32_t)
CJ_MAKE(u64, createUInt64, uint64_t)
CJ_MAKE(dbl, createDouble, double)
#undef CJ_MAKE

void* CJsonTest::numeric(double v, int16_t width, int16_t decimals, uint32_t flags) {
  void* o = nullptr;
  EXPECT_EQ(instances->createNumeric(instances, pool, v, width, decimals, flags, &o), 0u);
  made.push_back(o);
  return o;
}

// ASSERT returns from the enclosing function and so needs a void one; the helpers that return a
// value use EXPECT.
void CJsonTest::put(XQDictionaryObj* d, const std::string& key, void* value) {
  ASSERT_EQ(d->setObject(d, key.data(), static_cast<int64_t>(key.size()), value), 0u);
}

JsonDoc* CJsonTest::open(XQDictionaryObj* root, uint32_t flags, JsonValueConverter vc, JsonMemberConverter mc,
                         void* user) {
  JsonDocParms p{root, flags, vc, mc, user};
  JsonDoc* doc = nullptr;
  EXPECT_EQ(ext->jsonDocInitialize(ext, &p, &doc), 0u);
  if (doc) docs.push_back(doc);
  return doc;
}

// Without rc a failing status fails the test. With rc the caller has to check it, because a
// failure yields the same empty text as a null result.
std::string CJsonTest::render(JsonDoc* doc, XQStatus* rc) {
  void* out = nullptr;
  const XQStatus st = doc->getBuffer(doc, pool, JSONDOC_ENC_UTF8, &out);
  if (rc) *rc = st;
  else EXPECT_EQ(st, 0u);
  if (st != 0 || !out) return "";
  std::string text = textOf(out);
  xqobj::release(out);
  return text;
}

// Collects the pieces until XQS_END. With bufferSize 4, a text of 10 bytes takes at least three
// calls, and calls receives the status and size of each.
std::string CJsonTest::stream(JsonDoc* doc, int64_t bufferSize, std::vector<std::pair<XQStatus, int64_t>>* calls) {
  JsonBufferStream* s = doc->getBufferStream(doc, 0);
  EXPECT_NE(s, nullptr);
  if (!s) return "";
  std::string text;
  // The extra byte gives data() real storage even for bufferSize 0; the stream is told only
  // bufferSize.
  std::vector<char> buffer(static_cast<size_t>(bufferSize) + 1);
  // The bound keeps a stream that never reports its end from hanging the test.
  for (int guard = 0; guard < 10000000; ++guard) {
    int64_t size = bufferSize;
    const XQStatus rc = s->getBuffer(s, buffer.data(), &size);
    if (calls) calls->push_back({rc, size});
    if (rc != 0 && rc != XQS_END) {
      ADD_FAILURE() << "stream status " << std::hex << rc;
      break;
    }
    // Appended before the end test, because the call that returns XQS_END can still carry bytes.
    text.append(buffer.data(), static_cast<size_t>(size));
    if (rc == XQS_END) break;
  }
  s->destroy(s);
  return text;
}

}  // namespace cjtest
