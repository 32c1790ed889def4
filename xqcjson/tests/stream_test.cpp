// The buffer stream against the whole rendering.
#include "cjson_fixture.h"

using namespace xq;
using namespace cjtest;

namespace {

class CJsonStreamTest : public CJsonTest {
 protected:
  // The stream gives the whole rendering for every buffer size up to one
  // past its length, each call but the last filling its buffer.
  void expectStreamEqualsAtEverySize(JsonDoc* doc, const std::string& whole);
};

// Entries are gathered in the caller's buffer while they fit, and move to
// the stream's own text when they do not: the documents end entries at
// every offset of a buffer, with short entries and with escaped ones longer
// than the stream's first block of text, so that an entry starts in the
// buffer and moves out, to a fresh block or to the one a call already has.
TEST_F(CJsonStreamTest, EqualsTheCompactRenderingAtEveryBufferSize) {
  XQDictionaryObj* root = dict();
  XQDictionaryObj* inner = dict();
  put(inner, "q\"k", u8("a\\b/c\n"));
  put(inner, "empty", dict());
  put(root, "in", inner);
  put(root, "list", array({boolean(true), i64(-5), array({u8("\xF0\x9F\x98\x80")}), dbl(0.25)}));
  put(root, "last", xq(U"\u00e9\u0001"));
  XQDictionaryObj* longRoot = dict();
  put(longRoot, "a", u8(std::string(40, '"')));
  put(longRoot, std::string(30, '\\'), u8(std::string(300, 'x') + "\x01"));
  put(longRoot, "n", array({i32(7), u8(std::string(90, '\n')), u8("y")}));
  for (XQDictionaryObj* r : {root, longRoot}) {
    JsonDoc* doc = open(r, 0);
    const std::string whole = render(doc);
    ASSERT_FALSE(whole.empty());
    expectStreamEqualsAtEverySize(doc, whole);
  }
}

void CJsonStreamTest::expectStreamEqualsAtEverySize(JsonDoc* doc, const std::string& whole) {
  for (int64_t size = 1; size <= static_cast<int64_t>(whole.size()) + 1; ++size) {
    SCOPED_TRACE(size);
    std::vector<std::pair<XQStatus, int64_t>> calls;
    EXPECT_EQ(stream(doc, size, &calls), whole);
    // Every call but the last fills its buffer with status 0; the last one
    // ends the stream.
    for (size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i], (std::pair<XQStatus, int64_t>{0, size}));
    EXPECT_EQ(calls.back().first, XQS_END);
  }
  std::vector<std::pair<XQStatus, int64_t>> calls;
  stream(doc, 1, &calls);
  EXPECT_EQ(calls.size(), whole.size() + 1);
  EXPECT_EQ(calls.back(), (std::pair<XQStatus, int64_t>{XQS_END, 0}));
  calls.clear();
  stream(doc, static_cast<int64_t>(whole.size()) + 1, &calls);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::pair<XQStatus, int64_t>{XQS_END, static_cast<int64_t>(whole.size())}));
}

TEST_F(CJsonStreamTest, AFinishedStreamAnswersEndWithSizeZeroAndReleasesWhatItHeld) {
  XQDictionaryObj* root = dict();
  void* value = u8("v");
  put(root, "k", value);
  put(root, "b", boolean(false));
  JsonDoc* doc = open(root, JSONDOC_PRETTY | JSONDOC_READ_ONLY);
  const int64_t refs = xqobj::header(value)->refCount;
  JsonBufferStream* s = doc->getBufferStream(doc, 42);
  char buf[256];
  int64_t size = sizeof buf;
  ASSERT_EQ(s->getBuffer(s, buf, &size), XQS_END);
  EXPECT_EQ(std::string(buf, size), "{\"k\": \"v\",\n\"b\": false}");
  EXPECT_EQ(xqobj::header(value)->refCount, refs);
  for (int i = 0; i < 2; ++i) {
    size = sizeof buf;
    EXPECT_EQ(s->getBuffer(s, buf, &size), XQS_END);
    EXPECT_EQ(size, 0);
  }
  s->destroy(s);
}

// A stream given up half way releases the key lists it still held.
TEST_F(CJsonStreamTest, DestroyedHalfWay) {
  XQDictionaryObj* root = dict();
  XQDictionaryObj* inner = dict();
  put(inner, "deep", u8("x"));
  put(root, "a", inner);
  JsonDoc* doc = open(root, 0);
  JsonBufferStream* s = doc->getBufferStream(doc, 0);
  char buf[3];
  int64_t size = sizeof buf;
  ASSERT_EQ(s->getBuffer(s, buf, &size), 0u);
  s->destroy(s);
}

TEST_F(CJsonStreamTest, SkippingTheFirstMemberLeavesNoLeadingComma) {
  XQDictionaryObj* root = dict();
  put(root, "e", u8(""));
  put(root, "x", i32(1));
  JsonDoc* doc = open(root, JSONDOC_SKIP_EMPTY);
  EXPECT_EQ(render(doc), "{\"x\":1}");
  EXPECT_EQ(stream(doc, 1), "{\"x\":1}");
}

}  // namespace
