// The REST clients' reply tree: texts parsed through the JSON extension into
// tree shapes, the callbacks driven directly, the getters, and the writers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "adapter_fixture.h"
#include "json_tree.h"
#include "xqejson.h"

namespace xqtest {
namespace {

// A picture of a member chain: "key:value" items joined by ",". Values:
// [..] and {..}, []8 and {}9 for the empty kinds, null, true, false, "text",
// i<integer>, r<real>. Every parent link is checked on the way, and the
// empty kinds must have no children. Iterative, for very deep trees.
std::string picture(const JsonNode* first, const JsonNode* parent) {
  std::string out;
  // One level of the walk: the next sibling to draw and the parent that each node of this chain
  // must point back to.
  struct Level {
    const JsonNode* node;
    const JsonNode* parent;
  };
  std::vector<Level> stack{{first, parent}};
  // Holds one bracket for each level above the bottom one, so the bottom chain ends without a
  // bracket when its nodes run out.
  std::vector<char> closers;
  while (!stack.empty()) {
    Level& l = stack.back();
    if (!l.node) {
      stack.pop_back();
      if (!closers.empty()) {
        out += closers.back();
        closers.pop_back();
      }
      continue;
    }
    const JsonNode* n = l.node;
    // The step to the next sibling comes before a push of the child level, because push_back may
    // move the stack's storage and leave l dangling.
    l.node = n->next;
    EXPECT_EQ(n->parent, l.parent) << "parent link at " << out;
    // The chain's first node gets no comma. In deeper levels the second operand is nullptr, so
    // only the last character decides: straight after "[" or "{" no comma is due.
    if (n != (stack.size() == 1 ? first : nullptr) && out.size() && out.back() != '[' && out.back() != '{')
      out += ",";
    if (n->key) out += std::string(static_cast<const char*>(n->key), n->keyLength) + ":";
    switch (n->kind) {
      case kJsonArray:
      case kJsonObject:
        out += n->kind == kJsonArray ? "[" : "{";
        closers.push_back(n->kind == kJsonArray ? ']' : '}');
        stack.push_back({n->value.child, n});
        break;
      case kJsonEmptyArray:
      case kJsonEmptyObject:
        EXPECT_EQ(n->value.child, nullptr);
        out += n->kind == kJsonEmptyArray ? "[]8" : "{}9";
        break;
      case kJsonNull: out += "null"; break;
      case kJsonBoolean: out += n->value.boolean ? "true" : "false"; break;
      case kJsonString:
        out += "\"" + std::string(static_cast<const char*>(n->value.text), n->valueLength) + "\"";
        // The text is drawn by its length, so this separate check is what proves that a NUL
        // follows the counted bytes, as callers that read it as a C string need.
        EXPECT_EQ(static_cast<const char*>(n->value.text)[n->valueLength], '\0');
        break;
      case kJsonInteger: out += "i" + std::to_string(n->value.integer); break;
      // %g keeps six significant digits and drops trailing zeros, so 1.5e1 is drawn as r15 and
      // -2.5e-3 as r-0.0025.
      case kJsonReal: {
        char buf[40];
        std::snprintf(buf, sizeof buf, "r%g", n->value.real);
        out += buf;
        break;
      }
      default: ADD_FAILURE() << "kind " << n->kind;
    }
  }
  return out;
}

class JsonTreeTest : public AdapterTest {
 protected:
  // The nodes come from the fixture's pool, and the tests here do not free them one by one.
  XQStatus parse(const std::string& text, JsonNode** first) {
    return jsonParse(pool, text.data(), text.size(), first);
  }
};

// The result is the root's first member, not the root, so "{}" and "[]" give null and an empty
// picture. An empty string makes no node but its name stays pending: in {"x":"","y":2} the name y
// turns x into a null member, while at the end of an object nothing follows and x vanishes. An
// object left without members that way takes the empty kind, as "data" does.
TEST_F(JsonTreeTest, TextsBecomeTreesOfTheseShapes) {
  struct Case {
    const char* name;
    std::string text;
    XQStatus status;
    std::string tree;
  } const cases[] = {
      {"empty object", "{}", 0, ""},
      {"empty array", "[]", 0, ""},
      {"top-level scalar", "\"x\"", 0, ""},
      {"empty array then a number", R"({"a":[],"b":1})", 0, "a:[]8,b:i1"},
      {"empty object inside", R"({"a":{},"b":[{}]})", 0, "a:{}9,b:[{}9]"},
      {"empty string in the middle", R"({"x":"","y":2})", 0, "x:null,y:i2"},
      {"empty string at the end", R"({"y":2,"x":""})", 0, "y:i2"},
      {"empty string last in a nested object",
       R"({"output":{"status":"ok","data":{"text/plain":""}},"id":1,"state":"available"})", 0,
       "output:{status:\"ok\",data:{}9},id:i1,state:\"available\""},
      {"empty string last in a nested array's object", R"([{"a":""},{"b":"x"}])", 0, "{}9,{b:\"x\"}"},
      {"scalars", R"([1,-2,1.5,-2.5e-3,true,false,null,"s",0])", 0, "i1,i-2,r1.5,r-0.0025,true,false,null,\"s\",i0"},
      {"64-bit limits", R"([9223372036854775807,-9223372036854775808])", 0,
       "i9223372036854775807,i-9223372036854775808"},
      {"escapes and non-ASCII", R"({"k\u00e9":"a\"b\\c\n\u20ac\ud83d\ude00","\u00fc":"\u00e4"})", 0,
       "k\xc3\xa9:\"a\"b\\c\n\xe2\x82\xac\xf0\x9f\x98\x80\",\xc3\xbc:\"\xc3\xa4\""},
      {"unclosed", R"({"a":)", XQEJSON_EVENT_SYNTAX, "-"},
      {"no text", "", XQEJSON_EVENT_SYNTAX, "-"},
      {"two values", "[1] 2", XQEJSON_EVENT_SYNTAX, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's own address serves as a marker: being neither null nor a node, it shows up any
    // write to the result, even one that stores null.
    JsonNode* first = reinterpret_cast<JsonNode*>(this);  // left alone on failure
    ASSERT_EQ(parse(c.text, &first), c.status);
    if (c.status != 0) {
      EXPECT_EQ(first, reinterpret_cast<JsonNode*>(this));
      continue;
    }
    // The expected parent is taken from the first node itself, so at the top level this proves
    // only that the siblings agree on it. A null first has no parent to read.
    EXPECT_EQ(picture(first, first ? first->parent : nullptr), c.tree);
    if (first) EXPECT_EQ(first->parent->pool, pool);  // the root records the pool
  }
}

TEST_F(JsonTreeTest, VeryDeepNestingGivesATreeNotAStackOverflow) {
  // Deep enough that a parser or a walk using one call frame per level would risk the stack, hence
  // the plain loop below.
  const int depth = 10000;
  std::string arrays = std::string(depth, '[') + "7" + std::string(depth, ']');
  std::string objects;
  for (int i = 0; i < depth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(depth, '}');
  for (const std::string& text : {arrays, objects}) {
    JsonNode* first = nullptr;
    ASSERT_EQ(parse(text, &first), 0);
    // Starts at 1 for the outermost container, which the parse does not return. The loop then
    // counts the 9999 containers inside it, which makes 10000.
    int levels = 1;
    const JsonNode* n = first;
    while (n && (n->kind == kJsonArray || n->kind == kJsonObject)) {
      EXPECT_EQ(n->value.child->parent, n);
      n = n->value.child;
      ++levels;
    }
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(n->kind, kJsonInteger);
  }
}

TEST_F(JsonTreeTest, EachAllocationFailingEndsTheParseWithOutOfMemory) {
  const std::string text = R"({"a":[1,{"b":"c"}],"d":null,"e":""})";
  int failures = 0;
  // Round n makes the n-th allocation fail. The first round that gets through ends the loop, so
  // failures becomes the number of allocations a whole parse needs; 40 only bounds the loop.
  for (int nth = 1; nth < 40; ++nth) {
    xqk::failPoolAllocation("json tree test", nth);
    // Each round has its own pool, under the name given to the fault above, so that the count
    // starts afresh and whatever a failed parse left behind goes with the pool.
    XQPool* own = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "json tree test");
    JsonNode* first = nullptr;
    const XQStatus st = jsonParse(own, text.data(), text.size(), &first);
    xqk::clearFaults();
    // The tree lives in the pool, so it must be drawn before the pool is destroyed.
    if (st == 0) EXPECT_EQ(picture(first, first->parent), "a:[i1,{b:\"c\"}],d:null");
    xq::destroyObject(own);
    if (st == 0) break;
    EXPECT_EQ(st, XQS_NOMEM) << nth;
    ++failures;
  }
  // Eight nodes and four copied texts ("a", "b", "c", "d"; "e" and "" make
  // none), one allocation each.
  EXPECT_EQ(failures, 11);
}

TEST_F(JsonTreeTest, TheExtensionFailingToLoadOrToMakeAParser) {
  JsonNode* first = nullptr;
  xqk::failExtensionLoad("xqejson");
  EXPECT_EQ(parse("{}", &first), XQS_NOMEM);
  // The load fault has to be gone here, or the next parse could stop at the load and never reach
  // the making of the parser.
  xqk::clearFaults();
  setOptionInt("XQEJSON.FAIL_EVENT_PARSER", 1);
  EXPECT_EQ(parse("{}", &first), XQS_UNAVAILABLE);
  EXPECT_EQ(xqk::loadedExtensions(), std::vector<std::string>{});  // released on every path
}

TEST_F(JsonTreeTest, AFeedAnsweredWithContinueIsRepeated) {
  // The picture must still hold a single member: repeating the feed may neither lose nor double
  // what was parsed.
  setOptionInt("XQEJSON.FEED_AGAIN", 3);
  JsonNode* first = nullptr;
  ASSERT_EQ(parse(R"({"id":12})", &first), 0);
  EXPECT_EQ(picture(first, first->parent), "id:i12");
}

TEST_F(JsonTreeTest, TheCallbacksDrivenDirectly) {
  // No parser is involved, so the context needs only the pool for the nodes; the object start then
  // makes the root that later nodes hang from.
  JsonParseContext ctx{};
  ctx.pool = pool;
  ASSERT_EQ(jsonCallbackObjectStart(&ctx), 0);
  struct Number {
    const char* text;
    // As the picture below shows, 2 and 1 both give an integer, while 0 gives a real even for
    // 1.5e1, whose value is whole.
    uint32_t flags;
    XQStatus status;
  } const numbers[] = {{"12", 2, 0}, {"-3", 1, 0}, {"1.5e1", 0, 0}, {"2.5x", 0, kJsonNumberTrailing},
                       {"", 0, kJsonNumberTrailing}, {"1 ", 0, kJsonNumberTrailing}};
  for (const Number& n : numbers) {
    // Each number needs a name. After "2.5x" and "" are refused, the name set here turns the one
    // still pending into a null member.
    ASSERT_EQ(jsonCallbackString(&ctx, "n", 1, 1), 0);
    EXPECT_EQ(jsonCallbackNumber(&ctx, n.text, std::strlen(n.text), n.flags), n.status) << n.text;
  }
  // A number text whose NUL is missing is read only to its length.
  const char unterminated[] = {'4', '2', '9'};
  // Two of the three digits are offered, so the value is 42, not 429. It takes the name left
  // pending by the refused "1 ", which is why only two n members are null.
  EXPECT_EQ(jsonCallbackNumber(&ctx, unterminated, 2, 2), 0);
  // A name with a name still pending leaves a null member; an empty string
  // makes neither a node nor a name.
  EXPECT_EQ(jsonCallbackString(&ctx, "p", 1, 1), 0);
  // The name q stays pending through both empty strings below, and the first boolean takes it.
  EXPECT_EQ(jsonCallbackString(&ctx, "q", 1, 1), 0);
  EXPECT_EQ(jsonCallbackString(&ctx, "", 0, 1), 0);
  // A null text counts as empty whatever its length says, so the 5 must not lead to a read.
  EXPECT_EQ(jsonCallbackString(&ctx, nullptr, 5, 0), 0);
  EXPECT_EQ(jsonCallbackBoolean(&ctx, 0x100), 0);  // only the low byte counts
  // The low byte is 2, and anything but zero is true. No name is left by now, so this member has
  // none.
  EXPECT_EQ(jsonCallbackBoolean(&ctx, 0x2), 0);
  EXPECT_EQ(jsonCallbackObjectEnd(&ctx), 0);
  EXPECT_EQ(ctx.pendingKey, nullptr);
  // Each refused number left its name pending: the next name made it a null member.
  EXPECT_EQ(picture(ctx.root, nullptr), "{n:i12,n:i-3,n:r15,n:null,n:null,n:i42,p:null,q:false,true}");
}

TEST_F(JsonTreeTest, GettersPreferAnExactKeyAndReadOnlyTheirKind) {
  JsonNode* first = nullptr;
  ASSERT_EQ(parse(R"({"state_message":"m","state":"idle","idle":5,"n":1.5,"s":"t\u00e9xt"})", &first), 0);
  struct Look {
    // A key also finds a member whose name begins with it, but an exact match wins: "state" skips
    // the earlier state_message, "id" finds idle, and "" is a prefix of every name and so gives
    // the first member.
    const char* key;
    const char* foundKey;  // null: none
  } const looks[] = {{"state", "state"}, {"state_", "state_message"}, {"id", "idle"}, {"x", nullptr},
                     {"", "state_message"}};
  for (const Look& l : looks) {
    const JsonNode* n = jsonGetNode(first, l.key);
    EXPECT_EQ(n ? std::string(static_cast<const char*>(n->key)) : "<none>", l.foundKey ? l.foundKey : "<none>")
        << l.key;
  }
  EXPECT_EQ(jsonGetNode(nullptr, "state"), nullptr);

  // Starting from junk shows that a lookup of the wrong kind clears both results instead of
  // leaving them as they were.
  const char* text = "junk";
  uint64_t bytes = 9;
  jsonGetNodeStringValue(first, "state", &text, &bytes);
  EXPECT_EQ(std::string(text, bytes), "idle");
  jsonGetNodeStringValue(first, "idle", &text, &bytes);  // an integer member
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(bytes, 0u);
  char* copy = nullptr;
  jsonCopyNodeStringValue(first, "s", pool, &copy, &bytes);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "t\xc3\xa9xt");
  // The length is in bytes of UTF-8: t, two for the accented letter, x and t.
  EXPECT_EQ(bytes, 5u);
  release(copy);
  // The variable still holds the released address, so finding null afterwards proves that the
  // getter wrote to it.
  jsonCopyNodeStringValue(first, "missing", pool, &copy, &bytes);
  EXPECT_EQ(copy, nullptr);
  // The member exists here and only the copy fails, yet the length must be 0 too, so that it never
  // describes a text that is not there.
  xqk::failAllocation(1);
  jsonCopyNodeStringValue(first, "s", pool, &copy, &bytes);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(bytes, 0u);
  xqk::clearFaults();

  // Unlike the text getters, this one leaves its result alone on failure. The real 1.5 is refused
  // rather than rounded.
  int64_t v = -1;
  EXPECT_EQ(jsonGetNodeInt64Value(first, "idle", &v), 0);
  EXPECT_EQ(v, 5);
  v = -1;
  EXPECT_EQ(jsonGetNodeInt64Value(first, "missing", &v), XQS_INVALID);
  EXPECT_EQ(jsonGetNodeInt64Value(first, "n", &v), XQS_INVALID);
  EXPECT_EQ(v, -1);
}

// A writer of the JSON extension, made and destroyed per test.
class JsonWriterTest : public JsonTreeTest {
 protected:
  void SetUp() override {
    JsonTreeTest::SetUp();
    static const char32_t kName[] = U"xqejson";
    // The 7 is the name's length in characters, without its terminator.
    ext = reinterpret_cast<XQEJsonExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(kName), 7, nullptr));
    ASSERT_NE(ext, nullptr);
  }
  void TearDown() override {
    // Goes before the base fixture is torn down, in the reverse order of SetUp.
    xq::destroyObject(ext);
    JsonTreeTest::TearDown();
  }
  // The caller owns the writer and destroys it. A failed creation is only recorded here, so the
  // caller must check for null before using it.
  XQEJsonWriter* writer() {
    XQEJsonWriterParms parms{};
    parms.inputEncoding = 20;
    parms.outputEncoding = 20;
    parms.capacity = 256;
    XQEJsonWriter* w = nullptr;
    EXPECT_EQ(ext->createWriter(ext, &parms, &w, nullptr), 0);
    return w;
  }
  static std::string text(XQEJsonWriter* w) {
    const char* t = nullptr;
    int64_t n = 0;
    EXPECT_EQ(w->text(w, &t, &n), 0);
    // Copied by length, so the result stays valid after the writer is destroyed.
    return std::string(t, static_cast<size_t>(n));
  }
  XQEJsonExt* ext = nullptr;
};

// An entry is split at its first "=", so "a=b=c" maps a to "b=c", and values stay strings even
// when they look like numbers. A missing key is reported before a missing value, as "=" shows, and
// an entry without "=" has a status of its own.
TEST_F(JsonWriterTest, MapsAndStringListsAsJson) {
  struct Case {
    std::vector<const char*> entries;
    XQStatus status;
    std::string text;  // on success
  } const cases[] = {
      {{"a=b=c"}, 0, R"({"a":"b=c"})"},
      {{"spark.driver.cores=2", "k\xc3\xa9=\"q\"\\"}, 0, R"({"spark.driver.cores":"2","k)" "\xc3\xa9" R"(":"\"q\"\\"})"},
      {{}, 0, "{}"},
      {{"=x"}, kConfigMissingKey, ""},
      {{"x="}, kConfigMissingValue, ""},
      {{"x"}, kConfigInvalidOption, ""},
      {{"a=1", "="}, kConfigMissingKey, ""},
  };
  for (const Case& c : cases) {
    // A fresh writer for each case keeps an object left half written by a refused entry out of the
    // next case.
    XQEJsonWriter* w = writer();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(jsonWriteMap(w, c.entries.data(), static_cast<int32_t>(c.entries.size())), c.status)
        << (c.entries.empty() ? "" : c.entries[0]);
    if (c.status == 0) EXPECT_EQ(text(w), c.text);
    xq::destroyObject(w);
  }
  EXPECT_TRUE(xqk::journalLines().empty());  // the writers journal nothing

  XQEJsonWriter* w = writer();
  const char* strings[] = {"a", "b\"c\n", "\xe2\x82\xac"};
  EXPECT_EQ(jsonWriteCharArray(w, strings, 3), 0);
  EXPECT_EQ(text(w), "[\"a\",\"b\\\"c\\n\",\"\xe2\x82\xac\"]");
  xq::destroyObject(w);
}

// A writer whose n-th string write fails, recording what it was asked.
struct FailingWriter : XQEJsonWriter {
  // Counted from 1; with 0 no write fails.
  int failOn = 0;
  int writes = 0;
  std::string calls;
};

TEST_F(JsonWriterTest, AFailingWriteIsReturnedAndTheContainerStaysOpen) {
  // Only the three functions set below exist; the others stay null. Lambdas without captures fit
  // the function pointers, so the state is reached by casting the writer back to this type.
  FailingWriter w{};
  w.begin = [](XQEJsonWriter* p, int32_t kind) {
    static_cast<FailingWriter*>(p)->calls += kind == XQEJSON_ARRAY ? "[" : "{";
    return XQStatus{0};
  };
  w.end = [](XQEJsonWriter* p) {
    static_cast<FailingWriter*>(p)->calls += "end";
    return XQStatus{0};
  };
  w.writeString = [](XQEJsonWriter* p, const char*, int64_t, int64_t) {
    auto* f = static_cast<FailingWriter*>(p);
    f->calls += "s";
    return ++f->writes == f->failOn ? XQStatus{0x803FC002} : XQStatus{0};
  };
  const char* strings[] = {"a", "b", "c"};
  w.failOn = 2;
  EXPECT_EQ(jsonWriteCharArray(&w, strings, 3), 0x803FC002u);
  EXPECT_EQ(w.calls, "[sss");  // statuses combined over the whole list, no end
  const char* entries[] = {"a=1", "b=2", "c=3"};
  w.calls.clear();
  w.writes = 0;
  // Each pair takes two writes, so the third is the key b. Its value is still written as the
  // fourth, and c=3 is never begun.
  w.failOn = 3;
  EXPECT_EQ(jsonWriteMap(&w, entries, 3), 0x803FC002u);
  EXPECT_EQ(w.calls, "{ssss");  // the pair holding the failure ends the loop
}

}  // namespace
}  // namespace xqtest
