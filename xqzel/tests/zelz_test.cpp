// The zelz utilities against the stand-in kernel.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "client_fixture.h"
#include "xq/ext.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "zelz.h"

using namespace xq;

namespace {

// Checks the zelz helpers for base64, message rendering, text conversion, format comparison, file
// reading and session date-times, both by exact results and by what they leave behind. The fixture
// gives its tests a pool and a jnl made through kernel services, and counts the live pools once
// both exist, so leak checks have a baseline. Tests cause failures through the xqk fault calls and
// then read back statuses, cleared outputs, the call log or captured log events. The tests at the
// end use no fixture: they bring their own format, option and factory objects, whose counters show
// what was made and released.
class Zelz : public zeltest::ClientTest {
 protected:
  // The base fixture is set up before the pool and the jnl and torn down after them, so nothing
  // made here outlives it.
  void SetUp() override {
    ClientTest::SetUp();
    static const uint8_t parms[24] = {};
    pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, parms, nullptr, "zelz test pool");
    void* attr[JNL_ATTR_WORDS] = {};
    attr[JNL_ATTR_IO] = &device;
    // The unary plus turns the lambda into a plain function pointer, which can then be stored in
    // the untyped slot. It discards the line and reports success.
    device.slot[IO_WRITE_LINE] = reinterpret_cast<void*>(+[](void*, const XQChar*, int64_t, int32_t) -> XQStatus {
      return 0;
    });
    jnl = service<JnlCreateFn>(h, K_JNL_CREATE)(h, attr, nullptr, "zelz test jnl");
    // Counted last, so the fixture's own pool is part of the baseline and only pools left over by
    // a tested call raise the count.
    baselinePools = xqk::livePools();
  }
  void TearDown() override {
    // Destroyed in the reverse order of creation.
    destroyObject(jnl);
    destroyObject(pool);
    ClientTest::TearDown();
  }
  // Matches a whole log entry, not a part of one. The log is held in one local so that both
  // iterators belong to the same container.
  bool called(const std::string& call) const {
    const auto calls = xqk::callLog();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  XQPool* pool = nullptr;
  XQJnl* jnl = nullptr;
  struct {
    // Zeroed, with only the write-line entry filled in by SetUp. The device is a fixture member
    // because the jnl is given its address and must not outlive it.
    void* slot[IO_WORDS] = {};
  } device;
  size_t baselinePools = 0;
};

// ------------------------------------------------------------------ base64
TEST_F(Zelz, Base64EncodeVectors) {
  // The inputs run through the three possible tails: one byte left over gives two padding signs,
  // two bytes give one, and a full group of three gives none. For "f", 0x66 splits into 011001 and
  // 10 filled up to 100000, that is 25 and 32, or "Zg".
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    // A null text pointer asks the encoder for a block from the pool; Base64CallerBlocks covers a
    // pointer that is already set.
    char* text = nullptr;
    int64_t n = 0;
    ASSERT_EQ(zelzBase64Encode(pool, c.in, static_cast<int64_t>(std::strlen(c.in)), &text, &n), 0u);
    EXPECT_EQ(std::string(text, static_cast<size_t>(n)), c.out);
    // The NUL lies just past the returned length and is not counted in it.
    EXPECT_EQ(text[n], '\0');
  }
  // The bits regroup as 111110 111111 111100 000000, or 62, 63, 60 and 0. That reaches the last
  // two signs of the alphabet, and the zero byte shows that the input goes by length and not by
  // terminator.
  const uint8_t bytes[] = {0xFB, 0xFF, 0x00};
  char* text = nullptr;
  int64_t n = 0;
  ASSERT_EQ(zelzBase64Encode(pool, bytes, 3, &text, &n), 0u);
  EXPECT_STREQ(text, "+/8A");
}

TEST_F(Zelz, Base64CallerBlocks) {
  char exact[9];
  char* text = exact;
  // The capacity goes in with the NUL counted and comes back as the text length without it: 9 in,
  // 8 out.
  int64_t cap = sizeof exact;  // 8 characters and the NUL
  EXPECT_EQ(zelzBase64Encode(pool, "foobar", 6, &text, &cap), 0u);
  EXPECT_EQ(cap, 8);
  EXPECT_STREQ(exact, "Zm9vYmFy");
  cap = sizeof exact - 1;  // one byte too small
  EXPECT_EQ(zelzBase64Encode(pool, "foobar", 6, &text, &cap), ZELZ_INVALID);

  uint8_t out[6];
  uint8_t* bytes = out;
  // The room needed follows from the text length before padding is looked at: 8 / 4 * 3 = 6 bytes,
  // although only 4 come out. That is why 5 is refused further down even though the result would
  // fit.
  int64_t room = 6;
  EXPECT_EQ(zelzBase64Decode(pool, "Zm9vYg==", 8, &bytes, &room), 0u);
  EXPECT_EQ(room, 4);
  EXPECT_EQ(std::memcmp(out, "foob", 4), 0);
  room = 5;  // 8 characters need 6 bytes
  EXPECT_EQ(zelzBase64Decode(pool, "Zm9vYg==", 8, &bytes, &room), ZELZ_INVALID);
}

TEST_F(Zelz, Base64DecodeRefusesInvalidTextAndLeavesNoBlock) {
  // Covers lengths that are no multiple of four, padding that is followed by data or starts a
  // group, characters outside the alphabet, three padding signs, which leave less than one byte,
  // and a byte above 0x7F, which is negative where char is signed.
  const char* bad[] = {"Zm9", "Zm9vY", "Zm=v", "=m9v", "Zg==Zm9v", "Zm9v!A==", "Zm9v Ag=", "Z===", "Zm9\x80"};
  const size_t blocks = xqk::liveBlocks();
  for (const char* text : bad) {
    uint8_t* bytes = nullptr;
    // Starts at a value no result would have, so the zero checked below proves that the refusal
    // wrote it.
    int64_t n = 99;
    EXPECT_EQ(zelzBase64Decode(pool, text, static_cast<int64_t>(std::strlen(text)), &bytes, &n), ZELZ_INVALID)
        << text;
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(n, 0);
    // A block taken before the fault was noticed must have been given back by now, since the
    // caller gets no pointer to free.
    EXPECT_EQ(xqk::liveBlocks(), blocks) << text;
  }
  const struct {
    const char* in;
    const char* out;
  } good[] = {{"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9vYmFy", "foobar"}};
  for (const auto& c : good) {
    uint8_t* bytes = nullptr;
    int64_t n = 0;
    ASSERT_EQ(zelzBase64Decode(pool, c.in, static_cast<int64_t>(std::strlen(c.in)), &bytes, &n), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(n)), c.out);
  }
}

// ------------------------------------------------------------------ rendering
TEST_F(Zelz, StatusToBufCutsOnACharacterBoundary) {
  // 198 ASCII characters, then a two-byte character across the 199th byte.
  xqk::addMessage(0x9A0FF101, "%hs\xc3\xa9 and more");
  const std::string head(198, 'h');
  char buf[199];
  int64_t n = -1;
  // The buffer could take byte 199, but that byte is only the first half of the two-byte
  // character. The count therefore stops at 198, and the status tells the caller that text is
  // missing.
  EXPECT_EQ(zelzStatusToBuf(jnl, 0x9A0FF101, buf, sizeof buf, &n, head.c_str()), ZELZ_CUT);
  EXPECT_EQ(n, 198);
  EXPECT_EQ(std::string(buf, 198), head);
  // Cleared so that the next result cannot be made up of bytes left from the cut one.
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(zelzStatusToBuf(jnl, 0x9A0FF101, buf, sizeof buf, &n, "short"), 0u);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "short\xc3\xa9 and more");
}

TEST_F(Zelz, LongMessagesUseATemporaryPoolReturnedOnEveryPath) {
  xqk::addMessage(0x9A0FF102, "[%hs]");
  const std::string insert(1500, 'q');
  std::vector<char> buf(4096);
  int64_t n = 0;
  ASSERT_EQ(zelzStatusToBuf(jnl, 0x9A0FF102, buf.data(), 4096, &n, insert.c_str()), 0u);
  EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(n)), "[" + insert + "]");
  // Equal counts show that the temporary pool was returned after a rendering that succeeded.
  EXPECT_EQ(xqk::livePools(), baselinePools);
  // A message that fits allocates nothing.
  xqk::failAllocation(1);
  // The armed fault would fail an allocation, so success proves that none was made. The fault is
  // then still pending and has to be cleared before the next step.
  ASSERT_EQ(zelzStatusToBuf(jnl, 0x9A0FF102, buf.data(), 4096, &n, "x"), 0u);
  xqk::clearFaults();
  // The block cannot be had: no memory, and the pool goes back.
  xqk::failAllocation(1);
  EXPECT_EQ(zelzStatusToBuf(jnl, 0x9A0FF102, buf.data(), 4096, &n, insert.c_str()), ZELZ_NOMEM);
  EXPECT_EQ(xqk::livePools(), baselinePools);
  // Formats take the same way.
  char out[2048];
  ASSERT_EQ(zelzFormatBuff(nullptr, wide(U"<%hs>"), 0, out, sizeof out, &n, insert.c_str()), 0u);
  EXPECT_EQ(std::string(out), "<" + insert + ">");
  EXPECT_EQ(xqk::livePools(), baselinePools);
  // Ten bytes hold nine characters and the NUL: "<" and eight of the inserted letters. The
  // returned count of 9 leaves the NUL out.
  ASSERT_EQ(zelzFormatBuff(nullptr, wide(U"<%hs>"), 0, out, 10, &n, insert.c_str()), ZELZ_CUT);
  EXPECT_EQ(std::string(out), "<qqqqqqqq");
  EXPECT_EQ(n, 9);
}

// ------------------------------------------------------------------ descriptions
TEST_F(Zelz, Descriptions) {
  xqk::addMessage(0x9A0FF103, "Plain text.");
  xqk::addMessage(0x9A0FF104, "Needs %hs.");
  xqk::addMessage(0x9A0FF105, "Hundred %% sure.");
  const struct {
    XQStatus status;
    const char* expected;
  } cases[] = {
      {0x9A0FF103, "Plain text."},
      {0, "No further information."},                  // 0 reads as 0x88BFC001
      {0x00BFF001, "Dynamic note one."},               // through xqedynmsg
      {0x00BFF003, "Dynamische Meldung \xc3\xbc" "ber Umlaute."},
      {0x00BFF0FF, "No further information."},         // the extension has none
      {0x9A0FF1FF, nullptr},                           // nowhere
  };
  for (const auto& c : cases) {
    char* text = zelzGetDescription(pool, nullptr, c.status, 0, 0);
    if (c.expected)
      EXPECT_STREQ(text, c.expected) << std::hex << c.status;
    else
      EXPECT_EQ(text, nullptr);
  }
  // The extension is loaded for the call and released after it.
  EXPECT_TRUE(called("ext.load xqedynmsg"));
  EXPECT_TRUE(called("ext.destroy xqedynmsg"));
  // Without the UTF-8 text, the XQChar text converted.
  xqk::failFactory("msgStatusTextUtf8");
  EXPECT_STREQ(zelzGetDescription(pool, nullptr, 0x9A0FF103, 0, 0), "Plain text.");

  // The message needs an insert and none is available here, so the status itself is written in
  // hexadecimal instead of a half-filled text.
  EXPECT_STREQ(zelzFormatStatusForLog(pool, nullptr, 0x9A0FF104, 0, 0), "0x9a0ff104");
  // An escaped percent sign needs no insert, so the text is usable. It comes back still doubled,
  // not reduced to a single sign.
  EXPECT_STREQ(zelzFormatStatusForLog(pool, nullptr, 0x9A0FF105, 0, 0), "Hundred %% sure.");
  // The first status whose text needs no insert supplies the result, with the second as a
  // substitute. When neither has such text the result is null, not the hexadecimal form used for
  // the log.
  const struct {
    XQStatus status, second;
    const char* expected;
  } jnlCases[] = {
      {0x9A0FF103, 0x9A0FF104, "Plain text."},
      {0x9A0FF104, 0x9A0FF103, "Plain text."},
      {0x9A0FF104, 0x9A0FF104, nullptr},
      {0x9A0FF104, 0, nullptr},
  };
  for (const auto& c : jnlCases) {
    char* text = zelzFormatStatusForJnl(pool, nullptr, c.status, c.second, 0);
    if (c.expected)
      EXPECT_STREQ(text, c.expected);
    else
      EXPECT_EQ(text, nullptr);
  }
  // With 1 as the last argument the second status fills in, as in the jnl form; with 0x100 the
  // first status comes back in hexadecimal, as in the log form.
  EXPECT_STREQ(zelzFormatStatusInternal(pool, nullptr, 0x9A0FF104, 0x9A0FF103, 1), "Plain text.");
  EXPECT_STREQ(zelzFormatStatusInternal(pool, nullptr, 0x9A0FF104, 0x9A0FF103, 0x100), "0x9a0ff104");
}

// ------------------------------------------------------------------ text
TEST_F(Zelz, ConversionsBothWays) {
  // Holds sequences of one, two, three and four bytes: 15 bytes but 9 characters. The count of 9
  // below shows that one XQChar holds a whole code point, even one beyond U+FFFF.
  const std::string text = "na\xc3\xafve \xe2\x82\xac \xf0\x9f\x98\x80";
  XQChar* wideText = nullptr;
  int64_t chars = 0;
  ASSERT_EQ(zelzCvtToXQChar(pool, text.data(), static_cast<int64_t>(text.size()), &wideText, &chars), 0u);
  EXPECT_EQ(chars, 9);
  EXPECT_EQ(wideText[chars], 0u);
  char* back = nullptr;
  int64_t bytes = 0;
  ASSERT_EQ(zelzCvtFromXQChar(pool, wideText, chars, &back, &bytes), 0u);
  EXPECT_EQ(std::string(back, static_cast<size_t>(bytes)), text);
  EXPECT_EQ(back[bytes], '\0');
  xqk::failAllocation(1);
  // back still points to the earlier result here, so the null checked next proves that a failed
  // call clears the caller's pointer.
  EXPECT_EQ(zelzCvtFromXQChar(pool, wideText, chars, &back, &bytes), ZELZ_NOMEM);
  EXPECT_EQ(back, nullptr);

  char* upper = nullptr;
  int64_t n = 0;
  // U+0250 upper-cases to U+2C6F, a byte longer: measured and converted again
  ASSERT_EQ(zelzToUpper(pool, "a\xc9\x90", 3, &upper, &n), 0u);
  EXPECT_STREQ(upper, "A\xe2\xb1\xaf");
  EXPECT_EQ(n, 4);

  const struct {
    const char* text;
    const char* ch;
    // A byte offset, not a character count, and -1 when there is no match. In the last row the
    // first two-byte character and the x take bytes 0 to 2, so the final match starts at 3.
    int64_t at;
  } finds[] = {{"a/b/c", "/", 3}, {"abc", "/", -1}, {"", "/", -1}, {"\xc3\xa9x\xc3\xa9", "\xc3\xa9", 3}};
  for (const auto& f : finds)
    EXPECT_EQ(zelzFindLastChar(f.text, static_cast<int64_t>(std::strlen(f.text)), f.ch), f.at) << f.text;
}

TEST_F(Zelz, FindValueByKeySamePointerOrEqualBytes) {
  // A compiler may give equal literals one address. The expected results hold either way, because
  // the entry with this pointer is also the first one with equal bytes.
  const char* key = "name";
  const int a = 1, b = 2, c = 3;
  const XQCalKeyedValue values[] = {{"other", 5, &a}, {key, 4, &b}, {"nam", 3, &a}, {"name", 4, &c}};
  const struct {
    const char* key;
    int64_t len;
    // The number of earlier matches to pass over: 0 finds b, 1 finds the second "name" with c, and
    // 2 runs out of matches and gives null.
    int64_t n;
    const void* expected;
  } cases[] = {{key, 4, 0, &b},     {"name", 4, 0, &b}, {"name", 4, 1, &c},
               {"name", 4, 2, nullptr}, {"nam", 3, 0, &a},  {"names", 5, 0, nullptr}};
  for (const auto& t : cases) EXPECT_EQ(zelzFindCalValueByKey(values, 4, t.key, t.len, t.n), t.expected);
  // the same pointer matches whatever length is given
  EXPECT_EQ(zelzFindCalValueByKey(values, 4, key, 2, 0), &b);
}

TEST_F(Zelz, MaxVarNameLenCountsDigitsOfElements) {
  // The result is the name length plus the digits of the element count once there is more than one
  // element: 3 + 1 for 9 elements, 3 + 2 for 10, 3 + 3 for 100. With 0 or 1 elements the name
  // stands alone.
  const struct {
    int64_t elements;
    int64_t expected;
  } cases[] = {{0, 3}, {1, 3}, {9, 4}, {10, 5}, {99, 5}, {100, 6}};
  for (const auto& c : cases) {
    const XQVarDesc var{"abc", 3, c.elements};
    EXPECT_EQ(zelzMaxVarNameLen(&var, 1), c.expected) << c.elements;
  }
  // The shorter name wins here: 2 characters and the 6 digits of 100000 make 8, against 6 for the
  // single element with the longer name.
  const XQVarDesc vars[] = {{"abcdef", 6, 1}, {"ab", 2, 100000}};
  EXPECT_EQ(zelzMaxVarNameLen(vars, 2), 8);
  EXPECT_EQ(zelzMaxVarNameLen(vars, 0), 0);
}

TEST_F(Zelz, EncodingNames) {
  uint64_t value = 0;
  const XQChar* name = zelzGetEncodingNameXQChar(nullptr, XQ_ENC_UTF8, &value);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(xqk::narrowUtf32(reinterpret_cast<const char32_t*>(name)), "UTF-8");
  EXPECT_EQ(value, 1u);
  // An encoding without a name gives null, so callers have to test the result.
  EXPECT_EQ(zelzGetEncodingNameXQChar(nullptr, 9999, &value), nullptr);
}

// ------------------------------------------------------------------ formats
TEST_F(Zelz, MakeFormat) {
  // Names are upper-cased, a zero width or zero decimals is left out, and the point stays. Names
  // starting with "$" lose their decimals. The last name has 32 characters, the longest accepted
  // in this test.
  const struct {
    const char* name;
    int32_t width, decimals;
    const char* expected;
  } cases[] = {
      {"best", 8, 0, "BEST8."},    {"comma", 10, 2, "COMMA10.2"}, {"f", 0, 3, "F.3"},
      {"date", 0, 0, "DATE."},     {"$char", 5, 2, "$CHAR5."},   {"$char", 0, 2, "$CHAR."},
      {"abcdefghijklmnopqrstuvwxyzabcdef", 1, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF1."},
  };
  for (const auto& c : cases) {
    char buf[64];
    int64_t n = 0;
    ASSERT_EQ(zelzMakeFormat(c.name, static_cast<int64_t>(std::strlen(c.name)), c.width, c.decimals, buf, sizeof buf,
                             &n),
              0u);
    EXPECT_STREQ(buf, c.expected);
    EXPECT_EQ(n, static_cast<int64_t>(std::strlen(c.expected)));
  }
  // An empty name and one of 33 characters return 0 but leave the buffer as it was, so the status
  // alone does not tell a caller that a format was written.
  for (const char* name : {"", "abcdefghijklmnopqrstuvwxyzabcdefg"}) {
    char buf[8] = "keep";
    int64_t n = 5;
    EXPECT_EQ(zelzMakeFormat(name, static_cast<int64_t>(std::strlen(name)), 4, 1, buf, sizeof buf, &n), 0u);
    EXPECT_STREQ(buf, "keep");
  }
}

TEST_F(Zelz, TableReplicationFactor) {
  struct Options : XQOptionService {
    int64_t value = 3;
    std::string asked;
  } options;
  options.getInt = [](void* svc, const char* name, int64_t* out) -> XQStatus {
    auto* o = static_cast<Options*>(svc);
    o->asked = name;
    *out = o->value;
    return 0;
  };
  XQSessionContext ctx{&options, nullptr};
  // The first table has a value but not the flag that makes it count, so its 7 must be ignored in
  // favour of the option's 3. The second has the flag, and its own 5 is used.
  const XQTableSettings tables[] = {{0, 7}, {XQ_TABLE_REPLICATION_SET, 5}};
  // Shifting by 32 puts 1 in the upper half and selects the second table. The plain 1 in the next
  // call has an upper half of 0 and selects the first.
  EXPECT_EQ(zelzGetTabRepFactor(&ctx, tables, uint64_t{1} << 32), 5);
  EXPECT_EQ(zelzGetTabRepFactor(&ctx, tables, 1), 3);  // the index is the upper half
  EXPECT_EQ(options.asked, "DEFAULTTABLEREPLICATION");
}

// Builds a descriptor with the remaining attributes zero. The default width and decimals let a
// case differ from another in one attribute only.
XQFormatDesc format(const char* name, const char* formatName, int width = 8, int decimals = 0) {
  return {0, 0, name, static_cast<int64_t>(std::strlen(name)), width, decimals, 0, formatName,
          static_cast<int64_t>(std::strlen(formatName))};
}

TEST_F(Zelz, FormatsTheSame) {
  const XQFormatDesc base = format("Region", "best");
  // Each copy gets one change below, so a failing row points at the attribute that was not
  // compared.
  XQFormatDesc kind = base, width = base, value = base, longer = base;
  kind.kind = 1;
  width.width = 9;
  value.value = 1;
  longer = format("Region", "bests");
  const struct {
    XQFormatDesc a, b;
    int same;
  } cases[] = {{base, base, 1},
               {base, format("REGION", "BEST"), 1},
               {base, format("Regio", "best"), 0},
               {base, kind, 0},
               {base, width, 0},
               {base, format("Region", "best", 8, 1), 0},
               {base, value, 0},
               {base, longer, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(zelzAreFormatsTheSame(&c.a, &c.b), c.same);
    EXPECT_EQ(zelzAreVarsTheSame(&c.a, &c.b), c.same);
  }
  // Two missing formats count as the same, while one missing format differs from a present one.
  EXPECT_EQ(zelzAreFormatsTheSame(nullptr, nullptr), 1);
  EXPECT_EQ(zelzAreFormatsTheSame(&base, nullptr), 0);
}

TEST_F(Zelz, GroupingAgainstPartition) {
  const XQFormatDesc pf[] = {format("a", "f1"), format("b", "f2")};
  const XQFormatDesc pv[] = {format("x", ""), format("y", "")};
  const XQPartition part{2, pf, 2, pv};
  const XQFormatDesc other[] = {format("a", "f1"), format("c", "f9")};
  const XQFormatDesc threeFormats[] = {pf[0], pf[1], other[1]};
  XQFormatDesc descending = format("X", "");
  descending.descending = 1;
  const XQFormatDesc upperVars[] = {format("X", "")};
  const XQFormatDesc wrongVars[] = {format("y", "")};
  const XQFormatDesc threeVars[] = {format("x", ""), format("y", ""), format("z", "")};
  const struct {
    XQGrouping g;
    // begins looks at formats only: the partition's formats must come first, in order, in the
    // grouping. same also needs equal format counts, and grouping variables that match the
    // partition's leading ones in name and direction.
    int same, begins;
  } cases[] = {
      {{&part, 2, pf, 2, pv}, 1, 1},
      {{&part, 2, pf, 1, upperVars}, 1, 1},        // names up to case; fewer variables
      {{&part, 2, pf, 1, &descending}, 0, 1},
      {{&part, 2, pf, 1, wrongVars}, 0, 1},
      {{&part, 2, pf, 3, threeVars}, 0, 1},        // more variables than the partition
      {{&part, 1, pf, 0, nullptr}, 0, 0},          // fewer formats
      {{&part, 3, threeFormats, 0, nullptr}, 0, 1},
      {{&part, 2, other, 0, nullptr}, 0, 0},
      {{nullptr, 2, pf, 2, pv}, 0, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(zelzIsGroupBySameAsPart(&cases[i].g), cases[i].same) << i;
    EXPECT_EQ(zelzIsGroupByBeginWithPart(&cases[i].g), cases[i].begins) << i;
  }
  // With no formats on either side the two are the same, yet an empty partition does not count as
  // a beginning.
  const XQPartition noFormats{0, nullptr, 0, nullptr};
  const XQGrouping g{&noFormats, 0, nullptr, 0, nullptr};
  EXPECT_EQ(zelzIsGroupBySameAsPart(&g), 1);
  EXPECT_EQ(zelzIsGroupByBeginWithPart(&g), 0);
}

// ------------------------------------------------------------------ files and tags
TEST_F(Zelz, BlobCache) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/zelzXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/blob";
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // it is read.
  std::ofstream(path) << "payload";
  XQLogger* logger = xqk::logger("App.ZEL.Blob");
  xqk::setLoggerLevel("App.ZEL.Blob", 0);
  void* data = nullptr;
  int64_t len = 0;
  ASSERT_EQ(zelzBlobCache(path.c_str(), pool, &data, &len, logger), 0u);
  EXPECT_EQ(std::string(static_cast<char*>(data), static_cast<size_t>(len)), "payload");

  // Skipping the first character drops the leading slash. The path then resolves only from the
  // root directory, hence the chdir before the call.
  const std::string relative = std::string("FILE:") + (path.c_str() + 1);  // "FILE:" and a relative path
  ASSERT_EQ(chdir("/"), 0);
  ASSERT_EQ(zelzBlobCache(relative.c_str(), pool, &data, &len, logger), 0u);
  EXPECT_EQ(len, 7);

  xqk::clearCaptures();
  const std::string missing = std::string(dir) + "/missing";
  EXPECT_EQ(zelzBlobCache(missing.c_str(), pool, &data, &len, logger), ZELZ_FILE_OPEN);
  // Both outputs still held the previous result, so these checks prove that a failure resets them.
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(len, 0);
  auto events = xqk::logEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].line, "754");
  EXPECT_EQ(events[0].level, 3);
  EXPECT_EQ(events[0].text, "Handling cache: " + missing);
  EXPECT_EQ(events[1].status, ZELZ_FILE_OPEN);
  EXPECT_EQ(events[1].level, 5);
  EXPECT_EQ(events[1].line, "787");
  EXPECT_NE(events[1].text.find(missing), std::string::npos);
  // Built from strerror and ENOENT instead of fixed text, so the check follows the platform's
  // wording and number.
  EXPECT_NE(events[1].text.find(std::strerror(ENOENT)), std::string::npos);
  EXPECT_NE(events[1].text.find("(" + std::to_string(ENOENT) + ")"), std::string::npos);

  // A file that reads short: a directory has a size but cannot be read.
  xqk::clearCaptures();
  EXPECT_EQ(zelzBlobCache(dir, pool, &data, &len, logger), ZELZ_FILE_SHORT);
  events = xqk::logEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].line, "799");
  EXPECT_EQ(events[1].status, ZELZ_FILE_SHORT);
  EXPECT_EQ(data, nullptr);

  xqk::clearCaptures();
  xqk::failAllocation(1);
  EXPECT_EQ(zelzBlobCache(path.c_str(), pool, &data, &len, logger), ZELZ_NOMEM);
  events = xqk::logEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].line, "820");
  EXPECT_EQ(events[1].level, 6);
  // The file goes first because rmdir removes only empty directories.
  std::remove(path.c_str());
  rmdir(dir);
}

TEST_F(Zelz, ReconcileStatusTag) {
  struct Recorded {
    XQStatus status;
    int64_t value;
    std::string file;
    int line;
  };
  // Static, because the recorder is a plain function pointer and cannot capture a local variable.
  static Recorded seen;
  static const XQStatusObjectOps ops{[](void*, XQStatus status, XQStatus* result, int64_t value, const char* file,
                                        int line) {
    seen = {status, value, file, line};
    *result = 0x12345;
  }};
  XQStatusObject object{&ops};
  // The operation writes 0x12345 as its result, yet this form returns the status it was given. The
  // second form, below, returns what the operation wrote.
  EXPECT_EQ(zelzReconcileStatusTag(&object, 0x803FC003, 42), 0x803FC003u);
  EXPECT_EQ(seen.status, 0x803FC003u);
  EXPECT_EQ(seen.value, 42);
  EXPECT_EQ(seen.file, "xqzel/src/zelz");
  EXPECT_EQ(seen.line, 469);
  EXPECT_EQ(zelzReconcileStatusTag2(&object, 1, 2, "f", 3), 0x12345u);
}

}  // namespace

namespace {

// ------------------------------------------------------------------ handlers and date-times
// A session's format service with "TIME" (seconds as h:mm, right-aligned in
// its width) and "E8601DT" (seconds since 1960 as yyyy-mm-ddThh:mm:ss).
struct Formats : XQFormatService {
  // Formats handed out and not yet released; zero at the end means that nothing leaked.
  int live = 0;
  bool failTime = false;
  Formats() {
    // The handle is no real address but the width itself, with 1000 marking the date-time format,
    // so format can tell the two apart without a lookup. Only a successful find raises the count.
    find = [](XQFormatService* s, const char* name, int32_t width) -> void* {
      auto* f = static_cast<Formats*>(s);
      if (std::strcmp(name, "TIME") == 0 && !f->failTime) return ++f->live, reinterpret_cast<void*>(static_cast<uintptr_t>(width));
      if (std::strcmp(name, "E8601DT") == 0) return ++f->live, reinterpret_cast<void*>(uintptr_t{1000});
      return nullptr;
    };
    format = [](XQFormatService*, void* fmt, double value, char* out, int64_t cap, int64_t* n) -> XQStatus {
      const auto width = reinterpret_cast<uintptr_t>(fmt);
      int len;
      if (width == 1000) {
        // The span is 3653 days of 86400 seconds, as 1960, 1964 and 1968 are leap years.
        const time_t t = static_cast<time_t>(value) - 315619200;  // 1960 to 1970
        struct tm tm;
        gmtime_r(&t, &tm);
        len = std::snprintf(out, static_cast<size_t>(cap), "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                            tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
      } else {
        const long s = static_cast<long>(value);
        // The colon and two minute digits take 3 places and the hour gets the rest, padded with
        // blanks. At width 5, 19800 seconds give " 5:30", while the zone suffix expected below has
        // a zero there.
        len = std::snprintf(out, static_cast<size_t>(cap), "%*ld:%02ld", static_cast<int>(width) - 3, s / 3600,
                            s % 3600 / 60);
      }
      *n = len;
      return 0;
    };
    release = [](XQFormatService* s, void*) { --static_cast<Formats*>(s)->live; };
  }
};

struct Options : XQOptionService {
  int64_t tzoffset = 0;
  Options() {
    getInt = [](void* svc, const char* name, int64_t* out) -> XQStatus {
      if (std::strcmp(name, "tzoffset") != 0) return 0x803FC26A;
      *out = static_cast<Options*>(svc)->tzoffset;
      return 0;
    };
  }
};

TEST(ZelzDateTime, ZoneSuffixFromTheSessionOffset) {
  Formats formats;
  Options options;
  XQSessionContext ctx{&options, nullptr, &formats};
  const double noon2020 = 1893456000.0 + 12 * 3600;  // 2020-01-01T12:00:00 in seconds since 1960
  const struct {
    int64_t offset;
    const char* expected;
  } cases[] = {{19800, "2020-01-01T12:00:00+05:30"}, {-3600, "2020-01-01T12:00:00-01:00"},
               {0, "2020-01-01T12:00:00+00:00"}, {-36000, "2020-01-01T12:00:00-10:00"}};
  for (const auto& c : cases) {
    options.tzoffset = c.offset;
    void* dtz = zelzGetDTZ(&ctx);
    ASSERT_NE(dtz, nullptr);
    EXPECT_EQ(*static_cast<uint32_t*>(dtz), XQ_EYECATCHER);
    // Exactly enough: 19 characters of date and time, 6 of zone suffix and the NUL. With 25 the
    // text would fit but not its NUL, so that call is refused.
    char buf[26];
    int64_t n = 0;
    ASSERT_EQ(zelzFormatDTZ(dtz, buf, sizeof buf, &n, noon2020), 0u);
    EXPECT_STREQ(buf, c.expected);
    EXPECT_EQ(n, 25);
    EXPECT_EQ(zelzFormatDTZ(dtz, buf, 25, &n, noon2020), ZELZ_DTZ_SMALL);
    // A value that is not a number succeeds with an empty text.
    ASSERT_EQ(zelzFormatDTZ(dtz, buf, sizeof buf, &n, std::nan("")), 0u);
    EXPECT_STREQ(buf, "");
    // the handler's destroy word releases both formats and the handler
    xq::destroyObject(dtz);
    EXPECT_EQ(formats.live, 0);
  }
  // With one of the two formats missing no handler is made, and a format already obtained must be
  // given back, as the zero count shows.
  formats.failTime = true;
  EXPECT_EQ(zelzGetDTZ(&ctx), nullptr);
  EXPECT_EQ(formats.live, 0);
}

TEST(ZelzHandlers, DescriptionHandedToTheFactory) {
  struct Owner : XQFormatOwner {
    int made = 0, destroyed = 0;
  };
  static const XQFormatOwnerService service{
      [](void*) -> int64_t { return 3; },
      [](void* o) -> void* { return ++static_cast<Owner*>(o)->made, o; },
      [](void* o, void*) { ++static_cast<Owner*>(o)->destroyed; },
  };
  struct Factory : XQHandlerFactory {
    XQHandlerDesc seen{};
  } factory;
  // The description is copied, so the checks do not depend on how long the caller's stays valid.
  // Returning the factory itself gives the call a result that can be compared.
  factory.create = [](XQHandlerFactory* f, const XQHandlerDesc* d) -> void* {
    static_cast<Factory*>(f)->seen = *d;
    return f;
  };
  for (uint32_t ownerOptions : {0u, static_cast<uint32_t>(XQ_OWNER_NO_INSTANCE_FLAG)}) {
    Owner owner;
    owner.service = &service;
    owner.options = ownerOptions;
    owner.recordSize = 40;
    EXPECT_EQ(zelzCreateXQEWH(&owner, &factory, 0x1), &factory);
    const XQHandlerDesc& d = factory.seen;
    EXPECT_EQ(d.flags, 0x150201u);
    EXPECT_EQ(d.encoding, 20);
    EXPECT_EQ(d.owner, &owner);
    EXPECT_EQ(d.size, 120);
    EXPECT_EQ(d.instanceFlag, ownerOptions ? 0 : 1);
    // Called through the description as a user of the handler would, to show that both functions
    // reach the owner's service.
    void* inst = d.create(d.owner);
    d.destroy(d.owner, inst);
    EXPECT_EQ(owner.made, 1);
    EXPECT_EQ(owner.destroyed, 1);
  }
}

}  // namespace
