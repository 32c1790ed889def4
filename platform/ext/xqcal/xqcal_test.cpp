// The stand-in server-client extension at its own interface, against the
// stand-in ZEL server.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <limits>
#include <memory>
#include <thread>

#include "kernel_fixture.h"
#include "redis_fixture.h"
#include "xq/kernel.h"
#include "xqcal.h"
#include "zel_fixture.h"

namespace {

using namespace xq;
// SetUp fills this before each test body, and the default argument of connected() reads it at each
// call, so connected() without a port depends on SetUp having run.
xq::test::ZelServerSet* servers = nullptr;

// A test normally goes create(), connect(), then invoke() or single operations fetched by slot
// with xqcalOp. Responses are received with the shared pool, so a test may keep reading them until
// TearDown destroys it.
class XqcalTest : public xqtest::KernelTest {
 protected:

  // The base class comes first because every service call below needs its kernel handle h. A
  // failed ASSERT here makes googletest skip the test body, so the tests can use ext and pool
  // without checking them.
  void SetUp() override {
    KernelTest::SetUp();
    servers = &xq::test::ZelServerSet::get();
    xq::test::presetClientOptions();
    std::u32string name = U"xqcal";
    // The name goes over as UTF-32 units with an explicit length, counted in characters and not in
    // bytes: 5 for "xqcal".
    ext = service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(name.data()),
                                                       int64_t(name.size()), nullptr);
    ASSERT_NE(ext, nullptr);
    pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "test pool");
    ASSERT_NE(pool, nullptr);
  }
  // Teardown runs against the order of creation: connections first, then the pool, then the
  // extension that created the connections, and the kernel last.
  void TearDown() override {
    for (XQCalConn* c : conns) destroyObject(c);
    destroyObject(pool);
    destroyObject(ext);
    KernelTest::TearDown();
  }

  // The new connection is recorded in conns, which hands its destruction to TearDown. A test that
  // destroys a connection itself must take it out of conns, or it would be destroyed twice. The
  // connection is not yet open.
  XQCalConn* create() {
    uint64_t attrs[kXQCalAttrWords] = {};
    XQCalConn* c = reinterpret_cast<XQCalExt*>(ext)->createConnection(ext, attrs, nullptr, "plov");
    EXPECT_NE(c, nullptr);
    conns.push_back(c);
    return c;
  }

  // Returns the status unchecked, so that tests of failing connects can use it too. The record
  // points into hosts, which is taken by value and therefore lives until the call has returned.
  XQStatus connect(XQCalConn* c, int port, std::vector<const char*> hosts = {"127.0.0.1"},
                   const char* user = "alice", const char* password = "secret", const char* locale = nullptr) {
    XQCalConnectRecord rec{};
    rec.hosts = hosts.data(), rec.hostCount = int32_t(hosts.size());
    rec.user = user, rec.password = password, rec.port = port, rec.locale = locale;
    return xqcalOp<XQCalConnectFn>(c, kXQCalConnect)(c, &rec);
  }

  // A failed connect is reported but does not stop the test; the unopened connection is still
  // returned.
  XQCalConn* connected(int port = servers->plain.port()) {
    XQCalConn* c = create();
    EXPECT_EQ(connect(c, port), 0u);
    return c;
  }

  // One full exchange: the request goes out and the call then blocks for one response. EXPECT is
  // used because ASSERT cannot return from a function with a result, so callers check the pointer
  // for null before reading it. With no parameters the count is 0 and the array is not meant to be
  // read.
  XQCalResponse* invoke(XQCalConn* c, const char* action, std::vector<XQCalValue*> params = {}) {
    XQCalRequest req{action, int64_t(params.size()), params.data()};
    EXPECT_EQ(xqcalOp<XQCalSendRequestFn>(c, kXQCalSendRequest)(c, &req, 2, 0), 0u);
    XQCalResponse* r = nullptr;
    EXPECT_EQ(xqcalOp<XQCalReceiveResponseFn>(c, kXQCalReceiveResponse)(c, pool, &r, 2, 0), 0u);
    return r;
  }

  // Each line gets its own line end, so a text searched for in the result cannot match across two
  // journal lines.
  std::string journalText() {
    std::string all;
    for (const auto& l : xqk::journalLines()) all += l.text + "\n";
    return all;
  }

  XQ_EXT_S* ext = nullptr;
  XQPool* pool = nullptr;
  std::vector<XQCalConn*> conns;
};

// Values owned by the test.
struct Values {
  // A deque keeps its elements in place when it grows at the end. The pointers given out by add()
  // therefore stay valid while more values are added, which a vector would not guarantee.
  std::deque<XQCalValue> store;
  // Keeps the pointer arrays of list values alive; value.items points into these vectors, so they
  // must not be resized once list() has returned.
  std::deque<std::vector<XQCalValue*>> lists;
  XQCalValue* add(int32_t type, const char* key = nullptr) {
    XQCalValue& v = store.emplace_back();
    v = XQCalValue{};
    v.type = type, v.key = key;
    return &v;
  }
  // The items are moved into the store before their address is taken, so the value points at the
  // stored array and not at the parameter, which ends with this call. An empty vector gives a list
  // with count 0.
  XQCalValue* list(const char* key, std::vector<XQCalValue*> items) {
    XQCalValue* v = add(kXQCalList, key);
    auto& l = lists.emplace_back(std::move(items));
    v->value.items = l.data(), v->count = int64_t(l.size());
    return v;
  }
};

// Compares depth first and extends the path as it goes, so a difference deep inside reads like
// "nested[1][0]". An ASSERT leaves just the current level: the levels above go on with the next
// item. The null and type checks must be fatal because the type decides how the value may be read.
void expectSame(const XQCalValue* want, const XQCalValue* got, const std::string& where) {
  SCOPED_TRACE(where);
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->type, want->type);
  // Null and empty keys are different: a key sent as null has to come back as null, not as "".
  EXPECT_EQ(got->key == nullptr, want->key == nullptr);
  if (want->key && got->key) {
    EXPECT_STREQ(got->key, want->key);
  }
  switch (want->type) {
    case kXQCalString:
      // The same distinction for text, which the "empty" and "null" values of the round trip rely
      // on.
      EXPECT_EQ(got->value.text == nullptr, want->value.text == nullptr);
      if (want->value.text && got->value.text) {
        EXPECT_STREQ(got->value.text, want->value.text);
      }
      break;
    case kXQCalBlob:
    case kXQCalTable:
    case kXQCalItems:
      // Fatal, since the comparison below reads want->count bytes from both sides. Table and items
      // values are set through opaque and read here through bytes, so the two must share their
      // storage.
      ASSERT_EQ(got->count, want->count);
      EXPECT_EQ(std::memcmp(got->value.bytes, want->value.bytes, size_t(want->count)), 0);
      // This reads one byte past the count, which is valid because the receiving side has to put a
      // terminator there that the count leaves out.
      EXPECT_EQ(got->value.bytes[want->count], '\0') << "a NUL behind the bytes";
      break;
    case kXQCalList:
      ASSERT_EQ(got->count, want->count);
      for (int64_t i = 0; i < want->count; ++i)
        expectSame(want->value.items[i], got->value.items[i], where + "[" + std::to_string(i) + "]");
      break;
    case kXQCalNil:
      break;
    default:  // integers and doubles: the same bits
      // Comparing all 8 bytes is stricter than ==: a NaN does not equal itself, and -0.0 == 0.0
      // would hide a lost sign. It also requires a 32-bit -5 to come back sign-extended over the
      // whole word.
      EXPECT_EQ(std::memcmp(&got->value, &want->value, 8), 0) << got->value.i << " vs " << want->value.i;
  }
}

TEST_F(XqcalTest, EveryValueTypeMakesTheRoundTrip) {
  Values v;
  // Zero bytes in the middle and at the end: code that took this for a C string would send 1 byte
  // instead of 5.
  static const char blob[] = {'a', 0, 0, 'b', 0};
  // A table blob begins with its own length.
  static const char table[] = {12, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
  // A quiet NaN with extra bits in its fraction. Passing it on as just some NaN would lose the low
  // bits ABCDEF, which the bitwise comparison notices.
  uint64_t nanBits = 0x7FF8000000ABCDEFull;
  XQCalValue* p;
  std::vector<XQCalValue*> params;
  params.push_back(v.add(kXQCalNil, "nil"));
  (p = v.add(kXQCalInt32, "i32"))->value.i = -5;
  params.push_back(p);
  (p = v.add(kXQCalInt64, "i64"))->value.i = std::numeric_limits<int64_t>::min();
  params.push_back(p);
  p = v.add(kXQCalDouble, "nan");
  // The bits are copied in, because assigning the integer would convert its numeric value to a
  // double.
  std::memcpy(&p->value.d, &nanBits, 8);
  params.push_back(p);
  (p = v.add(kXQCalDouble))->value.d = -0.0;
  params.push_back(p);
  (p = v.add(kXQCalString, "empty"))->value.text = "";
  params.push_back(p);
  // add() leaves the text pointer null, which makes this a null string, in contrast to the empty
  // one before it.
  params.push_back(v.add(kXQCalString, "null"));
  (p = v.add(kXQCalString, "utf8"))->value.text = "gr\xC3\xBC\xC3\x9F";
  params.push_back(p);
  (p = v.add(kXQCalBoolean, "b"))->value.i = 1;
  params.push_back(p);
  (p = v.add(kXQCalDate, "d"))->value.i = -719162;
  params.push_back(p);
  (p = v.add(kXQCalTime, "t"))->value.i = 86399999999;
  params.push_back(p);
  (p = v.add(kXQCalDatetime, "dt"))->value.i = -1;
  params.push_back(p);
  (p = v.add(kXQCalBlob, "blob"))->value.bytes = blob, p->count = sizeof blob;
  params.push_back(p);
  (p = v.add(kXQCalBlob, "empty blob"))->value.bytes = "", p->count = 0;
  params.push_back(p);
  (p = v.add(kXQCalTable, "table"))->value.opaque = table, p->count = sizeof table;
  params.push_back(p);
  (p = v.add(kXQCalItems, "items"))->value.opaque = table, p->count = 2;
  // Count 2 takes just the first two bytes of the array, 12 and 0, so the leading length word does
  // not have to match here as it does for a table.
  params.push_back(p);
  XQCalValue* inner = v.add(kXQCalInt64, "x");
  inner->value.i = 42;
  XQCalValue* unkeyed = v.add(kXQCalString);
  unkeyed->value.text = "u";
  // Covers a keyed list, a list without a key, a string without a key and an empty list at the
  // third level.
  params.push_back(v.list("nested", {v.list("keyed", {inner}), v.list(nullptr, {unkeyed, v.list(nullptr, {})})}));
  std::vector<XQCalValue*> many;
  // emplace_back returns a reference to the new pointer, through which the value is set at once.
  // The numbers run from 0 to 999 * 7919 = 7911081, so a lost or swapped item shows up as a
  // difference.
  for (int i = 0; i < 1000; ++i) (many.emplace_back(v.add(kXQCalInt64)))->value.i = i * 7919;
  params.push_back(v.list("many", many));

  // A table blob whose length word disagrees with its size arrives as no blob.
  static const char shortTable[] = {40, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
  // The length word says 40 while the blob has 12 bytes. This value must stay the last parameter,
  // because the comparison loop leaves out exactly the last one.
  XQCalValue* badTable = v.add(kXQCalTable, "bad table");
  badTable->value.opaque = shortTable, badTable->count = sizeof shortTable;
  params.push_back(badTable);

  XQCalConn* c = connected();
  XQCalResponse* r = invoke(c, "echo", params);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->resultCount, int64_t(params.size()));
  for (size_t i = 0; i + 1 < params.size(); ++i)
    expectSame(params[i], r->results[i], params[i]->key ? params[i]->key : "#" + std::to_string(i));
  // The place in the results and the type survive, and just the content is dropped, so the values
  // around it keep their positions.
  EXPECT_EQ(r->results[params.size() - 1]->type, kXQCalTable);
  EXPECT_EQ(r->results[params.size() - 1]->value.opaque, nullptr);
  ASSERT_NE(r->disposition, nullptr);
  EXPECT_EQ(r->disposition->severity, 0);
}

// Packing and unpacking work on a connection that was created but not opened, so no server takes
// part.
TEST_F(XqcalTest, PackedValuesUnpackAsTheResponseTheyCameFrom) {
  Values v;
  XQCalValue* blob = v.add(kXQCalBlob, "datablob");
  // The count covers the embedded zero and the c behind it, 4 bytes, but not the terminator the
  // compiler adds to the literal.
  blob->value.bytes = "ab\0c", blob->count = 4;
  XQCalValue* n = v.add(kXQCalInt64, "nrecs");
  n->value.i = -9;
  XQCalValue* results[] = {n, blob};
  XQCalDisposition end{};
  XQCalResponse out{};
  out.disposition = &end, out.resultCount = 2, out.results = results, out.updateFlags = 0x81;
  XQCalConn* c = create();
  char* packed = nullptr;
  int64_t len = 0;
  ASSERT_EQ(xqcalOp<XQCalPackValuesFn>(c, kXQCalPackValues)(c, pool, &out, &packed, &len), 0u);
  ASSERT_GT(len, 0);
  XQCalResponse* back = nullptr;
  ASSERT_EQ(xqcalOp<XQCalUnpackResponseFn>(c, kXQCalUnpackResponse)(c, pool, packed, len, &back), 0u);
  ASSERT_EQ(back->resultCount, 2);
  expectSame(n, back->results[0], "nrecs");
  expectSame(blob, back->results[1], "datablob");
  ASSERT_NE(back->disposition, nullptr);
  EXPECT_EQ(back->updateFlags, 0x81);
  // All checks on the unpacked response come before this line, so none of them depends on the
  // packed text after it is freed.
  service<FreeFn>(h, K_FREE)(h, packed);  // the client frees the packed text with xqFree
  // Bytes that are no message are refused.
  EXPECT_NE(xqcalOp<XQCalUnpackResponseFn>(c, kXQCalUnpackResponse)(c, pool, "\xff\xff", 2, &back), 0u);
}

TEST_F(XqcalTest, PerformanceUpdateFlagsAndLogsLandInTheirPlaces) {
  XQCalConn* c = connected();
  XQCalResponse* r = invoke(c, "figures");
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->performance, nullptr);
  // The server sets each figure to its field number in the message.
  const auto* w = reinterpret_cast<const int64_t*>(r->performance);
  // The performance block is read as an array of 8-byte words, once as integers and once as
  // doubles. This pins the position of each figure without using member names: word n lies at byte
  // 8 * n.
  const auto* d = reinterpret_cast<const double*>(r->performance);
  EXPECT_EQ(d[0], 1.0);
  EXPECT_EQ(d[1], 8.0);
  EXPECT_EQ(d[2], 9.0);
  EXPECT_EQ(d[3], 17.0);
  // Pairs of word index and expected number: {6, 10} says that the integer at byte 48 must be 10.
  // A figure stored one word off fails here or in the check for zeros below.
  struct {
    int word;
    int64_t field;
  } ints[] = {{6, 10}, {7, 11}, {8, 12}, {11, 13}, {12, 14}, {13, 15}, {14, 16}, {32, 18}, {33, 19}, {34, 20}};
  for (auto f : ints) EXPECT_EQ(w[f.word], f.field) << "word " << f.word;
  // Words that no figure belongs to must have been zeroed, and not hold leftovers from the
  // allocation.
  for (int unread : {4, 5, 9, 10, 15, 31}) EXPECT_EQ(w[unread], 0) << "word " << unread;
  EXPECT_EQ(r->updateFlags, 0xA5);
  ASSERT_EQ(r->logCount, 1);
  EXPECT_EQ(r->logs[0]->level, 4);
  EXPECT_STREQ(r->logs[0]->text, "figures sent");
}

// The armed event follows a cycle: arm once, then for each response wait, receive, clear, reset
// and rearm. The test first shows that nothing is posted while the server is quiet, then runs the
// cycle twice.
TEST_F(XqcalTest, ArmedEventIsPostedWhenAResponseArrivesNotBefore) {
  XQCalConn* c = connected();
  XQEvent* ev = service<EventCreateFn>(h, K_EVENT_CREATE)(h, nullptr, nullptr, "ZEL Response Event");
  ASSERT_NE(ev, nullptr);
  auto posted = [&] {
    uint32_t state = 0;
    slotFn<EventTestFn>(ev, EVENT_TEST)(ev, &state);
    return state == 1;
  };
  // Polls for at most 400 * 5 ms, about 2 seconds, and tests once more at the end so that a post
  // during the last sleep still counts.
  auto waitPosted = [&] {
    for (int i = 0; i < 400 && !posted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return posted();
  };
  ASSERT_EQ(xqcalOp<XQCalRearmFn>(c, kXQCalRearm)(c), 0u);
  ASSERT_EQ(xqcalOp<XQCalArmFn>(c, kXQCalArmResponseEvent)(c, ev), 0u);
  // Gives a wrong early post time to happen; testing at once could miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(posted());
  EXPECT_FALSE(xqcalResponseFired(c));

  // The second round is what proves the re-arming: the first would pass even if the event could be
  // posted just once.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    XQCalRequest req{"echo", 0, nullptr};
    ASSERT_EQ(xqcalOp<XQCalSendRequestFn>(c, kXQCalSendRequest)(c, &req, 2, 0), 0u);
    EXPECT_TRUE(waitPosted());
    EXPECT_TRUE(xqcalResponseFired(c));
    XQCalResponse* r = nullptr;
    ASSERT_EQ(xqcalOp<XQCalReceiveResponseFn>(c, kXQCalReceiveResponse)(c, pool, &r, 2, 0), 0u);
    // The client's part of re-arming: clear the bit, reset the event, rearm.
    xqcalClearResponseFired(c);
    // Without the reset the event would still be posted from this round, and the wait in the next
    // one would succeed before any response had come.
    slotFn<EventResetFn>(ev, EVENT_RESET)(ev);
    ASSERT_EQ(xqcalOp<XQCalRearmFn>(c, kXQCalRearm)(c), 0u);
  }
  // The connection was armed with this event, so it is closed before the event is destroyed. The
  // connection object itself stays in conns and is destroyed by TearDown.
  xqcalOp<XQCalCloseFn>(c, kXQCalClose)(c);
  destroyObject(ev);
}

TEST_F(XqcalTest, WaitsEndAtTheTimeOut) {
  // The time-out, 0.3 seconds, is set before the connection is made, so it is in force from the
  // start.
  xqk::setOptionText(XQCAL_OPT_TIMEOUT, "0.3");
  XQCalConn* c = connected();
  XQCalRequest req{"silent", 0, nullptr};
  ASSERT_EQ(xqcalOp<XQCalSendRequestFn>(c, kXQCalSendRequest)(c, &req, 2, 0), 0u);
  auto start = std::chrono::steady_clock::now();
  XQCalMessage msg{};
  EXPECT_NE(xqcalOp<XQCalReceiveFn>(c, kXQCalReceive)(c, pool, &msg), 0u);
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound sits a little under the 300 ms to allow for clock and timer granularity, and
  // shows that the call really waited. The upper bound is wide so that a busy machine does not
  // fail the test.
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_F(XqcalTest, StopEndsTheRunningActionOnTheServer) {
  XQCalConn* c = connected();
  XQCalRequest req{"slow", 0, nullptr};
  ASSERT_EQ(xqcalOp<XQCalSendRequestFn>(c, kXQCalSendRequest)(c, &req, 2, 0), 0u);
  auto start = std::chrono::steady_clock::now();
  // The control message is sent while the request is still unanswered, on the same connection; the
  // response to the request is collected afterwards as usual.
  ASSERT_EQ(xqcalOp<XQCalSendControlFn>(c, kXQCalSendControl)(c, kXQCalControlStop, 0, 0, 0, 0, 0, nullptr), 0u);
  XQCalResponse* r = nullptr;
  ASSERT_EQ(xqcalOp<XQCalReceiveResponseFn>(c, kXQCalReceiveResponse)(c, pool, &r, 2, 0), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // A stopped action still answers with a complete response, so the client can tell an abort from
  // a lost connection and the stream stays usable.
  ASSERT_NE(r->disposition, nullptr);
  EXPECT_EQ(r->disposition->severity, 2);
  EXPECT_EQ(r->disposition->reason, 6);  // abort
  ASSERT_EQ(r->resultCount, 1);
  EXPECT_EQ(r->results[0]->value.i, 1);
}

TEST_F(XqcalTest, ConnectOutcomes) {
  // Each row is one connect attempt. The ".invalid" name cannot resolve, so that row succeeds just
  // when the next host in the list is tried. The two rows with a hint must fail during the TLS
  // negotiation, each for its own reason.
  struct Case {
    const char* name;
    int port;
    std::vector<const char*> hosts;
    const char* password;
    const char* locale;
    bool fails;
    XQStatus status;          // when fails; 0: any non-zero status
    const char* journalHint;  // in the journal when set
  } cases[] = {
      {"plain", servers->plain.port(), {"127.0.0.1"}, "secret", "fr_FR", false, 0, nullptr},
      {"first host unreachable", servers->plain.port(), {"no-such-host.invalid", "localhost"}, "secret", nullptr,
       false, 0, nullptr},
      {"closed port", xq::test::closedPort(), {"127.0.0.1"}, "secret", nullptr, true, 0, nullptr},
      {"wrong password", servers->plain.port(), {"127.0.0.1"}, "wrong", nullptr, true, 0, nullptr},
      {"refused locale", servers->plain.port(), {"127.0.0.1"}, "secret", "xx_XX", true, kXQCalLocaleRefused, nullptr},
      {"tls", servers->tls.port(), {"localhost"}, "secret", nullptr, false, 0, nullptr},
      {"tls by address", servers->tls.port(), {"127.0.0.1"}, "secret", nullptr, false, 0, nullptr},
      {"tls for another host", servers->tlsOtherHost.port(), {"127.0.0.1"}, "secret", nullptr, true, 0, "807ff008"},
      {"tls not configured", servers->tlsUnconfigured.port(), {"127.0.0.1"}, "secret", nullptr, true, 0, "803fd068"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case starts with an empty journal, so a hint found below cannot come from an earlier
    // case.
    xqk::clearCaptures();
    XQCalConn* c = create();
    XQStatus status = connect(c, k.port, k.hosts, "alice", k.password, k.locale);
    if (!k.fails) {
      EXPECT_EQ(status, 0u);
      EXPECT_EQ(xqcalOp<XQCalIsConnectedFn>(c, kXQCalIsConnected)(c), 1);
      EXPECT_STREQ(xqcalOp<XQCalTextFn>(c, kXQCalGetUser)(c), "alice");
      EXPECT_NE(xqcalOp<XQCalTextFn>(c, kXQCalGetSessionId)(c), nullptr);
    } else {
      EXPECT_NE(status, 0u);
      // A row with status 0 accepts any failure; here that is every failing row but the refused
      // locale, whose status callers can tell apart.
      if (k.status) {
        EXPECT_EQ(status, k.status);
      }
      EXPECT_EQ(xqcalOp<XQCalIsConnectedFn>(c, kXQCalIsConnected)(c), 0);
    }
    std::string journal = journalText();
    if (k.journalHint) {
      EXPECT_NE(journal.find("negClientSSL"), std::string::npos) << journal;
      EXPECT_NE(journal.find(k.journalHint), std::string::npos) << journal;
    }
    EXPECT_EQ(journal.find("secret"), std::string::npos) << "the password reaches no journal line";
  }
}

TEST_F(XqcalTest, CertificateFromAnotherCaIsRefused) {
  // Must be set before connecting: the server's certificate is then checked against an authority
  // that did not sign it. The host name does match, so the code expected in the journal differs
  // from the one for a wrong host.
  xqk::setOptionText(XQCAL_OPT_CAFILE, xq::test::RedisCertificates::get().otherCaCert);
  XQCalConn* c = create();
  EXPECT_NE(connect(c, servers->tls.port(), {"localhost"}), 0u);
  std::string journal = journalText();
  EXPECT_NE(journal.find("negClientSSL"), std::string::npos) << journal;
  EXPECT_NE(journal.find("807ff013"), std::string::npos) << journal;
}

TEST_F(XqcalTest, LoginCarriesWhatTheConnectRecordHolds) {
  const char* parts[] = {"tok1", "tok2"};
  XQCalConn* c = create();
  std::vector<const char*> hosts = {"127.0.0.1"};
  // The record is filled by hand because connect() sets a user and a password by default. Here
  // both stay null and authinfo stands in their place.
  XQCalConnectRecord rec{};
  rec.hosts = hosts.data(), rec.hostCount = 1, rec.port = servers->plain.port();
  rec.locale = "en_US", rec.nworkers = 6, rec.session = "given-session";
  rec.authinfo = parts, rec.authinfoCount = 2;
  ASSERT_EQ(xqcalOp<XQCalConnectFn>(c, kXQCalConnect)(c, &rec), 0u);
  EXPECT_STREQ(xqcalOp<XQCalTextFn>(c, kXQCalGetSessionId)(c), "given-session");
  XQCalResponse* r = invoke(c, "login.info");
  ASSERT_NE(r, nullptr);
  // The map holds pointers into the response, so it is valid as long as the pool is.
  std::map<std::string, const XQCalValue*> got;
  for (int64_t i = 0; i < r->resultCount; ++i) got[r->results[i]->key] = r->results[i];
  EXPECT_EQ(got["user"]->type, kXQCalNil);
  EXPECT_EQ(got["password"]->type, kXQCalNil) << "no password travels with authinfo";
  EXPECT_STREQ(got["locale"]->value.text, "en_US");
  EXPECT_EQ(got["nworkers"]->value.i, 6);
  ASSERT_EQ(got["authinfo"]->count, 2);
  EXPECT_STREQ(got["authinfo"]->value.items[1]->value.text, "tok2");
}

TEST_F(XqcalTest, ObjectAndBlocksGoWithDestroy) {
  // The counts are taken before the connection exists and compared after it is gone. The fixture's
  // own pool is in both counts and cancels out.
  size_t pools = xqk::livePools(), blocks = xqk::liveBlocks();
  XQCalConn* c = connected();
  // Takes the connection away from TearDown, which would otherwise destroy it a second time.
  conns.clear();
  destroyObject(c);
  EXPECT_EQ(xqk::livePools(), pools);
  EXPECT_EQ(xqk::liveBlocks(), blocks);
}

// ---------------------------------------------------------------------------
// The exchange operations against the server's data-requesting actions: the
// wait with its callback, values and packed messages sent back, requests
// unpacked.

// What the wait's callback saw.
struct Seen {
  std::vector<uint32_t> types;
  std::vector<std::string> logs;
  // Returned by the callback for each message; a non-zero value makes the wait stop and return it.
  XQStatus answer = 0;
};

// The type is recorded before unpacking, so a message that cannot be unpacked is still counted,
// just without logs. arg must point to a Seen that outlives the wait.
XQStatus recordingCallback(XQCalConn* c, XQPool* pool, XQCalMessage* msg, void* arg) {
  auto* seen = static_cast<Seen*>(arg);
  seen->types.push_back(msg->type);
  XQCalResponse* r = nullptr;
  if (xqcalOp<XQCalUnpackResponseFn>(c, kXQCalUnpackResponse)(c, pool, msg->bytes, msg->length, &r) == 0)
    for (int64_t i = 0; i < r->logCount; ++i) seen->logs.push_back(r->logs[i]->text);
  return seen->answer;
}

// The results of a response by key, as text.
std::map<std::string, std::string> resultTexts(const XQCalResponse* r) {
  std::map<std::string, std::string> out;
  for (int64_t i = 0; i < r->resultCount; ++i) {
    const XQCalValue* v = r->results[i];
    out[v->key ? v->key : ""] = v->type == kXQCalString ? v->value.text : std::to_string(v->value.i);
  }
  return out;
}

// 64-bit FNV-1a: xor the byte in, then multiply, with overflow wrapping modulo 2^64. The bytes are
// read unsigned so that values from 0x80 up are not sign-extended. The result is 16 hex digits; no
// bytes at all give cbf29ce484222325.
std::string fnv(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char b : bytes) h = (h ^ b) * 0x100000001b3ull;
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", (unsigned long long)h);
  return out;
}

// The upload runs as a dialogue: request, first response, then a wait and an answer for each block
// of data until an answer without a value ends it, and at last the final response. Sends and
// receives must keep this order, since both ends take turns on one stream.
TEST_F(XqcalTest, WaitDeliversDataRequestsAndValuesAnswerThem) {
  XQCalConn* c = connected();
  Values v;
  XQCalValue* progressAfter = v.add(kXQCalInt64, "progressAfter");
  progressAfter->value.i = 1;
  XQCalRequest req{"xqzeltab.upload", 1, &progressAfter};
  ASSERT_EQ(xqcalOp<XQCalSendRequestFn>(c, kXQCalSendRequest)(c, &req, 2, 0), 0u);
  XQCalResponse* first = nullptr;
  ASSERT_EQ(xqcalOp<XQCalReceiveResponseFn>(c, kXQCalReceiveResponse)(c, pool, &first, 2, 0), 0u);
  // No disposition means that the action is not finished and more messages will follow.
  EXPECT_EQ(first->disposition, nullptr);

  auto wait = [&](Seen* seen, XQCalMessage* msg) {
    XQCalRequest* asked = nullptr;
    EXPECT_EQ(xqcalOp<XQCalWaitFn>(c, kXQCalWaitWithCallback)(c, pool, msg, 4, 0, recordingCallback, seen, &asked),
              0u);
    return asked;
  };
  // A null value sends a count of 0. The array is the lambda's own parameter, which lives just as
  // long as the send call needs it.
  auto answer = [&](uint32_t status, XQCalValue* value) {
    XQCalValues values{};
    values.status[0] = status;
    values.count = value ? 1 : 0, values.values = value ? &value : nullptr;
    return xqcalOp<XQCalSendValuesFn>(c, kXQCalSendValues)(c, &values, 4, 0);
  };

  Seen seen;
  XQCalMessage msg{};
  XQCalRequest* asked = wait(&seen, &msg);
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(msg.type, kXQCalTypeRequest);
  EXPECT_EQ(msg.tag, kXQCalTagData);
  EXPECT_TRUE(seen.types.empty()) << "no response came before the request";
  ASSERT_EQ(asked->count, 1);
  EXPECT_STREQ(asked->params[0]->key, "status");
  EXPECT_EQ(asked->params[0]->type, kXQCalInt32);
  EXPECT_EQ(asked->params[0]->value.i, 0);

  // The explicit length keeps the bytes behind the zero; without it the string would end after
  // "a".
  const std::string bytes("a\0bc", 4);
  XQCalValue* blob = v.add(kXQCalBlob, "datablob");
  blob->value.bytes = bytes.data(), blob->count = int64_t(bytes.size());
  ASSERT_EQ(answer(0, blob), 0u);
  // The response sent between two data requests goes to the callback.
  ASSERT_NE(wait(&seen, &msg), nullptr);
  EXPECT_EQ(seen.types, std::vector<uint32_t>{kXQCalTypeResponse});
  EXPECT_EQ(seen.logs, std::vector<std::string>{"progress"});
  const uint32_t readFailure = 0x80BFD103;
  ASSERT_EQ(answer(readFailure, nullptr), 0u) << "no value ends the data; the status block travels";

  XQCalResponse* last = nullptr;
  ASSERT_EQ(xqcalOp<XQCalReceiveResponseFn>(c, kXQCalReceiveResponse)(c, pool, &last, 2, 0), 0u);
  ASSERT_NE(last->disposition, nullptr);
  auto got = resultTexts(last);
  // Two answers arrived: one of 4 bytes and one without a value, shown as "-". The digest
  // therefore covers the first block alone.
  EXPECT_EQ(got["sizes"], "4,-");
  EXPECT_EQ(got["digest"], fnv(bytes));
  // The status is unsigned, so it must come back as 2160054531 and not as a negative number.
  EXPECT_EQ(got["readStatus"], std::to_string(readFailure));

  // A response with a disposition ends the wait without a request; a
  // callback's failure ends it with that status.
  XQCalRequest echo{"echo", 0, nullptr};
  ASSERT_EQ(xqcalOp<XQCalSendRequestFn>(c, kXQCalSendRequest)(c, &echo, 2, 0), 0u);
  Seen end;
  EXPECT_EQ(wait(&end, &msg), nullptr);
  EXPECT_EQ(end.types.size(), 1u);
  ASSERT_EQ(xqcalOp<XQCalSendRequestFn>(c, kXQCalSendRequest)(c, &echo, 2, 0), 0u);
  Seen refusing;
  refusing.answer = 0x803FC003;
  XQCalRequest* none = nullptr;
  EXPECT_EQ(xqcalOp<XQCalWaitFn>(c, kXQCalWaitWithCallback)(c, pool, &msg, 4, 0, recordingCallback, &refusing, &none),
            0x803FC003u);
  EXPECT_EQ(none, nullptr);
}

// The first response is read normally, so the close falls into the wait. What arrived before it
// must still reach the callback, and later sends must report that nothing was sent.
TEST_F(XqcalTest, WaitAndValuesFailWhenTheServerCloses) {
  XQCalConn* c = connected();
  Values v;
  XQCalValue* hangupAt = v.add(kXQCalInt64, "hangupAt");
  hangupAt->value.i = 1;
  XQCalValue* note = v.add(kXQCalInt64, "hangupNote");
  note->value.i = 1;
  XQCalValue* params[] = {hangupAt, note};
  XQCalRequest req{"xqzeltab.upload", 2, params};
  ASSERT_EQ(xqcalOp<XQCalSendRequestFn>(c, kXQCalSendRequest)(c, &req, 2, 0), 0u);
  XQCalResponse* first = nullptr;
  ASSERT_EQ(xqcalOp<XQCalReceiveResponseFn>(c, kXQCalReceiveResponse)(c, pool, &first, 2, 0), 0u);
  Seen seen;
  XQCalMessage msg{};
  XQCalRequest* asked = nullptr;
  EXPECT_NE(xqcalOp<XQCalWaitFn>(c, kXQCalWaitWithCallback)(c, pool, &msg, 4, 0, recordingCallback, &seen, &asked),
            0u);
  EXPECT_EQ(asked, nullptr);
  EXPECT_EQ(seen.logs, std::vector<std::string>{"closing"}) << "the response before the close was handed over";
  XQCalValues values{};
  EXPECT_EQ(xqcalOp<XQCalSendValuesFn>(c, kXQCalSendValues)(c, &values, 4, 0), kXQCalValuesNotSent);
}

// A message whose payload finds no room in the pool is read and dropped:
// the next message is read whole.
TEST_F(XqcalTest, AMessageWithoutRoomLeavesTheStreamInStep) {
  XQCalConn* c = connected();
  Values v;
  XQCalValue* params[2] = {v.add(kXQCalInt64, "count"), v.add(kXQCalInt64, "results")};
  params[0]->value.i = 1, params[1]->value.i = 3;  // one response of 3 results, then the last
  XQCalRequest req{"responses", 2, params};
  ASSERT_EQ(xqcalOp<XQCalSendRequestFn>(c, kXQCalSendRequest)(c, &req, 2, 0), 0u);
  XQCalMessage msg{};
  // Armed after the request has gone out, so the failing allocation falls into the receive below
  // and not into the send.
  xqk::failAllocation(1);
  EXPECT_NE(xqcalOp<XQCalReceiveFn>(c, kXQCalReceive)(c, pool, &msg), 0u);
  EXPECT_EQ(msg.bytes, nullptr);
  // Had the unread payload been left in the stream, its bytes would be taken for the start of the
  // next message here.
  ASSERT_EQ(xqcalOp<XQCalReceiveFn>(c, kXQCalReceive)(c, pool, &msg), 0u);
  XQCalResponse* r = nullptr;
  ASSERT_EQ(xqcalOp<XQCalUnpackResponseFn>(c, kXQCalUnpackResponse)(c, pool, msg.bytes, msg.length, &r), 0u);
  ASSERT_EQ(r->resultCount, 1);
  // One result with this key and a disposition identify the closing response; the dropped one
  // would have had 3 results.
  EXPECT_STREQ(r->results[0]->key, "responses");
  EXPECT_EQ(r->results[0]->value.i, 1);
  EXPECT_NE(r->disposition, nullptr);
}

TEST_F(XqcalTest, PackedMessagesSentAndRequestsUnpacked) {
  XQCalConn* c = connected();
  Values v;
  XQCalValue* requests = v.add(kXQCalInt64, "requests");
  requests->value.i = 1;
  XQCalRequest req{"data", 1, &requests};
  ASSERT_EQ(xqcalOp<XQCalSendRequestFn>(c, kXQCalSendRequest)(c, &req, 2, 0), 0u);
  XQCalMessage msg{};
  ASSERT_EQ(xqcalOp<XQCalReceiveFn>(c, kXQCalReceive)(c, pool, &msg), 0u);
  EXPECT_EQ(msg.type, kXQCalTypeRequest);
  EXPECT_EQ(msg.tag, kXQCalTagData);
  XQCalRequest* asked = nullptr;
  ASSERT_EQ(xqcalOp<XQCalUnpackRequestFn>(c, kXQCalUnpackRequest)(c, pool, msg.bytes, msg.length, &asked), 0u);
  EXPECT_STREQ(asked->actionName, "data");
  EXPECT_EQ(asked->count, 0);

  // The answer packed, then sent as a data message of type 3 and tag 4.
  const std::string bytes("xy\0z", 4);
  XQCalValue* blob = v.add(kXQCalBlob, "datablob");
  blob->value.bytes = bytes.data(), blob->count = int64_t(bytes.size());
  XQCalDisposition end{};
  XQCalResponse out{};
  out.disposition = &end, out.resultCount = 1, out.results = &blob;
  char* packed = nullptr;
  int64_t len = 0;
  ASSERT_EQ(xqcalOp<XQCalPackValuesFn>(c, kXQCalPackValues)(c, pool, &out, &packed, &len), 0u);
  XQCalMessage data{};
  data.bytes = packed, data.length = len, data.type = kXQCalTypeResponse, data.tag = kXQCalTagData;
  ASSERT_EQ(xqcalOp<XQCalSendMessageFn>(c, kXQCalSendMessage)(c, &data), 0u);
  // The message points at the packed text without a copy made here, so the text must live until
  // the send has returned.
  service<FreeFn>(h, K_FREE)(h, packed);
  XQCalResponse* r = nullptr;
  ASSERT_EQ(xqcalOp<XQCalReceiveResponseFn>(c, kXQCalReceiveResponse)(c, pool, &r, 2, 0), 0u);
  ASSERT_EQ(r->resultCount, 1);
  // The server reports what it received: 4 bytes under the blob's key, with the digest of exactly
  // these bytes, embedded zero included.
  EXPECT_STREQ(r->results[0]->value.text, ("datablob=4:" + fnv(bytes) + " end=1").c_str());

  // A request from the server with keyed and unkeyed parameters; bytes that are no request.
  XQCalRequest ask{"ask.client", 0, nullptr};
  ASSERT_EQ(xqcalOp<XQCalSendRequestFn>(c, kXQCalSendRequest)(c, &ask, 2, 0), 0u);
  // Clears the fields left from the earlier exchange, so the tag checked below must come from this
  // receive.
  msg = XQCalMessage{};
  ASSERT_EQ(xqcalOp<XQCalReceiveFn>(c, kXQCalReceive)(c, pool, &msg), 0u);
  EXPECT_EQ(msg.tag, kXQCalTagUser);
  ASSERT_EQ(xqcalOp<XQCalUnpackRequestFn>(c, kXQCalUnpackRequest)(c, pool, msg.bytes, msg.length, &asked), 0u);
  EXPECT_STREQ(asked->actionName, "client.question");
  ASSERT_EQ(asked->count, 3);
  EXPECT_STREQ(asked->params[0]->value.text, "one");
  EXPECT_EQ(asked->params[1]->value.i, 2);
  // The third parameter has no key; it must arrive as null so that keyed and positional parameters
  // stay distinguishable.
  EXPECT_EQ(asked->params[2]->key, nullptr);
  EXPECT_STREQ(asked->params[2]->value.text, "third");
  EXPECT_NE(xqcalOp<XQCalUnpackRequestFn>(c, kXQCalUnpackRequest)(c, pool, "\xff\xff", 2, &asked), 0u);
}

}  // namespace
