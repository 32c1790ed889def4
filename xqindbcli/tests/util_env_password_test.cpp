// The util library's environment readers, password encoding through the
// password-encoding stand-in, property replacement and trace lines.
#include <cstdlib>
#include <cstring>
#include <string>

#include "adapter_fixture.h"
#include "xqsecure.h"
#include "zovutil.h"

namespace xqtest {
namespace {

// Checks the util library's readers of environment values and options, its password encoding, its
// property replacement and its trace lines. The fixtures build on AdapterTest, which supplies the
// pool and the helpers. UtilEnv removes the environment variables its tests set, and Passwords
// clears the fault options its tests arm. Returned texts are pool blocks that the tests release,
// and each test ends with expectNoBlockLeft, so a block leaked by the library or forgotten by a
// test shows up there.
class UtilEnv : public AdapterTest {
 protected:
  // setenv changes the whole process, so a variable left behind would be seen by later tests.
  // Unsetting one that a test did not set does nothing, so one list serves them all.
  void TearDown() override {
    for (const char* v : {"ZOV_TEST_EMPTY", "ZOV_TEST_ASCII", "ZOV_TEST_WIDE"}) unsetenv(v);
    AdapterTest::TearDown();
  }
};

// Each case goes through a size query, a reader that answers 1 or 0 and a reader that answers a
// status. Names that begin with OSENV. reach the process environment; ZOV.TEST.OPTION comes from
// the option store.
TEST_F(UtilEnv, TheThreeReadersAgreeOnEveryKindOfValue) {
  setenv("ZOV_TEST_EMPTY", "", 1);
  setenv("ZOV_TEST_ASCII", "/opt/zov/lib/a.jar:/opt/zov/lib/b.jar", 1);
  // Characters of two, three and four UTF-8 bytes make the byte and character counts differ: 23
  // bytes here, but 16 characters.
  setenv("ZOV_TEST_WIDE", "/opt/\xC3\xA9t\xC3\xA9/\xE2\x82\xAC/\xF0\x9F\x94\x91.jar", 1);
  setOption("ZOV.TEST.OPTION", "from the store \xC3\xBC");
  struct Case {
    std::u32string name;
    const char* value;  // null: not set
  } const cases[] = {
      {U"OSENV.ZOV_TEST_UNSET", nullptr},
      {U"OSENV.ZOV_TEST_EMPTY", nullptr},  // an empty value counts as not set
      {U"OSENV.ZOV_TEST_ASCII", "/opt/zov/lib/a.jar:/opt/zov/lib/b.jar"},
      {U"OSENV.ZOV_TEST_WIDE", "/opt/\xC3\xA9t\xC3\xA9/\xE2\x82\xAC/\xF0\x9F\x94\x91.jar"},
      {U"ZOV.TEST.OPTION", "from the store \xC3\xBC"},
  };
  // The address of this array and the length 99 are planted in the outputs, so that "left alone"
  // can be told from "cleared".
  char sentinel[] = "untouched";
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(chars(c.name), c.name.size()));
    const auto n = int64_t(c.name.size());
    int64_t size = -1;
    EXPECT_EQ(utilIsEnvironmentVariableSet(chars(c.name), n, &size), c.value ? 1 : 0);
    // The size is that of the wide text in bytes, four to a character and no terminator counted:
    // the 16 characters of ZOV_TEST_WIDE give 64. A value that is not set gives 0 and overwrites
    // the -1.
    EXPECT_EQ(size, c.value ? int64_t(4 * u32(c.value).size()) : 0);

    char* value = sentinel;
    int64_t length = 99;
    ASSERT_EQ(utilGetEnvironmentVariable(pool, chars(c.name), n, &value, &length), c.value ? 1 : 0);
    if (c.value) {
      EXPECT_EQ(std::string(value, size_t(length)), c.value);
      // The length does not count the terminator, but the terminator must be there for callers
      // that treat the value as a C string.
      EXPECT_EQ(value[length], '\0');
      release(value);
    } else {
      EXPECT_EQ(value, sentinel) << "not set: the outputs are left";
      EXPECT_EQ(length, 99);
    }

    value = sentinel;
    // Here "not set" is a success, and the outputs are cleared rather than left. The length still
    // holds 99 in those cases, so the 0 expected below must have been written by this call.
    ASSERT_EQ(utilGetEnvironmentVariable2(pool, chars(c.name), n, &value, &length), 0u);
    if (c.value) {
      EXPECT_EQ(std::string(value, size_t(length)), c.value);
      release(value);
    } else {
      EXPECT_EQ(value, nullptr);
      EXPECT_EQ(length, 0);
    }
  }
  expectNoBlockLeft();
}

// Fails the two readers at the fetch and at the first allocation, and the status reader also at
// the second allocation. The status reader tells the failures apart; the other one answers 0 for
// each of them, as it does for a value that is not set.
TEST_F(UtilEnv, AFailingReadGivesItsStatusAndLeavesNoBlock) {
  setenv("ZOV_TEST_ASCII", "value", 1);
  const std::u32string name = U"OSENV.ZOV_TEST_ASCII";
  char sentinel[] = "untouched";
  char* value = sentinel;
  int64_t length = 99;
  // The read after the size query fails.
  xqk::failOptionRead("OSENV.ZOV_TEST_ASCII", XQS_UNAVAILABLE, 2);
  EXPECT_EQ(utilGetEnvironmentVariable2(pool, chars(name), int64_t(name.size()), &value, &length), XQS_UNAVAILABLE);
  EXPECT_EQ(value, nullptr);
  // Read 1 is the size query and read 2 fetches the value, so the fault is armed again to hit the
  // fetch of this reader too.
  xqk::failOptionRead("OSENV.ZOV_TEST_ASCII", XQS_UNAVAILABLE, 2);
  value = sentinel;
  EXPECT_EQ(utilGetEnvironmentVariable(pool, chars(name), int64_t(name.size()), &value, &length), 0);
  EXPECT_EQ(value, nullptr) << "a failed read clears the outputs";
  EXPECT_EQ(length, 0);
  // No memory for the value.
  xqk::failAllocation(1);
  EXPECT_EQ(utilGetEnvironmentVariable2(pool, chars(name), int64_t(name.size()), &value, &length), XQS_NOMEM);
  xqk::failAllocation(1);
  value = sentinel;
  length = 99;
  EXPECT_EQ(utilGetEnvironmentVariable(pool, chars(name), int64_t(name.size()), &value, &length), 0);
  // A caller must set its outputs before the call, because a return of 0 may leave them as they
  // were (not set, no memory) or clear them (failed read).
  EXPECT_EQ(value, sentinel) << "no memory for the read: the outputs are left";
  // The conversion's buffer cannot be had.
  xqk::failAllocation(2);
  // The first allocation has succeeded by now, so the block check that follows also proves that
  // this earlier block is given back.
  EXPECT_EQ(utilGetEnvironmentVariable2(pool, chars(name), int64_t(name.size()), &value, &length), XQS_NOMEM);
  expectNoBlockLeft();
}

class Passwords : public AdapterTest {
 protected:
  // These two faults are options and are cleared by name. Doing it here covers a test that an
  // ASSERT ends early, which would otherwise leave the fault armed for the next one.
  void TearDown() override {
    xqk::clearOption("XQSECURE.FAIL_DECODE");
    xqk::clearOption("XQSECURE.FAIL_ENCODE");
    AdapterTest::TearDown();
  }
};

TEST_F(Passwords, PlainPasswordsAreEncodedAndEncodedOnesComeBackAsTheyAre) {
  for (const char* plain : {"s3cret", "p\xC3\xA4ss w\xC3\xB6rd;=\"", "\xE5\xAF\x86\xE7\xA0\x81\xF0\x9F\x94\x91", ""}) {
    SCOPED_TRACE(plain);
    if (*plain) secret(plain);
    char* encoded = nullptr;
    int64_t encodedLength = 0;
    ASSERT_EQ(utilEnsurePasswordEncoding(pool, plain, &encoded, &encodedLength), 0u);
    ASSERT_NE(encoded, plain);
    // rfind with position 0 can match only at the start, so this is a "starts with" test for the
    // tag of the encoding.
    EXPECT_EQ(std::string(encoded).rfind("{ZOV011}", 0), 0u) << encoded;
    EXPECT_EQ(int64_t(std::strlen(encoded)), encodedLength);

    char* again = nullptr;
    int64_t againLength = 0;
    ASSERT_EQ(utilEnsurePasswordEncoding(pool, encoded, &again, &againLength), 0u);
    // The pointers are compared, not the texts: for encoded input no new block is made. A caller
    // must therefore compare the result with its input before releasing it, or it would free the
    // same block twice.
    EXPECT_EQ(again, encoded) << "an encoded password is that very text";
    EXPECT_EQ(againLength, encodedLength);

    char* decoded = nullptr;
    int64_t decodedLength = 0;
    ASSERT_EQ(utilDecodeString(pool, encoded, &decoded, &decodedLength, nullptr), 0u);
    EXPECT_EQ(std::string(decoded, size_t(decodedLength)), plain);

    char* viaMethod5 = nullptr;
    int64_t viaLength = 0;
    // The method number picks the tag: 5 gives {ZOV005}, while utilEnsurePasswordEncoding chose
    // {ZOV011} above.
    ASSERT_EQ(utilEncodeString(pool, plain, &viaMethod5, &viaLength, 5, nullptr), 0u);
    EXPECT_EQ(std::string(viaMethod5).rfind("{ZOV005}", 0), 0u);
    // "again" is missing from this list because it is the same block as "encoded".
    for (char* t : {encoded, decoded, viaMethod5}) release(t);
  }
  // A planted address that is only compared, never followed.
  char* out = reinterpret_cast<char*>(1);
  int64_t length = 3;
  EXPECT_EQ(utilEnsurePasswordEncoding(pool, nullptr, &out, &length), 0u);
  EXPECT_EQ(out, reinterpret_cast<char*>(1)) << "no password: the outputs are left";
  EXPECT_EQ(utilDecodeString(pool, nullptr, &out, &length, nullptr), 0u);
  // Decoding null is a success too but clears the output, unlike the ensure call before it, which
  // left the planted address in place.
  EXPECT_EQ(out, nullptr);
  expectNoBlockLeft();
}

// Runs ensure, decode and encode under each fault. Ensure is hit by a fault in either direction,
// whereas decode and encode are each hit only by their own, so the expected statuses differ within
// a row.
TEST_F(Passwords, AMissingOrFailingExtensionGivesAStatusAndNoBlock) {
  const char* plain = secret("hunter2");
  struct Case {
    const char* name;
    void (*arm)();
    XQStatus ensure, decode, encode;
  } const cases[] = {
      {"not loaded", [] { xqk::failExtensionLoad("xqsecure"); }, kUtilSecureNotLoaded, kUtilSecureNotLoaded,
       kUtilSecureNotLoaded},
      {"decode fails", [] { xqk::setOptionInt("XQSECURE.FAIL_DECODE", 1); }, XQSECURE_FAILED, XQSECURE_FAILED, 0},
      {"encode fails", [] { xqk::setOptionInt("XQSECURE.FAIL_ENCODE", 1); }, XQSECURE_FAILED, 0, XQSECURE_FAILED},
      {"no memory", [] { xqk::failAllocation(1); }, XQS_NOMEM, XQS_NOMEM, XQS_NOMEM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The three functions take different arguments. Lambdas without captures convert to one
    // function pointer type, which lets a single loop run them; encode is fixed to method 11.
    const struct {
      XQStatus expected;
      XQStatus (*run)(XQPool*, const char*, char**, int64_t*);
    } calls[] = {
        {c.ensure, [](XQPool* p, const char* t, char** o, int64_t* n) { return utilEnsurePasswordEncoding(p, t, o, n); }},
        {c.decode, [](XQPool* p, const char* t, char** o, int64_t* n) { return utilDecodeString(p, t, o, n, nullptr); }},
        {c.encode, [](XQPool* p, const char* t, char** o, int64_t* n) { return utilEncodeString(p, t, o, n, 11, nullptr); }},
    };
    for (const auto& call : calls) {
      // A call may not use up the fault armed for it, as when encode runs under the decode fault,
      // so each call starts from a clean state and arms its own.
      xqk::clearFaults();
      xqk::clearOption("XQSECURE.FAIL_DECODE");
      xqk::clearOption("XQSECURE.FAIL_ENCODE");
      c.arm();
      char* out = nullptr;
      int64_t length = -1;
      EXPECT_EQ(call.run(pool, plain, &out, &length), call.expected);
      if (call.expected != 0) EXPECT_EQ(out, nullptr);
      // A call expected to succeed, such as decode under the encode fault, may hand out a block,
      // which has to go before the block check.
      if (out) release(out);
      expectNoBlockLeft();
    }
  }
  char* out = nullptr;
  int64_t length = 0;
  // The tag is valid but blanks and "!" are not base64 characters; this gives a status of its own,
  // apart from XQSECURE_FAILED.
  EXPECT_EQ(utilDecodeString(pool, "{ZOV011}not base64!", &out, &length, nullptr), XQSECURE_MALFORMED);
  expectNoBlockLeft();
}

// A name matches whole, in either case and with blanks around it ignored, so sslmode is not ssl,
// and an entry without "=" does not match. Only the value up to the next semicolon changes:
// "a;ssl=1;SSL=2" with ssl set to 9 becomes "a;ssl=9;SSL=2;". Without a match the pair is
// appended.
TEST_F(UtilEnv, ReplacePropertySetsTheFirstMatchAndEndsWithASemicolon) {
  struct Case {
    const char* text;
    const char* name;
    const char* value;
    const char* result;
  } const cases[] = {
      {"jdbc:x;ssl=1;mode=a", "ssl", "0", "jdbc:x;ssl=0;mode=a;"},
      {"jdbc:x;a=1", "name", "value", "jdbc:x;a=1;name=value;"},
      {"jdbc:x; SSL =1;m=2", "ssl", "0", "jdbc:x; SSL =0;m=2;"},
      {"", "ssl", "0", "ssl=0;"},
      {"a;ssl=1;SSL=2", "ssl", "9", "a;ssl=9;SSL=2;"},
      {"a;ssl=1;", "ssl", "0", "a;ssl=0;"},
      {"a;", "ssl", "0", "a;ssl=0;"},
      {"a;sslmode=1;ss=2", "ssl", "0", "a;sslmode=1;ss=2;ssl=0;"},
      {"a;ssl;b=1", "ssl", "0", "a;ssl;b=1;ssl=0;"},
      {"jdbc:x;pwd=a=b", "pwd", "c", "jdbc:x;pwd=c;"},
  };
  for (const Case& c : cases) {
    const std::string before = c.text;
    char* out = utilReplaceProperty(c.text, int64_t(std::strlen(c.text)), c.name, c.value, pool);
    ASSERT_NE(out, nullptr) << c.text;
    EXPECT_STREQ(out, c.result) << c.text;
    EXPECT_EQ(before, c.text) << "the input is unchanged";
    release(out);
  }
  // Only the given length of the text is read.
  char* out = utilReplaceProperty("a=1;b=2", 3, "b", "3", pool);
  EXPECT_STREQ(out, "a=1;b=3;");
  release(out);
  // Null stands for a missing argument as well as for no memory, so the return alone does not tell
  // a caller which it was.
  EXPECT_EQ(utilReplaceProperty(nullptr, 0, "a", "b", pool), nullptr);
  EXPECT_EQ(utilReplaceProperty("x", 1, nullptr, "b", pool), nullptr);
  EXPECT_EQ(utilReplaceProperty("x", 1, "a", nullptr, pool), nullptr);
  EXPECT_EQ(utilReplaceProperty("x", 1, "a", "b", nullptr), nullptr);
  xqk::failAllocation(1);
  EXPECT_EQ(utilReplaceProperty("x", 1, "a", "b", pool), nullptr);
  expectNoBlockLeft();
}

TEST_F(UtilEnv, TraceLinesTakeNoPoolBlockAndAFailingRenderWritesNothing) {
  XQJnl* trace = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, "ZOVOQASessionTrace");
  ASSERT_NE(trace, nullptr);
  // Taken after the journal exists, so that only what the trace calls themselves hold would change
  // the figure.
  const size_t held = xqk::heldBytes();
  const std::u32string fmt = U"Response code %d from %hs";
  // The format is wide text, in which %hs takes a narrow UTF-8 argument and %s a wide one, as the
  // next call shows.
  utilLogTrace(trace, "livyclient.cpp", "412", chars(fmt), int64_t(fmt.size()), 201, "h\xC3\xB6st");
  const std::u32string wideFmt = U"state %s";
  utilLogTrace(trace, "S", "L", chars(wideFmt), int64_t(wideFmt.size()), chars(U"idle \u00E9t\u00E9"));
  EXPECT_EQ(xqk::heldBytes(), held) << "no pool block is used";
  // A line is rendered in two passes through the same factory, and a failure of either must drop
  // the line whole.
  xqk::failFactory("xqlMessageToBuf", 1);
  utilLogTrace(trace, "S", "L", chars(fmt), int64_t(fmt.size()), 1, "first render fails");
  xqk::failFactory("xqlMessageToBuf", 2);
  utilLogTrace(trace, "S", "L", chars(fmt), int64_t(fmt.size()), 2, "second render fails");
  utilLogTrace(nullptr, "S", "L", chars(fmt), int64_t(fmt.size()), 3, "no journal");
  const auto lines = linesOf("ZOVOQASessionTrace");
  // Five calls were made, but the two with a failing render and the one without a journal add
  // nothing.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].severity, 0);
  EXPECT_EQ(lines[0].status, 0u);
  EXPECT_EQ(lines[0].text, "[livyclient.cpp:412] Response code 201 from h\xC3\xB6st");
  EXPECT_EQ(lines[1].text, "[S:L] state idle \xC3\xA9t\xC3\xA9");
  xq::destroyObject(trace);
  expectNoBlockLeft();
}

}  // namespace
}  // namespace xqtest
