// Key commands against real servers: SET forms with option words and the
// integer, reads of text and bytes into pools and callers' buffers, error
// replies, and values stored as LZ4 blocks on a node, a cluster and TLS.
#include <lz4.h>
#include <sys/mman.h>

#include <cstring>
#include <random>

#include "redis_servers.h"

namespace xqtest {
namespace {

// Calls the Redis operations through the instance's function table against live servers and checks
// the outcome with command-line calls that bypass the module. The first fixture wraps the plain
// set and get calls around one connection to the plain node, with the journal and pool shared by
// the calls of a test. The LZ4 fixture takes the instance as an argument instead, so that one set
// of round trips can run on a node, a cluster and over TLS. Keys live on the server, so a test
// deletes those whose earlier value would change its result.
class KeysTest : public RedisServerTest {
 protected:
  void SetUp() override {
    RedisServerTest::SetUp();
    inst = connect(nodeBlock(Servers::plain().port()));
  }
  // The integer is sent only when flag points to 0; a null flag or one pointing to -1 withholds
  // it, whatever n holds. With options "NX EX", n 10 and a flag of 0 the command ends in NX EX 10.
  XQStatus setText(const char* key, const char* value, const char* options = nullptr, int64_t n = 0,
                   const int8_t* flag = nullptr) {
    return REDIS_OP(inst, RI_SET_STRING, redisInstSetString)(inst, jnl, key, value, options, n, flag);
  }
  XQStatus setBytes(const char* key, const void* value, uint64_t len) {
    return REDIS_OP(inst, RI_SET_BINARY, redisInstSetBinary)(inst, jnl, key, value, len, nullptr, 0, nullptr);
  }
  XQStatus getText(const char* key, char** out) {
    return REDIS_OP(inst, RI_GET_STRING, redisInstGetString)(inst, jnl, key, pool(), out);
  }
  // On entry buf and size may describe a block the caller already has; on return size is the
  // block's capacity and len the bytes read. The size pointer may be null. A null pool means that
  // nothing can be allocated.
  XQStatus getBytes(const char* key, XQPool* from, uint64_t maxLen, void** buf, uint64_t* size, uint64_t* len) {
    return REDIS_OP(inst, RI_GET_BINARY, redisInstGetBinary)(inst, jnl, key, from, maxLen, buf, size, len);
  }
  // Talks to the plain node only, so it cannot check what the cluster or TLS tests stored.
  std::string cli(const std::vector<std::string>& args) { return Servers::plain().cli(args); }

  RedisInstance* inst = nullptr;
};

TEST_F(KeysTest, OptionWordsAndTheIntegerReachTheServerAsArguments) {
  // NX stores only when the key is absent, so a value left from an earlier run would fail the
  // first set.
  cli({"DEL", "opt"});
  const int8_t send = 0;
  const int8_t withhold = -1;
  // Six arguments: SET opt v NX EX 10.
  EXPECT_EQ(setText("opt", "v", "   NX   EX  ", 10, &send), 0u);
  const int ttl = std::stoi(cli({"TTL", "opt"}));
  // TTL answers -1 for a key without expiry and -2 for a missing key, so a positive number shows
  // that both the value and the EX argument arrived. It may be below 10 if a second has passed.
  EXPECT_GT(ttl, 0);
  EXPECT_LE(ttl, 10);
  // Without the integer EX has no value: the server's error comes back.
  const struct {
    const int8_t* flag;
  } cases[] = {{&withhold}, {nullptr}};
  for (const auto& c : cases) {
    xqk::clearCaptures();
    EXPECT_EQ(setText("opt2", "v", "NX EX", 10, c.flag), REDIS_SET_FAILED);
    // The journal gets the server's text first and the failed operation second; the caller gets a
    // third status, REDIS_SET_FAILED.
    EXPECT_EQ(jnlStatuses(), (std::vector<XQStatus>{REDIS_ERROR_TEXT, REDIS_OP_FAILED}));
  }
  // An integer without an option word has no SET form: refused, nothing sent.
  xqk::clearCaptures();
  // Options made only of blanks count as no option word.
  EXPECT_EQ(setText("opt3", "v", "  ", 10, &send), REDIS_BAD_ARGUMENT);
  EXPECT_EQ(jnlStatuses(), (std::vector<XQStatus>{REDIS_BAD_ARGUMENT, REDIS_OP_FAILED}));
  EXPECT_EQ(cli({"EXISTS", "opt3"}), "0");
}

TEST_F(KeysTest, ConditionalSetThatStoredNothingSaysSo) {
  cli({"DEL", "cond"});
  const struct {
    const char* options;
    XQStatus status;
    const char* stored;
  } steps[] = {
      {"XX", REDIS_NOT_STORED, ""},       // missing: XX stores nothing
      {"NX", 0, "one"},                   // stored
      {"NX", REDIS_NOT_STORED, "one"},    // present: NX stores nothing
      {"XX", 0, "four"},                  // stored
      {"NX GET", 0, "four"},              // nil would be the old value: not taken as "not stored"
      {nullptr, 0, "six"},
  };
  // Step i tries to store values[i], and the stored column is what the key must hold afterwards.
  // Step 2 tries "two" under NX while "one" is present, so "one" stays. Step 4 returns 0 although
  // "five" is not stored: with GET among the options, success does not mean that the value was
  // written.
  const char* values[] = {"zero", "one", "two", "four", "five", "six"};
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(setText("cond", values[i], steps[i].options), steps[i].status);
    EXPECT_EQ(cli({"GET", "cond"}), steps[i].stored);
  }
}

TEST_F(KeysTest, EmptyAndMissingValues) {
  cli({"DEL", "missing"});
  EXPECT_EQ(REDIS_OP(inst, RI_DELETE_KEY, redisInstDeleteKey)(inst, jnl, "missing"), 0u);
  // An impossible pointer, so that a null afterwards proves the call wrote the out-value and did
  // not just leave it alone.
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(getText("missing", &out), 0u);
  EXPECT_EQ(out, nullptr);
  void* buf = reinterpret_cast<void*>(1);
  uint64_t len = 99;
  EXPECT_EQ(getBytes("missing", pool(), 100, &buf, nullptr, &len), 0u);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(len, 0u);

  // A null text stores the empty text; zero bytes store the empty value.
  EXPECT_EQ(setText("empty-text", nullptr), 0u);
  EXPECT_EQ(setBytes("empty-bytes", "x", 0), 0u);
  for (const char* key : {"empty-text", "empty-bytes"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(cli({"STRLEN", key}), "0");
    // A text read tells the two cases apart: null for a missing key, "" for an empty value. The
    // byte read below gives a null buffer and length 0 for both.
    EXPECT_EQ(getText(key, &out), 0u);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "");
    buf = reinterpret_cast<void*>(1);
    EXPECT_EQ(getBytes(key, pool(), 100, &buf, nullptr, &len), 0u);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
  }
  // Missing arguments are refused before anything is sent.
  EXPECT_EQ(setBytes("null-bytes", nullptr, 4), REDIS_BAD_ARGUMENT);
  EXPECT_EQ(REDIS_OP(inst, RI_DELETE_KEY, redisInstDeleteKey)(inst, jnl, nullptr), REDIS_BAD_ARGUMENT);
  EXPECT_EQ(getText(nullptr, &out), REDIS_BAD_ARGUMENT);
  // Unlike the size, the length out-value is required when bytes are read.
  EXPECT_EQ(getBytes("k", pool(), 1, &buf, nullptr, nullptr), REDIS_BAD_ARGUMENT);
  // A value above 512 MiB is refused without being read.
  EXPECT_EQ(setBytes("huge", "x", 536870913ull), REDIS_BAD_ARGUMENT);
  EXPECT_EQ(cli({"EXISTS", "null-bytes"}), "0");
}

TEST_F(KeysTest, ByteReadsHonourMaxLenPoolsAndTheCallersCapacity) {
  std::string hundred(100, '\0');
  // Since 7 is odd, the 100 values all differ modulo 256, and a shifted or repeated byte would
  // show. The first byte is 0, which catches code that treats the value as a C string.
  for (int i = 0; i < 100; ++i) hundred[i] = static_cast<char>(i * 7);
  ASSERT_EQ(setBytes("bytes100", hundred.data(), 100), 0u);
  std::string fifty = hundred.substr(0, 50);
  ASSERT_EQ(setBytes("bytes50", fifty.data(), 50), 0u);
  // The note about a cut value is written at a fine level and would not be captured without this.
  xqk::setLoggerLevel("App.xq.Redis", 2);

  // Cut to maxLen, with the level-2 note.
  void* buf = nullptr;
  uint64_t len = 0;
  uint64_t size = 0;
  EXPECT_EQ(getBytes("bytes100", pool(), 40, &buf, &size, &len), 0u);
  ASSERT_EQ(len, 40u);
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(std::memcmp(buf, hundred.data(), 40), 0);
  EXPECT_TRUE(logged(REDIS_READ_CUT, XQ_LOG_FINER));
  buf = reinterpret_cast<void*>(1);
  // A maximum of 0 is a valid read that gives no buffer, even though the key holds 100 bytes.
  EXPECT_EQ(getBytes("bytes100", pool(), 0, &buf, &size, &len), 0u);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(len, 0u);

  // A caller's block of the pool grows when too small and is reused after.
  void* mine = xq::slotFn<xq::PoolAllocFn>(pool(), xq::POOL_ALLOC)(pool(), 16, 0);
  buf = mine;
  // Tells the call that the block holds 16 bytes. The value needs 100, so size comes back as 100
  // for the larger block.
  size = 16;
  EXPECT_EQ(getBytes("bytes100", pool(), 1000, &buf, &size, &len), 0u);
  EXPECT_EQ(len, 100u);
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(std::memcmp(buf, hundred.data(), 100), 0);
  void* grown = buf;
  EXPECT_EQ(getBytes("bytes50", pool(), 1000, &buf, &size, &len), 0u);
  // Fifty bytes fit in the block of 100, so the pointer stays the same, and size still gives the
  // capacity while len gives the 50 bytes read.
  EXPECT_EQ(buf, grown);
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(len, 50u);

  // Only the length: the whole value without a pool, the cut one with.
  EXPECT_EQ(getBytes("bytes100", nullptr, 10, nullptr, nullptr, &len), 0u);
  EXPECT_EQ(len, 100u);
  EXPECT_EQ(getBytes("bytes100", pool(), 10, nullptr, nullptr, &len), 0u);
  EXPECT_EQ(len, 10u);

  // Without a pool the caller's buffer takes no more than its capacity.
  char fixed[32];
  // The array is twice the capacity announced below, so a write past byte 16 lands in the pattern
  // and is found by the last loop instead of damaging the stack.
  std::memset(fixed, 0x5A, sizeof fixed);
  buf = fixed;
  size = 16;
  EXPECT_EQ(getBytes("bytes100", nullptr, 1000, &buf, &size, &len), 0u);
  EXPECT_EQ(buf, static_cast<void*>(fixed));
  // The cut to the caller's capacity is not an error: the status is 0 and only the length shows
  // it.
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(std::memcmp(fixed, hundred.data(), 16), 0);
  for (size_t i = 16; i < sizeof fixed; ++i) ASSERT_EQ(fixed[i], 0x5A) << "byte " << i << " written past the capacity";
}

TEST_F(KeysTest, HashFieldsReadAsBytes) {
  cli({"DEL", "h"});
  cli({"HSET", "h", "f", "field value"});
  auto hget = REDIS_OP(inst, RI_HGET_BINARY, redisInstHGetBinary);
  void* buf = nullptr;
  uint64_t len = 0;
  EXPECT_EQ(hget(inst, jnl, "h", "f", pool(), 100, &buf, nullptr, &len), 0u);
  ASSERT_EQ(len, 11u);
  EXPECT_EQ(std::string(static_cast<char*>(buf), len), "field value");
  buf = nullptr;
  // A field that the hash lacks is a success with length 0, as a missing key is for GET.
  EXPECT_EQ(hget(inst, jnl, "h", "none", pool(), 100, &buf, nullptr, &len), 0u);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(hget(inst, jnl, "h", nullptr, pool(), 100, &buf, nullptr, &len), REDIS_BAD_ARGUMENT);
}

TEST_F(KeysTest, WrongTypeReplyFailsTheReadWithTheServersText) {
  cli({"DEL", "a-hash"});
  cli({"HSET", "a-hash", "f", "v"});
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(getText("a-hash", &out), REDIS_GET_FAILED);
  // The out-value is cleared on failure too, so a caller never keeps a stale pointer.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(jnlStatuses(), (std::vector<XQStatus>{REDIS_ERROR_TEXT, REDIS_OP_FAILED}));
  // Finding the text at position 0 makes this a prefix check: function, command, then the server's
  // own words, whose remainder is left open.
  EXPECT_EQ(jnlTexts()[0].rfind("redisInstGetString: GET: WRONGTYPE", 0), 0u) << jnlTexts()[0];
  uint64_t len = 0;
  void* buf = nullptr;
  EXPECT_EQ(REDIS_OP(inst, RI_HGET_BINARY, redisInstHGetBinary)(inst, jnl, "empty-or-missing", "f", pool(), 10,
                                                                &buf, nullptr, &len),
            0u);
  // SET replaces a value of any type, so no delete is needed first.
  cli({"SET", "a-string", "x"});
  EXPECT_EQ(REDIS_OP(inst, RI_HGET_BINARY, redisInstHGetBinary)(inst, jnl, "a-string", "f", pool(), 10, &buf,
                                                                nullptr, &len),
            REDIS_HGET_FAILED);
}

// LZ4 values: set through the module, read back as bytes and decompressed.
class LZ4ValuesTest : public RedisServerTest {
 protected:
  // An LZ4 block does not record its original size, so the caller has to supply a capacity large
  // enough for the decompressed value.
  std::string roundTrip(RedisInstance* inst, const char* key, const std::string& stored, size_t capacity) {
    void* buf = nullptr;
    uint64_t len = 0;
    EXPECT_EQ(REDIS_OP(inst, RI_GET_BINARY, redisInstGetBinary)(inst, jnl, key, pool(), 1 << 20, &buf, nullptr,
                                                                &len),
              0u);
    std::string out(capacity, '\0');
    // Stays negative if the call never writes it, and the result then becomes an empty string.
    int32_t produced = -1;
    EXPECT_EQ(REDIS_OP(inst, RI_LZ4_DECOMPRESS_SAFE, redisInstLZ4decompressSafe)(
                  inst, jnl, static_cast<const char*>(buf), static_cast<int32_t>(len), out.data(),
                  static_cast<int32_t>(capacity), &produced),
              0u);
    out.resize(produced < 0 ? 0 : produced);
    (void)stored;
    return out;
  }
  void roundTrips(RedisInstance* inst) {
    auto setText = REDIS_OP(inst, RI_SET_STRING_LZ4, redisInstSetStringLZ4);
    auto setBytes = REDIS_OP(inst, RI_SET_BINARY_LZ4, redisInstSetBinaryLZ4);
    std::string random(5000, '\0');
    // A fixed seed gives the same bytes in each run. Random bytes barely compress, so the block
    // may be larger than its source; the repeated text takes the opposite path and shrinks
    // strongly.
    std::mt19937 gen(7);
    for (char& c : random) c = static_cast<char>(gen());
    const std::string repeated(20000, 'r');
    // Characters of several bytes, so a length counted in characters instead of bytes would cut
    // the value.
    const std::string text = "Grüße, 世界 — 🙂 " + std::string(300, 'x');
    const struct {
      const char* key;
      bool binary;
      std::string value;
    } cases[] = {
        {"lz4-text", false, text},
        {"lz4-empty-text", false, ""},
        {"lz4-random", true, random},
        {"lz4-repeated", true, repeated},
        {"lz4-zero-bytes", true, ""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.key);
      // A text is passed without a length and ends at its NUL, while bytes carry their own length.
      const XQStatus st = c.binary ? setBytes(inst, jnl, c.key, c.value.data(), c.value.size(), nullptr, 0, nullptr)
                                   : setText(inst, jnl, c.key, c.value.c_str(), nullptr, 0, nullptr);
      ASSERT_EQ(st, 0u);
      // A text comes back with its NUL.
      const std::string expected = c.binary ? c.value : c.value + std::string(1, '\0');
      // The 16 spare bytes leave room for that NUL and let surplus output show up as a mismatch.
      EXPECT_EQ(roundTrip(inst, c.key, c.value, c.value.size() + 16), expected);
    }
    EXPECT_EQ(setBytes(inst, jnl, "lz4-null", nullptr, 10, nullptr, 0, nullptr), REDIS_BAD_ARGUMENT);
    EXPECT_EQ(setText(inst, jnl, nullptr, "no key", nullptr, 0, nullptr), REDIS_BAD_ARGUMENT);
  }
};

TEST_F(LZ4ValuesTest, RoundTripsOnANode) {
  RedisInstance* inst = connect(nodeBlock(Servers::plain().port()));
  roundTrips(inst);
  // The stored value is the bare block that the library's default compression makes.
  const std::string source = "abcabcabcabcabcabcabcabcabcabc";
  ASSERT_EQ(REDIS_OP(inst, RI_SET_BINARY_LZ4, redisInstSetBinaryLZ4)(inst, jnl, "lz4-bare", source.data(),
                                                                       source.size(), nullptr, 0, nullptr),
            0u);
  // Sized for the worst case first, then cut to the length that the compression returns.
  std::string block(LZ4_compressBound(static_cast<int>(source.size())), '\0');
  block.resize(LZ4_compress_default(source.data(), block.data(), static_cast<int>(source.size()),
                                    static_cast<int>(block.size())));
  // The flag makes the tool print "(integer) N" even when its output is not a terminal, which the
  // comparison below relies on.
  std::string stored = Servers::plain().cli({"--no-raw", "STRLEN", "lz4-bare"});
  // Equal lengths rule out an added header or size prefix; the bytes themselves are not compared.
  EXPECT_EQ(stored, "(integer) " + std::to_string(block.size()));
}

TEST_F(LZ4ValuesTest, RoundTripsOnAClusterAndOverTLS) {
  // Only one node is named, while the keys hash to slots that other nodes may own, so the
  // connection has to find the right node for each key.
  RedisInstance* onCluster = connect(nodeBlock(Servers::cluster().node(0).port(), REDIS_CLUSTER | REDIS_TLS_OFF));
  roundTrips(onCluster);
  RedisConnParms p = nodeBlock(Servers::tls().port());
  withTLS(p);
  RedisInstance* overTls = connect(p);
  roundTrips(overTls);
}

TEST_F(LZ4ValuesTest, SourceInAnUnreadablePageIsCaughtAsAnException) {
  RedisInstance* inst = connect(nodeBlock(Servers::plain().port()));
  // The page is mapped but may not be read. Its pointer is not null and its length is plausible,
  // so the argument checks pass and the fault comes during compression.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  const XQStatus st = REDIS_OP(inst, RI_SET_BINARY_LZ4, redisInstSetBinaryLZ4)(inst, jnl, "lz4-fault", page, 4096,
                                                                               nullptr, 0, nullptr);
  // Released before the checks, because a failed ASSERT returns from the test at once.
  munmap(page, 4096);
  EXPECT_EQ(st, REDIS_EXCEPTION);
  const auto texts = jnlTexts();
  ASSERT_FALSE(texts.empty());
  // On Linux 11 is the number of SIGSEGV, the signal raised by reading the page.
  EXPECT_EQ(texts[0], "Exception occurred during redisInstLZ4compressDefault().  Exception code: 11");
  const auto statuses = jnlStatuses();
  EXPECT_EQ(statuses.back(), REDIS_OP_FAILED);
  // The fault struck before a command was sent, so no part of the value reached the server.
  EXPECT_EQ(Servers::plain().cli({"EXISTS", "lz4-fault"}), "0");
  // The thread and the connection serve on.
  EXPECT_EQ(REDIS_OP(inst, RI_SET_STRING_LZ4, redisInstSetStringLZ4)(inst, jnl, "lz4-after", "ok", nullptr, 0,
                                                                       nullptr),
            0u);
}

}  // namespace
}  // namespace xqtest
