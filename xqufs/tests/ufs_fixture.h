// A booted kernel with the file-system extension loaded and the in-memory
// GCS store emptied, with helpers to make objects and read the store's log.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "xq/status.h"
#include "xqgcs.h"
#include "xqufs.h"

namespace ufstest {

// Its strings are its own copies, so a test can compare entries after the store is reset. calls()
// fills it by position from a braced list, so the field order here and the order there must change
// together.
struct Call {
  int32_t op;
  int32_t keySource;
  std::string bucket;
  std::string name;
  uint64_t start;
  int64_t length;
  int32_t writeHandle;
  int64_t bytes;
};

// The defaults match the bucket that SetUp creates, so make() with no argument describes an object
// that uses it; a test overrides just the field it is about.
struct Gcs {
  std::string root;
  std::string key = "k3y-secret";
  std::string domain;
  std::string bucket = "bkt";
  XQPool* pool = nullptr;
  XQJnl* jnl = nullptr;
};

class UfsTest : public xqtest::KernelTest {
 protected:
  // The base class runs first because load() needs its kernel handle.
  void SetUp() override {
    KernelTest::SetUp();
    ext = reinterpret_cast<XQUFSExt*>(load(U"xqufs"));
    gcsExt = reinterpret_cast<XQGCSExt*>(load(U"xqgcs"));
    ASSERT_NE(ext, nullptr);
    ASSERT_NE(gcsExt, nullptr);
    // Borrowed from the store extension, so it is valid just until TearDown destroys gcsExt.
    store = gcsExt->control;
    store->reset();
    store->setBucket("bkt", XQGCS_BUCKET_OK);
    // Done after the loads, so what they captured is gone when the test body starts.
    xqk::clearCaptures();
  }
  // Objects go first, while both extensions still exist, and the kernel goes last.
  void TearDown() override {
    for (XQUFS* o : objects) xq::destroyObject(o);
    xq::destroyObject(gcsExt);
    xq::destroyObject(ext);
    KernelTest::TearDown();
  }

  XQ_EXT_S* load(const char32_t* name) {
    int64_t n = 0;
    while (name[n]) ++n;
    return xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(name), n,
                                                                      nullptr);
  }

  // An object of store kind 2, not connected; kept for the tear-down.
  XQUFS* make(const Gcs& g = {}) {
    // gp and p point into g and live in this frame, so they hold for the create call and no
    // longer.
    XQUFSGCSParms gp{g.key.data(), g.key.size(), g.domain.data(), g.domain.size(), g.bucket.data(),
                     g.bucket.size()};
    XQUFSParms p{};
    p.storeKind = XQUFS_STORE_GCS;
    p.pool = g.pool;
    p.jnl = g.jnl;
    p.root = g.root.data();
    p.rootLen = g.root.size();
    p.driverParms = &gp;
    XQUFS* o = ext->create(ext, &p, nullptr, "gcs object");
    // A refused creation gives null and is not recorded, so tests can check failures as well.
    if (o) objects.push_back(o);
    return o;
  }
  // A failed connect marks the test as failed but still returns the object, which stays in the
  // list for the tear-down.
  XQUFS* connected(const Gcs& g = {}) {
    XQUFS* o = make(g);
    if (o) {
      EXPECT_EQ(o->connect(o), 0u);
    }
    return o;
  }
  void destroy(XQUFS* o) {
    // Taken off the list first, or TearDown would destroy the same object again.
    std::erase(objects, o);
    xq::destroyObject(o);
  }

  // The store's log from the index on.
  std::vector<Call> calls(int64_t from = 0) const {
    std::vector<Call> out;
    for (int64_t i = from; i < store->callCount(); ++i) {
      XQGCSCall c{};
      store->callAt(i, &c);
      out.push_back({c.op, c.keySource, c.bucket, c.name, c.start, c.length, c.writeHandle, c.bytes});
    }
    return out;
  }
  std::vector<int32_t> ops(int64_t from = 0) const {
    std::vector<int32_t> out;
    for (const Call& c : calls(from)) out.push_back(c.op);
    return out;
  }
  // Take it before an action and pass it to calls() or ops(): with 5 entries logged it gives 5,
  // the index of the next entry to come.
  int64_t mark() const { return store->callCount(); }

  void put(const std::string& name, const std::string& data = "x", int64_t t1 = 100, int64_t t2 = 200) {
    store->putObject("bkt", name.c_str(), data.data(), static_cast<int64_t>(data.size()), t1, t2);
  }
  std::string object(const std::string& name) const {
    int64_t len = 0;
    // The first call has no buffer and just learns the length; the second fills a string of that
    // size.
    if (!store->getObject("bkt", name.c_str(), nullptr, 0, &len)) return "<missing>";
    std::string out(static_cast<size_t>(len), '\0');
    store->getObject("bkt", name.c_str(), out.data(), len, &len);
    return out;
  }

  // A zero-filled info block from the object's context pool.
  static XQUFSObjectInfo* newInfo(XQUFS* o) {
    XQPool* pool = o->priv->ctx->pool;
    return static_cast<XQUFSObjectInfo*>(xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(
        pool, sizeof(XQUFSObjectInfo), xq::POOL_ZERO_FILL));
  }

  // The kernel's call log entries that begin with the text.
  static int kernelCalls(const std::string& prefix) {
    int n = 0;
    // rfind with position 0 can match at the very start and nowhere else, which makes it a prefix
    // test.
    for (const std::string& c : xqk::callLog())
      if (c.rfind(prefix, 0) == 0) ++n;
    return n;
  }

  XQUFSExt* ext = nullptr;
  XQGCSExt* gcsExt = nullptr;
  const XQGCSControl* store = nullptr;
  std::vector<XQUFS*> objects;
};

}  // namespace ufstest
