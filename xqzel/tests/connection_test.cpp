// Connections against the stand-in ZEL server, plain and under TLS.
#include <Python.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "client_fixture.h"
#include "connection.h"
#include "redis_fixture.h"
#include "zel_fixture.h"

namespace {

using namespace xq;
// Set again by each test's setup; the server set itself is reached through its own get().
xq::test::ZelServerSet* servers = nullptr;

// Adds the servers, the client options and readable message texts to the booted kernel. The base
// setup must run first, because it boots the kernel and takes the handle and the leak baselines
// that the tests use.
class Connection : public zeltest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    servers = &xq::test::ZelServerSet::get();
    xq::test::presetClientOptions();
    // Texts that show status and inserts.
    xqk::addMessage(ZEL_CONNECT, "80A [%Us] [%d]");
    xqk::addMessage(ZEL_LOCALE_REJECTED, "82B [%Us]");
    xqk::addMessage(ZEL_EXT_LOAD, "805 [%Us]");
    xqk::addMessage(ZEL_EXT_OBJECT, "806 [%Us]");
    xqk::addMessage(ZEL_UNKNOWN_OPTION, "828 [%Us]");
    xqk::addMessage(ZEL_OPTION_TYPE, "829 [%Us]");
  }

  // What the server received at login, as texts.
  std::map<std::string, std::string> loginInfo(ZELConnection* c) {
    // Sends a "login.info" request straight over the connection's own channel, receives the answer
    // into a pool made for this call, and flattens each result to text under its key.
    std::map<std::string, std::string> out;
    XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "test pool");
    XQCalRequest req{"login.info", 0, nullptr};
    XQCalResponse* r = nullptr;
    EXPECT_EQ(xqcalOp<XQCalSendRequestFn>(c->calConn, kXQCalSendRequest)(c->calConn, &req, 2, 0), 0u);
    EXPECT_EQ(xqcalOp<XQCalReceiveResponseFn>(c->calConn, kXQCalReceiveResponse)(c->calConn, pool, &r, 2, 0), 0u);
    // The expectations above do not stop the method, so r can still be null here; the loop is then
    // skipped and the pool is still destroyed.
    for (int64_t i = 0; r && i < r->resultCount; ++i) {
      const XQCalValue* v = r->results[i];
      // The entry is made before the type is looked at, so a result of a type not handled below
      // appears as an empty text.
      std::string& s = out[v->key];
      if (v->type == kXQCalString) s = v->value.text;
      // A nil gets a text of its own, so that "no user" stays distinct from an empty user name.
      if (v->type == kXQCalNil) s = "<none>";
      if (v->type == kXQCalInt64) s = std::to_string(v->value.i);
      // List items are joined by commas without a trailing one: tok-a and tok-b become
      // "tok-a,tok-b". The items are read as texts without a look at their type.
      for (int64_t k = 0; v->type == kXQCalList && k < v->count; ++k)
        s += (k ? "," : "") + std::string(v->value.items[k]->value.text);
    }
    // The response was received into this pool, so it goes only after the texts have been copied
    // into the map.
    destroyObject(pool);
    return out;
  }

  // Joins the writes, because one message may reach the stream in several pieces and a search in
  // single writes could miss it.
  std::string stderrText() const {
    std::string all;
    for (const auto& w : stderrWrites()) all += w;
    return all;
  }
};

// The connection's copy of its password as its memory goes: the pool's
// free and destroy operations, replaced for one pool, look at the copy's
// block when it is freed, or when the pool goes with it still in it.
struct PasswordWatch {
  // The replaced operations are plain function pointers and carry no context, so the state is
  // static and one pool can be watched at a time.
  static inline const char* block = nullptr;
  static inline std::string text;
  static inline bool freed = false, seen = false;
  static inline PoolFreeFn realFree = nullptr;
  static inline DestroyFn realDestroy = nullptr;

  // Compares the password's bytes without the terminator. It reads the block itself, so it may run
  // only while that memory still belongs to the pool.
  static bool holdsText() { return std::memcmp(block, text.data(), text.size()) == 0; }
  static void onFree(XQPool* pool, void* b) {
    if (b == block) {
      // Looks before the real free below, and keeps an earlier finding rather than overwriting it.
      seen = seen || holdsText();
      freed = true;
    }
    realFree(pool, b);
  }
  static XQStatus onDestroy(void* pool) {
    // A block that was not freed singly goes with the pool, so this is the last moment to look.
    // After a single free the block must not be read again.
    if (!freed) seen = seen || holdsText();
    block = nullptr;
    // The pool's record may serve a later pool: it gets its own operations back.
    void** w = const_cast<void**>(words(pool));
    w[POOL_FREE] = reinterpret_cast<void*>(realFree);
    w[OBJ_DESTROY] = reinterpret_cast<void*>(realDestroy);
    // The real destroy comes last, since the pool's words cannot be written once the pool is gone.
    return realDestroy(pool);
  }
  static void watch(XQPool* pool, const char* password) {
    // The address is kept to recognise the block, and the text is copied so that there is
    // something to compare with after the original has been blanked.
    block = password, text = password, freed = seen = false;
    void** w = const_cast<void**>(words(pool));
    // The real operations are saved before they are replaced. Watching a pool that is already
    // watched would save the hooks as the real operations, and they would then call themselves
    // without end.
    realFree = reinterpret_cast<PoolFreeFn>(w[POOL_FREE]);
    realDestroy = reinterpret_cast<DestroyFn>(w[OBJ_DESTROY]);
    w[POOL_FREE] = reinterpret_cast<void*>(&onFree);
    w[OBJ_DESTROY] = reinterpret_cast<void*>(&onDestroy);
  }
};

// Covers both ways a connection keeps its password, since each has to be blanked before its memory
// is given back.
TEST_F(Connection, DestroyBlanksThePasswordBeforeItsMemoryGoes) {
  const struct {
    const char* user;
    const char* password;
  } kCases[] = {
      {"alice", "secret"},         // kept in its protected form
      {nullptr, "plain text"},     // without a user: kept as given
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.password);
    ZELConnection* c = zelConnectionOpen("127.0.0.1", servers->plain.port(), k.user, k.password, nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(zelConnectionIsConnected(c), 1);
    ASSERT_NE(c->password, nullptr);
    // Watches the text the connection actually holds, not the one passed in, and does so after the
    // open, so that only the frees of the destroy count.
    PasswordWatch::watch(c->hdr.pool, c->password);
    zelConnectionDestroy(c);
    // The findings are static, so they can still be read after the pool they describe has gone.
    EXPECT_FALSE(PasswordWatch::seen) << "the password was still in its block when the block went";
  }
}

// Opens a connection for each row and compares either the error text or what the server says it
// received. Going through the server shows the effect of the option, password and host handling
// rather than the client's own view of it.
TEST_F(Connection, OpeningAsTheServerSeesIt) {
  const std::string plainPort = std::to_string(servers->plain.port());
  std::string elevenParts = "authinfo={{p1";
  // Each step closes one piece and opens the next, so the finished text is
  // authinfo={{p1}{p2}...{p11}}, one piece more than the ten that are kept.
  for (int i = 2; i <= 11; ++i) elevenParts += "}{p" + std::to_string(i);
  elevenParts += "}}";
  struct Case {
    const char* name;
    std::string hosts;
    int port;
    const char* user;
    const char* password;
    const char* options;
    std::string error;                             // the last-error text's start, or empty when it opens
    std::map<std::string, std::string> serverSaw;  // fields of the login the server reports
  } cases[] = {
      {"user and password, protected", "127.0.0.1", servers->plain.port(), "alice", "secret", "locale=fr_FR nworkers=4",
       "", {{"user", "alice"}, {"protected", "1"}, {"locale", "fr_FR"}, {"nworkers", "4"}, {"authinfo", ""}}},
      {"protected form kept", "127.0.0.1", servers->plain.port(), "alice", "{ZOV002}736563726574", nullptr, "",
       {{"password", "{ZOV002}736563726574"}, {"protected", "1"}}},
      {"no user: password unchanged", "127.0.0.1", servers->plain.port(), nullptr, "plain text", nullptr, "",
       {{"user", "<none>"}, {"password", "plain text"}, {"protected", "0"}}},
      {"authinfo of two pieces", "127.0.0.1", servers->plain.port(), nullptr, "authinfo={{tok-a}{tok-b}}", nullptr,
       "", {{"authinfo", "tok-a,tok-b"}, {"password", "<none>"}}},
      {"authinfo of eleven pieces keeps ten", "127.0.0.1", servers->plain.port(), nullptr, elevenParts.c_str(),
       nullptr, "", {{"authinfo", "p1,p2,p3,p4,p5,p6,p7,p8,p9,p10"}}},
      {"runs of blanks, first host unreachable", "  no-such-host.invalid   localhost  ", servers->plain.port(),
       "alice", "secret", "nworkers=x7", "", {{"user", "alice"}, {"nworkers", "0"}}},
      {"closed port", "127.0.0.1", xq::test::closedPort(), "alice", "secret", nullptr, "80A [127.0.0.1] [", {}},
      {"refused locale", "127.0.0.1", servers->plain.port(), "alice", "secret", "locale=xx_XX", "82B [xx_XX]", {}},
      {"wrong password", "127.0.0.1", servers->plain.port(), "alice", "wrong", nullptr,
       "80A [127.0.0.1] [" + plainPort + "]", {}},
      {"tls", "localhost", servers->tls.port(), "alice", "secret", nullptr, "", {{"user", "alice"}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Created after the baselines were taken, so it has to be destroyed before the leak checks at
    // the end of the round.
    ZELError* err = zelErrorCreate(nullptr);
    ZELConnection* c = zelConnectionOpenWithError(k.hosts.c_str(), k.port, k.user, k.password, k.options, err);
    if (!k.error.empty()) {
      EXPECT_EQ(c, nullptr);
      // Searching backwards from position 0 matches only at the start. The closed-port row uses
      // this to leave the port number open: its expected text stops at the second bracket.
      EXPECT_EQ(std::string(zelErrorGetLastErrorMessage(err)).rfind(k.error, 0), 0u) << zelErrorGetLastErrorMessage(err);
    } else {
      ASSERT_NE(c, nullptr) << zelErrorGetLastErrorMessage(err);
      EXPECT_EQ(zelConnectionIsConnected(c), 1);
      auto saw = loginInfo(c);
      // Only the listed keys are compared. Looking up a key the server did not send yields an
      // empty text, so a wanted "" matches an absent field as well as an empty one.
      for (const auto& [key, want] : k.serverSaw) EXPECT_EQ(saw[key], want) << key;
      // The client has to report the same session the server holds, whichever side chose it.
      EXPECT_STREQ(zelConnectionGetSession(c), saw["session"].c_str());
      zelConnectionDestroy(c);
    }
    // Checked for rows that open as well as for rows that fail: the clear password must not reach
    // the error text.
    EXPECT_EQ(std::string(zelErrorGetLastErrorMessage(err)).find("secret"), std::string::npos);
    zelErrorDestroy(err);
    // Comparing in each round, after connection and error are gone, ties a leak to the row that
    // caused it.
    EXPECT_EQ(xqk::livePools(), poolsBefore);
    EXPECT_EQ(xqk::liveBlocks(), blocksBefore);
  }
}

// No error object is passed to these opens, so the failure texts arrive on Python's standard
// error. Each row makes the TLS handshake fail for another reason and looks for the hint that
// tells the reasons apart.
TEST_F(Connection, TlsFailuresShowTheHintOnStandardError) {
  struct Case {
    const char* name;
    int port;
    const char* host;
    std::string caFile;
    const char* hint;
  } cases[] = {
      {"another CA", servers->tls.port(), "localhost", xq::test::RedisCertificates::get().otherCaCert, "807ff013"},
      {"another host name", servers->tlsOtherHost.port(), "127.0.0.1", xq::test::RedisCertificates::get().caCert,
       "807ff008"},
      {"not configured", servers->tlsUnconfigured.port(), "127.0.0.1", xq::test::RedisCertificates::get().caCert,
       "803fd068"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh recorder for each row, so that a hint printed for one row cannot satisfy the next.
    PyRun_SimpleString("sys.stderr = Recorder()\n");
    // The option stays set after the open, which is why each row brings its own file.
    xqk::setOptionText(XQCAL_OPT_CAFILE, k.caFile);
    EXPECT_EQ(zelConnectionOpen(k.host, k.port, "alice", "secret", nullptr), nullptr);
    std::string err = stderrText();
    // The parts are searched for separately, so their order and the text between them are left
    // open.
    EXPECT_NE(err.find("negClientSSL"), std::string::npos) << err;
    EXPECT_NE(err.find(k.hint), std::string::npos) << err;
    EXPECT_NE(err.find("80A ["), std::string::npos) << err;
    EXPECT_EQ(err.find("secret"), std::string::npos);
  }
}

// Fifty names are accepted and fifty-one are refused. The refusal is recognised by its insert,
// which starts with the list of names where a failed contact shows a single host.
TEST_F(Connection, TooManyHostNamesAreRefusedBeforeAnyContact) {
  std::string hosts;
  for (int i = 0; i < 51; ++i) hosts += "127.0.0.1 ";
  ZELError* err = zelErrorCreate(nullptr);
  EXPECT_EQ(zelConnectionOpenWithError(hosts.c_str(), servers->plain.port(), "alice", "secret", nullptr, err), nullptr);
  EXPECT_EQ(std::string(zelErrorGetLastErrorMessage(err)).rfind("80A [127.0.0.1 127.0.0.1", 0), 0u)
      << zelErrorGetLastErrorMessage(err);
  zelErrorDestroy(err);
  // One name with its blank is ten characters, so cutting ten from the 510 leaves 500 characters,
  // fifty names with a trailing blank.
  hosts = hosts.substr(0, hosts.size() - 10);  // fifty names open
  ZELConnection* c = zelConnectionOpen(hosts.c_str(), servers->plain.port(), "alice", "secret", nullptr);
  EXPECT_NE(c, nullptr);
  zelConnectionDestroy(c);
}

// Makes each extension load fail in turn, then the creation of an event, and checks the reported
// name and that a half-built connection gives back what it had taken.
TEST_F(Connection, FailedLoadsLeaveNothingBehind) {
  for (const char* ext : {"xqidring", "xqctb", "xqeavl", "xqezx", "xqcal", "xqstring"}) {
    SCOPED_TRACE(ext);
    xqk::failExtensionLoad(ext);
    ZELError* err = zelErrorCreate(nullptr);
    EXPECT_EQ(zelConnectionOpenWithError("127.0.0.1", servers->plain.port(), "alice", "secret", nullptr, err),
              nullptr);
    // Cleared before the checks, so that the fault is not still set for the next round.
    xqk::clearFaults();
    // The message spells this one extension differently from its load name; the others appear as
    // they are.
    std::string insert = std::string(ext) == "xqstring" ? "xqString" : ext;
    EXPECT_EQ(std::string(zelErrorGetLastErrorMessage(err)), "805 [" + insert + "]");
    zelErrorDestroy(err);
    EXPECT_EQ(xqk::livePools(), poolsBefore);
    EXPECT_EQ(xqk::liveBlocks(), blocksBefore);
  }
  xqk::failFactory("xqEventCreate");
  ZELError* err = zelErrorCreate(nullptr);
  EXPECT_EQ(zelConnectionOpenWithError("127.0.0.1", servers->plain.port(), "alice", "secret", nullptr, err), nullptr);
  xqk::clearFaults();
  // The insert names the object being set up, not the event whose creation failed.
  EXPECT_EQ(std::string(zelErrorGetLastErrorMessage(err)), "806 [xqCal]");
  zelErrorDestroy(err);
  EXPECT_EQ(xqk::livePools(), poolsBefore);
  EXPECT_EQ(xqk::liveBlocks(), blocksBefore);
}

// Fails the first request, then the second, and so on, until an open gets through. If an open
// needed 12 allocations, rounds 1 to 12 would fail, each at a later point of the setup, and round
// 13 would succeed.
TEST_F(Connection, EveryFailedAllocationOrPoolLeavesNothingBehind) {
  struct Fault {
    const char* what;
    std::function<void(int)> inject;
  } faults[] = {
      {"allocation", [](int n) { xqk::failAllocation(n); }},
      {"pool", [](int n) { xqk::failFactory("xqPoolCreate", n); }},
  };
  for (const auto& f : faults) {
    bool opened = false;
    // The bound of 79 rounds only keeps the loop finite; reaching it without a successful open
    // fails the expectation after the loop.
    for (int n = 1; n < 80 && !opened; ++n) {
      SCOPED_TRACE(std::string(f.what) + " " + std::to_string(n));
      f.inject(n);
      // The locale and session options bring their handling into the sweep.
      ZELConnection* c = zelConnectionOpen("127.0.0.1", servers->plain.port(), "alice", "secret",
                                           "locale=fr_FR session=s1");
      // An open that succeeded may leave its fault armed, so it is cleared before the destroy and
      // the next round.
      xqk::clearFaults();
      PyErr_Clear();
      opened = c != nullptr;
      // In the failing rounds c is null, so this relies on destroy accepting null.
      zelConnectionDestroy(c);
      EXPECT_EQ(xqk::livePools(), poolsBefore);
      EXPECT_EQ(xqk::liveBlocks(), blocksBefore);
    }
    EXPECT_TRUE(opened) << f.what << ": an open with no fault left succeeds";
  }
}

// Follows a connection through a copy, a stop of a running action, and repeated closing.
TEST_F(Connection, CopyCloseAndStop) {
  ZELConnection* c = zelConnectionOpen("127.0.0.1", servers->plain.port(), "alice", "secret",
                                       "session=given locale=fr_FR other=1");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(zelConnectionGetSession(c), "given");
  EXPECT_STREQ(zelConnectionGetUsername(c), "alice");
  EXPECT_STREQ(zelConnectionGetHostname(c), "127.0.0.1");
  EXPECT_EQ(zelConnectionGetPort(c), servers->plain.port());

  ZELConnection* copy = zelConnectionCopy(c);
  ASSERT_NE(copy, nullptr);
  // The copy logs in with a session of its own: the session option is dropped from its options,
  // while the other two keep their order.
  EXPECT_STRNE(zelConnectionGetSession(copy), "given");
  EXPECT_STREQ(zelConnectionGetSOptions(copy), "locale=fr_FR other=1");
  EXPECT_EQ(loginInfo(copy)["locale"], "fr_FR");
  EXPECT_EQ(loginInfo(copy)["protected"], "1") << "the kept protected password opens the copy";

  // A stop during the slow action ends it on the server.
  XQCalRequest slow{"slow", 0, nullptr};
  // Sent directly on the channel, so that the action is still running when the stop below is made
  // from the same thread.
  ASSERT_EQ(xqcalOp<XQCalSendRequestFn>(copy->calConn, kXQCalSendRequest)(copy->calConn, &slow, 2, 0), 0u);
  EXPECT_EQ(zelConnectionStopAction(copy), 0u);
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "test pool");
  XQCalResponse* r = nullptr;
  // The stopped action still answers, and its response has to be read; its single result tells
  // whether the stop arrived.
  ASSERT_EQ(xqcalOp<XQCalReceiveResponseFn>(copy->calConn, kXQCalReceiveResponse)(copy->calConn, pool, &r, 2, 0), 0u);
  ASSERT_EQ(r->resultCount, 1);
  EXPECT_EQ(r->results[0]->value.i, 1) << "stopped";
  destroyObject(pool);

  EXPECT_EQ(zelConnectionClose(c), 0u);
  EXPECT_EQ(zelConnectionIsConnected(c), 0);
  // Closing twice is allowed and reports success, whereas a stop on the closed connection and a
  // close of null each have a status of their own.
  EXPECT_EQ(zelConnectionClose(c), 0u);
  EXPECT_EQ(zelConnectionStopAction(c), ZEL_NOT_CONNECTED);
  EXPECT_EQ(zelConnectionClose(nullptr), ZEL_NO_OBJECT);
  zelConnectionDestroy(copy);
  zelConnectionDestroy(c);
  EXPECT_EQ(xqk::livePools(), poolsBefore);
  EXPECT_EQ(xqk::liveBlocks(), blocksBefore);
}

// Exercises the getters and setters of each option type, then the mismatches between a call and
// its option.
TEST_F(Connection, OptionFamily) {
  ZELConnection* c = zelConnectionOpen("127.0.0.1", servers->plain.port(), "alice", "secret", nullptr);
  ASSERT_NE(c, nullptr);
  // Rows of the other types, for this test.
  c->options[3] = {"limit", ZEL_OPTION_INT32, 0, {.i32 = 5}, nullptr};
  // Each row fills the union member that belongs to its type, since the typed calls check that
  // type before they use the value.
  c->options[4] = {"big", ZEL_OPTION_INT64, 0, {.i64 = 0}, nullptr};
  c->options[5] = {"ratio", ZEL_OPTION_DOUBLE, 0, {.d = 0.5}, nullptr};
  c->options[6] = {"label", ZEL_OPTION_STRING, 0, {.text = nullptr}, nullptr};

  EXPECT_EQ(zelConnectionGetBooleanOption(c, "print_messages"), 1);
  EXPECT_EQ(zelConnectionGetBooleanOption(c, "trace_actions"), 0);
  EXPECT_EQ(zelConnectionSetBooleanOption(c, "trace_actions", 42), 0);
  EXPECT_EQ(zelConnectionGetBooleanOption(c, "trace_actions"), 1) << "any non-zero value is stored as 1";
  EXPECT_EQ(zelConnectionSetInt32Option(c, "limit", -7), 0);
  EXPECT_EQ(zelConnectionGetInt32Option(c, "limit"), -7);
  // The smallest int64 shows that the value is not narrowed or negated on its way.
  EXPECT_EQ(zelConnectionSetInt64Option(c, "big", INT64_MIN), 0);
  EXPECT_EQ(zelConnectionGetInt64Option(c, "big"), INT64_MIN);
  EXPECT_EQ(zelConnectionSetInt64OptionFromString(c, "big", "1234567890123"), 0);
  EXPECT_EQ(zelConnectionGetInt64Option(c, "big"), 1234567890123);
  // A number followed by other characters is refused as a whole; the leading 12 is not taken.
  EXPECT_NE(zelConnectionSetInt64OptionFromString(c, "big", "12x"), 0);
  EXPECT_EQ(zelConnectionGetInt64Option(c, "big"), 1234567890123) << "a text that does not convert changes nothing";
  EXPECT_EQ(zelConnectionSetDoubleOption(c, "ratio", -2.25), 0);
  EXPECT_EQ(zelConnectionGetDoubleOption(c, "ratio"), -2.25);
  size_t blocks = xqk::liveBlocks();
  EXPECT_EQ(zelConnectionSetStringOption(c, "label", "first"), 0);
  // The label starts as null, so the first set adds one block, and the second adds one and frees
  // one: one more than before in the end.
  EXPECT_EQ(zelConnectionSetStringOption(c, "label", "second"), 0);
  EXPECT_STREQ(zelConnectionGetStringOption(c, "label"), "second");
  EXPECT_EQ(xqk::liveBlocks(), blocks + 1) << "the replaced copy is freed";
  EXPECT_STREQ(zelConnectionGetOptionType(c, "ratio"), "double");
  EXPECT_STREQ(zelConnectionGetOptionType(c, "nope"), "none");

  // The results are held as double so that one table serves all the return types; -666 and the
  // statuses fit it exactly. The numeric getters fail with -666, the boolean calls with the status
  // as a signed number, and the string getter with null, shown as 0.0. The row asking for "Ratio"
  // shows that names are matched by case.
  struct Failure {
    const char* call;
    std::function<double()> run;
    double result;
    const char* error;
  } failures[] = {
      {"boolean get, unknown", [&] { return zelConnectionGetBooleanOption(c, "nope"); }, double(int(ZEL_UNKNOWN_OPTION)),
       "828 [nope]"},
      {"int32 get of a boolean", [&] { return zelConnectionGetInt32Option(c, "print_messages"); }, -666,
       "829 [print_messages]"},
      {"int64 get of a double", [&] { return double(zelConnectionGetInt64Option(c, "ratio")); }, -666, "829 [ratio]"},
      {"double get, unknown", [&] { return zelConnectionGetDoubleOption(c, "Ratio"); }, -666.0, "828 [Ratio]"},
      {"string get of an int32", [&] { return zelConnectionGetStringOption(c, "limit") ? 1.0 : 0.0; }, 0.0,
       "829 [limit]"},
      {"boolean set of a string", [&] { return zelConnectionSetBooleanOption(c, "label", 1); },
       double(int(ZEL_OPTION_TYPE)), "829 [label]"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.call);
    EXPECT_EQ(f.run(), f.result);
    EXPECT_STREQ(zelConnectionGetLastErrorMessage(c), f.error);
  }
  // Without a connection the boolean getter answers 0, the int32 getter its usual failure value,
  // and the setter 0, which here does not mean that a value was stored.
  EXPECT_EQ(zelConnectionGetBooleanOption(nullptr, "print_messages"), 0);
  EXPECT_EQ(zelConnectionGetInt32Option(nullptr, "limit"), -666);
  EXPECT_EQ(zelConnectionSetInt32Option(nullptr, "limit", 1), 0);
  zelConnectionDestroy(c);
}

}  // namespace
