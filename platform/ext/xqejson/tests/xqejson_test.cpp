// The stand-in JSON extension loaded by name: path queries of every kind,
// their statuses, and the writer.
#include <dlfcn.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "xqejson.h"

namespace xqtest {
namespace {

// Tests the JSON extension through the function pointers of its loaded records. The first fixture
// loads the extension and makes a UTF-8 parse object, whose parse call yields root nodes for path
// queries; writers are made inside the tests that need them. A second fixture further down drives
// the event parser with a Recorder, which turns callbacks into a string that can be compared.
// Faults and notes are switched by kernel options, which act on the calls that follow.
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
    // An unexpected failure is recorded here but does not stop the test, so callers that depend on
    // the root check it themselves.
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
  // The rows go from values found, through absent paths, to wrong kinds and malformed paths. A
  // step below a string, as in $.host.deeper, is absent rather than of the wrong kind, while a
  // null value exists and so is of the wrong kind.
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
      // Starts at -1 so that the check for 0 after a failed query proves the call reset it.
      int64_t length = -1;
      EXPECT_EQ(parser->findString(parser, root, path, &value, &length), q.status);
      if (q.status == 0) EXPECT_EQ(utf8(value, static_cast<size_t>(length)), q.text);
      else EXPECT_EQ(length, 0);
    } else if (q.kind == 'i') {
      int64_t value = -1;
      EXPECT_EQ(parser->findInteger(parser, root, path, &value), q.status);
      // A failed query must leave 0, not the -1 set above.
      EXPECT_EQ(value, q.status == 0 ? q.number : 0);
    } else {
      // Neither 0 nor 1, so an output that was not written shows up.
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
  // Parsing again with the same object must not disturb the first root or the text already taken
  // from it; both are compared only after the second query.
  void* second = parse(R"({"a":"two"})");
  const XQChar* two = nullptr;
  int64_t m = 0;
  ASSERT_EQ(parser->findString(parser, second, reinterpret_cast<const XQChar*>(U"$.a"), &two, &m), 0u);
  EXPECT_EQ(utf8(one, static_cast<size_t>(n)), "one");
  EXPECT_EQ(utf8(two, static_cast<size_t>(m)), "two");
}

TEST_F(XqejsonTest, RefusedInput) {
  // A non-null start value shows that a failed parse clears the root.
  void* root = reinterpret_cast<void*>(1);
  // An object cut short, a text that is no JSON, and an empty text are the same syntax error.
  for (const std::string text : {std::string("{\"a\":"), std::string("not json"), std::string("")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parser->parse(parser, text.data(), static_cast<int64_t>(text.size()), 1, &root), XQEJSON_SYNTAX);
    EXPECT_EQ(root, nullptr);
  }
  // The host encoding is not accepted for parsing, and the output pointer must come back null.
  const XQEJsonParseAttrs other = {XQ_ENC_HOST, 0, {}};
  XQEJsonParser* p = reinterpret_cast<XQEJsonParser*>(1);
  EXPECT_EQ(ext->createParseObject(ext, &other, &p, nullptr), XQS_INVALID);
  EXPECT_EQ(p, nullptr);
}

// A parse object for ISO-8859-1 text reads each byte as its character.
TEST_F(XqejsonTest, Latin1TextIsReadByteByByte) {
  const XQEJsonParseAttrs latin1 = {XQ_ENC_LATIN1, 0x100, {}};
  XQEJsonParser* p = nullptr;
  ASSERT_EQ(ext->createParseObject(ext, &latin1, &p, nullptr), 0u);
  // The byte 0xF6 alone is not valid UTF-8, so this text parses only if the encoding given at
  // creation is respected.
  const std::string text = "{\"id\":\"J\xF6rg\"}";
  void* root = nullptr;
  ASSERT_EQ(p->parse(p, text.data(), static_cast<int64_t>(text.size()), 1, &root), 0u);
  const XQChar* value = nullptr;
  int64_t length = 0;
  ASSERT_EQ(p->findString(p, root, reinterpret_cast<const XQChar*>(U"$.id"), &value, &length), 0u);
  EXPECT_EQ(utf8(value, static_cast<size_t>(length)), "Jörg");
  xq::destroyObject(p);
}

// In an object the writer takes strings by turns as name and value, so the calls below alternate;
// in an array each call adds an element.
TEST_F(XqejsonTest, WriterBuildsNestedText) {
  const XQEJsonWriterParms parms = {XQ_ENC_UTF8, XQ_ENC_UTF8, 256, 0};
  XQEJsonWriter* w = nullptr;
  ASSERT_EQ(ext->createWriter(ext, &parms, &w, nullptr), 0u);
  // The length is passed explicitly, so the text may hold any bytes, NUL included.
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
  // Closes the empty object inside the list; the next end closes the list itself.
  EXPECT_EQ(w->end(w), 0u);
  EXPECT_EQ(w->end(w), 0u);
  // A value where a member name belongs, and a name left without its value.
  EXPECT_EQ(w->writeInteger(w, 5, 0), XQEJSON_NESTING);
  // Taken as a name, since the refused integer before it left the writer waiting for one.
  EXPECT_EQ(str("dangling"), 0u);
  // The refused end leaves the object open, so the value can still be supplied and the object
  // closed after it.
  EXPECT_EQ(w->end(w), XQEJSON_NESTING);
  EXPECT_EQ(str("v"), 0u);
  EXPECT_EQ(w->end(w), 0u);
  // Once the outermost value is closed, neither another end nor a second top-level value is
  // accepted.
  EXPECT_EQ(w->end(w), XQEJSON_NESTING);
  EXPECT_EQ(w->begin(w, XQEJSON_ARRAY), XQEJSON_NESTING);
  const char* out = nullptr;
  int64_t bytes = 0;
  ASSERT_EQ(w->text(w, &out, &bytes), 0u);
  // The refused calls must leave no trace in the text.
  EXPECT_EQ(std::string(out, static_cast<size_t>(bytes)),
            R"({"kind":"say \"hi\"\n","n":-42,"list":[1,"é",{}],"dangling":"v"})");
  xq::destroyObject(w);
}

// Queries from any node handed out: members and elements relative to it,
// doubles of any number, and nodes of any value.
TEST_F(XqejsonTest, NodesAndDoubles) {
  void* root = parse(R"({"a":{"b":[{"c":1.5},{"c":"x"},null],"n":-2,"big":1e300},"d":7})");
  void* a = nullptr;
  ASSERT_EQ(parser->findNode(parser, root, reinterpret_cast<const XQChar*>(U"$.a"), &a), 0u);
  void* second = nullptr;
  // A path starts at the node passed in, so "$" means a here and not the document.
  ASSERT_EQ(parser->findNode(parser, a, reinterpret_cast<const XQChar*>(U"$.b[1]"), &second), 0u);
  const XQChar* text = nullptr;
  int64_t length = 0;
  ASSERT_EQ(parser->findString(parser, second, reinterpret_cast<const XQChar*>(U"$.c"), &text, &length), 0u);
  EXPECT_EQ(utf8(text, size_t(length)), "x");
  void* third = nullptr;
  EXPECT_EQ(parser->findNode(parser, a, reinterpret_cast<const XQChar*>(U"$.b[2]"), &third), 0u) << "null is a node";
  EXPECT_EQ(parser->findNode(parser, a, reinterpret_cast<const XQChar*>(U"$.b[3]"), &third), XQEJSON_ABSENT);
  EXPECT_EQ(parser->findNode(parser, a, reinterpret_cast<const XQChar*>(U"$.d"), &third), XQEJSON_ABSENT)
      << "relative to the node, not the root";
  // The index is 2^64, which would wrap to 0 in 64 bits and wrongly find the first element.
  EXPECT_EQ(parser->findNode(parser, a, reinterpret_cast<const XQChar*>(U"$.b[18446744073709551616]"), &third),
            XQEJSON_ABSENT);
  // findDouble takes integers as well, so -2 reads as -2.0; strings and null are of the wrong
  // kind, and a failed query leaves 0.
  const struct {
    const char32_t* path;
    XQStatus status;
    double value;
  } doubles[] = {
      {U"$.b[0].c", 0, 1.5}, {U"$.n", 0, -2.0}, {U"$.big", 0, 1e300}, {U"$.b[1].c", XQEJSON_WRONG_KIND, 0},
      {U"$.b[2]", XQEJSON_WRONG_KIND, 0}, {U"$.x", XQEJSON_ABSENT, 0},
  };
  for (const auto& d : doubles) {
    double value = -1;
    EXPECT_EQ(parser->findDouble(parser, a, reinterpret_cast<const XQChar*>(d.path), &value), d.status);
    EXPECT_EQ(value, d.value);
  }
  // A whole number too large for 64 bits is no integer.
  int64_t whole = 5;
  // 1e300 has no fraction, but it is out of range for the integer query.
  EXPECT_EQ(parser->findInteger(parser, a, reinterpret_cast<const XQChar*>(U"$.big"), &whole), XQEJSON_WRONG_KIND);
}

// The writer's rules: only what JSON requires is escaped, ill-formed UTF-8
// becomes U+FFFD part by part, doubles take their shortest form.
TEST_F(XqejsonTest, WriterRules) {
  const XQEJsonWriterParms parms = {XQ_ENC_UTF8, XQ_ENC_UTF8, 0, nullptr, 0x100, 0, {}};
  XQEJsonWriter* w = nullptr;
  ASSERT_EQ(ext->createWriter(ext, &parms, &w, nullptr), 0u);
  auto str = [&](const std::string& s) { return w->writeString(w, s.data(), int64_t(s.size()), 0); };
  ASSERT_EQ(w->begin(w, XQEJSON_ARRAY), 0u);
  // The explicit count of 13 keeps the NUL at the end in the string. The slash and 0x7F must come
  // out unescaped.
  EXPECT_EQ(str(std::string("q\"\\/\b\f\n\r\t\x01\x1f\x7f\0", 13)), 0u);
  // Valid sequences of two, three and four bytes, and the line separator U+2028, pass through
  // unchanged.
  EXPECT_EQ(str("\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e\xe2\x80\xa8"), 0u);
  // An unfinished sequence, a lone continuation byte, a surrogate, an
  // over-long form, a byte never used, and a sequence cut by the end.
  EXPECT_EQ(str("a\xe2\x82" "b\x80" "c\xed\xa0\x80" "d\xc0\xaf" "e\xff" "f\xf0\x9f\x98"), 0u);
  for (double d : {1.0, 0.1, -2.5, 1e300, 5e-324, -0.0, 123456789012345680000.0})
    EXPECT_EQ(w->writeDouble(w, d), 0u);
  // JSON has no form for infinity or NaN, so both are written as null and the call still succeeds.
  for (double d : {std::numeric_limits<double>::infinity(), std::nan("")}) EXPECT_EQ(w->writeDouble(w, d), 0u);
  EXPECT_EQ(w->writeNull(w), 0u);
  EXPECT_EQ(w->writeLiteral(w, XQEJSON_TRUE), 0u);
  EXPECT_EQ(w->writeLiteral(w, XQEJSON_FALSE), 0u);
  // A number that is not one of the literal codes is refused and adds nothing to the array.
  EXPECT_EQ(w->writeLiteral(w, 1), XQS_INVALID);
  // The smallest 64-bit value has no positive counterpart, so a writer that negates before
  // printing would fail here.
  EXPECT_EQ(w->writeInteger(w, INT64_MIN, 0), 0u);
  EXPECT_EQ(w->end(w), 0u);
  const char* out = nullptr;
  int64_t bytes = 0;
  ASSERT_EQ(w->text(w, &out, &bytes), 0u);
  const std::string doc(out, size_t(bytes));
  // The surrogate's three bytes give three replacement characters and the over-long form gives
  // two, while a sequence that is merely cut short gives one. The large double appears as
  // 123456789012345683968, the exact value of the nearest double.
  EXPECT_EQ(doc, "[\"q\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\\u0000\","
                 "\"\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e\xe2\x80\xa8\","
                 "\"a\xef\xbf\xbd" "b\xef\xbf\xbd" "c\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "d\xef\xbf\xbd\xef\xbf\xbd"
                 "e\xef\xbf\xbd" "f\xef\xbf\xbd\","
                 "1,0.1,-2.5,1e+300,5e-324,-0.0,123456789012345683968,null,null,null,true,false,-9223372036854775808]");
  // Each double reads back as itself.
  void* root = parse(doc);
  const double expected[] = {1.0, 0.1, -2.5, 1e300, 5e-324, -0.0, 123456789012345680000.0};
  for (size_t i = 0; i < std::size(expected); ++i) {
    // Three strings come before the doubles in the array, so the first double is at index 3.
    const std::u32string path = U"$[" + u32(std::to_string(i + 3)) + U"]";
    double value = 0;
    ASSERT_EQ(parser->findDouble(parser, root, reinterpret_cast<const XQChar*>(path.c_str()), &value), 0u);
    // Equality alone cannot tell -0.0 from 0.0, so the sign is compared separately.
    EXPECT_EQ(std::signbit(value), std::signbit(expected[i]));
    EXPECT_EQ(value, expected[i]);
  }
  xq::destroyObject(w);
}

// Faults a test asks for, what the stand-in notes, and its live objects.
TEST_F(XqejsonTest, FaultsNotesAndLiveObjects) {
  // RTLD_NOLOAD asks for the library already loaded by the fixture and loads nothing itself, so
  // the counter read is the one in use.
  auto live = reinterpret_cast<int64_t (*)()>(dlsym(dlopen("xqejson.so", RTLD_NOW | RTLD_NOLOAD), "xqejsonLiveObjects"));
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live(), 1) << "the fixture's parse object";
  XQJnl* jnl = xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL);
  XQEJsonWriterParms parms = {XQ_ENC_UTF8, XQ_ENC_UTF8, 0, jnl, 0x10100, 0, {}};
  XQEJsonWriter* w = nullptr;
  // The number is a countdown: with 2 the first creation passes and the second fails.
  xqk::setOptionInt("XQEJSON.FAIL_WRITER", 2);
  ASSERT_EQ(ext->createWriter(ext, &parms, &w, nullptr), 0u);
  EXPECT_EQ(live(), 2);
  xq::destroyObject(w);
  EXPECT_EQ(ext->createWriter(ext, &parms, &w, nullptr), XQS_NOMEM);
  // The failed creation must clear the pointer, which still holds the writer destroyed just
  // before.
  EXPECT_EQ(w, nullptr);
  xqk::setOptionInt("XQEJSON.FAIL_BEGIN", 2);
  xqk::setOptionInt("XQEJSON.FAIL_END", 1);
  xqk::setOptionInt("XQEJSON.FAIL_TEXT", 1);
  // Turns on the notes, so that the flags given at creation can be read back as kernel options.
  xqk::setOptionInt("XQEJSON.NOTE_PARMS", 1);
  ASSERT_EQ(ext->createWriter(ext, &parms, &w, nullptr), 0u);
  EXPECT_EQ(xqk::optionInt64("XQEJSON.WRITER_FLAGS"), 0x10100);
  EXPECT_EQ(w->begin(w, XQEJSON_ARRAY), 0u);
  // The countdown of 2 refuses this begin, and no inner array is opened.
  EXPECT_EQ(w->begin(w, XQEJSON_ARRAY), XQS_NOMEM);
  // The injected failure leaves the array open, which is why the second end succeeds and the text
  // is a single pair of brackets.
  EXPECT_EQ(w->end(w), XQS_NOMEM);
  EXPECT_EQ(w->end(w), 0u);
  const char* out = nullptr;
  int64_t bytes = 0;
  EXPECT_EQ(w->text(w, &out, &bytes), XQS_NOMEM);
  EXPECT_EQ(w->text(w, &out, &bytes), 0u);
  EXPECT_EQ(std::string(out, size_t(bytes)), "[]");
  xq::destroyObject(w);
  for (const char* o : {"XQEJSON.FAIL_BEGIN", "XQEJSON.FAIL_END", "XQEJSON.FAIL_TEXT"}) xqk::clearOption(o);
  const XQEJsonParseAttrs attrs = {XQ_ENC_UTF8, 0, 0x100, 0};
  XQEJsonParser* p = nullptr;
  xqk::setOptionInt("XQEJSON.FAIL_READER", 1);
  // The reader fault strikes once; the same call works straight after.
  EXPECT_EQ(ext->createParseObject(ext, &attrs, &p, nullptr), XQS_NOMEM);
  ASSERT_EQ(ext->createParseObject(ext, &attrs, &p, nullptr), 0u);
  EXPECT_EQ(xqk::optionInt64("XQEJSON.READER_FLAGS"), 0x100);
  xq::destroyObject(p);
  xqk::clearOption("XQEJSON.NOTE_PARMS");
  // Back to the fixture's parse object alone, so the failed creations left nothing behind in the
  // count.
  EXPECT_EQ(live(), 1);
}

}  // namespace
}  // namespace xqtest

namespace xqtest {
namespace {

// The event parser's callbacks write each event into a picture: "[" "]" "{"
// "}" "n", "b1", "k<name>", "s<text>", "#<flags><text>", the texts read back
// from the parser's encoding.
struct Recorder {
  // Must stay the first member: the Recorder is passed as the context, and the parser looks for
  // the callback table at its start.
  XQEJsonEventCallbacks cb;
  int64_t encoding;
  std::string events;
  XQStatus failOn = 0;  // a string callback answers this
  bool numbersEndInNul = true;  // every number text had a NUL after it (UTF-8)
};

XQEJsonEventOptions options(int32_t encoding, void* context) {
  XQEJsonEventOptions o{};
  // The event parser reads just the encoding and the context from these options.
  o.encoding = encoding;
  o.flags = 0x500;
  o.context = context;
  return o;
}

std::string readBack(const Recorder* r, const void* text, uint64_t bytes) {
  // Sizes arrive in bytes, so a wide text has a quarter as many characters.
  if (r->encoding == XQ_ENC_XQCHAR) return utf8(static_cast<const XQChar*>(text), bytes / 4);
  std::string s(static_cast<const char*>(text), bytes);
  // The "L" prefix makes Latin-1 texts visible in the picture, so they cannot be mistaken for
  // UTF-8 ones.
  return r->encoding == XQ_ENC_LATIN1 ? "L" + s : s;
}

XQStatus mark(void* c, const char* m) {
  static_cast<Recorder*>(c)->events += m;
  return 0;
}

// The lambdas capture nothing and reach their Recorder through the context, so returning it by
// value is fine as long as it stays in place during the parse.
Recorder makeRecorder(int64_t encoding) {
  Recorder r{};
  r.encoding = encoding;
  r.cb.arrayStart = [](void* c) { return mark(c, "["); };
  r.cb.arrayEnd = [](void* c) { return mark(c, "]"); };
  r.cb.objectStart = [](void* c) { return mark(c, "{"); };
  r.cb.objectEnd = [](void* c) { return mark(c, "}"); };
  r.cb.null = [](void* c) { return mark(c, "n"); };
  r.cb.boolean = [](void* c, uint32_t v) { return mark(c, v ? "b1" : "b0"); };
  r.cb.number = [](void* c, const void* t, uint64_t n, uint32_t f) {
    auto* r = static_cast<Recorder*>(c);
    r->events += "#" + std::to_string(f) + readBack(r, t, n);
    // Looks at the byte just past the reported size, which is not part of the number.
    if (r->encoding == XQ_ENC_UTF8 && static_cast<const char*>(t)[n] != '\0') r->numbersEndInNul = false;
    return XQStatus{0};
  };
  r.cb.string = [](void* c, const void* t, uint64_t n, uint32_t f) {
    auto* r = static_cast<Recorder*>(c);
    r->events += ((f & 1) ? "k" : "s") + readBack(r, t, n);
    // Names are accepted regardless, so failOn can stop a parse only at a string value.
    return (f & 1) ? XQStatus{0} : r->failOn;
  };
  return r;
}

class XqejsonEventTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    const std::u32string name = U"xqejson";
    ext = reinterpret_cast<XQEJsonEventExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr));
    ASSERT_NE(ext, nullptr);
  }
  void TearDown() override {
    xq::destroyObject(ext);
    KernelTest::TearDown();
  }
  // Feeds the pieces with final 0, then an empty final feed.
  XQStatus run(Recorder* r, const std::vector<std::string>& pieces) {
    const XQEJsonEventOptions o = options(static_cast<int32_t>(r->encoding), r);
    // The Recorder serves as context, so it must outlive the parser; here the parser is destroyed
    // before run returns.
    XQEJsonEventParser* p = ext->createEventParser(&ext->base, &o, nullptr, nullptr);
    EXPECT_NE(p, nullptr);
    if (!p) return XQS_UNAVAILABLE;
    for (const std::string& piece : pieces) {
      std::string bytes = piece;
      if (r->encoding == XQ_ENC_XQCHAR) {
        // The pieces are written as UTF-8 and widened one by one, so each fed piece holds whole
        // characters.
        const std::u32string w = u32(piece);
        bytes.assign(reinterpret_cast<const char*>(w.data()), w.size() * 4);
      }
      EXPECT_EQ(p->feed(p, bytes.data(), static_cast<int64_t>(bytes.size()), 0), 0);
    }
    // The callbacks run inside this call, so its status is the one the test cases compare.
    const XQStatus st = p->feed(p, nullptr, 0, 1);
    EXPECT_EQ(p->feed(p, "1", 1, 1), XQS_INVALID);  // one text per parser
    xq::destroyObject(p);
    return st;
  }
  XQEJsonEventExt* ext = nullptr;
};

TEST_F(XqejsonEventTest, PiecesInEachEncodingDriveTheCallbacks) {
  struct Case {
    int64_t encoding;
    std::vector<std::string> pieces;
    XQStatus status;
    std::string events;
  };
  // In the pictures the digit after "#" is the flag: "#21" is flag 2 with text 1, and "#1-2" is
  // flag 1 with text -2. 18446744073709551615 still fits 64 unsigned bits and gets 2, while
  // 99999999999999999999 does not and gets 1. In the failing cases the events before the error are
  // still expected.
  const std::vector<Case> cases = {
      {XQ_ENC_XQCHAR, {R"({"a":[1,-2,1.5,)", R"(18446744073709551615,1e2,99999999999999999999],"é":"\u20ac",)",
                       R"("t":true,"f":false,"z":null,"o":{}})"},
       0, "{ka[#21#1-2#01.5#218446744073709551615#01e2#199999999999999999999]ké" "s€kt" "b1kfb0kzn" "k" "o{}}"},
      {XQ_ENC_UTF8, {"[\"h", "é\"]"}, 0, "[shé]"},
      {XQ_ENC_LATIN1, {"[\"h\xE9\",\"\\u20ac\"]"}, 0, "[sLh\xE9sL?]"},
      {XQ_ENC_UTF8, {"{\"a\":"}, XQEJSON_EVENT_SYNTAX, "{ka"},
      {XQ_ENC_UTF8, {"[1] 2"}, XQEJSON_EVENT_SYNTAX, "[#21]"},
      {XQ_ENC_UTF8, {}, XQEJSON_EVENT_SYNTAX, ""},
  };
  for (const Case& c : cases) {
    Recorder r = makeRecorder(c.encoding);
    EXPECT_EQ(run(&r, c.pieces), c.status) << c.events;
    EXPECT_EQ(r.events, c.events);
  }
}

TEST_F(XqejsonEventTest, ACallbackStatusEndsTheParseAndBadOptionsGiveNoParser) {
  Recorder r = makeRecorder(XQ_ENC_UTF8);
  r.failOn = 0x803FC002;
  EXPECT_EQ(run(&r, {R"(["x","y"])"}), 0x803FC002u);
  // The text "y" and the closing bracket are missing because the first nonzero status ends the
  // parse.
  EXPECT_EQ(r.events, "[sx");

  const XQEJsonEventOptions noContext = options(XQ_ENC_UTF8, nullptr);
  EXPECT_EQ(ext->createEventParser(&ext->base, &noContext, nullptr, "OQA"), nullptr);
  // The encoding is refused here, since the context is valid.
  const XQEJsonEventOptions otherEncoding = options(XQ_ENC_HOST, &r);
  EXPECT_EQ(ext->createEventParser(&ext->base, &otherEncoding, nullptr, "OQA"), nullptr);
  EXPECT_EQ(ext->createEventParser(&ext->base, nullptr, nullptr, "OQA"), nullptr);
}

TEST_F(XqejsonEventTest, TestsCanRefuseAParserOrHaveFeedsRepeatedAndNumbersEndInANul) {
  Recorder r = makeRecorder(XQ_ENC_UTF8);
  const XQEJsonEventOptions o = options(XQ_ENC_UTF8, &r);
  xqk::setOptionInt("XQEJSON.FAIL_EVENT_PARSER", 2);
  XQEJsonEventParser* first = ext->createEventParser(&ext->base, &o, nullptr, "OQA");
  EXPECT_NE(first, nullptr);
  // The second creation uses up the countdown, while the parser made first is unaffected.
  EXPECT_EQ(ext->createEventParser(&ext->base, &o, nullptr, "OQA"), nullptr);
  xq::destroyObject(first);

  xqk::setOptionInt("XQEJSON.FEED_AGAIN", 2);
  XQEJsonEventParser* p = ext->createEventParser(&ext->base, &o, nullptr, "OQA");
  // Can be cleared at once, because the parser took its count when it was created.
  xqk::clearOption("XQEJSON.FEED_AGAIN");
  ASSERT_NE(p, nullptr);
  const std::string text = "[12,-3.5e1]";
  // The first four bytes are "[12,". A refused feed must not keep them, or the picture at the end
  // would show 12 more than once.
  EXPECT_EQ(p->feed(p, text.data(), 4, 0), XQEJSON_FEED_AGAIN);
  EXPECT_EQ(p->feed(p, text.data(), 4, 0), XQEJSON_FEED_AGAIN);
  EXPECT_EQ(p->feed(p, text.data(), 4, 0), 0);  // the same feed again, now taken
  // The final flag comes with text this time; both pieces together are parsed in this call.
  EXPECT_EQ(p->feed(p, text.data() + 4, static_cast<int64_t>(text.size()) - 4, 1), 0);
  xq::destroyObject(p);
  // The integer 12 has flag 2, and -3.5e1 keeps its original spelling with flag 0.
  EXPECT_EQ(r.events, "[#212#0-3.5e1]");
  EXPECT_EQ(r.numbersEndInNul, true);
}

}  // namespace
}  // namespace xqtest
