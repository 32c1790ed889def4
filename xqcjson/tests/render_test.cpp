// The whole-document renderer: the class table, pretty printing, the flags,
// the converters, read-only documents and the encodings.
#include <cstring>
#include <string>
#include <vector>

#include "cjson_fixture.h"
#include "xqk/number_faults.h"

using namespace xq;
using namespace cjtest;

namespace {

struct Upper {
  XQStringExt* strings;
  XQPool* pool;
};
XQStatus upperConverter(void* user, void* value, void** out);

class CJsonRenderTest : public CJsonTest {
 protected:
  void SetUp() override {
    CJsonTest::SetUp();
    upper = {strings, pool};
  }
  Upper upper{};

  // A root with one member of every class of the table, in table order.
  XQDictionaryObj* everyClass() {
    XQDictionaryObj* root = dict();
    XQDictionaryObj* inner = dict();
    put(inner, "k", u8("v"));
    put(root, "dict", inner);
    put(root, "array", array({i32(1), u8("two"), array({})}));
    put(root, "t", boolean(true));
    put(root, "f", boolean(false));
    put(root, "i32", i32(-2147483647 - 1));
    put(root, "i64", i64(-9007199254740993LL));
    put(root, "u32", u32v(4294967295u));
    put(root, "u64", u64(18446744073709551615ULL));
    put(root, "dbl", dbl(1.5));
    put(root, "num", numeric(3.14159, 0, 2, 0));
    put(root, "u8", u8("caf\xC3\xA9"));
    put(root, "xq", xq(U"x\u00e9"));
    return root;
  }
};

const std::string kPad29(29, ' ');

TEST_F(CJsonRenderTest, EveryClassCompactPrettyAndStreamed) {
  JsonDoc* compact = open(everyClass(), 0);
  const std::string expected = "{\"dict\":{\"k\":\"v\"},\"array\":[1,\"two\",[]],\"t\":true,\"f\":false,"
                               "\"i32\":-2147483648,\"i64\":-9007199254740993,\"u32\":4294967295,"
                               "\"u64\":18446744073709551615,\"dbl\":" + kPad29 + "1.5,\"num\":3.14,"
                               "\"u8\":\"caf\xC3\xA9\",\"xq\":\"x\xC3\xA9\"}";
  EXPECT_EQ(render(compact), expected);
  EXPECT_EQ(stream(compact, 7), expected);

  JsonDoc* pretty = open(everyClass(), JSONDOC_PRETTY);
  EXPECT_EQ(render(pretty),
            "{\n"
            "   \"dict\" : {\n"
            "      \"k\" : \"v\"\n"
            "   },\n"
            "   \"array\" : [\n"
            "      1,\n"
            "      \"two\",\n"
            "      [\n"
            "\n"
            "      ]\n"
            "   ],\n"
            "   \"t\" : true,\n"
            "   \"f\" : false,\n"
            "   \"i32\" : -2147483648,\n"
            "   \"i64\" : -9007199254740993,\n"
            "   \"u32\" : 4294967295,\n"
            "   \"u64\" : 18446744073709551615,\n"
            "   \"dbl\" : " + kPad29 + "1.5,\n"
            "   \"num\" : 3.14,\n"
            "   \"u8\" : \"caf\xC3\xA9\",\n"
            "   \"xq\" : \"x\xC3\xA9\"\n"
            "}");
  // The stream's separators with pretty printing: no indentation.
  EXPECT_EQ(stream(pretty, 5),
            "{\"dict\": {\"k\": \"v\"},\n\"array\": [\n1,\n\"two\",\n[\n]],\n\"t\": true,\n\"f\": false,\n"
            "\"i32\": -2147483648,\n\"i64\": -9007199254740993,\n\"u32\": 4294967295,\n"
            "\"u64\": 18446744073709551615,\n\"dbl\": " + kPad29 + "1.5,\n\"num\": 3.14,\n"
            "\"u8\": \"caf\xC3\xA9\",\n\"xq\": \"x\xC3\xA9\"}");
}

TEST_F(CJsonRenderTest, EmptyRootAndNewRoot) {
  EXPECT_EQ(render(open(dict(), 0)), "{}");
  EXPECT_EQ(render(open(dict(), JSONDOC_PRETTY)), "{\n\n}");
  JsonDoc* fresh = open(nullptr, 0);
  const std::u32string v = U"a\"b";
  ASSERT_EQ(fresh->addXQText(fresh, "k", 1, reinterpret_cast<const XQChar*>(v.data()), 3), 0u);
  ASSERT_EQ(fresh->addValue(fresh, "n", 1, i32(7)), 0u);
  EXPECT_EQ(render(fresh), "{\"k\":\"a\\\"b\",\"n\":7}");
}

// Numbers the formatter writes that JSON cannot hold become strings; a
// number the formatter says is too wide for its field is quoted as it is.
TEST_F(CJsonRenderTest, NumbersJsonCannotHoldAreQuoted) {
  XQDictionaryObj* root = dict();
  put(root, "nan", dbl(std::nan("")));
  put(root, "inf", dbl(HUGE_VAL));
  put(root, "ninf", numeric(-HUGE_VAL, 0, 2, 0));
  put(root, "big", dbl(1e300));
  const std::string text = render(open(root, 0));
  const auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["nan"], "nan");
  EXPECT_EQ(j["inf"], "inf");
  EXPECT_EQ(j["ninf"], "-inf");
  EXPECT_EQ(j["big"], 1e300);
  // A field wider than the 36-byte buffer: the formatter answers that it
  // is too small with the number it could write, which goes in quotes, in
  // both renderers.
  XQDictionaryObj* wide = dict();
  put(wide, "w200", numeric(1234.5, 200, 2, 0));
  put(wide, "digits41", numeric(1e40, 0, 0, 0));
  put(wide, "next", i32(1));
  JsonDoc* wideDoc = open(wide, 0);
  const std::string expected = "{\"w200\":\"1234.50\",\"digits41\":\"1e+40\",\"next\":1}";
  EXPECT_EQ(render(wideDoc), expected);
  EXPECT_EQ(stream(wideDoc, 5), expected);
  // The formatter's other answers: 0x803FE816 writes the text as it is;
  // any other status ends the rendering with it.
  XQDictionaryObj* one = dict();
  put(one, "n", numeric(2.5, 0, 1, 0));
  JsonDoc* oneDoc = open(one, 0);
  xqk::answerRealWrite(0x803FE816);
  EXPECT_EQ(render(oneDoc), "{\"n\":2.5}");
  xqk::answerRealWrite(XQS_INVALID);
  XQStatus rc = 0;
  render(oneDoc, &rc);
  EXPECT_EQ(rc, XQS_INVALID);
}

// Flag 8 leaves empty members out (never array elements); flag 4 sends
// members that are not containers through the member converter.
// Upper-cases UTF-8 strings; refuses any other value.
XQStatus upperConverter(void* user, void* value, void** out) {
  auto* u = static_cast<Upper*>(user);
  if (!xqobj::isClass(value, XQCLASS_U8STRING)) return 0x803FC0AAu;
  std::string text = textOf(value);
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return u->strings->u8FromU8(u->strings, out, u->pool, text.data(), static_cast<int64_t>(text.size()), 1);
}

TEST_F(CJsonRenderTest, SkipEmptyAndMemberConverterInBothRenderers) {
  auto build = [&] {
    XQDictionaryObj* root = dict();
    put(root, "empty", u8(""));
    put(root, "a", u8("x"));
    put(root, "none", array({}));
    put(root, "nested", dict());
    put(root, "list", array({u8(""), array({})}));
    put(root, "b", u8("y"));
    return root;
  };
  struct Case {
    uint32_t flags;
    const char* text;
  };
  const Case cases[] = {
      {0, "{\"empty\":\"\",\"a\":\"x\",\"none\":[],\"nested\":{},\"list\":[\"\",[]],\"b\":\"y\"}"},
      {JSONDOC_SKIP_EMPTY, "{\"a\":\"x\",\"list\":[\"\",[]],\"b\":\"y\"}"},
      {JSONDOC_CONVERT_MEMBERS, "{\"empty\":\"\",\"a\":\"X\",\"none\":[],\"nested\":{},\"list\":[\"\",[]],\"b\":\"Y\"}"},
      {JSONDOC_CONVERT_MEMBERS | JSONDOC_SKIP_EMPTY, "{\"a\":\"X\",\"list\":[\"\",[]],\"b\":\"Y\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    JsonDoc* doc = open(build(), c.flags, nullptr, upperConverter, &upper);
    EXPECT_EQ(render(doc), c.text);
    EXPECT_EQ(stream(doc, 3), c.text);
  }
}

// A member converter that hands back the class name of what it was given.
XQStatus classNameConverter(void* user, void* value, void** out) {
  auto* u = static_cast<Upper*>(user);
  const char* name = xqobj::header(value)->className;
  return u->strings->u8FromU8(u->strings, out, u->pool, name, static_cast<int64_t>(std::strlen(name)), 1);
}

// Plain Boolean, integer and double entries, as parsed documents hold them,
// are written as instances of their kinds would be, in both renderers, and
// a member converter is given such an instance.
TEST_F(CJsonRenderTest, PlainEntriesAreWrittenAsTheirInstancesWouldBe) {
  auto build = [&] {
    XQDictionaryObj* root = nullptr;
    EXPECT_EQ(dicts->createFromEntries(dicts, pool, 1, &root, XQDICT_ENTRY, "t", XQDICT_BOOLEAN, 1, XQDICT_ENTRY, "f",
                                       XQDICT_BOOLEAN, 0, XQDICT_ENTRY, "zero", XQDICT_INTEGER, int64_t{0},
                                       XQDICT_ENTRY, "i", XQDICT_INTEGER, int64_t{-9007199254740993LL}, XQDICT_ENTRY,
                                       "x", XQDICT_DOUBLE, 0.5, XQDICT_ENTRY, "s", XQDICT_U8TEXT, "", XQDICT_END),
              0u);
    made.push_back(root);
    return root;
  };
  const std::string numbers = "\"t\":true,\"f\":false,\"zero\":0,\"i\":-9007199254740993,\"x\":" + kPad29 + "0.5";
  struct Case {
    uint32_t flags;
    JsonMemberConverter converter;
    std::string whole;   // empty: the whole rendering fails with the converter's status
    std::string streamed;
  };
  const Case cases[] = {
      {0, nullptr, "{" + numbers + ",\"s\":\"\"}", "{" + numbers + ",\"s\":\"\"}"},
      // False and zero are not empty.
      {JSONDOC_SKIP_EMPTY, nullptr, "{" + numbers + "}", "{" + numbers + "}"},
      {JSONDOC_CONVERT_MEMBERS, classNameConverter,
       "{\"t\":\"XQBooleanInstance\",\"f\":\"XQBooleanInstance\",\"zero\":\"XQInt64Instance\","
       "\"i\":\"XQInt64Instance\",\"x\":\"XQDoubleInstance\",\"s\":\"XQU8String\"}",
       "{\"t\":\"XQBooleanInstance\",\"f\":\"XQBooleanInstance\",\"zero\":\"XQInt64Instance\","
       "\"i\":\"XQInt64Instance\",\"x\":\"XQDoubleInstance\",\"s\":\"XQU8String\"}"},
      // The stream writes the member itself when its converter fails.
      {JSONDOC_CONVERT_MEMBERS | JSONDOC_SKIP_EMPTY, upperConverter, "", "{" + numbers + "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    JsonDoc* doc = open(build(), c.flags, nullptr, c.converter, &upper);
    XQStatus rc = 0;
    const std::string whole = render(doc, &rc);
    if (c.whole.empty()) {
      EXPECT_EQ(rc, 0x803FC0AAu);
    } else {
      EXPECT_EQ(rc, 0u);
      EXPECT_EQ(whole, c.whole);
    }
    for (int64_t size = 1; size <= static_cast<int64_t>(c.streamed.size()) + 1; ++size)
      ASSERT_EQ(stream(doc, size), c.streamed) << size;
  }
  JsonDoc* pretty = open(build(), JSONDOC_PRETTY);
  EXPECT_EQ(render(pretty), "{\n   \"t\" : true,\n   \"f\" : false,\n   \"zero\" : 0,\n"
                            "   \"i\" : -9007199254740993,\n   \"x\" : " + kPad29 + "0.5,\n   \"s\" : \"\"\n}");
  EXPECT_EQ(stream(pretty, 4), "{\"t\": true,\n\"f\": false,\n\"zero\": 0,\n\"i\": -9007199254740993,\n\"x\": " +
                                   kPad29 + "0.5,\n\"s\": \"\"}");
}

TEST_F(CJsonRenderTest, AFailingMemberConverterFailsTheWholeRenderingButNotTheStream) {
  XQDictionaryObj* root = dict();
  put(root, "n", i32(5));
  JsonDoc* doc = open(root, JSONDOC_CONVERT_MEMBERS, nullptr, upperConverter, &upper);
  XQStatus rc = 0;
  render(doc, &rc);
  EXPECT_EQ(rc, 0x803FC0AAu);
  EXPECT_EQ(stream(doc, 64), "{\"n\":5}");
  // The failed rendering left the document usable.
  root = dict();
  put(root, "s", u8("q"));
  JsonDoc* ok = open(root, JSONDOC_CONVERT_MEMBERS, nullptr, upperConverter, &upper);
  EXPECT_EQ(render(ok), "{\"s\":\"Q\"}");
}

void* gConverted = nullptr;
XQStatus toText(void* value, void** out) {
  if (!xqobj::isClass(value, XQCLASS_BUFFER)) return 0x803FC0ABu;
  xqobj::addRef(gConverted);
  *out = gConverted;
  return 0;
}

TEST_F(CJsonRenderTest, UnknownClassesGoThroughTheValueConverterInTheWholeRendererOnly) {
  XQByteBuffer* buffer = nullptr;
  {
    XQStatus st = 0;
    buffer = strings->base->bufferCreate(pool, 2, &st);
    ASSERT_EQ(st, 0u);
    made.push_back(buffer);
  }
  gConverted = u8("converted");
  XQDictionaryObj* root = dict();
  put(root, "b", buffer);
  // Kept roots: a copy would carry the buffer as its text.
  const uint32_t keep = JSONDOC_PRETTY | JSONDOC_READ_ONLY;
  EXPECT_EQ(render(open(root, keep, toText)), "{\n   \"b\" : \"converted\"\n}");
  // What the converter makes may be a container, written in its place and
  // released once written.
  XQDictionaryObj* container = dict();
  put(container, "k", array({u8("v")}));
  gConverted = container;
  const int64_t refs = container->hdr.refCount;
  EXPECT_EQ(render(open(root, keep, toText)), "{\n   \"b\" : {\n      \"k\" : [\n         \"v\"\n      ]\n   }\n}");
  EXPECT_EQ(container->hdr.refCount, refs);
  gConverted = u8("converted");
  XQStatus rc = 0;
  render(open(root, keep), &rc);
  EXPECT_EQ(rc, 0x803FC003u);
  JsonDoc* doc = open(root, keep, toText);
  JsonBufferStream* s = doc->getBufferStream(doc, 0);
  char buf[64];
  int64_t size = sizeof buf;
  EXPECT_EQ(s->getBuffer(s, buf, &size), 0x803FC003u);
  s->destroy(s);
}

// However deep a document nests, both renderers walk it with stacks of
// their own: 100,000 levels of dictionaries and arrays in turn.
TEST_F(CJsonRenderTest, ADeepDocumentRendersWholeAndStreamed) {
  constexpr int kDepth = 100000;
  // Made from the bottom up, released from the top down (below), so that no
  // release reaches further than one level.
  std::vector<void*> levels;
  void* value = i32(7);
  std::string head, tail = "7";
  for (int level = kDepth - 1; level >= 0; --level) {
    if (level % 2 == 0) {
      XQDictionaryObj* d = nullptr;
      ASSERT_EQ(dicts->createEmpty(dicts, pool, 1, &d), 0u);
      ASSERT_EQ(d->setObject(d, "a", 1, value), 0u);
      value = d;
    } else {
      XQArrayObj* a = nullptr;
      ASSERT_EQ(dicts->createArray(dicts, pool, &value, 1, &a), 0u);
      value = a;
    }
    levels.push_back(value);
    tail += level % 2 == 0 ? "}" : "]";
  }
  for (int level = 0; level < kDepth; ++level) head += level % 2 == 0 ? "{\"a\":" : "[";
  // A document over it as its root would copy it: the copy refuses so deep
  // a root, and no document is made.
  const JsonDocParms copied{static_cast<XQDictionaryObj*>(value), 0, nullptr, nullptr, nullptr};
  JsonDoc* refused = nullptr;
  EXPECT_EQ(ext->jsonDocInitialize(ext, &copied, &refused), XQS_INVALID);
  EXPECT_EQ(refused, nullptr);
  // Added to a document's root it is kept as it is.
  JsonDoc* doc = open(nullptr, 0);
  ASSERT_EQ(doc->addValue(doc, "deep", 4, value), 0u);
  const std::string expected = "{\"deep\":" + head + tail + "}";
  EXPECT_EQ(render(doc), expected);
  EXPECT_EQ(stream(doc, 65536), expected);
  docs.clear();
  doc->destroy(doc);
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) xqobj::release(*it);
}

TEST_F(CJsonRenderTest, ReadOnlyKeepsTheRootOthersCopyIt) {
  XQDictionaryObj* root = dict();
  put(root, "a", i32(1));
  const int64_t refs = root->hdr.refCount;
  JsonDoc* kept = open(root, JSONDOC_PRETTY | JSONDOC_READ_ONLY);
  EXPECT_EQ(kept->root, root);
  EXPECT_EQ(root->hdr.refCount, refs + 1);
  EXPECT_EQ(kept->addValue(kept, "b", 1, i32(2)), 0x803FC003u);
  const std::u32string t = U"x";
  EXPECT_EQ(kept->addXQText(kept, "b", 1, reinterpret_cast<const XQChar*>(t.data()), 1), 0x803FC003u);
  EXPECT_EQ(root->count(root), 1);

  JsonDoc* readOnlyCompact = open(root, JSONDOC_READ_ONLY);
  EXPECT_NE(readOnlyCompact->root, root);
  JsonDoc* copied = open(root, 0);
  EXPECT_NE(copied->root, root);
  EXPECT_EQ(root->hdr.refCount, refs + 1);
  put(root, "later", i32(3));
  EXPECT_EQ(render(copied), "{\"a\":1}");
  EXPECT_EQ(render(readOnlyCompact), "{\"a\":1}");
  EXPECT_EQ(render(kept), "{\n   \"a\" : 1,\n   \"later\" : 3\n}");
}

TEST_F(CJsonRenderTest, ParameterChecks) {
  JsonDoc* doc = nullptr;
  const JsonDocParms noRoot{nullptr, JSONDOC_READ_ONLY, nullptr, nullptr, nullptr};
  EXPECT_EQ(ext->jsonDocInitialize(ext, &noRoot, &doc), 0x803FC003u);
  const JsonDocParms noConverter{nullptr, JSONDOC_CONVERT_MEMBERS, nullptr, nullptr, &upper};
  EXPECT_EQ(ext->jsonDocInitialize(ext, &noConverter, &doc), 0x803FC003u);
  const JsonDocParms noUser{nullptr, JSONDOC_CONVERT_MEMBERS, nullptr, upperConverter, nullptr};
  EXPECT_EQ(ext->jsonDocInitialize(ext, &noUser, &doc), 0x803FC003u);
  EXPECT_EQ(doc, nullptr);
  JsonDoc* d = open(dict(), 0);
  EXPECT_EQ(d->getBuffer(d, pool, JSONDOC_ENC_UTF8, nullptr), 0x803FC003u);
}

TEST_F(CJsonRenderTest, EncodingsAndRepeatedRenderings) {
  XQDictionaryObj* root = dict();
  put(root, "k", u8("\xE2\x82\xAC"));
  JsonDoc* doc = open(root, 0);
  void* first = nullptr;
  ASSERT_EQ(doc->getBuffer(doc, pool, JSONDOC_ENC_UTF8, &first), 0u);
  EXPECT_EQ(first, doc->output);
  EXPECT_EQ(xqobj::header(first)->refCount, 2);
  void* second = nullptr;
  ASSERT_EQ(doc->getBuffer(doc, nullptr, JSONDOC_ENC_UTF8, &second), 0u);
  EXPECT_NE(second, first);  // the second rendering replaced the first
  EXPECT_EQ(xqobj::header(first)->refCount, 1);
  EXPECT_EQ(textOf(first), textOf(second));
  xqobj::release(first);
  xqobj::release(second);

  void* wide = nullptr;
  ASSERT_EQ(doc->getBuffer(doc, pool, JSONDOC_ENC_XQCHAR, &wide), 0u);
  EXPECT_TRUE(xqobj::isClass(wide, XQCLASS_STRING));
  EXPECT_EQ(textOf(wide), "{\"k\":\"\xE2\x82\xAC\"}");
  EXPECT_EQ(static_cast<XQStringObj*>(wide)->length, 9);
  xqobj::release(wide);

  void* other = nullptr;
  EXPECT_EQ(doc->getBuffer(doc, pool, 28, &other), 0x803FC004u);
  EXPECT_EQ(other, nullptr);
}

}  // namespace
