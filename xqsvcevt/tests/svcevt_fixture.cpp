/*
 * Loads the extension for a test and follows the objects it hands out. After a load, the three
 * create entries in the extension's table point to wrappers that call the module's own functions
 * and then swap the destroy function of each new object, so that a shared, locked registry knows
 * what is still alive. Tear-down releases what is left, then the thread, the extension, the pool
 * and the kernel in that order, because each depends on the later ones. The remaining functions
 * decode encrypted envelopes and turn objects into JSON for comparison.
 */
#include "svcevt_fixture.h"

#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <mutex>

using namespace xq;

namespace svctest {

namespace {

// Every listener, sender and background sender the extension hands a test,
// with its own destroy: an object leaves the list when it is destroyed. What
// a test leaves (a failed assertion returns from the test early) is released
// before the extension, the stand-ins and the kernel go, so that no listener
// or sender thread outlives them.
struct Handed {
  std::mutex mu;
  std::vector<void*> order;
  // The object's own destroy function, to be called once the object has left the registry.
  std::map<void*, XQObjDestroyFn> destroys;
};
Handed& handed() {
  static Handed h;
  return h;
}

// The lock covers the bookkeeping and is given up before the object's own destroy runs. That call
// may take long, as a background sender joins its thread, and would block forever on this mutex if
// it destroyed another followed object.
XQStatus destroyHanded(void* obj) {
  XQObjDestroyFn destroy = nullptr;
  {
    Handed& hd = handed();
    std::lock_guard<std::mutex> g(hd.mu);
    destroy = hd.destroys.at(obj);
    hd.destroys.erase(obj);
    hd.order.erase(std::remove(hd.order.begin(), hd.order.end(), obj), hd.order.end());
  }
  return destroy(obj);
}

// Hands the status through unchanged and follows the object only when creation succeeded and gave
// one. The cast relies on the object beginning with its header, where the destroy pointer is
// replaced after the old one has been stored.
template <class T>
XQStatus keep(XQStatus rc, T** out) {
  if (rc != 0 || !out || !*out) return rc;
  auto* hdr = reinterpret_cast<XQObjectHeader*>(*out);
  Handed& hd = handed();
  std::lock_guard<std::mutex> g(hd.mu);
  hd.destroys[*out] = hdr->destroy;
  hd.order.push_back(*out);
  hdr->destroy = destroyHanded;
  return rc;
}

// The module's own create functions, saved by load before it overwrites the table entries. The
// wrappers below would have nothing to call without them.
SvcCreateListenerFn moduleCreateListener;
SvcCreateSenderFn moduleCreateSender;
SvcCreateBackgroundSenderFn moduleCreateBackgroundSender;

XQStatus createListener(XQSvcEventExt* ext, XQPool* pool, SvcListenerCallbackFn callback, void* context,
                        const XQChar* addressXQ, const XQChar* filterXQ, const char* addressU8, const char* filterU8,
                        uint8_t useUTF8, xqSvcEventListener** out) {
  return keep(moduleCreateListener(ext, pool, callback, context, addressXQ, filterXQ, addressU8, filterU8, useUTF8,
                                   out),
              out);
}
XQStatus createSender(XQSvcEventExt* ext, XQPool* pool, xqSvcEventSender** out) {
  return keep(moduleCreateSender(ext, pool, out), out);
}
XQStatus createBackgroundSender(XQSvcEventExt* ext, XQPool* pool, const XQChar* providerName, uint8_t useTLS,
                                const xqSvcEventConnectionInfo* info, xqSvcEventBackgroundSender** out) {
  return keep(moduleCreateBackgroundSender(ext, pool, providerName, useTLS, info, out), out);
}

}  // namespace

void SvcEventTest::releaseLeftovers() {
  for (;;) {
    void* obj = nullptr;
    {
      Handed& hd = handed();
      std::lock_guard<std::mutex> g(hd.mu);
      if (hd.order.empty()) return;
      // The newest object goes first. It is read but not removed here, since destroyHanded takes
      // it off the list, and the lock has to be free by then because that function takes it too.
      obj = hd.order.back();
    }
    ADD_FAILURE() << "the test left a " << xqobj::header(obj)->className << "; released at tear-down";
    // Every reference the test kept goes, and with the last the object.
    for (int64_t n = xqobj::header(obj)->refCount; n > 0; --n) xqobj::release(obj);
  }
}

std::string secretsRoot() { return XQSVCEVT_TEST_SECRETS; }

std::vector<uint8_t> unbase64(const std::string& s) {
  std::vector<uint8_t> out(s.size() / 4 * 3 + 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as zero bytes, so one byte is taken off for each trailing
  // equals sign. For "QQ==" it reports 3, and 1 byte remains.
  size_t len = static_cast<size_t>(n);
  if (!s.empty() && s.back() == '=') --len;
  if (s.size() > 1 && s[s.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

// The payload's plaintext, or "<failed>" when the tag does not verify.
std::string decrypt(const nlohmann::json& envelope, const std::string& key) {
  const std::vector<uint8_t> nonce = unbase64(envelope["headers"]["zov-encryption-nonce"]);
  std::vector<uint8_t> data = unbase64(envelope["payload"]);
  // The payload is the ciphertext followed by a 16-byte tag, so anything shorter cannot be split.
  if (nonce.size() != 24 || data.size() < 16) return "<failed>";
  std::vector<uint8_t> tag(data.end() - 16, data.end());
  data.resize(data.size() - 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string plain(data.size() + 16, '\0');
  int n = 0, m = 0;
  // The order matters to OpenSSL: the nonce length is set before the nonce is given, because 24
  // bytes is not the GCM default, and the tag is set before the final call, which is the one that
  // verifies it.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 24, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               nonce.data()) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n, data.data(),
                              static_cast<int>(data.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return "<failed>";
  plain.resize(static_cast<size_t>(n + m));
  return plain;
}


xqk::BootOptions SvcEventTest::bootOptions() const {
  xqk::BootOptions o;
  o.searchPath = {XQSVCEVT_TEST_MODULE_DIR, XQ_DEFAULT_MODULE_DIR};
  return o;
}

void SvcEventTest::SetUp() {
  KernelTest::SetUp();
  xqk::adoptThread("test main");
  pool = newPool("test pool");
}

void SvcEventTest::TearDown() {
  // Leftovers go first, while the extension and the pool they were made from still exist.
  releaseLeftovers();
  // The thread's property dictionary goes with the thread, before the slot.
  xqk::releaseThread();
  unload();
  destroyObject(pool);
  KernelTest::TearDown();
}

XQSvcEventExt* SvcEventTest::load() {
  const std::u32string name = U"xqsvcevt";
  ext = reinterpret_cast<XQSvcEventExt*>(service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr));
  if (ext) {
    // The originals must be saved before the entries are replaced. When the entry refused there is
    // no table, and null is returned.
    moduleCreateListener = ext->createListener;
    moduleCreateSender = ext->createSender;
    moduleCreateBackgroundSender = ext->createBackgroundSender;
    ext->createListener = createListener;
    ext->createSender = createSender;
    ext->createBackgroundSender = createBackgroundSender;
  }
  return ext;
}

void SvcEventTest::unload() {
  if (ext) releaseLeftovers();
  destroyObject(ext);
  // Cleared so that the tear-down after a test that unloaded by itself does not use the old
  // pointer.
  ext = nullptr;
}

XQPool* SvcEventTest::newPool(const char* name) {
  return service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, name);
}

nlohmann::json SvcEventTest::toJson(void* obj) {
  void* text = nullptr;
  const XQBaseServices* base = ext->baseServices;
  EXPECT_EQ(base->toJson(base, ext->stringExt, pool, 0, 0, obj, &text), 0u);
  // A failed conversion gives JSON null, next to the failure already recorded, instead of stopping
  // the test.
  if (!text) return nullptr;
  auto* s = static_cast<XQStringObj*>(text);
  nlohmann::json j = nlohmann::json::parse(std::string(static_cast<const char*>(s->text), s->length));
  xqobj::release(text);
  return j;
}

}  // namespace svctest
