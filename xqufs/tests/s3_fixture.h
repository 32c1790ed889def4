// A booted kernel with the file-system extension and the in-memory S3 store
// emptied, with helpers to make S3 objects and read the store's call log.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adls_fixture.h"
#include "kernel_fixture.h"
#include "xq/status.h"
#include "xqioe_s3.h"
#include "xqs3.h"
#include "xqufs.h"

namespace ufstest {

// The texts of an S3 object's parameters; kept by pointer by the driver.
struct S3Texts {
  std::string host;
  // This key id and the secret below are the texts that expectNoSecret searches for, so a change
  // here has to be made there too.
  std::string keyId = "AKIDEXAMPLE";
  std::string secret = "s3-secret-Zq81";
  std::string bucket = "bkt";
  std::string further = "unused";
  int32_t port = 0;
  uint8_t flag = 0;
  // The block holds pointers into this struct's own strings, so it is valid only while the struct
  // stays in place and its strings are unchanged.
  XQUFSS3Parms parms() const {
    XQUFSS3Parms p{};
    p.conn1 = host.c_str();
    p.conn1Len = host.size();
    p.conn2 = keyId.c_str();
    p.conn2Len = keyId.size();
    p.conn3 = secret.c_str();
    p.conn3Len = secret.size();
    p.bucket = bucket.c_str();
    p.bucketLen = bucket.size();
    p.further = further.c_str();
    p.furtherLen = further.size();
    p.number = port;
    p.flag = flag;
    return p;
  }
};

// SetUp boots the kernel, loads both extensions and empties the store; a test then makes objects
// through make() or connected() and inspects the effects through object(), calls() and hooks.
// TearDown undoes this in reverse, so a derived fixture should call SetUp first and TearDown last.
class S3Test : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ext = reinterpret_cast<XQUFSExt*>(loadByName(h, U"xqufs"));
    s3 = reinterpret_cast<XQS3Ext*>(loadByName(h, U"xqs3"));
    ASSERT_NE(ext, nullptr);
    ASSERT_NE(s3, nullptr);
    store = s3->control;
    store->reset();
    // Opens the library to reach its hook record by symbol. The record is reset below so that
    // faults set by an earlier test do not carry over; the handle is closed in TearDown.
    void* lib = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/xqioe.so").c_str(), RTLD_NOW);
    ASSERT_NE(lib, nullptr);
    hooks = reinterpret_cast<XQIoeS3Hooks* (*)()>(dlsym(lib, "xqioeS3Hooks"))();
    ioeLib = lib;
    *hooks = XQIoeS3Hooks{};
    xqk::clearCaptures();
  }
  void TearDown() override {
    // Runs while the kernel and its captured lines still exist. After it the objects go before the
    // extensions that created them, and the kernel goes last.
    expectNoSecret();
    for (XQUFS* o : objects) xq::destroyObject(o);
    xq::destroyObject(s3);
    xq::destroyObject(ext);
    if (ioeLib) dlclose(ioeLib);
    KernelTest::TearDown();
  }

  // An object of store kind 3, not connected; its texts live in the fixture.
  XQUFS* make(const S3Texts& t = {}) {
    // Texts and parameter blocks sit behind unique_ptr, so growing the vectors moves the pointers
    // but not the structs that the driver points into. They are kept even when the create fails.
    texts.push_back(std::make_unique<S3Texts>(t));
    parmBlocks.push_back(std::make_unique<XQUFSS3Parms>(texts.back()->parms()));
    XQUFSParms p{};
    p.storeKind = XQUFS_STORE_S3;
    // A root that must not show up in any S3 key; ListingsOfTheStore checks the logged path for
    // it.
    p.root = "ignored-root";
    p.rootLen = 12;
    p.driverParms = parmBlocks.back().get();
    XQUFS* o = ext->create(ext, &p, nullptr, "s3 object");
    if (o) objects.push_back(o);
    return o;
  }
  XQUFS* connected(const S3Texts& t = {}) {
    XQUFS* o = make(t);
    if (o) {
      EXPECT_EQ(o->connect(o), 0u);
    }
    return o;
  }
  void destroy(XQUFS* o) {
    // Taken off the list first, otherwise TearDown would destroy the object a second time.
    std::erase(objects, o);
    xq::destroyObject(o);
  }

  void put(const std::string& key, const std::string& data = "abc", double time = 1700000000.0,
           const char* detail = "STANDARD") {
    store->putObject("bkt", key.c_str(), data.data(), static_cast<int64_t>(data.size()), time, detail);
  }
  std::string object(const std::string& key) const {
    int64_t len = 0;
    // The first call passes no buffer and just learns the length; the second fills a string of
    // that size. An empty object gives "", which stays distinct from "<missing>".
    if (!store->getObject("bkt", key.c_str(), nullptr, 0, &len)) return "<missing>";
    std::string out(static_cast<size_t>(len), '\0');
    store->getObject("bkt", key.c_str(), out.data(), len, &len);
    return out;
  }
  std::vector<std::string> calls(int64_t from = 0) const {
    std::vector<std::string> out;
    char buf[512];
    // Stops at the first index the log does not have. With from set to an earlier mark(), the
    // result is just the calls made since then.
    for (int64_t i = from; store->callAt(i, buf, sizeof buf); ++i) out.emplace_back(buf);
    return out;
  }
  int64_t mark() const { return store->callCount(); }

  // Allocated zero-filled from the object's own pool, because releaseObjectInfo gives the record
  // itself back there. Each record made here needs that release, also after a failed objectInfo.
  static XQUFSObjectInfo* newInfo(XQUFS* o) {
    XQPool* pool = o->priv->ctx->pool;
    return static_cast<XQUFSObjectInfo*>(xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(
        pool, sizeof(XQUFSObjectInfo), xq::POOL_ZERO_FILL));
  }

  // No captured journal line or log event holds a key or token text.
  void expectNoSecret() const {
    for (const char* s : {"s3-secret-Zq81", "AKIDEXAMPLE"}) {
      for (const auto& l : xqk::journalLines()) EXPECT_EQ(l.text.find(s), std::string::npos) << l.text;
      for (const auto& e : xqk::logEvents()) EXPECT_EQ(e.text.find(s), std::string::npos) << e.text;
    }
  }

  XQUFSExt* ext = nullptr;
  XQS3Ext* s3 = nullptr;
  const XQS3Control* store = nullptr;
  XQIoeS3Hooks* hooks = nullptr;
  void* ioeLib = nullptr;
  std::vector<XQUFS*> objects;
  std::vector<std::unique_ptr<S3Texts>> texts;
  std::vector<std::unique_ptr<XQUFSS3Parms>> parmBlocks;
};

}  // namespace ufstest
