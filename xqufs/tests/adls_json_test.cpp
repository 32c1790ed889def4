// The token reply's tree, driven straight through the builder callbacks, the
// member lookup, and the reply sink.
#include <dlfcn.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "adls_json.h"
#include "driver.h"
#include "ufs_fixture.h"
#include "xqejson.h"
#include "xqk/number_faults.h"

using namespace ufstest;

namespace {

// One parser event: '[' ']' '{' '}' start and end, 'n' null, 't' 'f'
// booleans, 'k' a member name, 's' a string value, 'i' 'r' an integer and a
// real number.
struct Ev {
  char op;
  // Read only for 'k', 's', 'i' and 'r'. The default lets the other events be written with the op
  // alone, as in {'['}.
  const char32_t* text = U"";
};

// The fixture plays the parser's part: it holds a parse context whose callbacks belong to the
// module, run feeds them events, and tree turns the linked nodes into a string to compare. Most
// callbacks are looked up in the loaded module by name, while the two end callbacks are linked
// into the test directly.
class AdlsJsonTest : public UfsTest {
 protected:
  void SetUp() override {
    UfsTest::SetUp();
    // RTLD_NOLOAD gives a handle only if the module is already in the process, so the base SetUp
    // has to come first. The dlclose below gives back just this reference; the looked-up pointers
    // stay valid only while the module remains loaded.
    void* lib = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/xqufs.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    ctx.arrayStart = sym<JsonEventFn>(lib, "jsonArrayStart");
    ctx.arrayEnd = jsonCallbackArrayEnd;
    ctx.objectStart = sym<JsonEventFn>(lib, "jsonObjectStart");
    ctx.objectEnd = jsonCallbackObjectEnd;
    ctx.null = sym<JsonEventFn>(lib, "jsonNull");
    ctx.boolean = sym<JsonBooleanFn>(lib, "jsonBoolean");
    ctx.string = sym<JsonTextFn>(lib, "jsonString");
    ctx.number = sym<JsonTextFn>(lib, "jsonNumber");
    find = sym<decltype(&find_json_item)>(lib, "find_json_item");
    writer = sym<decltype(&restResponseWriter)>(lib, "restResponseWriter");
    dlclose(lib);
    ASSERT_TRUE(ctx.arrayStart && ctx.objectStart && ctx.null && ctx.boolean && ctx.string && ctx.number && find && writer);
    // Counted before the first pool is made, so TearDown can demand the same numbers once the
    // test's pool is gone.
    pools = xqk::livePools();
    blocks = xqk::liveBlocks();
    newPool();
  }
  void TearDown() override {
    // The pool has to go before the counts are compared, as it was not alive when they were taken.
    // It is null here when a derived fixture has already released it.
    if (ctx.pool) xq::destroyObject(ctx.pool);
    EXPECT_EQ(xqk::livePools(), pools);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    UfsTest::TearDown();
  }

  template <class F>
  static F sym(void* lib, const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
  }

  // Starts a new tree. Destroying the old pool takes its nodes and text copies along, so any node
  // pointer a test kept from before this call is dead.
  void newPool() {
    if (ctx.pool) xq::destroyObject(ctx.pool);
    XQPoolParms attrs{};
    XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &attrs, nullptr, nullptr);
    // Copying the whole context carries the callback pointers over; only the pool and the parse
    // state are then replaced. Leaving root, current or pendingKey as they were would point into
    // the destroyed pool.
    JsonParseContext fresh = ctx;
    fresh.pool = pool;
    fresh.root = fresh.current = nullptr;
    fresh.pendingKey = nullptr;
    fresh.pendingKeyLength = 0;
    fresh.opened = 0;
    ctx = fresh;
  }

  // Feeds the events in order and stops at the first status that is not 0, leaving in ctx whatever
  // was built up to then. Text lengths go to the callbacks in bytes, four per character, so "abc"
  // is passed as 12.
  XQStatus run(const std::vector<Ev>& events) {
    for (const Ev& e : events) {
      const std::u32string t = e.text;
      XQStatus st = 0;
      switch (e.op) {
        case '[': st = ctx.arrayStart(&ctx); break;
        case ']': st = ctx.arrayEnd(&ctx); break;
        case '{': st = ctx.objectStart(&ctx); break;
        case '}': st = ctx.objectEnd(&ctx); break;
        case 'n': st = ctx.null(&ctx); break;
        // Both booleans carry a bit above the low byte: true is 0x101 and false is 0x100. As 'f'
        // must still come out as "=0", a callback that tested the whole argument for non-zero
        // would fail the cases.
        case 't': st = ctx.boolean(&ctx, 0x100 | 1); break;
        case 'f': st = ctx.boolean(&ctx, 0x100); break;
        // The last argument tells a member name (1) from a string value (0); both come through the
        // same callback.
        case 'k': st = ctx.string(&ctx, t.data(), t.size() * 4, 1); break;
        case 's': st = ctx.string(&ctx, t.data(), t.size() * 4, 0); break;
        case 'i': st = ctx.number(&ctx, t.data(), t.size() * 4, 1); break;
        case 'r': st = ctx.number(&ctx, t.data(), t.size() * 4, 0); break;
      }
      if (st != 0) return st;
    }
    return 0;
  }

  // A compact picture of the tree: kind, "key:" for members, the string or
  // boolean value, and children in brackets. Parent links are checked on the way.
  std::string dump(const JsonNode* n, const JsonNode* parent) {
    std::string out;
    // Siblings are walked in this loop but each level of children is a further call, which is why
    // the tests with 10000 levels follow value.child themselves instead of using dump.
    for (; n; n = n->next) {
      if (!out.empty()) out += ",";
      EXPECT_EQ(n->parent, parent);
      // Key and value lengths are stored in bytes, hence the division by 4 to get characters. A
      // null key marks an array element, the root, or a member that came without a name.
      if (n->key) out += xqtest::utf8(static_cast<const XQChar*>(n->key), n->keyLength / 4) + ":";
      out += std::to_string(n->kind);
      if (n->kind == kJsonString)
        out += "\"" + xqtest::utf8(static_cast<const XQChar*>(n->value.text), n->valueLength / 4) + "\"";
      if (n->kind == kJsonBoolean) out += n->value.boolean ? "=1" : "=0";
      if (n->kind == kJsonArray || n->kind == kJsonObject) out += "(" + dump(n->value.child, n) + ")";
      // Empty containers have kinds of their own, so "{}" is pictured as 9 without brackets, while
      // an object with members is 2(...).
      if (n->kind == kJsonEmptyArray || n->kind == kJsonEmptyObject) {
        EXPECT_EQ(n->value.child, nullptr);
      }
    }
    return out;
  }
  std::string tree() {
    // The root carries its pool, which lets a caller that was handed only the root free the whole
    // tree through it.
    if (ctx.root) {
      EXPECT_EQ(ctx.root->pool, ctx.pool);
    }
    return dump(ctx.root, nullptr);
  }

  JsonParseContext ctx{};
  decltype(&find_json_item) find = nullptr;
  decltype(&restResponseWriter) writer = nullptr;
  size_t pools = 0, blocks = 0;
};

struct TreeCase {
  const char* json;  // what the events stand for
  std::vector<Ev> events;
  // Expected output of dump. The kinds read 1 array, 2 object, 3 null, 4 boolean, 5 string, 6
  // integer, 7 real, 8 empty array and 9 empty object, so 2(a:5"x") is an object whose member a is
  // the string x.
  const char* tree;
};

TEST_F(AdlsJsonTest, EventOrdersBuildTheirTrees) {
  const std::vector<TreeCase> cases = {
      {"{}", {{'{'}, {'}'}}, "9"},
      {"[]", {{'['}, {']'}}, "8"},
      {"{\"a\":\"x\"}", {{'{'}, {'k', U"a"}, {'s', U"x"}, {'}'}}, "2(a:5\"x\")"},
      // A name followed by a name leaves the first as a null member.
      {"{\"a\" \"b\":\"x\"}", {{'{'}, {'k', U"a"}, {'k', U"b"}, {'s', U"x"}, {'}'}}, "2(a:3,b:5\"x\")"},
      // Closed empty containers take no children: what follows is their sibling.
      {"[[],{},true]", {{'['}, {'['}, {']'}, {'{'}, {'}'}, {'t'}, {']'}}, "1(8,9,4=1)"},
      {"{\"a\":[],\"b\":{},\"c\":null,\"d\":false}",
       {{'{'}, {'k', U"a"}, {'['}, {']'}, {'k', U"b"}, {'{'}, {'}'}, {'k', U"c"}, {'n'}, {'k', U"d"}, {'f'}, {'}'}},
       "2(a:8,b:9,c:3,d:4=0)"},
      {"{\"o\":{\"p\":[\"q\",{}]},\"r\":\"s\"}",
       {{'{'}, {'k', U"o"}, {'{'}, {'k', U"p"}, {'['}, {'s', U"q"}, {'{'}, {'}'}, {']'}, {'}'}, {'k', U"r"},
        {'s', U"s"}, {'}'}},
       "2(o:2(p:1(5\"q\",9)),r:5\"s\")"},
      // Text is copied as it came, escapes already resolved and non-ASCII kept;
      // an empty string has no copy.
      {"{\"ké\":\"\\\"€𝄞\",\"e\":\"\"}", {{'{'}, {'k', U"ké"}, {'s', U"\"€𝄞"}, {'k', U"e"}, {'s', U""}, {'}'}},
       "2(ké:5\"\"€𝄞\",e:5\"\")"},
  };
  for (const TreeCase& c : cases) {
    // Without a fresh context the events of this case would be added to the tree of the one
    // before.
    newPool();
    EXPECT_EQ(run(c.events), 0u) << c.json;
    EXPECT_EQ(tree(), c.tree) << c.json;
  }
}

TEST_F(AdlsJsonTest, NumbersConvertByTheirFlagsOrGiveTheServicesStatus) {
  struct NumberCase {
    Ev ev;
    // Passed to the callback as it stands, so the op in ev plays no part here. Any of the non-zero
    // values used, 1 or 2, selects the integer conversion and 0 the real one.
    uint32_t flags;
    XQStatus status;
    uint32_t kind;
    double value;
  };
  const std::vector<NumberCase> cases = {
      {{'i', U"42"}, 1, 0, kJsonInteger, 42},
      {{'i', U"-9223372036854775808"}, 2, 0, kJsonInteger, -9223372036854775807.0 - 1},
      {{'i', U"9223372036854775808"}, 1, 0x803FE811u, 0, 0},
      {{'r', U"1.5e3"}, 0, 0, kJsonReal, 1500},
      {{'r', U"-0.25"}, 0, 0, kJsonReal, -0.25},
      {{'r', U"1e999"}, 0, 0x803FE811u, 0, 0},
  };
  for (const NumberCase& c : cases) {
    newPool();
    const std::u32string t = c.ev.text;
    const XQStatus st = ctx.number(&ctx, t.data(), t.size() * 4, c.flags);
    EXPECT_EQ(st, c.status) << xqtest::utf8(reinterpret_cast<const XQChar*>(t.data()), t.size());
    if (c.status != 0) {
      EXPECT_EQ(ctx.root, nullptr);  // nothing linked for a number that did not convert
      continue;
    }
    ASSERT_NE(ctx.root, nullptr);
    EXPECT_EQ(ctx.root->kind, c.kind);
    if (c.kind == kJsonInteger) {
      // Comparing as doubles is exact for these values: 42 is small, and the lowest 64-bit integer
      // is a power of two, which a double holds without rounding.
      EXPECT_EQ(static_cast<double>(ctx.root->value.integer), c.value);
    } else {
      EXPECT_EQ(ctx.root->value.real, c.value);
    }
  }
  // Numbers take their place among the members like any other value.
  newPool();
  ASSERT_EQ(run({{'{'}, {'k', U"expires_in"}, {'i', U"3599"}, {'k', U"ratio"}, {'r', U"0.5"}, {'}'}}), 0u);
  EXPECT_EQ(tree(), "2(expires_in:6,ratio:7)");
  // The picture shows only the kind of a number, so the converted values are checked on the nodes.
  EXPECT_EQ(ctx.root->value.child->value.integer, 3599);
  EXPECT_EQ(ctx.root->value.child->next->value.real, 0.5);
  // A real number the services read but could not keep exactly is stored as
  // 0 and counts as converted; the value they read is not kept.
  newPool();
  xqk::answerRealRead(0x803FE812u);
  const std::u32string inexact = U"0.1";
  EXPECT_EQ(ctx.number(&ctx, inexact.data(), inexact.size() * 4, 0), 0u);
  // Put back before the ASSERT below, which could otherwise leave the test with the forced status
  // still in effect.
  xqk::answerRealRead(0);
  ASSERT_NE(ctx.root, nullptr);
  EXPECT_EQ(ctx.root->kind, kJsonReal);
  EXPECT_EQ(ctx.root->value.real, 0.0);
}

TEST_F(AdlsJsonTest, DeepNestingBuildsWithoutRecursion) {
  std::vector<Ev> events(10000, Ev{'['});
  events.insert(events.end(), 10000, Ev{']'});
  ASSERT_EQ(run(events), 0u);
  int depth = 0;
  const JsonNode* n = ctx.root;
  for (; n && n->kind == kJsonArray; n = n->value.child) ++depth;
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->kind, static_cast<uint32_t>(kJsonEmptyArray));
  // The innermost of the 10000 arrays has no child and is of the empty kind, so 9999 ordinary
  // arrays lie above it.
  EXPECT_EQ(depth, 9999);
  // Each end event climbs to the parent; the root has none, so after the last one current stays on
  // the root.
  EXPECT_EQ(ctx.current, ctx.root);
}

TEST_F(AdlsJsonTest, AnAllocationFailureAtAnyNodeIsOutOfMemory) {
  // The nodes are the object, the null member a, the array b, and its three elements x, true and
  // null. The copies are the texts "a", "b" and "x".
  const std::vector<Ev> events = {{'{'}, {'k', U"a"}, {'k', U"b"}, {'['}, {'s', U"x"}, {'t'}, {'n'}, {']'}, {'}'}};
  int failures = 0;
  // Fails the first allocation, then the second, and so on, until a run needs fewer than nth and
  // succeeds. With nine allocations that is the tenth round; 50 only bounds the loop.
  for (int nth = 1; nth < 50; ++nth) {
    newPool();
    xqk::failAllocation(nth);
    const XQStatus st = run(events);
    // Cleared at once, because a fault that was not reached would stay armed and could hit a later
    // test.
    xqk::clearFaults();
    if (st == 0) break;
    EXPECT_EQ(st, XQS_NOMEM) << nth;
    ++failures;
  }
  EXPECT_EQ(failures, 9);  // six nodes, three copies
}

TEST_F(AdlsJsonTest, TheLookupComparesAPrefixAlongTheSiblings) {
  ASSERT_EQ(run({{'{'}, {'s', U"keyless"}, {'k', U"acc"}, {'s', U"short"}, {'k', U"access_token_x"}, {'s', U"early"},
                 {'k', U"access_token"}, {'s', U"real"}, {'}'}}),
            0u);
  // A keyless first node and a shorter key do not match; the longer name that
  // comes first does.
  const std::u32string name = U"access_token";
  JsonNode* found = nullptr;
  // The length is that of the wanted name, 12 characters or 48 bytes, and only that much of a key
  // is compared. "acc" is too short for it, and "access_token_x" agrees in all 48 bytes, so its
  // value "early" is returned before "access_token" is reached.
  EXPECT_EQ(find(ctx.root->value.child, reinterpret_cast<const XQChar*>(name.data()), name.size() * 4, &found), 0u);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(xqtest::utf8(static_cast<const XQChar*>(found->value.text), found->valueLength / 4), "early");

  const std::u32string missing = U"refresh_token";
  // Set to a real node first, so the null expected below proves that a failed lookup clears the
  // result.
  found = ctx.root;
  EXPECT_EQ(find(ctx.root->value.child, reinterpret_cast<const XQChar*>(missing.data()), missing.size() * 4, &found),
            XQS_INVALID);
  EXPECT_EQ(found, nullptr);
  found = ctx.root;
  EXPECT_EQ(find(nullptr, reinterpret_cast<const XQChar*>(name.data()), name.size() * 4, &found), XQS_INVALID);
  EXPECT_EQ(found, nullptr);
}

TEST_F(AdlsJsonTest, TheReplySinkGrowsByTheLargestStep) {
  struct Growth {
    // The state before the call, the size of the new piece, and the capacity expected after it.
    // Room is needed for held + count + 4 bytes, the last four being the zero character: 65528 + 8
    // + 4 is 65540 and outgrows 65536, while 65528 + 4 + 4 just fits.
    uint64_t held, capacity, count, grown;
  };
  // Steps: the new count + 1, the capacity, or 64 KiB; a first piece larger
  // than 64 KiB still leaves room for the zero character.
  const std::vector<Growth> table = {
      {0, 0, 8, 65536},
      {65528, 65536, 8, 65536 + 65536},
      {65528, 65536, 4, 65536},  // exactly fits with its terminator
      {0, 0, 100000, 100004},
      {200000, 200004, 300000, 200004 + 300001},
      {300000, 300004, 100000, 600008},
  };
  for (const Growth& g : table) {
    newPool();
    std::vector<uint8_t> fill(g.held, 'a');
    RestResponseBuffer buf{ctx.pool, 0, nullptr, 0};
    if (g.capacity) {
      // Taken from the pool the sink is given, since the sink may have to grow this block there.
      buf.buffer = ufs::poolAlloc(ctx.pool, g.capacity, false);
      buf.capacity = g.capacity;
      std::memcpy(buf.buffer, fill.data(), g.held);
      buf.length = g.held;
    }
    std::vector<uint8_t> piece(g.count, 'b');
    ASSERT_EQ(writer(&buf, piece.data(), piece.size()), 0u) << g.count;
    // With 200000 bytes held in 200004 and 300000 more arriving, the largest step is 300001,
    // giving 500005. For a first piece of 100000 the step of 100001 falls short of the 100004
    // needed, so the need itself is used.
    EXPECT_EQ(buf.capacity, g.grown) << g.held << "+" << g.count;
    EXPECT_EQ(buf.length, g.held + g.count);
    XQChar end = 1;
    std::memcpy(&end, static_cast<uint8_t*>(buf.buffer) + buf.length, 4);
    // The terminator sits just past length and is not counted in it, so the next piece overwrites
    // it.
    EXPECT_EQ(end, 0u);
  }
}

TEST_F(AdlsJsonTest, ReplyPiecesAreJoinedInOrderAndAFailedGrowthKeepsTheBuffer) {
  std::u32string text;
  for (int i = 0; i < 40000; ++i) text += static_cast<char32_t>(U'a' + i % 26);
  RestResponseBuffer buf{ctx.pool, 0, nullptr, 0};
  // An empty piece must succeed without allocating anything.
  EXPECT_EQ(writer(&buf, text.data(), 0), 0u);
  EXPECT_EQ(buf.buffer, nullptr);
  xqk::failAllocation(1);
  EXPECT_EQ(writer(&buf, text.data(), 4), XQS_NOMEM);
  xqk::clearFaults();
  EXPECT_EQ(buf.buffer, nullptr);
  EXPECT_EQ(buf.capacity, 0u);
  EXPECT_EQ(buf.length, 0u);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // The piece sizes cycle through 4, 8 and 4096 bytes, with the last one cut to what is left. The
  // 160000 bytes take the capacity from 65536 through 131072 to 262144, so content has to survive
  // two growths.
  for (size_t at = 0, step = 4; at < text.size() * 4; at += step, step = step == 4 ? 8 : step == 8 ? 4096 : 4)
    ASSERT_EQ(writer(&buf, bytes + at, std::min(step, text.size() * 4 - at)), 0u);
  ASSERT_EQ(buf.length, text.size() * 4);
  EXPECT_TRUE(std::u32string(static_cast<const char32_t*>(buf.buffer), text.size() + 1) == text + U'\0');

  const RestResponseBuffer before = buf;
  // A piece as large as the whole capacity cannot fit beside the bytes already held, so the call
  // must reallocate and meet the fault.
  std::vector<uint8_t> big(buf.capacity, 'z');
  xqk::failReallocation(1);
  EXPECT_EQ(writer(&buf, big.data(), big.size()), XQS_NOMEM);
  xqk::clearFaults();
  // Pointer, capacity and length must all be unchanged, so the caller still owns a usable reply
  // after the failure.
  EXPECT_EQ(std::memcmp(&buf, &before, sizeof buf), 0);
  EXPECT_TRUE(std::u32string(static_cast<const char32_t*>(buf.buffer), text.size() + 1) == text + U'\0');
}

// The credential code converts through the analytics-server client's
// routine, which the module carries.
TEST_F(AdlsJsonTest, TheModuleConvertsXQCharTextToTerminatedUtf8) {
  void* lib = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/xqufs.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto cvt = sym<XQStatus (*)(XQPool*, const XQChar*, int64_t, char**, int64_t*)>(lib, "zelzCvtFromXQChar");
  dlclose(lib);
  ASSERT_NE(cvt, nullptr);
  const std::u32string text = U"tök€n𝄞";
  char* out = nullptr;
  int64_t bytes = -1;
  // Unlike the JSON callbacks, this routine takes the length in characters, not bytes.
  ASSERT_EQ(cvt(ctx.pool, reinterpret_cast<const XQChar*>(text.data()), text.size(), &out, &bytes), 0u);
  ASSERT_NE(out, nullptr);
  // The six characters need 1 + 2 + 1 + 3 + 1 + 4 = 12 bytes in UTF-8. The reported count leaves
  // out the terminator, so one byte more is compared to see it.
  EXPECT_EQ(std::string(out, bytes + 1), std::string("t\xc3\xb6k\xe2\x82\xacn\xf0\x9d\x84\x9e", 12) + '\0');
  xqk::failAllocation(1);
  EXPECT_EQ(cvt(ctx.pool, reinterpret_cast<const XQChar*>(text.data()), text.size(), &out, &bytes), XQS_NOMEM);
  xqk::clearFaults();
  // Both outputs still held the results of the first call, so this shows that a failure resets
  // them.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(bytes, 0);
}

}  // namespace

// Whole reply texts through the JSON extension's event parser.
class AdlsJsonParseTest : public AdlsJsonTest {
 protected:
  void SetUp() override {
    AdlsJsonTest::SetUp();
    void* lib = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/xqufs.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    parse = sym<decltype(&jsonParse)>(lib, "jsonParse");
    dlclose(lib);
    ASSERT_NE(parse, nullptr);
    json = load(U"xqejson");
    ASSERT_NE(json, nullptr);
    xq::destroyObject(ctx.pool);  // the trees here come with pools of their own
    // Null makes the base TearDown skip the pool that was just destroyed.
    ctx.pool = nullptr;
    // Taken again now that the fixture's own pool is gone. The tests compare against these counts
    // after each parse, and so does the base TearDown.
    pools = xqk::livePools();
    blocks = xqk::liveBlocks();
  }
  void TearDown() override {
    xq::destroyObject(json);
    json = nullptr;
    AdlsJsonTest::TearDown();
  }
  // Parses the text; on success the tree's picture, its pool destroyed.
  XQStatus parseText(const std::string& text, std::string* picture = nullptr) {
    const std::u32string wide = xqtest::u32(text);
    JsonNode* root = nullptr;
    // On success the caller owns the tree and frees it by destroying root->pool; on failure there
    // is nothing to free.
    const XQStatus st = parse(json, nullptr, wide.data(), wide.size() * 4, &root);
    if (st != 0) {
      EXPECT_EQ(root, nullptr);
      return st;
    }
    EXPECT_NE(root, nullptr);
    if (!root) return st;
    EXPECT_NE(root->pool, nullptr);
    // The picture must be made before the pool is destroyed, since the nodes and their text live
    // in it.
    if (picture) *picture = dump(root, nullptr);
    xq::destroyObject(root->pool);
    return st;
  }
  decltype(&jsonParse) parse = nullptr;
  XQ_EXT_S* json = nullptr;
};

TEST_F(AdlsJsonParseTest, RepliesBuildTheirTreesOrGiveAStatusWithThePoolGone) {
  struct Case {
    std::string text;
    XQStatus status;
    std::string tree;
  };
  const std::vector<Case> cases = {
      {"{}", 0, "9"},
      {"[[],{},true]", 0, "1(8,9,4=1)"},
      {R"({"a":[],"b":{"c":{}},"d":null,"e":false})", 0, "2(a:8,b:2(c:9),d:3,e:4=0)"},
      {R"({"token_type":"Bearer","expires_in":3599,"access_token":"eyJ0"})", 0,
       "2(token_type:5\"Bearer\",expires_in:6,access_token:5\"eyJ0\")"},
      // Escapes are resolved and text beyond ASCII kept, names included.
      {R"({"k\u00e9":"\"\\\/\u20ac\ud834\udd1e","é":"€"})", 0, "2(ké:5\"\"\\/€𝄞\",é:5\"€\")"},
      {R"(  "lone"  )", 0, "5\"lone\""},
      // Numbers: an integer too large for 64 bits is the services' status.
      {R"({"n":-12,"r":2.5e-1,"u":18446744073709551615})", 0x803FE811u, ""},
      {R"([99999999999999999999])", 0x803FE811u, ""},
      {R"({"n":-12,"r":2.5e-1})", 0, "2(n:6,r:7)"},
      // Text that is no JSON.
      {"", XQEJSON_EVENT_SYNTAX, ""},
      {"{\"a\":", XQEJSON_EVENT_SYNTAX, ""},
      {"{} {}", XQEJSON_EVENT_SYNTAX, ""},
      {"<html>401</html>", XQEJSON_EVENT_SYNTAX, ""},
  };
  for (const Case& c : cases) {
    // Stays empty when the parse fails, which matches the empty tree given for those cases.
    std::string picture;
    EXPECT_EQ(parseText(c.text, &picture), c.status) << c.text;
    EXPECT_EQ(picture, c.tree) << c.text;
    // Checked for failures as well: in the case with "u", two members are already linked when the
    // third number is refused, and they must go with the pool.
    EXPECT_EQ(xqk::livePools(), pools) << c.text;
    EXPECT_EQ(xqk::liveBlocks(), blocks) << c.text;
  }
}

TEST_F(AdlsJsonParseTest, DeepNestingIsATreeNotAStackOverflow) {
  std::string text(10000, '[');
  text += "1";
  text.append(10000, ']');
  const std::u32string wide = xqtest::u32(text);
  JsonNode* root = nullptr;
  ASSERT_EQ(parse(json, nullptr, wide.data(), wide.size() * 4, &root), 0u);
  int depth = 0;
  const JsonNode* n = root;
  for (; n && n->kind == kJsonArray; n = n->value.child) ++depth;
  // Here the innermost array holds the number 1, so all 10000 are of the ordinary kind and the
  // walk ends on the integer.
  EXPECT_EQ(depth, 10000);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->kind, static_cast<uint32_t>(kJsonInteger));
  xq::destroyObject(root->pool);
}

TEST_F(AdlsJsonParseTest, AnyFailedAllocationIsOutOfMemoryAndFreesTheTree) {
  // The eight nodes are two objects, one array, two strings, the number, the boolean and the null.
  // The copies are the four names and the two string values.
  const std::string text = R"({"a":"x","b":[1,true,null],"c":{"d":"é"}})";
  int failures = 0;
  for (int nth = 1; nth < 60; ++nth) {
    xqk::failAllocation(nth);
    const XQStatus st = parseText(text);
    xqk::clearFaults();
    EXPECT_EQ(xqk::livePools(), pools) << nth;
    EXPECT_EQ(xqk::liveBlocks(), blocks) << nth;
    if (st == 0) break;
    EXPECT_EQ(st, XQS_NOMEM) << nth;
    ++failures;
  }
  EXPECT_EQ(failures, 14);  // eight nodes, six copies
  // Without a pool for the tree nothing is parsed.
  xqk::failFactory("xqPoolCreate");
  // Creating the pool is not among the 14 allocations counted above, so its failure is forced
  // separately.
  EXPECT_EQ(parseText("{}"), XQS_NOMEM);
  xqk::clearFaults();
}

// An extension that hands out no parser.
XQEJsonEventParser* noParser(XQEJsonExt*, const XQEJsonEventOptions*, XQJnl*, const char*) { return nullptr; }

TEST_F(AdlsJsonParseTest, AnExtensionWithoutAParserIsUnavailable) {
  // Everything but createEventParser is left zero, so jsonParse can get no further than asking for
  // a parser. It is handed only the header and has to reach that member from there.
  XQEJsonEventExt bare{};
  bare.createEventParser = noParser;
  const std::u32string text = U"{}";
  JsonNode* root = nullptr;
  EXPECT_EQ(parse(&bare.base.hdr, nullptr, text.data(), text.size() * 4, &root), XQS_UNAVAILABLE);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(xqk::livePools(), pools);
}
