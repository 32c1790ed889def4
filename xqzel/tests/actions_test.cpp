// Running actions against the stand-in ZEL server: invoking, receiving,
// responses, requests from the server, and data buffers.
#include <Python.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "actions.h"
#include "client_fixture.h"
#include "databuffer.h"
#include "zel_fixture.h"

namespace {

using namespace xq;

// Gives each test a fresh plain connection and checks afterwards that the counts of live pools and
// blocks are back where they were. A test must therefore destroy every list, message, response and
// buffer it gets, or it fails in TearDown even when its own checks pass.
class Actions : public zeltest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // The options are preset before the connection is opened, so that it starts out with them.
    xq::test::presetClientOptions();
    c = zelConnectionOpen("127.0.0.1", xq::test::ZelServerSet::get().plain.port(), "alice", "secret", nullptr);
    ASSERT_NE(c, nullptr);
  }
  void TearDown() override {
    // The connection goes before the counts are compared, since whatever it still holds would
    // otherwise show up as a leak.
    zelConnectionDestroy(c);
    EXPECT_EQ(xqk::livePools(), poolsBefore);
    EXPECT_EQ(xqk::liveBlocks(), blocksBefore);
    ClientTest::TearDown();
  }

  // Joins the recorded writes, because one printed line may arrive in several pieces and the tests
  // compare whole output.
  std::string stdoutText() const {
    std::string all;
    for (const auto& w : stdoutWrites()) all += w;
    return all;
  }

  // Receives the action's messages and converts them; the responses in order.
  std::vector<ZELResponse*> receiveAll() {
    std::vector<ZELResponse*> out;
    // The loop ends when receive gives null, which happens after the last answer but also after a
    // failure. Tests that care about the number of answers check the size of the result.
    while (ZELMessage* m = zelConnectionReceive(c)) {
      ZELResponse* r = zelMessageToResponse(m, c);
      EXPECT_NE(r, nullptr) << zelMessageGetLastErrorMessage(m);
      // The message is destroyed right after conversion while the response is kept, so a response
      // must not depend on its message.
      zelMessageDestroy(m);
      if (r) out.push_back(r);
    }
    return out;
  }
  void destroyAll(std::vector<ZELResponse*>& rs) {
    for (auto* r : rs) zelResponseDestroy(r);
    rs.clear();
  }

  // Invokes an action with keyed int64 parameters and returns its last response.
  ZELResponse* run(const char* action, std::vector<std::pair<const char*, int64_t>> params = {}) {
    ZELValueList* l = zelValueListCreate(int32_t(params.size()), nullptr);
    for (size_t i = 0; i < params.size(); ++i) zelValueListSetInt64(l, int32_t(i), params[i].first, params[i].second);
    EXPECT_EQ(zelConnectionInvoke(c, action, l), 0u) << zelConnectionGetLastErrorMessage(c);
    // The list can go before the answers are read; they are received afterwards without it.
    zelValueListDestroy(l);
    auto rs = receiveAll();
    if (rs.empty()) return nullptr;
    ZELResponse* last = rs.back();
    // Taken off the vector first, so destroyAll leaves the response that is handed to the caller.
    // The caller must destroy it.
    rs.pop_back();
    destroyAll(rs);
    return last;
  }

  ZELConnection* c = nullptr;
};

// Parameters of every type, keyed, unkeyed and nested, come back through every getter.
void fillEveryType(ZELValueList* l) {
  zelValueListSetNil(l, 0, "nil");
  zelValueListSetInt32(l, 1, "i32", -5);
  // The smallest int64 and the NaN below are values that a detour through text or another number
  // type would easily spoil.
  zelValueListSetInt64(l, 2, "i64", INT64_MIN);
  zelValueListSetDouble(l, 3, "dbl", std::nan(""));
  // The last two bytes are one UTF-8 character, so this text has more bytes than characters.
  zelValueListSetString(l, 4, "str", "text \xC3\xA9");
  zelValueListSetBoolean(l, 5, "bool", 1);
  zelValueListSetDate(l, 6, "date", -1);
  zelValueListSetTime(l, 7, "time", 86399);
  zelValueListSetDateTime(l, 8, "dt", 1LL << 40);
  // The length is given because the blob has a zero in the middle; a length taken from the
  // terminator would stop after "a".
  zelValueListSetBlob(l, 9, "blob", "a\0b", 3);
  // The nested list is filled through the returned pointer but belongs to the outer one: the test
  // destroys just the outer list.
  ZELValueList* keyed = zelValueListCreateListAt(l, 10, "keyed", 2);
  // A null text here and an empty text in the inner list, so that the check can tell whether the
  // two are kept apart.
  zelValueListSetString(keyed, 0, "x", nullptr);
  ZELValueList* inner = zelValueListCreateListAt(keyed, 1, "y", 2);
  zelValueListSetInt32(inner, 0, nullptr, 1);
  zelValueListSetString(inner, 1, nullptr, "");
  zelValueListCreateListAt(l, 11, "empty", 0);
}

void checkEveryType(ZELResponse* r) {
  ASSERT_NE(r, nullptr);
  // A failed ASSERT leaves this helper but not the calling test, which goes on to destroy the
  // response.
  ASSERT_EQ(zelResponseGetNResults(r), 12);
  std::vector<ZELValue*> v;
  while (ZELValue* x = zelResponseGetNextResult(r)) v.push_back(x);
  ASSERT_EQ(v.size(), 12u);
  const char* types[] = {"nil", "int32", "int64", "double", "string", "boolean", "date", "time", "datetime", "blob",
                         "list", "list"};
  for (size_t i = 0; i < v.size(); ++i) EXPECT_STREQ(zelValueGetType(v[i]), types[i]) << i;
  EXPECT_STREQ(zelValueGetKey(v[0]), "nil");
  EXPECT_EQ(zelValueGetInt32(v[1]), -5);
  EXPECT_EQ(zelValueGetInt64(v[2]), INT64_MIN);
  double d = zelValueGetDouble(v[3]);
  // A NaN is unequal even to itself, so the bits are compared. The value comes back with one fixed
  // pattern, not necessarily the one std::nan produced.
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  EXPECT_EQ(bits, 0xFFFFFE0000000000ull);
  EXPECT_STREQ(zelValueGetString(v[4]), "text \xC3\xA9");
  EXPECT_EQ(zelValueGetBoolean(v[5]), 1);
  EXPECT_EQ(zelValueGetDate(v[6]), -1);
  EXPECT_EQ(zelValueGetTime(v[7]), 86399);
  // The datetime was set to 1 shifted left by 40, which is 1099511627776 in decimal and too large
  // for 32 bits.
  EXPECT_STREQ(zelValueGetDateTimeAsString(v[8]), "1099511627776");
  EXPECT_EQ(zelValueGetBlobNBytes(v[9]), 3);
  // Compares four bytes for a blob of three, so the zero that follows the data is checked as well.
  EXPECT_EQ(std::memcmp(zelValueGetBlob(v[9]), "a\0b\0", 4), 0);
  // The bytes 61 00 62 make one full base64 group, so there is no padding.
  EXPECT_STREQ(zelValueGetBlobBase64(v[9]), "YQBi");
  EXPECT_EQ(zelValueHasKeys(v[10]), 1);
  ZELValue* x = zelValueGetListItem(v[10], 0);
  EXPECT_STREQ(zelValueGetType(x), "string");
  EXPECT_EQ(zelValueGetString(x), nullptr) << "a null text stays apart from an empty one";
  ZELValue* y = zelValueGetListItem(v[10], 1);
  // The inner items were set with null keys, so this list has none, while the list around it does.
  EXPECT_EQ(zelValueHasKeys(y), 0);
  EXPECT_EQ(zelValueGetListNItems(y), 2);
  EXPECT_STREQ(zelValueGetString(zelValueGetListItem(y, 1)), "");
  EXPECT_EQ(zelValueGetInt32(zelValueGetListItem(y, 0)), 1);
  EXPECT_EQ(zelValueGetListNItems(v[11]), 0);
  EXPECT_EQ(zelResponseGetNextResult(r), nullptr) << "the cursor stays past the end";
}

TEST_F(Actions, EveryTypeMakesTheRoundTripPlainAndUnderTls) {
  ZELValueList* l = zelValueListCreate(12, nullptr);
  fillEveryType(l);
  ASSERT_EQ(zelConnectionInvoke(c, "echo", l), 0u);
  // The flag is up from the invoke until the response with the disposition has been received.
  EXPECT_EQ(zelConnectionHasPendingResponses(c), 1);
  auto rs = receiveAll();
  ASSERT_EQ(rs.size(), 1u);
  checkEveryType(rs[0]);
  EXPECT_EQ(zelConnectionHasPendingResponses(c), 0);
  destroyAll(rs);

  ZELConnection* tls = zelConnectionOpen("localhost", xq::test::ZelServerSet::get().tls.port(), "alice", "secret", nullptr);
  ASSERT_NE(tls, nullptr);
  // The same list is sent a second time, which shows that an invoke leaves its parameters intact.
  ASSERT_EQ(zelConnectionInvoke(tls, "echo", l), 0u);
  ZELMessage* m = zelConnectionReceive(tls);
  ZELResponse* r = zelMessageToResponse(m, tls);
  checkEveryType(r);
  zelResponseDestroy(r);
  zelMessageDestroy(m);
  zelConnectionDestroy(tls);
  zelValueListDestroy(l);
}

// The server answers an unknown action with the name it received, which makes the translation
// visible. With no dot in the name, the last underscore becomes one: "a_b_c" is sent as "a_b.c". A
// name that already has a dot, or whose one underscore comes first, stays as it is.
TEST_F(Actions, ActionNamesAsTheServerReceivesThem) {
  struct {
    const char* given;
    const char* sent;
  } names[] = {{"table_fetch", "table.fetch"}, {"a_b_c", "a_b.c"},         {"table.fetch", "table.fetch"},
               {"x.a_b", "x.a_b"},             {"_fetch", "_fetch"},       {"fetch", "fetch"},
               {"builtins_loadActionSet", "builtins.loadActionSet"}};
  for (const auto& n : names) {
    ZELResponse* r = run(n.given);
    ASSERT_NE(r, nullptr) << n.given;
    EXPECT_EQ(std::string(zelResponseGetDispositionStatus(r)), std::string("unknown action ") + n.sent);
    zelResponseDestroy(r);
  }
}

TEST_F(Actions, InvokeChecksDrainsAndSendsEmptyLists) {
  // Registers a text for the status, which the last check reads back as the connection's error
  // message.
  xqk::addMessage(ZEL_NOT_CONNECTED, "838");
  ZELValueList* l = zelValueListCreate(0, nullptr);
  // The argument statuses in their order, none of which sends anything.
  EXPECT_EQ(zelConnectionInvoke(nullptr, "echo", l), ZEL_NO_OBJECT);
  // Both arguments are missing here, so the status also shows that the action is checked before
  // the parameters.
  EXPECT_EQ(zelConnectionInvoke(c, nullptr, nullptr), ZEL_NO_ACTION);
  EXPECT_EQ(zelConnectionInvoke(c, "echo", nullptr), ZEL_NO_PARAMETERS);
  // Set directly in the list to get an invalid count. It must be back at 0 before the list is sent
  // and destroyed further down.
  l->n = -1;
  EXPECT_EQ(zelConnectionInvoke(c, "echo", l), ZEL_BAD_PARAMETERS);
  l->n = 0;
  EXPECT_EQ(zelConnectionHasPendingResponses(c), 0) << "a failed invoke leaves the flag";

  // A second invoke drains the first action's answers up to its disposition.
  ZELValueList* p = zelValueListCreate(1, nullptr);
  // A count of 3 gives three responses without a disposition and a fourth that has one, four
  // messages in all.
  zelValueListSetInt64(p, 0, "count", 3);
  ASSERT_EQ(zelConnectionInvoke(c, "responses", p), 0u);
  ASSERT_EQ(zelConnectionInvoke(c, "echo", l), 0u) << "a list of count 0 is sent";
  auto rs = receiveAll();
  ASSERT_EQ(rs.size(), 1u) << "only the echo's response is left";
  EXPECT_EQ(zelResponseGetNResults(rs[0]), 0);
  EXPECT_EQ(zelResponseHasDisposition(rs[0]), 1);
  destroyAll(rs);

  // The pending flag across a multi-response action.
  ASSERT_EQ(zelConnectionInvoke(c, "responses", p), 0u);
  // The first three responses keep the flag up; the fourth, with i == 3, carries the disposition
  // and clears it. The receive after the loop then returns null.
  for (int i = 0; i < 4; ++i) {
    ZELMessage* m = zelConnectionReceive(c);
    ASSERT_NE(m, nullptr) << i;
    ZELResponse* r = zelMessageToResponse(m, c);
    EXPECT_EQ(zelResponseHasDisposition(r), i == 3 ? 1 : 0);
    EXPECT_EQ(zelConnectionHasPendingResponses(c), i == 3 ? 0 : 1);
    zelResponseDestroy(r);
    zelMessageDestroy(m);
  }
  EXPECT_EQ(zelConnectionReceive(c), nullptr);
  zelValueListDestroy(p);

  EXPECT_EQ(zelConnectionClose(c), 0u);
  EXPECT_EQ(zelConnectionInvoke(c, "echo", l), ZEL_NOT_CONNECTED);
  EXPECT_STREQ(zelConnectionGetLastErrorMessage(c), "838");
  zelValueListDestroy(l);
}

TEST_F(Actions, TraceOfAnActionAndItsParameters) {
  ASSERT_EQ(zelConnectionSetBooleanOption(c, "trace_actions", 1), 0);
  // The table.copy example: nested keys sorted and padded, the list prints no line of its own.
  ZELValueList* l = zelValueListCreate(2, nullptr);
  ZELValueList* target = zelValueListCreateListAt(l, 0, "target", 2);
  zelValueListSetString(target, 0, "replace", nullptr);
  // Replaces the null string set just before. The key passed is null, yet the expected trace still
  // shows "replace", so setting an item without a key keeps the one it had.
  zelValueListSetBoolean(target, 0, nullptr, 1);
  zelValueListSetString(target, 1, "name", "t1");
  zelValueListSetString(l, 1, "table", "orders");
  ASSERT_EQ(zelConnectionInvoke(c, "table_copy", l), 0u);
  auto answered = receiveAll();
  destroyAll(answered);
  // Each level is padded to its own longest key: "name" to the width of "replace", "table" to that
  // of "target". The nested items come out as name before replace although they were set the other
  // way round.
  EXPECT_EQ(stdoutText(),
            "[table_copy]\n"
            "   target.name    = \"t1\" (string)\n"
            "   target.replace = true (boolean)\n"
            "   table  = \"orders\" (string)\n")
      << "the closing empty line reaches the journal; the IO device prints no empty line";
  zelValueListDestroy(l);

  // Ten unkeyed items counted from 1 (1 to 9 get one more blank), then from 0
  // (the places of the count, 10, line up the "=" signs).
  ZELValueList* ten = zelValueListCreate(1, nullptr);
  ZELValueList* items = zelValueListCreateListAt(ten, 0, "v", 10);
  for (int i = 0; i < 10; ++i) zelValueListSetInt32(items, i, nullptr, i * 11);
  std::string fromOne = "[echo]\n", fromZero = "[echo]\n";
  for (int i = 0; i < 10; ++i) {
    // Counting from 1 gives "v[1]  = 0" up to "v[10] = 99", with the extra blank for the nine
    // short indices.
    fromOne += "   v[" + std::to_string(i + 1) + "]" + (i + 1 < 10 ? " " : "") + " = " + std::to_string(i * 11) +
               " (int32)\n";
    // Counting from 0 ends at 9, so no index has two digits, but the extra blank stays on every
    // line: "v[9]  = 99".
    fromZero += "   v[" + std::to_string(i) + "]  = " + std::to_string(i * 11) + " (int32)\n";
  }
  // Counting from 1 has to come first, because the test switches zero-based counting on and never
  // off again.
  for (bool zero : {false, true}) {
    // A new recorder drops what was captured so far, so each round compares just its own output.
    PyRun_SimpleString("sys.stdout = Recorder()\n");
    if (zero) zelConnectionSetZeroIndexedParameters(c);
    ASSERT_EQ(zelConnectionInvoke(c, "echo", ten), 0u);
    auto rs = receiveAll();
    destroyAll(rs);
    EXPECT_EQ(stdoutText(), zero ? fromZero : fromOne);
  }
  zelValueListDestroy(ten);

  // "_apptag" = "UI" hides the trace unless UI actions are traced; "ui" does not hide it.
  struct {
    const char* tag;
    int traceUi;
    bool traced;
  } ui[] = {{"UI", 0, false}, {"UI", 1, true}, {"ui", 0, true}};
  for (const auto& u : ui) {
    PyRun_SimpleString("sys.stdout = Recorder()\n");
    zelConnectionSetBooleanOption(c, "trace_ui_actions", u.traceUi);
    ZELValueList* t = zelValueListCreate(2, nullptr);
    zelValueListSetString(t, 0, "_apptag", u.tag);
    zelValueListSetDouble(t, 1, "x", 0.5);
    ASSERT_EQ(zelConnectionInvoke(c, "echo", t), 0u);
    auto rs = receiveAll();
    destroyAll(rs);
    // "_apptag" has seven characters, so "x" gets six blanks to bring the equals signs into line.
    EXPECT_EQ(stdoutText(), u.traced ? "[echo]\n   _apptag = \"" + std::string(u.tag) + "\" (string)\n   x       = 0.5 (double)\n"
                                     : "")
        << u.tag << " " << u.traceUi;
    zelValueListDestroy(t);
  }
}

TEST_F(Actions, ParameterIndicesRenumbered) {
  struct {
    const char* in;
    // An index is lowered by one when the brackets hold nothing but a positive decimal number.
    // Zero, negative numbers, letters, empty brackets and a bracket that isn't closed stay
    // untouched. "[100]" becomes "[99]", so the text can get shorter in place.
    const char* out;
  } texts[] = {{"x[10]", "x[9]"},       {"a[1] and b[2]", "a[0] and b[1]"}, {"x]y[5]", "x]y[4]"},
               {"[100] end", "[99] end"}, {"[abc]", "[abc]"},             {"[2x]", "[2x]"},
               {"[]", "[]"},             {"[0]", "[0]"},                   {"[-9]", "[-9]"},
               {"no brackets", "no brackets"}, {"[3", "[3"}};
  // The codes lie on both sides of the range's edges. Integer division by 10000 gives 272 for the
  // first two, 271 for 2719999 and 273 for 2730000, so the last two must leave the texts alone.
  for (int32_t code : {2720000, 2729999, 2719999, 2730000}) {
    const bool applies = code / 10000 == 272;
    std::vector<std::string> buffers;
    // The texts are changed in place, so each code works on fresh writable copies.
    for (const auto& t : texts) buffers.emplace_back(t.in);
    std::vector<XQCalLogMessage> logs(buffers.size());
    std::vector<XQCalLogMessage*> ptrs;
    // Both vectors have their final size before addresses are taken, so the stored pointers stay
    // valid.
    for (size_t i = 0; i < buffers.size(); ++i) logs[i].text = buffers[i].data(), ptrs.push_back(&logs[i]);
    XQCalDisposition d{};
    d.statusCode = code;
    XQCalResponse r{};
    r.disposition = &d, r.logCount = int64_t(ptrs.size()), r.logs = ptrs.data();
    parameterMessagesToZeroIndex(&r, nullptr);
    for (size_t i = 0; i < buffers.size(); ++i)
      EXPECT_STREQ(logs[i].text, applies ? texts[i].out : texts[i].in) << code << " " << texts[i].in;
  }

  // End to end: renumbered only with the flag on.
  auto dispose = [&](bool zero) {
    if (zero) zelConnectionSetZeroIndexedParameters(c);
    ZELValueList* l = zelValueListCreate(2, nullptr);
    // 2720001 divided by 10000 is 272, so this message qualifies and the flag alone decides.
    zelValueListSetInt64(l, 0, "code", 2720001);
    ZELValueList* m = zelValueListCreateListAt(l, 1, "messages", 1);
    zelValueListSetString(m, 0, nullptr, "list[3] is wrong");
    EXPECT_EQ(zelConnectionInvoke(c, "dispose", l), 0u);
    zelValueListDestroy(l);
    auto rs = receiveAll();
    // Copied into a string before the response, which owns the message, is destroyed.
    std::string text = rs.size() == 1 ? zelResponseGetNextMessage(rs[0]) : "";
    destroyAll(rs);
    return text;
  };
  // The run without the flag comes first, since the second call leaves it on for the connection.
  EXPECT_EQ(dispose(false), "list[3] is wrong");
  EXPECT_EQ(dispose(true), "list[2] is wrong");
}

TEST_F(Actions, ResponsesThroughEveryAccessor) {
  EXPECT_EQ(zelConnectionReceive(c), nullptr) << "nothing pending before any invoke";

  // Disposition of each severity and reason, with its texts and code; log
  // messages at every level; update flags 2 and 5.
  struct {
    int severity, reason;
    const char* reasonName;
  } dispositions[] = {{0, 0, nullptr}, {1, 6, "abort"}, {2, 13, "expired-ticket"}, {2, 14, "unknown"},
                      {1, 99, "unknown"}};
  // Covers a reason of 0, which reads as null, two named reasons, and the values 14 and 99, which
  // both read as "unknown".
  for (const auto& k : dispositions) {
    PyRun_SimpleString("sys.stdout = Recorder()\n");
    ZELValueList* l = zelValueListCreate(7, nullptr);
    zelValueListSetInt64(l, 0, "severity", k.severity);
    zelValueListSetInt64(l, 1, "reason", k.reason);
    zelValueListSetInt64(l, 2, "code", 123456);
    zelValueListSetString(l, 3, "status", "the status");
    zelValueListSetString(l, 4, "debug", "the debug text");
    // 0x24 has bits 2 and 5 set (4 + 32), which makes two update flags, read in rising order.
    zelValueListSetInt64(l, 5, "flags", 0x24);
    ZELValueList* m = zelValueListCreateListAt(l, 6, "messages", 7);
    for (int i = 0; i < 7; ++i) zelValueListSetString(m, i, nullptr, ("line " + std::to_string(i)).c_str());
    ASSERT_EQ(zelConnectionInvoke(c, "dispose", l), 0u);
    zelValueListDestroy(l);
    auto rs = receiveAll();
    ASSERT_EQ(rs.size(), 1u);
    ZELResponse* r = rs[0];
    EXPECT_STREQ(zelResponseGetTypeName(r), "response");
    EXPECT_EQ(zelResponseGetDispositionSeverity(r), k.severity);
    EXPECT_EQ(zelResponseGetDispositionReason(r) == nullptr, k.reasonName == nullptr);
    if (k.reasonName) EXPECT_STREQ(zelResponseGetDispositionReason(r), k.reasonName);
    EXPECT_STREQ(zelResponseGetDispositionStatus(r), "the status");
    EXPECT_STREQ(zelResponseGetDispositionDebug(r), "the debug text");
    EXPECT_EQ(zelResponseGetDispositionStatusCode(r), 123456);
    EXPECT_EQ(zelResponseGetNUpdateFlags(r), 2);
    EXPECT_STREQ(zelResponseGetNextUpdateFlag(r), "update-actionsets");
    EXPECT_STREQ(zelResponseGetNextUpdateFlag(r), "update-perm-actions");
    EXPECT_EQ(zelResponseGetNextUpdateFlag(r), nullptr);
    EXPECT_EQ(zelResponseGetNMessages(r), 7);
    const char* levels[] = {"all", "trace", "debug", "info", "warn", "error", "fatal"};
    for (int i = 0; i < 7; ++i) {
      // The level belongs to the message that comes next, so it must be read before
      // zelResponseGetNextMessage moves on. Past the end both give null.
      EXPECT_STREQ(zelResponseGetMessageLevel(r), levels[i]);
      EXPECT_EQ(std::string(zelResponseGetNextMessage(r)), "line " + std::to_string(i));
    }
    EXPECT_EQ(zelResponseGetMessageLevel(r), nullptr);
    EXPECT_EQ(zelResponseGetNextMessage(r), nullptr);
    EXPECT_EQ(stdoutText(), "line 0\nline 1\nline 2\nline 3\nline 4\nline 5\nline 6\n") << "printed on conversion";
    destroyAll(rs);
  }

  // print_messages off prints nothing; the messages stay readable.
  PyRun_SimpleString("sys.stdout = Recorder()\n");
  zelConnectionSetBooleanOption(c, "print_messages", 0);
  // Each figure has its own number, so a getter that reads a neighbouring field fails.
  ZELResponse* f = run("figures");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(stdoutText(), "");
  EXPECT_STREQ(zelResponseGetNextMessage(f), "figures sent");
  // Every performance figure with its own value.
  EXPECT_EQ(zelResponseGetElapsedTime(f), 1.0);
  EXPECT_EQ(zelResponseGetCPUUserTime(f), 8.0);
  EXPECT_EQ(zelResponseGetCPUSystemTime(f), 9.0);
  EXPECT_EQ(zelResponseGetDataMovementTime(f), 17.0);
  EXPECT_EQ(zelResponseGetSystemTotalMemory(f), 10);
  EXPECT_EQ(zelResponseGetSystemNodes(f), 11);
  EXPECT_EQ(zelResponseGetSystemCores(f), 12);
  EXPECT_EQ(zelResponseGetMemory(f), 13);
  EXPECT_EQ(zelResponseGetMemoryOS(f), 14);
  EXPECT_EQ(zelResponseGetMemorySystem(f), 15);
  EXPECT_EQ(zelResponseGetMemoryQuota(f), 16);
  EXPECT_EQ(zelResponseGetDataMovementBytes(f), 18);
  EXPECT_EQ(zelResponseGetRowsRead(f), 19);
  EXPECT_EQ(zelResponseGetRowsWritten(f), 20);
  zelResponseDestroy(f);

  // Neutral results without a response or without its record.
  EXPECT_STREQ(zelResponseGetDispositionReason(nullptr), "unknown");
  // The accessors accept a null response and give a neutral value, so callers can read figures
  // without checking first.
  EXPECT_EQ(zelResponseGetRowsRead(nullptr), 0);
  EXPECT_EQ(zelResponseGetNextResult(nullptr), nullptr);
  EXPECT_EQ(zelResponseHasDisposition(nullptr), 0);
  EXPECT_EQ(zelResponseIsNULL(nullptr), 1);
}

TEST_F(Actions, MessageTagsTypesAndRequestsFromTheServer) {
  ZELValueList* l = zelValueListCreate(0, nullptr);
  ASSERT_EQ(zelConnectionInvoke(c, "ask.client", l), 0u);
  ZELMessage* m = zelConnectionReceive(c);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(zelMessageGetTypeName(m), "message");
  EXPECT_STREQ(zelMessageGetType(m), "request");
  EXPECT_STREQ(zelMessageGetTag(m), "user");
  EXPECT_EQ(zelMessageGetFlags(m), 7u);
  // A request can't be converted to a response. The failed try leaves the message usable, as the
  // conversion below shows.
  EXPECT_EQ(zelMessageToResponse(m, c), nullptr);
  // A request from the server doesn't finish the action, so the flag stays up until the final
  // response has been read.
  EXPECT_EQ(zelConnectionHasPendingResponses(c), 1);
  ZELRequest* req = zelMessageToRequest(m, c);
  ASSERT_NE(req, nullptr) << zelMessageGetLastErrorMessage(m);
  EXPECT_STREQ(zelRequestGetTypeName(req), "request");
  EXPECT_STREQ(zelRequestGetActionName(req), "client.question");
  EXPECT_EQ(zelRequestGetNParameters(req), 3);
  ZELValueList* params = zelRequestGetParameters(req);
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(zelValueListGetNItems(params), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(params->ptrs[i]->type, kXQCalNil);
    EXPECT_EQ(params->ptrs[i]->key, nullptr);
  }
  // The parameter list is the caller's and is destroyed apart from the request.
  zelValueListDestroy(params);
  zelRequestDestroy(req);

  // The tag and type tables, read from the message's record.
  struct {
    uint32_t tag;
    const char* tagName;
    uint32_t type;
    const char* typeName;
  } tables[] = {{0, "client", 0, "response"}, {4, "data", 2, "request"},   {8, "ssl-config-error", 1, "ident"},
                {150, "user", 150, "user"},   {42, "unknown", 42, nullptr}, {9, "unknown", 4, nullptr},
                {0x80000000u, "unknown", 0x80000000u, nullptr}};
  // The record is overwritten for each row and put back before the message is destroyed, so
  // clean-up sees the original values.
  XQCalMessage saved = *m->msg;
  for (const auto& t : tables) {
    m->msg->tag = t.tag, m->msg->type = t.type;
    EXPECT_STREQ(zelMessageGetTag(m), t.tagName) << t.tag;
    if (t.typeName)
      EXPECT_STREQ(zelMessageGetType(m), t.typeName) << t.type;
    else
      EXPECT_EQ(zelMessageGetType(m), nullptr) << t.type;
  }
  *m->msg = saved;
  zelMessageDestroy(m);
  // The action's own response is still to come after the request; reading it clears the connection
  // before the test ends.
  auto rs = receiveAll();
  EXPECT_EQ(rs.size(), 1u);
  destroyAll(rs);
  zelValueListDestroy(l);
  EXPECT_EQ(zelMessageGetTag(nullptr), std::string("unknown"));
  EXPECT_EQ(zelMessageGetType(nullptr), nullptr);
  EXPECT_EQ(zelMessageToRequest(nullptr, c), nullptr);
}

TEST_F(Actions, TheServerClosingInTheMiddleOfAnAction) {
  xqk::addMessage(ZEL_TRANSFER, "812");
  xqk::addMessage(ZEL_NOT_CONNECTED, "838");
  ZELValueList* l = zelValueListCreate(0, nullptr);
  // The server sends one message and then closes. The next receive fails with the transfer status,
  // and the one after that finds no connection. The pending flag stays up because no disposition
  // ever came.
  ASSERT_EQ(zelConnectionInvoke(c, "hangup", l), 0u);
  ZELMessage* first = zelConnectionReceive(c);
  ASSERT_NE(first, nullptr);
  zelMessageDestroy(first);
  EXPECT_EQ(zelConnectionReceive(c), nullptr);
  EXPECT_STREQ(zelConnectionGetLastErrorMessage(c), "812");
  EXPECT_EQ(zelConnectionHasPendingResponses(c), 1) << "a failed receive leaves the flag";
  EXPECT_EQ(zelConnectionReceive(c), nullptr);
  EXPECT_STREQ(zelConnectionGetLastErrorMessage(c), "838");
  zelValueListDestroy(l);
}

// The server's digest of a blob: 64-bit FNV-1a in hexadecimal.
std::string digest(const void* data, size_t len) {
  uint64_t h = 0xcbf29ce484222325ull;
  // Each byte is mixed in before the multiplication, which wraps at 64 bits as unsigned arithmetic
  // does. Empty data gives the start value, cbf29ce484222325.
  for (size_t i = 0; i < len; ++i) h = (h ^ static_cast<const uint8_t*>(data)[i]) * 0x100000001b3ull;
  // Sixteen hex digits and the terminator.
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", (unsigned long long)h);
  return out;
}
// Builds the form in which the server reports a blob: "abcdefgh" under "vblob" becomes "vblob=8:"
// followed by the digest.
std::string blobText(const char* key, const void* data, size_t len) {
  return std::string(key) + "=" + std::to_string(len) + ":" + digest(data, len);
}

TEST_F(Actions, DataBufferFieldsAndSizes) {
  xqk::addMessage(ZEL_FIELD_END, "825");
  xqk::addMessage(ZEL_ROW_RANGE, "826");
  // Two records of 16 bytes, so the fixed part has 32 bytes and row 1 starts at byte 16.
  ZELDataBuffer* b = zelDataBufferCreate(16, 2, "x=1 ");
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(zelDataBufferGetTypeName(b), "databuffer");
  // The blank at the end of the options is dropped.
  EXPECT_STREQ(zelDataBufferGetSOptions(b), "x=1");
  const double nan = std::nan("3"), inf = INFINITY;
  struct {
    const char* what;
    std::function<XQStatus()> set;
    XQStatus status;
    int64_t at;
    // Numbers are stored with the low byte first. Short strings and short binaries are both filled
    // up with blanks, longer ones are cut. A field must end inside its record: an int32 at 12 ends
    // at 16 and fits, while an int64 at 9 or five bytes at 12 would end at 17.
    std::string bytes;  // at row 1 when the status is 0
  } cases[] = {
      {"int64 at 8 of row 1", [&] { return zelDataBufferSetInt64(b, 1, 8, 0x0102030405060708); }, 0, 8,
       std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8)},
      {"int64 at 9", [&] { return zelDataBufferSetInt64(b, 1, 9, 1); }, ZEL_FIELD_END, 0, ""},
      {"int64 at row 2", [&] { return zelDataBufferSetInt64(b, 2, 8, 1); }, ZEL_ROW_RANGE, 0, ""},
      {"negative row", [&] { return zelDataBufferSetInt32(b, -1, 0, 1); }, ZEL_ROW_RANGE, 0, ""},
      {"negative offset", [&] { return zelDataBufferSetInt32(b, 0, -4, 1); }, ZEL_FIELD_END, 0, ""},
      {"int32 at 12", [&] { return zelDataBufferSetInt32(b, 1, 12, -2); }, 0, 12, std::string("\xfe\xff\xff\xff", 4)},
      {"fixed string shorter", [&] { return zelDataBufferSetFixedString(b, 1, 0, "abc", 5); }, 0, 0, "abc  "},
      {"fixed string longer", [&] { return zelDataBufferSetFixedString(b, 1, 0, "abcdef", 4); }, 0, 0, "abcd"},
      {"fixed string past the record", [&] { return zelDataBufferSetFixedString(b, 1, 12, "abcdef", 5); },
       ZEL_FIELD_END, 0, ""},
      {"fixed binary shorter", [&] { return zelDataBufferSetFixedBinary(b, 1, 0, "\0\1", 2, 4); }, 0, 0,
       std::string("\0\1  ", 4)},
      {"fixed binary longer", [&] { return zelDataBufferSetFixedBinary(b, 1, 0, "\1\2\3\4\5\6", 6, 4); }, 0, 0,
       "\1\2\3\4"},
      {"fixed binary from base64", [&] { return zelDataBufferSetFixedBinaryFromBase64(b, 1, 0, "AAE=", 3); }, 0, 0,
       std::string("\0\1 ", 3)},
      {"NaN", [&] { return zelDataBufferSetDouble(b, 1, 0, nan); }, 0, 0,
       std::string("\0\0\0\0\0\xfe\xff\xff", 8)},
      {"infinity", [&] { return zelDataBufferSetDouble(b, 1, 0, inf); }, 0, 0, std::string("\0\0\0\0\0\0\xf0\x7f", 8)},
      {"int64 from text", [&] { return zelDataBufferSetInt64FromString(b, 1, 0, "-2"); }, 0, 0,
       std::string("\xfe\xff\xff\xff\xff\xff\xff\xff", 8)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // A copy of both records, so a refused field is caught even if it wrote into the other row.
    const std::string before(b->fixed, 32);
    EXPECT_EQ(k.set(), k.status);
    if (k.status == 0) {
      EXPECT_EQ(std::string(b->fixed + 16 + k.at, k.bytes.size()), k.bytes);
      // A success also clears the text that an earlier refused field left behind.
      EXPECT_EQ(zelDataBufferGetLastErrorMessage(b)[0], '\0');
    } else {
      EXPECT_EQ(std::string(b->fixed, 32), before) << "a refused field writes nothing";
      EXPECT_NE(zelDataBufferGetLastErrorMessage(b)[0], '\0');
    }
  }
  EXPECT_NE(zelDataBufferSetInt64FromString(b, 0, 0, "x"), 0u);
  EXPECT_EQ(zelDataBufferGetLastErrorMessage(b)[0], '\0') << "the parser's status comes without text";
  xqk::addMessage(ZEL_POOL_CREATE, "801 [%Us]");
  // The pool for varying values is created on first use, so this fault hits the first
  // zelDataBufferSetString and not the creation of the buffer. The message gets the pool's name as
  // its insert.
  xqk::failFactory("xqPoolCreate", 1);
  EXPECT_EQ(zelDataBufferSetString(b, 0, 0, "v"), ZEL_POOL_CREATE);
  xqk::clearFaults();
  EXPECT_STREQ(zelDataBufferGetLastErrorMessage(b), "801 [VaryingDataBufferPool]");
  EXPECT_NE(zelDataBufferSetBinaryFromBase64(b, 0, 0, "!!!!"), 0u);
  EXPECT_EQ(b->nChunks, 0) << "a failed decode opens no chunk";
  EXPECT_EQ(zelDataBufferSetBinary(b, 0, 0, nullptr, 5), ZEL_BAD_PARAMETERS);
  EXPECT_EQ(zelDataBufferSetInt32(nullptr, 0, 0, 1), ZEL_NO_OBJECT);
  zelDataBufferDestroy(b);

  // Sizes: negative or overflowing ones are refused; 0 x 0 is a buffer.
  xqk::addMessage(ZEL_KERNEL_ALLOC, "804");
  struct {
    int64_t length, records;
    bool made;
  } sizes[] = {{0, 0, true}, {-1, 2, false}, {16, -1, false}, {int64_t(1) << 32, int64_t(1) << 32, false},
               {INT64_MAX, 2, false}};
  for (const auto& s : sizes) {
    ZELError* err = zelErrorCreate(nullptr);
    ZELDataBuffer* d = zelDataBufferCreateWithError(s.length, s.records, nullptr, err);
    EXPECT_EQ(d != nullptr, s.made) << s.length << " x " << s.records;
    if (!s.made) EXPECT_STREQ(zelErrorGetLastErrorMessage(err), "804");
    // Also runs for the refused sizes, where d is null.
    zelDataBufferDestroy(d);
    zelErrorDestroy(err);
  }
  EXPECT_EQ(zelConnectionEnableDataMessages(nullptr), ZEL_NO_OBJECT);
  EXPECT_EQ(zelConnectionDisableDataMessages(nullptr), ZEL_NO_OBJECT);
}

TEST_F(Actions, DataBuffersAnswerTheServersDataRequests) {
  // Hidden: the data request is answered with an empty buffer inside receive.
  ZELValueList* l = zelValueListCreate(1, nullptr);
  zelValueListSetInt64(l, 0, "requests", 3);
  // Data messages are still off here, so receive answers the request itself. The server then
  // reports no records, an empty blob and the end of data.
  ASSERT_EQ(zelConnectionInvoke(c, "data", l), 0u);
  auto rs = receiveAll();
  ASSERT_EQ(rs.size(), 1u) << "the data request never reaches the caller";
  ZELValue* v = zelResponseGetNextResult(rs[0]);
  EXPECT_EQ(std::string(zelValueGetString(v)), "nrecs=0 " + blobText("datablob", "", 0) + " end=1");
  destroyAll(rs);

  // Seen: varying values, a count above the records, a failed send that
  // keeps the varying part, a 2 MiB chunk, and the end of data.
  ASSERT_EQ(zelConnectionEnableDataMessages(c), 0u);
  ASSERT_EQ(zelConnectionInvoke(c, "data", l), 0u);
  ZELDataBuffer* b = zelDataBufferCreate(16, 2, nullptr);
  std::vector<std::string> expected;
  auto nextRequest = [&] {
    ZELMessage* m = zelConnectionReceive(c);
    // Ends just this lambda when it fails, not the test around it.
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(zelMessageGetType(m), "request");
    EXPECT_STREQ(zelMessageGetTag(m), "data");
    zelMessageDestroy(m);
  };

  nextRequest();
  ASSERT_EQ(zelDataBufferSetString(b, 0, 0, "abc"), 0u);
  ASSERT_EQ(zelDataBufferSetString(b, 1, 0, "defgh"), 0u);
  // A varying value takes 16 bytes in its record: an int64 offset into the chunk, then an int64
  // length. "abc" gives 0 and 3, "defgh" follows it in the same chunk with 3 and 5.
  int64_t field[4];
  std::memcpy(field, b->fixed, 16);
  std::memcpy(field + 2, b->fixed + 16, 16);
  EXPECT_EQ(field[0], 0);
  EXPECT_EQ(field[1], 3);
  EXPECT_EQ(field[2], 3);
  EXPECT_EQ(field[3], 5);
  EXPECT_EQ(zelDataBufferSend(b, c, -1), ZEL_ROW_RANGE) << "a negative count sends nothing";
  xqk::failFactory("xqPoolCreate", 1);  // the value list of the send
  EXPECT_EQ(zelDataBufferSend(b, c, 5), ZEL_KERNEL_ALLOC);
  xqk::clearFaults();
  // The failed send may leave a Python error set, which must not reach later calls.
  PyErr_Clear();
  EXPECT_EQ(b->nChunks, 1) << "the varying part stays for the next send";
  // The buffer has two records, so a count of 5 is cut to 2 and the server sees nrecs=2 with all
  // 32 fixed bytes.
  ASSERT_EQ(zelDataBufferSend(b, c, 5), 0u) << zelDataBufferGetLastErrorMessage(b);
  expected.push_back("nrecs=2 vblobcnt=1 " + blobText("vblob", "abcdefgh", 8) + " " +
                     blobText("datablob", b->fixed, 32) + " end=0");
  // A successful send gives up the chunks, so the next values start with an empty varying part.
  EXPECT_EQ(b->nChunks, 0);

  nextRequest();
  std::string big(2 << 20, 'z');
  // Too large for an ordinary chunk, so it gets one of its own: the 2097152 bytes of the value
  // plus 65536.
  ASSERT_EQ(zelDataBufferSetBinary(b, 0, 0, big.data(), int64_t(big.size())), 0u);
  EXPECT_EQ(b->nChunks, 1);
  EXPECT_EQ(b->room, 0) << "a chunk with room for exactly the value";
  EXPECT_EQ(b->first->size, (2 << 20) + 65536);
  // The big chunk has no room left, so even one byte opens a second chunk.
  ASSERT_EQ(zelDataBufferSetString(b, 1, 0, "q"), 0u);
  EXPECT_EQ(b->nChunks, 2);
  std::memcpy(field, b->fixed + 16, 16);
  EXPECT_EQ(field[0], 0) << "offsets count from their own chunk";
  // One record goes out, so the server gets 16 fixed bytes, but both chunks are sent.
  ASSERT_EQ(zelDataBufferSend(b, c, 1), 0u);
  expected.push_back("nrecs=1 vblobcnt=2 " + blobText("vblob", big.data(), big.size()) + " " +
                     blobText("vblob", "q", 1) + " " + blobText("datablob", b->fixed, 16) + " end=0");

  nextRequest();
  // A count of 0 sends no records and marks the end of data, which lets the server finish the
  // action.
  ASSERT_EQ(zelDataBufferSend(b, c, 0), 0u);
  expected.push_back("nrecs=0 " + blobText("datablob", "", 0) + " end=1");
  zelDataBufferDestroy(b);

  rs = receiveAll();
  ASSERT_EQ(rs.size(), 1u);
  // The server returns one text for each buffer it received, in order, so the whole exchange is
  // compared at once.
  std::vector<std::string> answers;
  while (ZELValue* a = zelResponseGetNextResult(rs[0])) answers.push_back(zelValueGetString(a));
  EXPECT_EQ(answers, expected);
  destroyAll(rs);
  zelValueListDestroy(l);

  ZELDataBuffer* lost = zelDataBufferCreate(0, 0, nullptr);
  zelConnectionClose(c);
  // A buffer of size 0 is enough here, because the status comes from the closed connection.
  EXPECT_EQ(zelDataBufferSend(lost, c, 0), ZEL_NOT_CONNECTED);
  EXPECT_EQ(zelDataBufferSend(lost, nullptr, 0), ZEL_NO_OBJECT);
  zelDataBufferDestroy(lost);
}

}  // namespace
