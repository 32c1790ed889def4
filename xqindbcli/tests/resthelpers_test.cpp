// The request-body source and the end-of-container callbacks.
#include <gmock/gmock.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "resthelpers.h"

namespace {

constexpr uint64_t kRoom = 16;

struct Read {
  XQStatus status;
  uint64_t count;
};

struct ReaderCase {
  const char* name;
  uint64_t length;
  uint64_t startPosition;
  std::vector<Read> reads;  // one pass, each call offered kRoom bytes
};

class RequestReaderTest : public ::testing::TestWithParam<ReaderCase> {};

// One pass reads the body in order and ends with the end status; the read
// count goes up by one, the position is back at 0 and the next pass hands
// out the same bytes again.
TEST_P(RequestReaderTest, APassReadsTheBodyOnceThenRewinds) {
  const ReaderCase& c = GetParam();
  std::string text(c.length, '\0');
  for (uint64_t i = 0; i < c.length; ++i) text[i] = static_cast<char>('a' + i % 26);
  RestRequestBody body{};
  body.data = reinterpret_cast<const uint8_t*>(text.data());
  body.length = c.length;
  body.position = c.startPosition;

  for (int pass = 1; pass <= 2; ++pass) {
    std::vector<Read> seen;
    std::string got;
    for (size_t call = 0; call < c.reads.size(); ++call) {
      char target[kRoom + 1];
      std::memset(target, '#', sizeof target);
      uint64_t count = kRoom;
      XQStatus st = httpRestRequestReader(&body, target, &count);
      seen.push_back({st, count});
      // Bytes are handed out only while the body has some left to give.
      if (c.length > c.startPosition) got.append(target, count);
      EXPECT_EQ(target[kRoom], '#') << "wrote past the room";
    }
    ASSERT_EQ(seen.size(), c.reads.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].status, c.reads[i].status) << c.name << " pass " << pass << " call " << i;
      EXPECT_EQ(seen[i].count, c.reads[i].count) << c.name << " pass " << pass << " call " << i;
    }
    if (c.startPosition == 0) {
      EXPECT_EQ(got, text) << c.name;
    }
    EXPECT_EQ(body.readCount, pass) << c.name;
    EXPECT_EQ(body.position, 0u) << c.name;
    if (pass == 1 && c.startPosition != 0) break;
  }
}

constexpr XQStatus kEnd = kRestBodyEnd;

INSTANTIATE_TEST_SUITE_P(
    BodyLengths, RequestReaderTest,
    ::testing::Values(
        // An empty body ends at once and leaves the offered count alone.
        ReaderCase{"empty", 0, 0, {{kEnd, kRoom}}},
        ReaderCase{"one byte", 1, 0, {{kEnd, 1}}},
        ReaderCase{"exactly the room", kRoom, 0, {{kEnd, kRoom}}},
        ReaderCase{"room and one", kRoom + 1, 0, {{0, kRoom}, {kEnd, 1}}},
        // A call that finds the position already at the end copies nothing
        // and leaves the count as it was passed in.
        ReaderCase{"called at the end", 5, 5, {{kEnd, kRoom}}}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

TEST(RequestReader, ASmallRoomTakesTheBodyInPiecesAndAZeroRoomMakesNoProgress) {
  const std::string text = "client_id=a&scope=b";
  RestRequestBody body{};
  body.data = reinterpret_cast<const uint8_t*>(text.data());
  body.length = text.size();
  std::string got;
  uint64_t count = 0;
  EXPECT_EQ(httpRestRequestReader(&body, nullptr, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(body.position, 0u);
  XQStatus st = 0;
  int calls = 0;
  while (st == 0 && calls++ < 100) {
    char piece[4];
    count = sizeof piece;
    st = httpRestRequestReader(&body, piece, &count);
    got.append(piece, count);
  }
  EXPECT_EQ(st, kRestBodyEnd);
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(got, text);
  EXPECT_EQ(body.readCount, 1);
}

// A hand-built tree: the callbacks are driven in the order the parser would.
class ContainerEndTest : public ::testing::TestWithParam<bool> {
 protected:
  bool array() const { return GetParam(); }
  uint32_t openKind() const { return array() ? kJsonArray : kJsonObject; }
  uint32_t emptyKind() const { return array() ? kJsonEmptyArray : kJsonEmptyObject; }
  XQStatus end() { return array() ? jsonCallbackArrayEnd(&ctx) : jsonCallbackObjectEnd(&ctx); }

  JsonNode* add(JsonNode* parent, uint32_t kind) {
    nodes.emplace_back(new JsonNode{});
    JsonNode* n = nodes.back().get();
    n->kind = kind;
    n->parent = parent;
    if (parent != nullptr && parent->value.child == nullptr) parent->value.child = n;
    ctx.current = n;
    ctx.opened = (kind == kJsonArray || kind == kJsonObject) ? 1 : 0;
    return n;
  }

  JsonParseContext ctx{};
  std::vector<std::unique_ptr<JsonNode>> nodes;
};

TEST_P(ContainerEndTest, WithNoCurrentNodeNothingChanges) {
  ctx.opened = 1;
  EXPECT_EQ(end(), 0u);
  EXPECT_EQ(ctx.current, nullptr);
  EXPECT_EQ(ctx.opened, 1u);
}

TEST_P(ContainerEndTest, AContainerClosedRightAfterItOpenedTakesTheEmptyKind) {
  JsonNode* root = add(nullptr, kJsonArray);
  JsonNode* inner = add(root, openKind());
  EXPECT_EQ(end(), 0u);
  EXPECT_EQ(ctx.current, inner);
  EXPECT_EQ(inner->kind, emptyKind());
  EXPECT_EQ(ctx.opened, 0u);
  // The enclosing array then closes with a child and keeps its kind.
  EXPECT_EQ(jsonCallbackArrayEnd(&ctx), 0);
  EXPECT_EQ(ctx.current, root);
  EXPECT_EQ(root->kind, static_cast<uint32_t>(kJsonArray));
}

TEST_P(ContainerEndTest, AContainerWithChildrenBecomesCurrentAndKeepsItsKind) {
  JsonNode* c = add(nullptr, openKind());
  add(c, kJsonInteger);
  EXPECT_EQ(end(), 0u);
  EXPECT_EQ(ctx.current, c);
  EXPECT_EQ(c->kind, openKind());
  EXPECT_EQ(ctx.opened, 0u);
}

// The empty kind is decided by the first child, not by the flag: a container
// whose only child is itself a closed empty container keeps its open kind.
TEST_P(ContainerEndTest, NestedEmptyContainersCloseInsideOut) {
  JsonNode* outer = add(nullptr, openKind());
  JsonNode* mid = add(outer, openKind());
  JsonNode* inner = add(mid, openKind());
  EXPECT_EQ(end(), 0u);
  EXPECT_EQ(end(), 0u);
  EXPECT_EQ(end(), 0u);
  EXPECT_EQ(ctx.current, outer);
  EXPECT_EQ(inner->kind, emptyKind());
  EXPECT_EQ(mid->kind, openKind());
  EXPECT_EQ(outer->kind, openKind());
}

// An end after a root scalar has no container to step up to.
TEST_P(ContainerEndTest, AnEndAfterARootScalarLeavesNoCurrentNode) {
  JsonNode* s = add(nullptr, kJsonString);
  EXPECT_EQ(end(), 0u);
  EXPECT_EQ(ctx.current, nullptr);
  EXPECT_EQ(s->kind, static_cast<uint32_t>(kJsonString));
}

INSTANTIATE_TEST_SUITE_P(ArrayAndObject, ContainerEndTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Array" : "Object");
                         });

}  // namespace
