// Payload encryption: the start-up switch and method, tenant key files, and
// envelopes that OpenSSL decrypts.
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "svcevt_fixture.h"

using namespace xq;
using namespace svctest;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Ten digits plus six letters, twice: 32 characters, written to key files as raw bytes, not as hex
// to decode. AES-256 takes a key of exactly that length, so the refused 31- and 33-byte keys are
// cut from or added to this one.
const std::string kKey32 = "0123456789abcdef0123456789ABCDEF";

// The environment is read when the extension loads, so no test finds it loaded by SetUp: each one
// adjusts the variables or injects its faults first and then calls load() itself.
class EncryptionTest : public SvcEventTest {
 protected:
  void SetUp() override {
    SvcEventTest::SetUp();
    // KeyFiles counts this logger's trace entries, so its level has to be set before any test
    // runs.
    xqk::setLoggerLevel("App.xq.serviceEvent", 1);
    setSwitch("yes");
    // A value inherited from the shell that starts the tests would otherwise decide the method.
    // Unset is an accepted setting, as TheMethod shows.
    unsetenv("ZOV_EVENT_ENCRYPTION_METHOD");
  }
  // Environment variables belong to the whole process and would leak into later tests. remove_all
  // accepts a path that does not exist, so tenants that never got a key file need no special case.
  void TearDown() override {
    unsetenv("ZOV_EVENT_ENCRYPTION_ENABLED");
    unsetenv("ZOV_EVENT_ENCRYPTION_METHOD");
    for (const fs::path& p : made) fs::remove_all(p);
    SvcEventTest::TearDown();
  }
  static void setSwitch(const char* v) { setenv("ZOV_EVENT_ENCRYPTION_ENABLED", v, 1); }

  // A tenant name of this test's own, and its key-file path.
  std::string newTenant() {
    // The process id keeps test processes running side by side apart, the counter keeps tenants
    // within one process apart: process 4711 hands out tenant-4711-0, then tenant-4711-1.
    static std::atomic<int> counter{0};
    const std::string t = "tenant-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    // Registered before anything is created on disk, so a test that stops at an ASSERT still has
    // its folder removed.
    made.push_back(fs::path(secretsRoot()) / t);
    return t;
  }
  fs::path keyPath(const std::string& tenant) {
    return fs::path(secretsRoot()) / tenant / "shared" / "zov.event.brel.broker.encryption";
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before encryption can read it. No newline is added, since one more byte would make a
  // 32-byte key invalid. Empty bytes still create the file.
  void writeKey(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The contents are the same on every call, so a test can build a second payload to compare a
  // decrypted one with. The caller releases the result.
  XQDictionaryObj* payload() {
    XQDictionaryObj* p = nullptr;
    // Variadic arguments are not converted to the type the callee reads, so the integer must be
    // passed as an int64_t explicitly.
    EXPECT_EQ(ext->dictionaryExt->createFromEntries(ext->dictionaryExt, pool, 1, &p, XQDICT_ENTRY, "file",
                                                    XQDICT_U8TEXT, "a.txt", XQDICT_ENTRY, "size", XQDICT_INTEGER,
                                                    static_cast<int64_t>(12), XQDICT_END),
              0u);
    return p;
  }
  XQDictionaryObj* headersFor(const std::string& tenant) {
    const std::u32string t = xqtest::u32(tenant);
    xqSvcEventHeaderInfo info{};
    info.eventSource = X(U"files");
    info.category = 2;
    info.tenant = X(t.c_str());
    XQDictionaryObj* d = nullptr;
    EXPECT_EQ(ext->createEventHeader(ext, pool, &info, &d), 0u);
    return d;
  }
  // The payload reference is dropped here, leaving the event as the one thing to release. The
  // headers stay the caller's, which lets a test build several events from one set.
  XQDictionaryObj* event(XQDictionaryObj* headers) {
    XQDictionaryObj* p = payload();
    XQDictionaryObj* e = nullptr;
    EXPECT_EQ(ext->createEvent(ext->dictionaryExt, ext->stringExt, pool, headers, p, X(U"t"), 1, 0, X(U"p"), nullptr,
                               1, &e),
              0u);
    xqobj::release(p);
    return e;
  }
  XQDictionaryObj* eventFor(const std::string& tenant) {
    XQDictionaryObj* hd = headersFor(tenant);
    XQDictionaryObj* e = event(hd);
    xqobj::release(hd);
    return e;
  }
  XQStatus encrypt(XQDictionaryObj* e) { return ext->encryption.encryptEvent(&sender(), e); }
  // Filled in on each call because ext changes with every load and unload; a connection set up
  // once in SetUp would hold a stale pointer.
  xqSvcEventConnection& sender() {
    conn.ext = ext;
    conn.pool = pool;
    return conn;
  }
  // This is how the tests tell a plain event from an encrypted one, whose payload is a string. A
  // missing payload also gives false.
  bool payloadIsDictionary(XQDictionaryObj* e) {
    void* p = nullptr;
    return e->get(e, "payload", -1, &p) && xqobj::isClass(p, XQCLASS_DICTIONARY);
  }
  // Matches the level exactly, not as a threshold. Captures pile up until clearCaptures, so a test
  // that counts entries clears them just before the step it watches.
  std::vector<xqk::LogEvent> logged(int level) {
    std::vector<xqk::LogEvent> out;
    for (const auto& e : xqk::logEvents())
      if (e.logger == "App.xq.serviceEvent" && e.level == level) out.push_back(e);
    return out;
  }

  // Paths that TearDown deletes with everything below them.
  std::vector<fs::path> made;
  xqSvcEventConnection conn{};
};

// The value is compared as a whole and without regard to case: "TRUE" turns encryption on, while
// "11" does not pass for "1". The cipher extension is held only when the switch is on.
TEST_F(EncryptionTest, TheSwitch) {
  const std::pair<const char*, int> cases[] = {{"yes", 1}, {"TRUE", 1}, {"1", 1},  {"on", 0},
                                               {"0", 0},   {"false", 0}, {"11", 0}, {nullptr, 0}};
  for (const auto& [value, on] : cases) {
    SCOPED_TRACE(value ? value : "unset");
    if (value) setSwitch(value);
    else unsetenv("ZOV_EVENT_ENCRYPTION_ENABLED");
    ASSERT_NE(load(), nullptr);
    EXPECT_EQ(ext->encryption.enabled, on);
    EXPECT_EQ(ext->encryption.cipherExt != nullptr, on == 1);
    // The next round needs a fresh load to see its own value.
    unload();
  }
}

// An unknown method turns encryption off with a single notice instead of failing the load. Case is
// ignored but the dashes count, and no method at all means the accepted default.
TEST_F(EncryptionTest, TheMethod) {
  const std::pair<const char*, int> cases[] = {
      {"AES-256-GCM", 1}, {"aes-256-gcm", 1}, {nullptr, 1}, {"AES256GCM", 0}, {"AES-128-GCM", 0}};
  for (const auto& [value, on] : cases) {
    SCOPED_TRACE(value ? value : "unset");
    if (value) setenv("ZOV_EVENT_ENCRYPTION_METHOD", value, 1);
    else unsetenv("ZOV_EVENT_ENCRYPTION_METHOD");
    // The notice is logged during load. Without this, the last case would find two notices, its
    // own and the one from "AES256GCM".
    xqk::clearCaptures();
    ASSERT_NE(load(), nullptr);  // the extension starts either way
    EXPECT_EQ(ext->encryption.enabled, on);
    const auto notices = logged(XQ_LOG_NOTICE);
    if (on) {
      EXPECT_TRUE(notices.empty());
    } else {
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0].status, SVCEVT_BAD_METHOD);
    }
    unload();
  }
}

// Unlike the extensions that EntryTest makes fail, a missing cipher extension does not stop the
// load; it logs one error and leaves encryption disabled.
TEST_F(EncryptionTest, WithoutTheCipherExtensionEncryptionIsOff) {
  xqk::clearCaptures();
  xqk::failExtensionLoad("xqeeam");
  ASSERT_NE(load(), nullptr);
  EXPECT_EQ(ext->encryption.enabled, 0);
  const auto errors = logged(XQ_LOG_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].status, SVCEVT_NO_CIPHER_EXT);
  // Events then go out as they are.
  const std::string tenant = newTenant();
  // A tenant without a key file also goes out plain with status 0, so a valid key is needed to
  // show that the disabled switch is the reason here.
  writeKey(keyPath(tenant), kKey32);
  XQDictionaryObj* e = eventFor(tenant);
  EXPECT_EQ(ext->encryption.encryptEvent(&sender(), e), 0u);
  EXPECT_TRUE(payloadIsDictionary(e));
  xqobj::release(e);
}

TEST_F(EncryptionTest, OpenSSLDecryptsThePayload) {
  ASSERT_NE(load(), nullptr);
  const std::string tenant = newTenant();
  writeKey(keyPath(tenant), kKey32);
  XQDictionaryObj* e = eventFor(tenant);
  // Taken before encryption, which changes the event in place.
  const json plain = toJson(e);
  ASSERT_EQ(encrypt(e), 0u);
  const json sent = toJson(e);
  EXPECT_TRUE(sent["payload"].is_string());
  // Compared as parsed JSON, so key order and spacing in the encrypted text do not matter.
  EXPECT_EQ(json::parse(decrypt(sent, kKey32)), plain["payload"]);
  // Everything else is as it was.
  json rest = sent, before = plain;
  rest.erase("payload");
  before.erase("payload");
  // The nonce is the only header encryption adds. Once it and the payload are taken out, both
  // events must be equal.
  rest["headers"].erase("zov-encryption-nonce");
  EXPECT_EQ(rest, before);
  xqobj::release(e);
}

// Key and plaintext are the same for both events, so only a fresh nonce can make the results
// differ. With a repeated nonce, GCM would produce identical ciphertext.
TEST_F(EncryptionTest, TwoEncryptionsOfOnePayloadDiffer) {
  ASSERT_NE(load(), nullptr);
  const std::string tenant = newTenant();
  writeKey(keyPath(tenant), kKey32);
  XQDictionaryObj* a = eventFor(tenant);
  XQDictionaryObj* b = eventFor(tenant);
  ASSERT_EQ(encrypt(a), 0u);
  ASSERT_EQ(encrypt(b), 0u);
  const json ja = toJson(a), jb = toJson(b);
  EXPECT_NE(ja["headers"]["zov-encryption-nonce"], jb["headers"]["zov-encryption-nonce"]);
  EXPECT_NE(ja["payload"], jb["payload"]);
  // Rules out that the envelopes differ merely because their contents do.
  EXPECT_EQ(decrypt(ja, kKey32), decrypt(jb, kKey32));
  xqobj::release(a);
  xqobj::release(b);
}

// A tenant is one path component: these read no file, even where one exists,
// and refuse the send.
TEST_F(EncryptionTest, TenantsThatAreNoPathComponentAreRefused) {
  ASSERT_NE(load(), nullptr);
  const std::string inside = newTenant();
  // A valid key at the path "<tenant>/b" leads to, so a lookup that let the slash through would
  // succeed and the test would notice.
  writeKey(keyPath(inside + "/b"), kKey32);
  // Both the empty tenant and "." lead to this path, as root/shared and root/./shared are the same
  // folder.
  writeKey(fs::path(secretsRoot()) / "shared" / "zov.event.brel.broker.encryption", kKey32);
  made.push_back(fs::path(secretsRoot()) / "shared");
  // The explicit length 3 keeps the embedded null; built from the bare literal, the string would
  // end after "a".
  const std::u32string cases[] = {U"", U".", U"..", xqtest::u32(inside + "/b"), std::u32string(U"a\0b", 3)};
  for (const std::u32string& t : cases) {
    SCOPED_TRACE(xqk::narrowUtf32(t));
    // The event starts with an ordinary tenant that is then overwritten in its headers. headersFor
    // passes a null-terminated string and would cut the last case down to "a".
    XQDictionaryObj* e = eventFor("placeholder");
    void* hd = nullptr;
    ASSERT_TRUE(e->get(e, "headers", -1, &hd));
    auto* headers = static_cast<XQDictionaryObj*>(hd);
    ASSERT_EQ(headers->setText(headers, "__tenant", -1, X(t.data()), static_cast<int64_t>(t.size())), 0u);
    // A refusal, not the status 0 that a tenant without a key file gets: a malformed name must
    // never let the event go out in the clear.
    EXPECT_EQ(encrypt(e), XQS_INVALID);
    EXPECT_TRUE(payloadIsDictionary(e));
    xqobj::release(e);
  }
}

// Only an absent key file lets the event through unencrypted with status 0. A file that exists but
// is unusable fails the send, so a damaged key cannot silently turn encryption off.
TEST_F(EncryptionTest, KeyFiles) {
  ASSERT_NE(load(), nullptr);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    XQStatus status;
    bool encrypted;
  };
  std::vector<Case> cases = {
      {"32 bytes", [&](const fs::path& p) { writeKey(p, kKey32); }, 0, true},
      {"empty", [&](const fs::path& p) { writeKey(p, ""); }, XQS_END, false},
      {"31 bytes", [&](const fs::path& p) { writeKey(p, kKey32.substr(1)); }, XQS_INVALID, false},
      {"33 bytes", [&](const fs::path& p) { writeKey(p, kKey32 + "!"); }, XQS_INVALID, false},
      {"a folder", [&](const fs::path& p) { fs::create_directories(p); }, XQS_END, false},
      {"a link to itself",
       [&](const fs::path& p) {
         // The link's target is its own file name, resolved in its own folder, so opening it loops
         // until the system gives up. The folder must exist first, since only writeKey creates it
         // otherwise.
         fs::create_directories(p.parent_path());
         fs::create_symlink(p.filename(), p);
       },
       SVCEVT_FILE_UNREADABLE, false},
      {"no key file", [&](const fs::path&) {}, 0, false},
      // Refused on its size, before a buffer of that size is made.
      {"64 MiB",
       [&](const fs::path& p) {
         // resize_file needs an existing file, which it then extends to 67,108,864 bytes without
         // the test writing them.
         writeKey(p, "");
         fs::resize_file(p, 64u << 20);
       },
       XQS_INVALID, false},
  };
  // Root reads files whatever their permission bits say, so this case would find a valid key and
  // encrypt.
  if (geteuid() != 0)
    cases.push_back({"no read permission",
                     [&](const fs::path& p) {
                       writeKey(p, kKey32);
                       fs::permissions(p, fs::perms::none);
                     },
                     SVCEVT_FILE_UNREADABLE, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tenant = newTenant();
    c.make(keyPath(tenant));
    xqk::clearCaptures();
    XQDictionaryObj* e = eventFor(tenant);
    // Reset after the event is built, so that the difference below covers only what encrypt itself
    // holds. The limit is 1,048,576 bytes, which a buffer for the 64 MiB file would far exceed.
    xqk::resetPeakHeldBytes();
    const size_t held = xqk::peakHeldBytes();
    EXPECT_EQ(encrypt(e), c.status);
    EXPECT_LT(xqk::peakHeldBytes() - held, size_t{1} << 20);
    // Every failure must leave the payload in place, as must the case without a key file.
    EXPECT_EQ(payloadIsDictionary(e), !c.encrypted);
    if (c.encrypted) {
      EXPECT_NE(decrypt(toJson(e), kKey32), "<failed>");
    }
    // Status and payload alone would not tell the sender that a key is missing; this trace entry
    // is the only sign.
    if (std::string(c.what) == "no key file") {
      const auto notes = logged(XQ_LOG_TRACE);
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_EQ(notes[0].text, "No encryption key found for tenant " + tenant + ".");
    }
    xqobj::release(e);
  }
}

TEST_F(EncryptionTest, AnEventWithoutTenantGoesOutAsItIs) {
  ASSERT_NE(load(), nullptr);
  XQDictionaryObj* e = eventFor("whoever");
  void* hd = nullptr;
  ASSERT_TRUE(e->get(e, "headers", -1, &hd));
  // Removed from the event's own headers, since headersFor always sets a tenant.
  static_cast<XQDictionaryObj*>(hd)->remove(static_cast<XQDictionaryObj*>(hd), "__tenant", -1);
  xqk::clearCaptures();
  EXPECT_EQ(encrypt(e), 0u);
  EXPECT_TRUE(payloadIsDictionary(e));
  // The note about a missing key, which KeyFiles expects for a named tenant, must not appear here.
  EXPECT_TRUE(logged(XQ_LOG_TRACE).empty());
  xqobj::release(e);
}

// Headers a caller reuses for its next event do not make that event look
// encrypted, and an event that is encrypted is not encrypted again.
TEST_F(EncryptionTest, ReusedHeadersAndEventsEncryptedBefore) {
  ASSERT_NE(load(), nullptr);
  const std::string tenant = newTenant();
  writeKey(keyPath(tenant), kKey32);
  XQDictionaryObj* shared = headersFor(tenant);
  XQDictionaryObj* first = event(shared);
  ASSERT_EQ(encrypt(first), 0u);
  // Kept to prove later that the second call with this event changes neither nonce nor ciphertext.
  const json firstSent = toJson(first);

  XQDictionaryObj* second = event(shared);
  // Would leave the payload plain if the first encryption had written its nonce into the shared
  // headers and that alone marked an event as encrypted.
  ASSERT_EQ(encrypt(second), 0u);
  EXPECT_FALSE(payloadIsDictionary(second));
  const json secondSent = toJson(second);
  EXPECT_NE(decrypt(secondSent, kKey32), "<failed>");

  // The first event, sent again, is left as it was and still decrypts.
  ASSERT_EQ(encrypt(first), 0u);
  EXPECT_EQ(toJson(first), firstSent);
  EXPECT_NE(decrypt(toJson(first), kKey32), "<failed>");
  xqobj::release(first);
  xqobj::release(second);
  xqobj::release(shared);
}

// After a send the envelope's headers hold the nonce; an event built from
// those headers around a payload that is still a dictionary is no event
// encrypted before, and goes out encrypted under a nonce of its own.
TEST_F(EncryptionTest, HeadersCarryingANonceBesideADictionaryPayloadAreEncrypted) {
  ASSERT_NE(load(), nullptr);
  const std::string tenant = newTenant();
  writeKey(keyPath(tenant), kKey32);
  XQDictionaryObj* first = eventFor(tenant);
  ASSERT_EQ(encrypt(first), 0u);
  void* sentHeaders = nullptr;
  ASSERT_TRUE(first->get(first, "headers", -1, &sentHeaders));
  // The value is not used; the assertion makes sure the headers really carry a nonce, without
  // which the test would prove nothing.
  void* oldNonce = nullptr;
  ASSERT_TRUE(static_cast<XQDictionaryObj*>(sentHeaders)->get(static_cast<XQDictionaryObj*>(sentHeaders),
                                                               "zov-encryption-nonce", -1, &oldNonce));
  // These headers belong to the first event, which therefore has to stay alive until the new one
  // is built.
  XQDictionaryObj* next = event(static_cast<XQDictionaryObj*>(sentHeaders));
  ASSERT_TRUE(payloadIsDictionary(next));
  ASSERT_EQ(encrypt(next), 0u);
  EXPECT_FALSE(payloadIsDictionary(next));
  const json sent = toJson(next);
  // Using one nonce twice under the same key breaks GCM's protection, so the old one must be
  // replaced, not kept.
  EXPECT_NE(sent["headers"]["zov-encryption-nonce"], toJson(first)["headers"]["zov-encryption-nonce"]);
  XQDictionaryObj* plain = payload();
  EXPECT_EQ(json::parse(decrypt(sent, kKey32)), toJson(plain));
  xqobj::release(plain);
  xqobj::release(first);
  xqobj::release(next);
}

// The decrypting helper the tests use checks the tag: a flipped bit in the
// ciphertext, in the tag or in the nonce fails it.
TEST_F(EncryptionTest, TheTestsDecryptionRefusesATamperedEnvelope) {
  ASSERT_NE(load(), nullptr);
  const std::string tenant = newTenant();
  writeKey(keyPath(tenant), kKey32);
  XQDictionaryObj* e = eventFor(tenant);
  ASSERT_EQ(encrypt(e), 0u);
  const json sent = toJson(e);
  // The untouched envelope has to decrypt first, or the failures below would say nothing about
  // tampering.
  ASSERT_NE(decrypt(sent, kKey32), "<failed>");
  auto flipped = [](const std::string& base64, size_t at) {
    std::vector<uint8_t> bytes = unbase64(base64);
    bytes.at(at) ^= 0x01;
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // null: 10 bytes need 4 * (12 / 3) + 1 = 17. The returned length, 16 here, leaves the null
    // out, so the resize drops it.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    out.resize(static_cast<size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()))));
    return out;
  };
  // The tag follows the ciphertext within the payload, so byte 0 is ciphertext and the last byte
  // belongs to the tag.
  const size_t sealed = unbase64(sent["payload"]).size();
  const struct {
    const char* what;
    const char* field;
    size_t at;
  } cases[] = {{"ciphertext", "payload", 0}, {"tag", "payload", sealed - 1}, {"nonce", "nonce", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json tampered = sent;
    if (std::string(c.field) == "payload") tampered["payload"] = flipped(sent["payload"], c.at);
    else tampered["headers"]["zov-encryption-nonce"] = flipped(sent["headers"]["zov-encryption-nonce"], c.at);
    EXPECT_EQ(decrypt(tampered, kKey32), "<failed>");
  }
  // One bit of the key differs: the leading '0' becomes '1'.
  std::string otherKey = kKey32;
  otherKey[0] ^= 0x01;
  EXPECT_EQ(decrypt(sent, otherKey), "<failed>");
  xqobj::release(e);
}

TEST_F(EncryptionTest, ACipherThatCannotBeMadeFailsTheSend) {
  ASSERT_NE(load(), nullptr);
  const std::string tenant = newTenant();
  writeKey(keyPath(tenant), kKey32);
  XQDictionaryObj* e = eventFor(tenant);
  xqk::clearCaptures();
  // Set only after load and the event are done, because loading creates a pool too and would run
  // into the fault instead.
  xqk::failFactory("xqPoolCreate");  // the cipher's
  EXPECT_EQ(encrypt(e), SVCEVT_NO_CIPHER);
  xqk::clearFaults();
  EXPECT_TRUE(payloadIsDictionary(e));
  const auto errors = logged(XQ_LOG_ERROR);
  // The cause is logged first, then the status the caller gets back.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].status, SVCEVT_ENCRYPT_FAILED);
  EXPECT_EQ(errors[1].status, SVCEVT_NO_CIPHER);
  xqobj::release(e);
}

// A failure at any allocation fails the send, leaves the payload in place
// and nothing behind.
TEST_F(EncryptionTest, AnAllocationFailureAtEveryStepFailsTheSendCleanly) {
  ASSERT_NE(load(), nullptr);
  const std::string tenant = newTenant();
  writeKey(keyPath(tenant), kKey32);
  int failures = 0;
  // Fails the first allocation, then the second, and so on, until encrypt needs fewer than n and
  // succeeds. If it makes 7, rounds 1 to 7 fail and round 8 ends the loop. The bound only stops a
  // run that never succeeds.
  for (int n = 1; n < 200; ++n) {
    XQDictionaryObj* e = eventFor(tenant);
    // Counted with the event already built, so any surplus afterwards comes from encrypt.
    const size_t blocks = xqk::liveBlocks();
    xqk::failAllocation(n);
    const XQStatus rc = encrypt(e);
    // In the successful round the fault has not fired yet and would otherwise hit the checks that
    // follow.
    xqk::clearFaults();
    if (rc == 0) {
      EXPECT_NE(decrypt(toJson(e), kKey32), "<failed>");
      xqobj::release(e);
      break;
    }
    ++failures;
    EXPECT_TRUE(payloadIsDictionary(e)) << "allocation " << n;
    EXPECT_EQ(xqk::liveBlocks(), blocks) << "allocation " << n;
    xqobj::release(e);
  }
  // If the injected faults never reached encrypt, the first round would succeed and the loop would
  // have tested nothing.
  EXPECT_GT(failures, 3);
}

}  // namespace
