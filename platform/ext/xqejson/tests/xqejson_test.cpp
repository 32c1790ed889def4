// The stand-in JSON extension loaded by name: path queries of every kind,
// their statuses, and the writer.
#include <string>

#include "kernel_fixture.h"
#include "xqejson.h"

namespace xqtest {
namespace {

class XqejsonTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    const std::u32string name = U"xqejson";
    ext = reinterpret_cast<XQEJsonExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr));
    ASSERT_NE(ext, nullptr);
    const XQEJsonParseAttrs attrs = {XQ_ENC_UTF8, 1024, {}};
    ASSERT_EQ(ext->createParseObject(ext, &attrs, &parser, nullptr), 0u);
  }
  void TearDown() override {
    xq::destroyObject(parser);
    xq::destroyObject(ext);
    KernelTest::TearDown();
  }
  void* parse(const std::string& text) {
    void* root = nullptr;
    EXPECT_EQ(parser->parse(parser, text.data(), static_cast<int64_t>(text.size()), 1, &root), 0u);
    return root;
  }
  XQEJsonExt* ext = nullptr;
  XQEJsonParser* parser = nullptr;
};

const char* kDoc = R"({"host":"h\u00e9","port":6380,"big":4294967297,"neg":-7,"real":2.5,"whole":3.0,
  "tls":true,"empty":"","nested":{"token":"t"},"list":[10,"x",{"k":false}],"nothing":null})";

TEST_F(XqejsonTest, PathQueriesByKind) {
  void* root = parse(kDoc);
  ASSERT_NE(root, nullptr);
  struct Query {
    const char32_t* path;
    char kind;  // 's' string, 'i' integer, 'b' boolean
    XQStatus status;
    std::string text;
    int64_t number;
  };
  const Query queries[] = {
      {U"$.host", 's', 0, "hé", 0},
      {U"$.empty", 's', 0, "", 0},
      {U"$.nested.token", 's', 0, "t", 0},
      {U"$.list[1]", 's', 0, "x", 0},
      {U"$.port", 'i', 0, "", 6380},
      {U"$.big", 'i', 0, "", 4294967297LL},
      {U"$.neg", 'i', 0, "", -7},
      {U"$.whole", 'i', 0, "", 3},
      {U"$.list[0]", 'i', 0, "", 10},
      {U"$.tls", 'b', 0, "", 1},
      {U"$.list[2].k", 'b', 0, "", 0},
      {U"$.absent", 's', XQEJSON_ABSENT, "", 0},
      {U"$.nested.absent", 'i', XQEJSON_ABSENT, "", 0},
      {U"$.list[3]", 'b', XQEJSON_ABSENT, "", 0},
      {U"$.host.deeper", 's', XQEJSON_ABSENT, "", 0},
      {U"$.port", 's', XQEJSON_WRONG_KIND, "", 0},
      {U"$.host", 'i', XQEJSON_WRONG_KIND, "", 0},
      {U"$.real", 'i', XQEJSON_WRONG_KIND, "", 0},
      {U"$.port", 'b', XQEJSON_WRONG_KIND, "", 0},
      {U"$.nothing", 's', XQEJSON_WRONG_KIND, "", 0},
      {U"host", 's', XQEJSON_BAD_PATH, "", 0},
      {U"$..host", 's', XQEJSON_BAD_PATH, "", 0},
      {U"$.list[x]", 'i', XQEJSON_BAD_PATH, "", 0},
  };
  for (const Query& q : queries) {
    SCOPED_TRACE(xqk::narrowUtf32(q.path));
    const XQChar* path = reinterpret_cast<const XQChar*>(q.path);
    if (q.kind == 's') {
      const XQChar* value = nullptr;
      int64_t length = -1;
      EXPECT_EQ(parser->findString(parser, root, path, &value, &length), q.status);
      if (q.status == 0) EXPECT_EQ(utf8(value, static_cast<size_t>(length)), q.text);
      else EXPECT_EQ(length, 0);
    } else if (q.kind == 'i') {
      int64_t value = -1;
      EXPECT_EQ(parser->findInteger(parser, root, path, &value), q.status);
      EXPECT_EQ(value, q.status == 0 ? q.number : 0);
    } else {
      uint8_t value = 9;
      EXPECT_EQ(parser->findBoolean(parser, root, path, &value), q.status);
      EXPECT_EQ(value, q.status == 0 ? q.number : 0);
    }
  }
}

TEST_F(XqejsonTest, TextsStayValidWhileTheParseObjectLivesAndRootsAreIndependent) {
  void* first = parse(R"({"a":"one"})");
  const XQChar* one = nullptr;
  int64_t n = 0;
  ASSERT_EQ(parser->findString(parser, first, reinterpret_cast<const XQChar*>(U"$.a"), &one, &n), 0u);
  void* second = parse(R"({"a":"two"})");
  const XQChar* two = nullptr;
  int64_t m = 0;
  ASSERT_EQ(parser->findString(parser, second, reinterpret_cast<const XQChar*>(U"$.a"), &two, &m), 0u);
  EXPECT_EQ(utf8(one, static_cast<size_t>(n)), "one");
  EXPECT_EQ(utf8(two, static_cast<size_t>(m)), "two");
}

TEST_F(XqejsonTest, RefusedInput) {
  void* root = reinterpret_cast<void*>(1);
  for (const std::string text : {std::string("{\"a\":"), std::string("not json"), std::string("")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parser->parse(parser, text.data(), static_cast<int64_t>(text.size()), 1, &root), XQEJSON_SYNTAX);
    EXPECT_EQ(root, nullptr);
  }
  const XQEJsonParseAttrs other = {28, 0, {}};
  XQEJsonParser* p = reinterpret_cast<XQEJsonParser*>(1);
  EXPECT_EQ(ext->createParseObject(ext, &other, &p, nullptr), XQS_INVALID);
  EXPECT_EQ(p, nullptr);
}

TEST_F(XqejsonTest, WriterBuildsNestedText) {
  const XQEJsonWriterParms parms = {XQ_ENC_UTF8, XQ_ENC_UTF8, 256, 0};
  XQEJsonWriter* w = nullptr;
  ASSERT_EQ(ext->createWriter(ext, &parms, &w, nullptr), 0u);
  auto str = [&](const std::string& s) { return w->writeString(w, s.data(), static_cast<int64_t>(s.size()), 0); };
  EXPECT_EQ(w->begin(w, XQEJSON_OBJECT), 0u);
  EXPECT_EQ(str("kind"), 0u);
  EXPECT_EQ(str("say \"hi\"\n"), 0u);
  EXPECT_EQ(str("n"), 0u);
  EXPECT_EQ(w->writeInteger(w, -42, 0), 0u);
  EXPECT_EQ(str("list"), 0u);
  EXPECT_EQ(w->begin(w, XQEJSON_ARRAY), 0u);
  EXPECT_EQ(w->writeInteger(w, 1, 0), 0u);
  EXPECT_EQ(str("é"), 0u);
  EXPECT_EQ(w->begin(w, XQEJSON_OBJECT), 0u);
  EXPECT_EQ(w->end(w), 0u);
  EXPECT_EQ(w->end(w), 0u);
  // A value where a member name belongs, and a name left without its value.
  EXPECT_EQ(w->writeInteger(w, 5, 0), XQEJSON_NESTING);
  EXPECT_EQ(str("dangling"), 0u);
  EXPECT_EQ(w->end(w), XQEJSON_NESTING);
  EXPECT_EQ(str("v"), 0u);
  EXPECT_EQ(w->end(w), 0u);
  EXPECT_EQ(w->end(w), XQEJSON_NESTING);
  EXPECT_EQ(w->begin(w, XQEJSON_ARRAY), XQEJSON_NESTING);
  const char* out = nullptr;
  int64_t bytes = 0;
  ASSERT_EQ(w->text(w, &out, &bytes), 0u);
  EXPECT_EQ(std::string(out, static_cast<size_t>(bytes)),
            R"({"kind":"say \"hi\"\n","n":-42,"list":[1,"é",{}],"dangling":"v"})");
  xq::destroyObject(w);
}

}  // namespace
}  // namespace xqtest
