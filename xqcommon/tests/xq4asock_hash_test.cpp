// The key hasher against OpenSSL's HMAC-SHA256, its failures, and the key
// message built by one side and checked by the other; the message body
// builders and readers.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <functional>
#include <random>

#include "kernel_fixture.h"
#include "xq/status.h"
#include "xq4asock_hash.h"
#include "xqk/host.h"

namespace xqtest {
namespace {

// SetUp opens this logger and hands it to each hasher, and logged and capturedAt drop events of
// any other name, so all three have to use the same string.
constexpr const char* kLogger = "Logging.Appender.Socket.Hash";

class Hasher : public KernelTest {
 protected:
  // The base fixture goes first because the pool is created with its handle. The tests look for
  // entry and exit traces as well as error lines, so the logger's level has to let both through.
  void SetUp() override {
    KernelTest::SetUp();
    pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "hasher test pool");
    ASSERT_NE(pool, nullptr);
    xqk::setLoggerLevel(kLogger, 2);
    logger = xqk::logger(kLogger);
  }
  // A failed ASSERT leaves a test body at once, before it clears what it armed, so faults and
  // options are cleared again here. The pool goes before the base fixture, the reverse of SetUp.
  void TearDown() override {
    xqk::clearFaults();
    for (const char* o : {"XQEEAM.NO_SHA256", "XQEEAM.FAIL_DIGEST_UPDATE", "XQEEAM.FAIL_DIGEST_FINAL"})
      xqk::clearOption(o);
    xq::destroyObject(pool);
    KernelTest::TearDown();
  }
  // The key travels as a pointer and a byte count, so it may be empty or hold NUL bytes. A caller
  // that looks only at the returned pointer leaves st out.
  SocketAppenderHasher* make(const std::string& key, XQStatus* st = nullptr) {
    return xq4asockHasherCreate(pool, reinterpret_cast<const uint8_t*>(key.data()), int32_t(key.size()), logger, st);
  }
  // Compares the whole text, so the three leading blanks of the expected error lines count.
  bool logged(const std::string& text) const {
    for (const auto& e : xqk::logEvents())
      if (e.logger == kLogger && e.text == text) return true;
    return false;
  }
  // Returns the nonzero statuses logged at exactly this level, in order. Comparing the result with
  // a vector of one element therefore also shows that the failure was reported once and not again
  // further up.
  std::vector<XQStatus> capturedAt(int level) const {
    std::vector<XQStatus> out;
    for (const auto& e : xqk::logEvents())
      if (e.logger == kLogger && e.status != 0 && e.level == level) out.push_back(e.status);
    return out;
  }

  XQPool* pool = nullptr;
  XQLogger* logger = nullptr;
};

// Takes the low eight bits of each draw, so NUL bytes and bytes above 0x7F occur. The generator is
// passed by reference and moves on, so successive calls give different data, while a fixed seed
// repeats the run.
std::string randomBytes(size_t n, std::mt19937& rng) {
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng() & 0xFF);
  return s;
}

// The expected value comes from one HMAC call that shares no code with the hasher's own inner and
// outer passes. HMAC sets n to the digest length, 32 for SHA-256.
std::string oracle(const std::string& key, const std::string& data) {
  unsigned char out[32];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
       out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

TEST_F(Hasher, DigestEqualsHmacSha256ForEveryKeyLengthAndStaysTheSame) {
  std::mt19937 rng(43);
  // The lengths sit around the 64-byte block of SHA-256: HMAC pads a key of up to 64 bytes with
  // zeros, and replaces one of 65 or more by its 32-byte digest. Length 0 leaves only padding.
  for (size_t keyLength : {0u, 1u, 64u, 65u, 200u}) {
    SCOPED_TRACE(keyLength);
    const std::string key = randomBytes(keyLength, rng);
    SocketAppenderHasher* hasher = make(key);
    ASSERT_NE(hasher, nullptr);
    EXPECT_EQ(hasher->eyecatcher, 0x6F76656Eu);
    EXPECT_STREQ(hasher->name, "SocketAppenderHasher instance");
    // The object keeps the key as given, even at 65 and 200 bytes, where HMAC works with a
    // shortened one.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(hasher->key), size_t(hasher->keyLength)), key);
    for (int round = 0; round < 3; ++round) {
      // buildDigest takes no data length: it reads exactly ten bytes, the eight of the time and
      // the two of the port in a key message. A shorter buffer would be read past its end.
      const std::string data = randomBytes(10, rng);
      uint8_t digest[32];
      ASSERT_EQ(hasher->buildDigest(hasher, reinterpret_cast<const uint8_t*>(data.data()), digest, 32), 0u);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), 32), oracle(key, data));
      // The same data again gives the same digest: the object is ready anew.
      uint8_t again[32];
      ASSERT_EQ(hasher->buildDigest(hasher, reinterpret_cast<const uint8_t*>(data.data()), again, 32), 0u);
      EXPECT_EQ(std::memcmp(digest, again, 32), 0);
    }
    EXPECT_EQ(hasher->destroy(hasher), 0u);
  }
  EXPECT_TRUE(logged(">> xq4asockHasherCreate()"));
}

TEST_F(Hasher, ADigestSizeOtherThan32FailsAndWritesNothing) {
  SocketAppenderHasher* hasher = make("key");
  ASSERT_NE(hasher, nullptr);
  uint8_t digest[32];
  // The fill pattern makes a write visible: all 32 bytes must still be 0xAB after the refused
  // call, not just the first 16.
  std::memset(digest, 0xAB, sizeof digest);
  const uint8_t data[10] = {};
  EXPECT_EQ(hasher->buildDigest(hasher, data, digest, 16), XQS_INVALID);
  for (uint8_t b : digest) ASSERT_EQ(b, 0xAB);
  EXPECT_TRUE(logged("   Invalid buffer length, expected 32 given 16"));
  EXPECT_EQ(capturedAt(XQ_LOG_ERROR), std::vector<XQStatus>{XQS_INVALID});
  hasher->destroy(hasher);
}

// Each row arms one fault and makes the same call. The caller sees a null pointer and XQS_NOMEM
// whatever the cause, so only the logged line tells the causes apart.
TEST_F(Hasher, CreationFailuresLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* line;
  } cases[] = {
      {"allocation", [] { xqk::failAllocation(1); }, "   Failed to allocate hasher instance"},
      {"crypto extension missing", [] { xqk::failExtensionLoad("xqeeam"); }, "   Failed to load EAM support"},
      {"SHA256 refused", [] { xqk::setOptionInt("XQEEAM.NO_SHA256", 1); }, "   Failed to create SHA256 cipher"},
      {"digest pool refused", [] { xqk::failFactory("xqPoolCreate"); }, "   Failed to create SHA256 cipher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's own pool is already alive, so the counts are compared with those before the
    // call and not with zero.
    const size_t blocks = xqk::liveBlocks(), pools = xqk::livePools();
    // The last two rows expect the same line, so without this the fourth could pass on what the
    // third logged.
    xqk::clearCaptures();
    c.arrange();
    XQStatus st = 0;
    EXPECT_EQ(make(std::string(70, 'k'), &st), nullptr);
    EXPECT_EQ(st, XQS_NOMEM);
    EXPECT_TRUE(logged(c.line));
    EXPECT_EQ(capturedAt(XQ_LOG_ERROR), std::vector<XQStatus>{XQS_NOMEM});
    bool traced = false;  // "<< (null hasher)=xq4asockHasherCreate(0x803fc002)"
    for (const auto& e : xqk::logEvents()) {
      const std::string tail = "=xq4asockHasherCreate(0x803fc002)";
      // Only the tail is compared, because the text before it holds the printed null pointer. The
      // size test has to come first: with a shorter text the unsigned subtraction would wrap and
      // compare would throw.
      traced |= e.text.size() > tail.size() && e.text.compare(e.text.size() - tail.size(), tail.size(), tail) == 0;
    }
    EXPECT_TRUE(traced);
    xqk::clearFaults();
    xqk::clearOption("XQEEAM.NO_SHA256");
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    EXPECT_EQ(xqk::livePools(), pools);
  }
}

// nth says which call of the update or final step fails. A long key spends the first final on
// shortening the key; a short key has no such step, so its first final closes the inner pass and
// its second the outer one. The second update also falls in the inner pass, and is reported with
// that pass's line.
TEST_F(Hasher, DigestFailuresNameTheStepThatFailed) {
  struct Case {
    const char* key;
    const char* option;
    int32_t nth;
    const char* line;
  } cases[] = {
      {"a key longer than the sixty-four byte block of SHA-256, so it is digested first", "XQEEAM.FAIL_DIGEST_FINAL", 1,
       "   Failed finalize shortKey"},
      {"short", "XQEEAM.FAIL_DIGEST_FINAL", 1, "   Failed finalize concat iPad and data"},
      {"short", "XQEEAM.FAIL_DIGEST_UPDATE", 2, "   Failed finalize concat iPad and data"},
      {"short", "XQEEAM.FAIL_DIGEST_FINAL", 2, "   Failed finalize concat oPad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SocketAppenderHasher* hasher = make(c.key);
    ASSERT_NE(hasher, nullptr);
    xqk::clearCaptures();
    // Set only after the hasher exists, so that the fault strikes the digest and not the creation.
    xqk::setOptionInt(c.option, c.nth);
    const uint8_t data[10] = {1, 2, 3};
    uint8_t digest[32] = {};
    // Each failing step returns this same status, so the line checked next is what identifies the
    // step.
    EXPECT_EQ(hasher->buildDigest(hasher, data, digest, 32), 0x85FFCA03u);
    EXPECT_TRUE(logged(c.line));
    EXPECT_EQ(capturedAt(XQ_LOG_ERROR), std::vector<XQStatus>{0x85FFCA03u});
    xqk::clearOption(c.option);
    // The object is fit for the next digest.
    ASSERT_EQ(hasher->buildDigest(hasher, data, digest, 32), 0u);
    // Comparing with HMAC, and not just checking for success, shows that nothing fed in before the
    // failure leaks into the next digest.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), 32),
              oracle(c.key, std::string(reinterpret_cast<const char*>(data), 10)));
    hasher->destroy(hasher);
  }
}

// Producer and consumer are separate objects that share only the secret, as two processes would;
// the stranger differs in nothing but its key.
TEST_F(Hasher, KeyMessagesOfEitherByteOrderAreCheckedByTheirDigest) {
  SocketAppenderHasher* producer = make("shared secret");
  SocketAppenderHasher* consumer = make("shared secret");
  SocketAppenderHasher* stranger = make("another secret");
  ASSERT_TRUE(producer && consumer && stranger);

  uint8_t message[SA_KEY_FRAME_BYTES];
  // A clock a day off and any port: only the digest decides.
  ASSERT_EQ(xq4asockKeyMessageBuild(producer, 1700000000ull - 86400, 4242, message), 0u);
  SocketAppenderMsgHeader header;
  // Copied out because the byte array need not be aligned for the header struct.
  std::memcpy(&header, message, sizeof header);
  EXPECT_EQ(header.magic, SA_MAGIC);
  EXPECT_EQ(header.id, SA_MSG_KEY);
  EXPECT_EQ(header.length, uint32_t(SA_KEY_BODY_BYTES));
  const uint8_t* body = message + SA_HEADER_BYTES;
  // The body is 42 bytes: time at 0, port at 8, digest from 10 to 41. The 0 asks for no byte swap.
  EXPECT_EQ(xq4asockGet16(body + 8, 0), 4242);

  // Starts at a value the check never reports, so a call that left it untouched would show. The
  // return value says whether the body could be checked, and accepted carries the verdict: a wrong
  // digest is no error.
  int32_t accepted = -1;
  EXPECT_EQ(xq4asockKeyMessageCheck(consumer, body, SA_KEY_BODY_BYTES, &accepted), 0u);
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(xq4asockKeyMessageCheck(stranger, body, SA_KEY_BODY_BYTES, &accepted), 0u);
  EXPECT_EQ(accepted, 0);

  // A peer of the other byte order writes time and port reversed and
  // digests the bytes it wrote.
  uint8_t other[SA_KEY_BODY_BYTES];
  const uint64_t time = __builtin_bswap64(1700000000ull);
  const uint16_t port = __builtin_bswap16(4242);
  std::memcpy(other, &time, 8);
  std::memcpy(other + 8, &port, 2);
  // The digest goes right behind the ten bytes it covers. It is taken over the bytes as they
  // stand, so the check needs no word about the peer's byte order.
  ASSERT_EQ(producer->buildDigest(producer, other, other + 10, 32), 0u);
  EXPECT_EQ(xq4asockKeyMessageCheck(consumer, other, SA_KEY_BODY_BYTES, &accepted), 0u);
  EXPECT_EQ(accepted, 1);

  // A changed byte, or a body of the wrong length.
  other[3] ^= 1;
  EXPECT_EQ(xq4asockKeyMessageCheck(consumer, other, SA_KEY_BODY_BYTES, &accepted), 0u);
  EXPECT_EQ(accepted, 0);
  for (int64_t length : {41, 43}) EXPECT_EQ(xq4asockKeyMessageCheck(consumer, body, length, &accepted), XQS_INVALID);

  for (auto* h : {producer, consumer, stranger}) h->destroy(h);
}

// ---------------------------------------------------------------------------
// Message bodies.

TEST(MessageBodies, BuiltBodiesReadBackInEitherByteOrder) {
  // One buffer serves all the messages below, so each is read back before the next is built over
  // it.
  uint8_t out[512];
  SocketAppenderEventLine line{};
  line.dropped = -3;
  line.level = 4;
  line.attribute = 0x01020304;
  line.source = "main.c";
  line.sourceLength = 6;
  line.line = "42";
  line.lineLength = 2;
  line.logger = "App.core";
  line.loggerLength = 8;
  line.text = "hello";
  line.textLength = 5;
  const int32_t n = xq4asockBuildEventLine(out, sizeof out, &line);
  // After the 8-byte header come 11 fixed bytes, "main.c" and "42" each with a NUL, then logger
  // and text without one: 8 + 34 = 42. The text's length is not sent; it is what remains, 34 - 11
  // - 7 - 3 - 8 = 5.
  ASSERT_EQ(n, SA_HEADER_BYTES + 11 + 7 + 3 + 8 + 5);
  SocketAppenderEventLine back{};
  ASSERT_EQ(xq4asockReadEventLine(out + 8, n - 8, 0, &back), 0u);
  EXPECT_EQ(back.dropped, -3);
  EXPECT_EQ(back.level, 4);
  EXPECT_EQ(back.attribute, 0x01020304u);
  EXPECT_STREQ(back.source, "main.c");
  EXPECT_STREQ(back.line, "42");
  EXPECT_EQ(std::string(back.logger, size_t(back.loggerLength)), "App.core");
  EXPECT_EQ(std::string(back.text, size_t(back.textLength)), "hello");
  // One byte too few gives 0, not a shortened message. The copy below relies on out still holding
  // the whole first message after this refusal.
  EXPECT_EQ(xq4asockBuildEventLine(out, n - 1, &line), 0);

  // The same fixed part from a peer of the other byte order.
  uint8_t reversed[64];
  std::memcpy(reversed, out + 8, size_t(n - 8));
  // Only the fields wider than a byte are swapped: dropped at 0, the logger length at 4, the
  // attribute at 6. Unswapped, the length 8 would read as 2048.
  const uint16_t d = __builtin_bswap16(uint16_t(-3)), nl = __builtin_bswap16(8);
  const uint32_t a = __builtin_bswap32(0x01020304);
  std::memcpy(reversed, &d, 2);
  std::memcpy(reversed + 4, &nl, 2);
  std::memcpy(reversed + 6, &a, 4);
  ASSERT_EQ(xq4asockReadEventLine(reversed, n - 8, 1, &back), 0u);
  EXPECT_EQ(back.dropped, -3);
  EXPECT_EQ(back.attribute, 0x01020304u);
  EXPECT_EQ(back.loggerLength, 8);

  const uint32_t maxSize = 8192;
  const int32_t c = xq4asockBuildCapability(out, sizeof out, SA_CAP_MAX_MESSAGE_SIZE, &maxSize, 4);
  // 8 header bytes, 2 for the capability word and 4 of payload.
  ASSERT_EQ(c, 14);
  uint16_t id = 0;
  int32_t required = -1, payloadLength = 0;
  const uint8_t* payload = nullptr;
  ASSERT_EQ(xq4asockReadCapability(out + 8, c - 8, 0, &id, &required, &payload, &payloadLength), 0u);
  EXPECT_EQ(id, SA_CAP_MAX_MESSAGE_SIZE);
  EXPECT_EQ(required, 0);
  EXPECT_EQ(xq4asockGet32(payload, 0), maxSize);
  // The required flag shares the word with the id; the reader splits them, so id comes back
  // without the flag. With no payload the body is just the two bytes of the word.
  xq4asockBuildCapability(out, sizeof out, SA_CAP_REQUIRED | SA_CAP_CLONE_CONFIG, nullptr, 0);
  ASSERT_EQ(xq4asockReadCapability(out + 8, 2, 0, &id, &required, &payload, &payloadLength), 0u);
  EXPECT_EQ(id, SA_CAP_CLONE_CONFIG);
  EXPECT_EQ(required, 1);
  EXPECT_EQ(xq4asockReadCapability(out + 8, 1, 0, &id, &required, &payload, &payloadLength), XQS_INVALID);

  const int32_t k = xq4asockBuildConstantDefinition(out, sizeof out, "host", 4, "%S{pid}", 7, "none", 4);
  // The 2 stands for the NULs after name and pattern. The default has none and runs to the end of
  // the body.
  ASSERT_EQ(k, 8 + 4 + 7 + 2 + 4);
  const char *name, *pattern, *def;
  int32_t nameLength, patternLength, defLength;
  ASSERT_EQ(xq4asockReadConstantDefinition(out + 8, k - 8, &name, &nameLength, &pattern, &patternLength, &def,
                                           &defLength),
            0u);
  EXPECT_EQ(std::string(name, size_t(nameLength)), "host");
  EXPECT_EQ(std::string(pattern, size_t(patternLength)), "%S{pid}");
  EXPECT_EQ(std::string(def, size_t(defLength)), "none");
  const int32_t v = xq4asockBuildEvaluatedConstant(out, sizeof out, "host", 4, "", 0);
  // Here the value ends with a NUL too, so an empty one still takes a byte and reads back with
  // length 0.
  ASSERT_EQ(v, 8 + 4 + 2);
  ASSERT_EQ(xq4asockReadEvaluatedConstant(out + 8, v - 8, &name, &nameLength, &pattern, &patternLength), 0u);
  EXPECT_EQ(patternLength, 0);
}

// Each body breaks one rule, and the reader must refuse it from the lengths alone. In the last
// event line, for example, source, line and name claim 1 + 1 + 5 = 7 bytes where 5 follow the
// fixed part.
TEST(MessageBodies, MalformedBodiesAreRefused) {
  // Event lines: F, L and N beyond the body, or texts without their NUL.
  auto eventLine = [](uint8_t f, uint8_t l, int16_t n, const std::string& rest) {
    std::string b(11, '\0');
    b[2] = char(f);
    b[3] = char(l);
    // Written in this host's order, which matches the 0 passed to the reader.
    std::memcpy(&b[4], &n, 2);
    return b + rest;
  };
  const std::string bad[] = {
      std::string(10, '\0'),
      eventLine(3, 1, 0, std::string("ab\0", 3)),     // L runs past the body
      eventLine(3, 1, 0, std::string("abc\0", 4)),    // the source text has no NUL at its end
      eventLine(1, 2, 0, std::string("\0x", 2) + "y"),  // nor the line text
      eventLine(1, 1, -1, std::string("\0\0", 2)),    // a negative name length
      eventLine(0, 1, 0, std::string("\0", 1)),       // no room for the NUL
      eventLine(1, 1, 5, std::string("\0\0abc", 5)),  // the name runs past the body
  };
  SocketAppenderEventLine e{};
  for (const auto& b : bad)
    EXPECT_EQ(xq4asockReadEventLine(reinterpret_cast<const uint8_t*>(b.data()), int32_t(b.size()), 0, &e), XQS_INVALID)
        << b.size();
  // The counterpart that must pass: source and line are a lone NUL each, and name and text are
  // empty. At 13 bytes it is the shortest valid body.
  const std::string good = eventLine(1, 1, 0, std::string("\0\0", 2));
  EXPECT_EQ(xq4asockReadEventLine(reinterpret_cast<const uint8_t*>(good.data()), int32_t(good.size()), 0, &e), 0u);
  EXPECT_EQ(e.textLength, 0);

  const char *name, *pattern;
  int32_t nameLength, patternLength;
  // The first has no NUL after the name. The second is cut at ten bytes, which leaves out the NUL
  // that would end the value.
  for (const std::string& b : {std::string("name"), std::string("name\0value", 10)})
    EXPECT_EQ(xq4asockReadEvaluatedConstant(reinterpret_cast<const uint8_t*>(b.data()), int32_t(b.size()), &name,
                                            &nameLength, &pattern, &patternLength),
              XQS_INVALID);
}

}  // namespace
}  // namespace xqtest
