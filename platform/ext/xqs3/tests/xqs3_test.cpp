// The in-memory S3 extension as the file-system driver relies on it, and the
// format extension's date-time informat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "xq/kernel.h"
#include "xq/status.h"
#include "xqefmt.h"
#include "xqs3.h"

namespace {

// Checks the in-memory store through the extension's public function table, then the date-time
// informat of a second extension. Both load by name through the kernel's service. The S3 fixture
// resets the shared store, connects without an endpoint and fills bucket "b" through the control
// functions, while the tests read, list and delete through the connection. Each outcome variable
// starts at a value the call should replace, so an unwritten result shows.
template <class T>
T* load(XQHndlp h, const char32_t* name, int64_t len) {
  auto fn = xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD);
  return reinterpret_cast<T*>(fn(h, reinterpret_cast<const XQChar*>(name), len, nullptr));
}

class S3StandIn : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    s3 = load<XQS3Ext>(h, U"xqs3", 4);
    ASSERT_NE(s3, nullptr);
    // The store is shared by the process, so objects, log lines and scripted failures of an
    // earlier test would otherwise remain.
    s3->control->reset();
    XQPoolParms attrs{};
    pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &attrs, nullptr, "s3 test");
    // An empty endpoint selects the in-memory store; no server is contacted.
    XQS3Text empty{"", 0, {}};
    XQStatus st = 1;
    c = s3->connect(s3, pool, 0, 0, 0, &empty, &empty, &empty, &st);
    ASSERT_EQ(st, 0u);
    ASSERT_NE(c, nullptr);
  }
  void TearDown() override {
    // A listing or deletion result left undestroyed by the test shows up here.
    EXPECT_EQ(s3->control->liveListings(), 0);
    // The connection lives in this pool's memory and needs no release of its own.
    xq::destroyObject(pool);
    xq::destroyObject(s3);
    KernelTest::TearDown();
  }
  void put(const char* key, const std::string& data) {
    s3->control->putObject("b", key, data.data(), int64_t(data.size()), 5, "STANDARD");
  }
  std::vector<std::string> keys(const char* path) {
    XQS3Listing* l = nullptr;
    EXPECT_EQ(c->list(c, &bucket, path, &l), 0u);
    std::vector<std::string> out;
    // The texts are copied because they point into the listing, which is destroyed before the
    // return.
    for (int64_t i = 0; l && i < l->count; ++i) out.emplace_back(l->items[i]->key->text, l->items[i]->key->length);
    if (l) l->destroy(l);
    return out;
  }
  bool isDir(const char* path) {
    uint8_t d = 9;
    EXPECT_EQ(c->isDirectory(c, &bucket, path, &d), 0u);
    return d == 1;
  }

  XQS3Ext* s3 = nullptr;
  XQPool* pool = nullptr;
  XQS3Connection* c = nullptr;
  XQS3Text bucket{"b", 1, {}};
};

TEST_F(S3StandIn, DirectoriesListingsReadsAndDeletions) {
  put("a/", "");
  put("a/x", "hello");
  put("a/sub/y", "1");
  put("ab", "2");
  // The directory's own key "a/" is left out, and "a/sub/y" is folded into "a/sub/".
  EXPECT_EQ(keys("a/"), (std::vector<std::string>{"a/sub/", "a/x"}));
  // A leading slash is dropped, and a complete key lists itself.
  EXPECT_EQ(keys("/a/x"), (std::vector<std::string>{"a/x"}));
  // From the root, "a/", "a/sub/y" and "a/x" fold into a single "a/".
  EXPECT_EQ(keys(""), (std::vector<std::string>{"a/", "ab"}));
  for (const char* dir : {"", "a", "a/", "/a/sub"}) EXPECT_TRUE(isDir(dir)) << dir;
  for (const char* notDir : {"a/x", "ab", "zz"}) EXPECT_FALSE(isDir(notDir)) << notDir;

  char buf[8];
  int64_t got = -1;
  EXPECT_EQ(c->read(c, &bucket, "a/x", buf, 1, 3, &got), 0u);
  EXPECT_EQ(std::string(buf, size_t(got)), "ell");
  // Three bytes in, "hello" has two left, so the read succeeds with fewer bytes than asked for.
  EXPECT_EQ(c->read(c, &bucket, "a/x", buf, 3, 8, &got), 0u);
  EXPECT_EQ(got, 2);
  // A start equal to the object's size is already the end, and got is set back to 0.
  EXPECT_EQ(c->read(c, &bucket, "a/x", buf, 5, 8, &got), XQS3_END);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(c->read(c, &bucket, "nope", buf, 0, 8, &got), XQS3_NO_SUCH_KEY);

  uint8_t flag = 9;
  EXPECT_EQ(c->deleteObject(c, &bucket, "/ab", 0, 0, &flag), 0u);
  EXPECT_EQ(flag, 1);
  // Deleting a missing key still succeeds; just the flag tells the difference.
  EXPECT_EQ(c->deleteObject(c, &bucket, "/ab", 0, 0, &flag), 0u);
  EXPECT_EQ(flag, 0);
  XQS3Result* r = nullptr;
  EXPECT_EQ(c->deleteDirectory(c, &bucket, "/a/", 0, &flag, 1, &r), 0u);
  ASSERT_NE(r, nullptr);
  // The recursive deletion counts "a/", "a/sub/y" and "a/x"; "ab" went earlier, so the bucket ends
  // up empty.
  EXPECT_EQ(r->deleted, 3);
  r->destroy(r);
  EXPECT_EQ(s3->control->objectCount("b"), 0);
}

TEST_F(S3StandIn, ScriptedFailuresAndTheCallLog) {
  put("k", "v");
  // The countdown of 2 lets the first read pass and fails the second; it is then used up, so the
  // third passes.
  s3->control->failNext(XQS3_OP_READ, 2, XQS3_FAILED);
  char buf[4];
  int64_t got = 0;
  EXPECT_EQ(c->read(c, &bucket, "k", buf, 0, 1, &got), 0u);
  EXPECT_EQ(c->read(c, &bucket, "k", buf, 0, 1, &got), XQS3_FAILED);
  EXPECT_EQ(c->read(c, &bucket, "k", buf, 0, 1, &got), 0u);
  char call[64];
  ASSERT_TRUE(s3->control->callAt(s3->control->callCount() - 1, call, sizeof call));
  EXPECT_STREQ(call, "read b k 0 1");
  // Keys and secrets given to connect stay out of the log.
  XQS3Text id{"KEYID", 5, {}}, secret{"SECRET-9", 8, {}}, empty{"", 0, {}};
  XQStatus st = 1;
  // TLS and port 443 are given, but the empty endpoint still means the in-memory store, so the
  // made-up keys are not checked.
  EXPECT_NE(s3->connect(s3, pool, 1, 0, 443, &empty, &id, &secret, &st), nullptr);
  for (int64_t i = 0; s3->control->callAt(i, call, sizeof call); ++i) {
    EXPECT_EQ(std::string(call).find("KEYID"), std::string::npos);
    EXPECT_EQ(std::string(call).find("SECRET"), std::string::npos);
  }
}

class DateInformat : public xqtest::KernelTest {};

TEST_F(DateInformat, ReadsTheHttpDateWithoutWeekdayAndZoneAndIsoDates) {
  auto* ext = load<XQEfmtExt>(h, U"xqefmt", 6);
  ASSERT_NE(ext, nullptr);
  XQFmtServices* svc = ext->getServices(ext);
  ASSERT_NE(svc, nullptr);
  XQInformat* f = svc->getInformat(svc, reinterpret_cast<const XQChar*>(U"ANYDTDTM"), 8, nullptr, 2, 0);
  ASSERT_NE(f, nullptr);
  struct Case {
    const char32_t* text;
    double value;
  };
  // Values are seconds since 1 January 1960; 1 January 2024 is day 23376, from 64 years of 365
  // days plus 16 leap days. Text that cannot be read gives 0.
  const Case cases[] = {
      {U"01 Jan 1960 00:00:00", 0},
      {U"02 Jan 1960 00:00:01", 86401},
      {U"01 Jan 2024 10:00:00", 23376.0 * 86400 + 36000},
      {U"29 Feb 2024 23:59:59", 23435.0 * 86400 + 86399},
      {U"2024-01-01T10:00:00", 23376.0 * 86400 + 36000},
      {U"30 Feb 2024 10:00:00", 0},
      {U"01 Foo 2024 10:00:00", 0},
      {U"01 Jan 2024 10:00", 0},
      {U"31 Dec 1959 23:00:00", -3600},
  };
  for (const Case& c : cases) {
    // Starting at 42 shows that a rejected text really stores 0 and does not merely leave the
    // value alone.
    double v = 42;
    f->text = reinterpret_cast<const XQChar*>(c.text);
    f->length = int64_t(std::char_traits<char32_t>::length(c.text));
    f->value = &v;
    f->run(f);
    EXPECT_EQ(v, c.value) << f->length;
  }
  xq::destroyObject(f);
  xq::destroyObject(svc);
  xq::destroyObject(ext);
}

}  // namespace
