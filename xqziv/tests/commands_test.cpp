// Commands the caller names against real servers: replies of every kind
// copied into the caller's pool, replies handed to callbacks, callers'
// formats, and pipelines of appended commands drained in order.
#include <lz4.h>

#include <cmath>
#include <array>
#include <cstring>
#include <functional>
#include <limits>

#include "rediscmd.h"
#include "redis_servers.h"

namespace xqtest {
namespace {

// What a reply callback saw.
struct Seen {
  int calls = 0;
  // Stays -1 when no reply callback ran, and also after onBytes, which has no type to record.
  int type = -1;
  long long integer = 0;
  std::string text;
  bool hasText = false;
  // What the callbacks return, so a test can make a callback fail by setting this before the call.
  XQStatus answer = 0;
};

// Copies what the reply holds, so a test can look at it after the reply is gone. The text is taken
// by length, which keeps embedded NUL bytes, and hasText separates an empty text from a missing
// one.
int32_t onReply(void* ctx, redisReply* r) {
  auto* s = static_cast<Seen*>(ctx);
  ++s->calls;
  s->type = r->type;
  s->integer = r->integer;
  s->hasText = r->str != nullptr;
  s->text = r->str ? std::string(r->str, r->len) : std::string();
  return static_cast<int32_t>(s->answer);
}

// The byte counterpart of onReply: the length lands in the integer field, so a missing key shows
// as hasText false and integer 0.
int32_t onBytes(void* ctx, const char* bytes, uint64_t length) {
  auto* s = static_cast<Seen*>(ctx);
  ++s->calls;
  s->hasText = bytes != nullptr;
  s->integer = static_cast<long long>(length);
  s->text = bytes ? std::string(bytes, length) : std::string();
  return static_cast<int32_t>(s->answer);
}

// The results of the append callback, in order.
int32_t onAppend(void* ctx, int32_t result) {
  // Records the result but answers 0 whatever it was, so an append the library refused still ends
  // with status 0 when this callback is used.
  static_cast<std::vector<int>*>(ctx)->push_back(result);
  return 0;
}

// A copied reply.
struct Reply {
  XQStatus status;
  // The -99 values mark places the operation did not write; the error reply test depends on
  // telling them from real results.
  int32_t type = -99;
  int64_t integer = -99;
  double dbl = -99;
  char* text = nullptr;
};

class CommandsTest : public RedisServerTest {
 protected:
  void SetUp() override {
    RedisServerTest::SetUp();
    // Registers the message formats so that tests can compare whole journal texts. The first one,
    // filled in, reads "redisInstRunCmd5: 5 arguments after SET, number 4 missing."
    const std::pair<XQStatus, const char*> rows[] = {
        {REDIS_ARG_MISSING, "%hs: %d arguments after %hs, number %d missing."},
        {REDIS_TAKE_FAILED, "Taking a reply failed: %hs"},
    };
    for (const auto& [status, format] : rows) xqk::addMessage(status, format);
    inst = connect(nodeBlock(Servers::plain().port()));
  }

  // A generic command of 0 to 6 texts after the command word.
  Reply run(const char* command, std::vector<const char*> a, RedisInstance* on = nullptr) {
    RedisInstance* i = on ? on : inst;
    Reply r;
    XQPool* p = pool();
    auto* t = &r.type;
    auto* n = &r.integer;
    auto* d = &r.dbl;
    auto* x = &r.text;
    // The number of texts selects the member, so adding a text to a test's list moves the test to
    // another operation. The last branch reads exactly six texts and would ignore a seventh.
    switch (a.size()) {
      case 0: r.status = REDIS_OP(i, RI_RUN_CMD0, redisInstRunCmd0)(i, jnl, command, p, t, n, d, x); break;
      case 1: r.status = REDIS_OP(i, RI_RUN_CMD1, redisInstRunCmd1)(i, jnl, command, a[0], p, t, n, d, x); break;
      case 2:
        r.status = REDIS_OP(i, RI_RUN_CMD2, redisInstRunCmd2)(i, jnl, command, a[0], a[1], p, t, n, d, x);
        break;
      case 3:
        r.status = REDIS_OP(i, RI_RUN_CMD3, redisInstRunCmd3)(i, jnl, command, a[0], a[1], a[2], p, t, n, d, x);
        break;
      case 4:
        r.status =
            REDIS_OP(i, RI_RUN_CMD4, redisInstRunCmd4)(i, jnl, command, a[0], a[1], a[2], a[3], p, t, n, d, x);
        break;
      case 5:
        r.status = REDIS_OP(i, RI_RUN_CMD5, redisInstRunCmd5)(i, jnl, command, a[0], a[1], a[2], a[3], a[4], p, t,
                                                               n, d, x);
        break;
      default:
        r.status = REDIS_OP(i, RI_RUN_CMD6, redisInstRunCmd6)(i, jnl, command, a[0], a[1], a[2], a[3], a[4], a[5],
                                                               p, t, n, d, x);
    }
    return r;
  }
  // Queues a command without reading its reply. With a results vector, onAppend records the
  // library's result; without one, no callback is passed.
  XQStatus append2s(const char* command, const char* s1, const char* s2, std::vector<int>* results = nullptr,
                    RedisInstance* on = nullptr) {
    RedisInstance* i = on ? on : inst;
    return REDIS_OP(i, RI_APPEND_CMD2S_CB, redisInstAppendCmd2sWithCallback)(i, jnl, command, s1, s2,
                                                                              results ? onAppend : nullptr, results);
  }
  // Takes the oldest outstanding reply. An error reply also arrives here with status 0 and type
  // REDIS_REPLY_ERROR, unlike in run, where it fails the command.
  XQStatus takeReply(Seen* seen, RedisInstance* on = nullptr) {
    RedisInstance* i = on ? on : inst;
    return REDIS_OP(i, RI_GET_REPLY_CB, redisInstGetReplyWithCallback)(i, jnl, onReply, seen);
  }
  std::string cli(const std::vector<std::string>& args) { return Servers::plain().cli(args); }
  // The bytes of a hash field, read through a callback.
  std::string stored(const char* key, const char* field) {
    // Goes through onReply and not through run, because an LZ4 block may contain NUL bytes and the
    // plain text pointer from run carries no length. EXPECT is used since ASSERT cannot return
    // from a function that yields a string.
    Seen s;
    EXPECT_EQ(REDIS_OP(inst, RI_RUN_CMD2S_CB, redisInstRunCmd2sWithCallback)(inst, jnl, "HGET", key, field, onReply, &s),
              0u);
    return s.text;
  }

  RedisInstance* inst = nullptr;
};

TEST_F(CommandsTest, EveryReplyKindComesBackWithItsValuesAndACopyOfItsText) {
  // The list must start empty, because the rows below expect exact lengths from RPUSH.
  cli({"DEL", "rk:s", "rk:e", "rk:l", "rk:n"});
  // Rows run in order and build on each other. The four RPUSH rows use 3, 4, 5 and 6 texts, so
  // each goes through a different member, and the length grows 2, 2+3=5, 5+4=9, 9+5=14. APPEND
  // answers 16 because the stored text has 15 characters and one is added.
  const struct {
    const char* command;
    std::vector<const char*> args;
    int type;
    int64_t integer;
    const char* text;  // null: no copy
  } cases[] = {
      {"PING", {}, REDIS_REPLY_STATUS, 0, "PONG"},
      {"SET", {"rk:s", "two words"}, REDIS_REPLY_STATUS, 0, "OK"},  // a "%s" value is never split
      {"GET", {"rk:s"}, REDIS_REPLY_STRING, 0, "two words"},
      {"SET", {"rk:e", ""}, REDIS_REPLY_STATUS, 0, "OK"},
      {"GET", {"rk:e"}, REDIS_REPLY_STRING, 0, ""},  // an allocated empty text
      {"GET", {"rk:missing"}, REDIS_REPLY_NIL, 0, nullptr},
      {"RPUSH", {"rk:l", "a", "b"}, REDIS_REPLY_INTEGER, 2, nullptr},
      {"RPUSH", {"rk:l", "c", "d", "e"}, REDIS_REPLY_INTEGER, 5, nullptr},
      {"RPUSH", {"rk:l", "f", "g", "h", "i"}, REDIS_REPLY_INTEGER, 9, nullptr},
      {"RPUSH", {"rk:l", "j", "k", "l", "m", "n"}, REDIS_REPLY_INTEGER, 14, nullptr},
      {"LRANGE", {"rk:l", "0", "-1"}, REDIS_REPLY_ARRAY, 0, nullptr},
      {"SET", {"rk:n", "%d not a format"}, REDIS_REPLY_STATUS, 0, "OK"},  // "%" first only in the first text
      {"APPEND", {"rk:n", "!"}, REDIS_REPLY_INTEGER, 16, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + (c.args.empty() ? "" : c.args[0]));
    const Reply r = run(c.command, c.args);
    ASSERT_EQ(r.status, 0u) << std::hex << r.status;
    EXPECT_EQ(r.type, c.type);
    // The integer column counts for integer replies alone; the 0 in the other rows is a filler and
    // is not compared.
    if (c.type == REDIS_REPLY_INTEGER) {
      EXPECT_EQ(r.integer, c.integer);
    }
    if (c.text) {
      // Must stop the test on null, since the next line builds a string from the pointer.
      ASSERT_NE(r.text, nullptr);
      EXPECT_EQ(std::string(r.text), c.text);
    } else {
      EXPECT_EQ(r.text, nullptr);
    }
  }
  // Reads the value back apart from the connection under test, which shows that the percent sign
  // in a later text reached the server unchanged.
  EXPECT_EQ(cli({"GET", "rk:n"}), "%d not a format!");
}

TEST_F(CommandsTest, NewerProtocolDoublesAndBooleansArriveInTheirFields) {
  // Switches this connection to RESP3. Under RESP2 the server sends a score as a string and has no
  // boolean reply, so the checks below would see other types.
  ASSERT_EQ(run("HELLO", {"3"}).status, 0u);
  cli({"DEL", "rk:z"});
  ASSERT_EQ(run("ZADD", {"rk:z", "1.5", "m"}).status, 0u);
  const Reply d = run("ZSCORE", {"rk:z", "m"});
  ASSERT_EQ(d.status, 0u);
  EXPECT_EQ(d.type, REDIS_REPLY_DOUBLE);
  // Exact comparison is fine here because 1.5 has an exact binary form.
  EXPECT_EQ(d.dbl, 1.5);
  // The script needs its own setresp call: without it Lua true turns into the integer 1 and false
  // into a null reply, even on a RESP3 connection. The "0" passed after the script is its number
  // of keys.
  for (const auto& [script, value] : {std::pair{"redis.setresp(3) return true", 1}, {"redis.setresp(3) return false", 0}}) {
    const Reply b = run("EVAL", {script, "0"});
    ASSERT_EQ(b.status, 0u) << std::hex << b.status << " " << jnlTexts().back();
    EXPECT_EQ(b.type, REDIS_REPLY_BOOL);
    EXPECT_EQ(b.integer, value);
    EXPECT_EQ(b.text, nullptr);
  }
}

TEST_F(CommandsTest, ErrorReplyFailsTheCommandWithTheServersText) {
  cli({"DEL", "rk:list"});
  // Makes the key a list, so that GET on it draws a WRONGTYPE error from the server.
  cli({"RPUSH", "rk:list", "x"});
  const Reply r = run("GET", {"rk:list"});
  EXPECT_EQ(r.status, REDIS_COMMAND_FAILED);
  EXPECT_EQ(r.type, -99);  // no place written
  EXPECT_EQ(r.text, nullptr);
  // A failure leaves two entries in this order: the cause, here the server's text, and then the
  // operation's own failure. The next check reads the cause from the front.
  EXPECT_EQ(jnlStatuses(), (std::vector<XQStatus>{REDIS_ERROR_TEXT, REDIS_OP_FAILED}));
  EXPECT_NE(jnlTexts().front().find("WRONGTYPE"), std::string::npos);
  // The connection stays usable.
  EXPECT_EQ(run("PING", {}).status, 0u);
}

TEST_F(CommandsTest, MissingArgumentsAreNamedByPositionAndNothingIsSent) {
  int32_t type = 0;
  // Starts as a non-null dummy, so the null check after the call proves that the place is cleared
  // even when the arguments are refused.
  char* text = reinterpret_cast<char*>(1);
  // The null after "k" is the pool. Asking for a text without a pool to copy it into is refused,
  // while null places for the integer and the double are allowed.
  EXPECT_EQ(REDIS_OP(inst, RI_RUN_CMD1, redisInstRunCmd1)(inst, jnl, "GET", "k", nullptr, &type, nullptr, nullptr,
                                                          &text),
            REDIS_BAD_ARGUMENT);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(run(nullptr, {"x"}).status, REDIS_BAD_ARGUMENT);
  // Two refused calls, the missing pool and the null command word, leave a cause and a failure
  // entry apiece.
  EXPECT_EQ(jnlStatuses(), (std::vector<XQStatus>{REDIS_BAD_ARGUMENT, REDIS_OP_FAILED, REDIS_BAD_ARGUMENT,
                                                  REDIS_OP_FAILED}));
  // Empties the journal so that front() below is the first entry of the next call.
  xqk::clearCaptures();
  cli({"DEL", "rk:m"});
  // Positions count from 1 after the command word: the texts are "rk:m", "v", "EX", null and "x",
  // so number 4 is the missing one.
  EXPECT_EQ(run("SET", {"rk:m", "v", "EX", nullptr, "x"}).status, REDIS_BAD_ARGUMENT);
  EXPECT_EQ(jnlStatuses(), (std::vector<XQStatus>{REDIS_ARG_MISSING, REDIS_OP_FAILED}));
  EXPECT_EQ(jnlTexts().front(), "redisInstRunCmd5: 5 arguments after SET, number 4 missing.");
  xqk::clearCaptures();
  EXPECT_EQ(REDIS_OP(inst, RI_RUN_CMD3_LZ43, redisInstRunCmd3LZ43)(inst, jnl, "HSET", "rk:m", "f", nullptr, pool(),
                                                                  nullptr, nullptr, nullptr, nullptr),
            REDIS_BAD_ARGUMENT);
  EXPECT_EQ(jnlTexts().front(), "redisInstRunCmd3LZ43: 3 arguments after HSET, number 3 missing.");
  // The key was deleted above, so 0 shows that neither the SET nor the HSET reached the server.
  EXPECT_EQ(cli({"EXISTS", "rk:m"}), "0");
}

TEST_F(CommandsTest, CallersFormatMustTakeExactlyTheValuesOfItsMember) {
  cli({"DEL", "rk:f", "rk:g"});
  // The format takes the command word and the texts after the first.
  EXPECT_EQ(run("SET", {"%s rk:f %s", "one value"}).status, 0u);
  EXPECT_EQ(cli({"GET", "rk:f"}), "one value");
  // Four conversions take the command word and the three texts. The adjoining "%s%s" joins "pre"
  // and "fix" into one argument, so the server gets HSET rk:g prefix v.
  EXPECT_EQ(run("HSET", {"%s rk:g %s%s %s", "pre", "fix", "v"}).status, 0u);
  EXPECT_EQ(cli({"HGET", "rk:g", "prefix"}), "v");
  // Formats that would read values the member does not pass, or read them as
  // something else, are refused before anything is sent.
  for (const char* format : {"%s rk:f %s %s", "%s rk:f", "%s rk:f %d", "%s rk:f %b", "%s rk:f %s%"}) {
    SCOPED_TRACE(format);
    xqk::clearCaptures();
    // The call passes two values, "SET" and "changed". The formats ask in turn for three values,
    // for one, for an integer, for bytes with a length, and end in a lone percent sign.
    EXPECT_EQ(run("SET", {format, "changed"}).status, REDIS_BAD_ARGUMENT);
    EXPECT_EQ(jnlStatuses(), (std::vector<XQStatus>{REDIS_BAD_ARGUMENT, REDIS_OP_FAILED}));
  }
  // The earlier value is still there, so none of the refused formats changed the key.
  EXPECT_EQ(cli({"GET", "rk:f"}), "one value");
  // "%%" is literal text.
  EXPECT_EQ(run("SET", {"%s rk:f 100%%%s", "!"}).status, 0u);
  // In "100%%%s" the first two percent signs give one literal "%" and the rest takes "!", which
  // makes "100%!".
  EXPECT_EQ(cli({"GET", "rk:f"}), "100%!");
}

TEST_F(CommandsTest, LZ4ArgumentTravelsAsTheBlockOfTheTextWithItsNul) {
  cli({"DEL", "rk:z4"});
  // Long enough to tell the two lengths apart: 1000 characters of text, 1001 bytes once the NUL is
  // included.
  const std::string value(1000, 'q');
  // The default format, and a caller's format taking the command, a text and the block.
  const std::pair<const char*, const char*> sends[] = {{"rk:z4", "f"}, {"%s rk:z4 %s %b", "g"}};
  for (const auto& [first, field] : sends) {
    // The four nulls at the end are the places for type, integer, double and text; a caller
    // interested in the status alone may leave them all out.
    const XQStatus st = REDIS_OP(inst, RI_RUN_CMD3_LZ43, redisInstRunCmd3LZ43)(
        inst, jnl, "HSET", first, field, value.c_str(), pool(), nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(st, 0u) << std::hex << st;
  }
  for (const char* field : {"f", "g"}) {
    SCOPED_TRACE(field);
    const std::string block = stored("rk:z4", field);
    // The block decompresses to the text and its NUL.
    char out[1001];
    // LZ4_decompress_safe returns the number of bytes written, or a negative number for a bad
    // block or a buffer that is too small. The buffer holds exactly 1000 characters plus the NUL,
    // so a longer content would fail.
    ASSERT_EQ(LZ4_decompress_safe(block.data(), out, static_cast<int>(block.size()), sizeof out), 1001);
    // Builds the string up to the first NUL, so it relies on the terminator having come out of the
    // block.
    EXPECT_EQ(std::string(out), value);
  }
}

TEST_F(CommandsTest, TakenRepliesAreLoggedByKindWithLongTextsCut) {
  // The lines about taken replies are checked in the log below, so the logger has to let the finer
  // levels through.
  xqk::setLoggerThresholds("App.xq.Redis", XQ_LOG_FINER, XQ_LOG_FINER);
  cli({"DEL", "rk:big", "rk:l2"});
  // The two lengths stand on both sides of the cut: 300 characters are logged as the first 256
  // followed by "...", while exactly 256 are logged whole.
  const std::string big(300, 'x');
  const std::string small(256, 'y');
  cli({"SET", "rk:big", big});
  cli({"SET", "rk:small", small});
  cli({"RPUSH", "rk:l2", "a", "b", "c"});
  // One command for each kind of reply, two of them strings. INCR on the list gives an error
  // reply, which must count as a taken reply like the others.
  std::vector<std::vector<const char*>> commands = {
      {"GET", "rk:big"},  {"GET", "rk:small"}, {"LRANGE", "rk:l2", "0", "-1"}, {"LLEN", "rk:l2"},
      {"GET", "rk:none"}, {"INCR", "rk:l2"},   {"PING"}};
  std::vector<int> results;
  for (auto& a : commands)
    ASSERT_EQ(REDIS_OP(inst, RI_APPEND_CMD_ARGV_CB, redisInstAppendCmdArgVWithCallback)(
                  inst, jnl, static_cast<int32_t>(a.size()), a.data(), nullptr, onAppend, &results),
              0u);
  EXPECT_EQ(results, std::vector<int>(7, 0));
  // Appending reads nothing, so seven replies are owed at this point; each redisInstGetReply below
  // takes one, down to 0.
  EXPECT_EQ(inst->outstandingReplies, 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(REDIS_OP(inst, RI_GET_REPLY, redisInstGetReply)(inst, jnl), 0u);
  EXPECT_EQ(inst->outstandingReplies, 0);
  EXPECT_TRUE(jnlStatuses().empty());  // the error reply is no failure here
  const std::string n = "redisInstGetReply, Reply received: ";
  for (const std::string& line :
       {n + "String: \"" + std::string(256, 'x') + "...\"", n + "String: \"" + small + "\"",
        n + "Array with 3 elements.", n + "Integer: 3", n + "NIL (no data)", std::string("redisInstGetReply, Reply received.")})
    EXPECT_TRUE(loggedText(line)) << line;
  // A run of 257 characters would mean that the long text was cut too late or not at all.
  EXPECT_FALSE(loggedText(std::string(257, 'x')));
}

TEST_F(CommandsTest, ThousandAppendsAreDrainedInOrderBeforeTheNextCommand) {
  cli({"DEL", "rk:seq"});
  std::vector<int> results;
  // Push number n is answered with the list's length n, because the list starts empty. The value
  // of a reply therefore tells which append it belongs to.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(append2s("RPUSH", "rk:seq", std::to_string(i).c_str(), &results), 0u);
  EXPECT_EQ(inst->outstandingReplies, 1000);
  // The first replies, taken one by one, are those of the first appends.
  for (long long want = 1; want <= 3; ++want) {
    Seen seen;
    ASSERT_EQ(takeReply(&seen), 0u);
    EXPECT_EQ(seen.type, REDIS_REPLY_INTEGER);
    // An append's reply taken out of turn would show another length here.
    EXPECT_EQ(seen.integer, want);
  }
  EXPECT_EQ(inst->outstandingReplies, 997);
  // A command drains the rest and gets its own reply.
  const Reply r = run("LINDEX", {"rk:seq", "999"});
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(std::string(r.text), "999");
  EXPECT_EQ(inst->outstandingReplies, 0);
  // Checked on the server itself: all 1000 pushes took effect, and element 500 holding "500" shows
  // that they ran in the order they were appended.
  EXPECT_EQ(cli({"LLEN", "rk:seq"}), "1000");
  EXPECT_EQ(cli({"LINDEX", "rk:seq", "500"}), "500");
}

TEST_F(CommandsTest, DrainCutByTheServerDropsTheConnectionSoNoStaleReplyIsHandedOut) {
  cli({"DEL", "rk:after"});
  ASSERT_EQ(append2s("SET", "rk:before", "1"), 0u);
  // The server answers QUIT with OK and closes, so the commands queued behind it are not run. The
  // temporary array lives until the end of the full expression, which is long enough for the call
  // to read the pointer.
  ASSERT_EQ(REDIS_OP(inst, RI_APPEND_CMD_ARGV_CB, redisInstAppendCmdArgVWithCallback)(
                inst, jnl, 1, std::array<const char*, 1>{"QUIT"}.data(), nullptr, nullptr, nullptr),
            0u);
  ASSERT_EQ(append2s("SET", "rk:after", "1"), 0u);
  ASSERT_EQ(append2s("SET", "rk:after2", "1"), 0u);
  // The count covers what was appended, not what the server will answer: four are owed, but just
  // two replies will come.
  EXPECT_EQ(inst->outstandingReplies, 4);
  // The third reply never comes: the command fails with the drain's status.
  Seen seen;
  EXPECT_EQ(REDIS_OP(inst, RI_RUN_CMD1S_CB, redisInstRunCmd1sWithCallback)(inst, jnl, "ECHO", "mine", onReply, &seen),
            REDIS_REPLY_FAILED);
  // The caller's callback must not run, since no reply to ECHO was read.
  EXPECT_EQ(seen.calls, 0);
  EXPECT_TRUE(logged(REDIS_TAKE_FAILED, XQ_LOG_ERROR));
  // The count has to fall to 0 together with the dropped connection. A count left over would make
  // the next command wait on the new connection for replies that belong to the old one.
  EXPECT_EQ(inst->outstandingReplies, 0);
  EXPECT_EQ(inst->nodeContext, nullptr);
  // The next command connects again and reads its own reply.
  ASSERT_EQ(REDIS_OP(inst, RI_RUN_CMD1S_CB, redisInstRunCmd1sWithCallback)(inst, jnl, "ECHO", "mine", onReply, &seen),
            0u);
  EXPECT_EQ(seen.text, "mine");
  // The SET queued behind QUIT was not run, and connecting again did not send it a second time.
  EXPECT_EQ(cli({"EXISTS", "rk:after"}), "0");
}

TEST_F(CommandsTest, CallbackMembersHandTheirReplyAndSendWhatTheirArgumentsSay) {
  cli({"DEL", "cb:h", "cb:k", "cb:k2"});
  // The NUL in the middle exposes a member that measures its bytes as a C string: it would send
  // "a" instead of three bytes.
  const char bin[] = {'a', 0, 'b'};
  const std::string b(bin, 3);
  auto* i = inst;
  // Runs one member with a fresh Seen, checks for status 0 and exactly one callback, and returns
  // the reply's text. The field rows below use it too and ignore the text.
  auto echo = [&](auto&& call) {
    Seen s;
    const XQStatus st = call(&s);
    EXPECT_EQ(st, 0u) << std::hex << st << (jnlTexts().empty() ? "" : jnlTexts().front());
    EXPECT_EQ(s.calls, 1);
    return s.text;
  };
  const auto nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(echo([&](Seen* s) {
              return REDIS_OP(i, RI_RUN_CMD0_CB, redisInstRunCmd0WithCallback)(i, jnl, "PING", onReply, s);
            }),
            "PONG");
  EXPECT_EQ(echo([&](Seen* s) {
              return REDIS_OP(i, RI_RUN_CMD1B_CB, redisInstRunCmd1bWithCallback)(i, jnl, "ECHO", bin, 3, onReply, s);
            }),
            b);
  // The three pieces form a single argument. ECHO accepts just one, so a split at the spaces in "
  // s " would give an error reply instead of the joined text.
  EXPECT_EQ(echo([&](Seen* s) {
              return REDIS_OP(i, RI_RUN_CMD_BSB_CB, redisInstRunCmdBSBWithCallback)(i, jnl, "ECHO", bin, 3, " s ",
                                                                                   "z", 1, onReply, s);
            }),
            b + " s z");
  EXPECT_EQ(echo([&](Seen* s) {
              return REDIS_OP(i, RI_RUN_CMD_SBSB_CB, redisInstRunCmdSBSBWithCallback)(i, jnl, "ECHO", "s1", bin, 3,
                                                                                     "s2", "z", 1, onReply, s);
            }),
            "s1" + b + "s2z");
  // With a caller's format the pieces are placed by the format: "%b" uses up a pointer and its
  // length, and the brackets and bars are sent as literal text.
  EXPECT_EQ(echo([&](Seen* s) {
              return REDIS_OP(i, RI_RUN_CMD_SBSB_CB, redisInstRunCmdSBSBWithCallback)(
                  i, jnl, "ECHO", "%s <%b|%s|%b>", bin, 3, "s2", "z", 1, onReply, s);
            }),
            "<" + b + "|s2|z>");
  EXPECT_EQ(echo([&](Seen* s) {
              return REDIS_OP(i, RI_RUN_CMD2S_CB, redisInstRunCmd2sWithCallback)(i, jnl, "ECHO", "%s %s", "hello",
                                                                                 onReply, s);
            }),
            "hello");
  // Fields of one hash, each written by a member; an empty argument stands for a missing number.
  struct Field {
    const char* name;
    // Performs the write through the member under test; the Seen it gets is passed on as the
    // callback's context.
    std::function<XQStatus(Seen*)> write;
    // What the hash field must hold afterwards. It is unused in the rows "s1b" and "fc", which
    // write plain keys.
    std::string stored;
  };
  // NaN and the smallest 32-bit and 64-bit integers are the missing numbers, so f5, f7 and f9 end
  // up empty. Without a caller's format 1.5 is written with six decimals as "1.500000". The value
  // 9000000000 does not fit in 32 bits and so shows that the wide member does not narrow it. In f2
  // the two adjoining "%b" join into one value of 1+3 bytes.
  const Field fields[] = {
      {"s1b", [&](Seen* s) { return REDIS_OP(i, RI_RUN_CMD1S1B_CB, redisInstRunCmd1s1bWithCallback)(i, jnl, "SET", "cb:k", bin, 3, onReply, s); }, ""},
      {"f1", [&](Seen* s) { return REDIS_OP(i, RI_RUN_CMD1S2B_CB, redisInstRunCmd1s2bWithCallback)(i, jnl, "HSET", "cb:h", "f1", 2, bin, 3, onReply, s); }, b},
      {"f2", [&](Seen* s) { return REDIS_OP(i, RI_RUN_CMD1S3B_CB, redisInstRunCmd1s3bWithCallback)(i, jnl, "HSET", "%s cb:h %b %b%b", "f2", 2, "v", 1, bin, 3, onReply, s); }, "v" + b},
      {"f3", [&](Seen* s) { return REDIS_OP(i, RI_RUN_CMD2S1B_CB, redisInstRunCmd2s1bWithCallback)(i, jnl, "HSET", "cb:h", "f3", bin, 3, onReply, s); }, b},
      {"f4", [&](Seen* s) { return REDIS_OP(i, RI_RUN_CMD2S1F_CB, redisInstRunCmd2s1fWithCallback)(i, jnl, "HSET", "cb:h", "f4", 1.5, onReply, s); }, "1.500000"},
      {"f5", [&](Seen* s) { return REDIS_OP(i, RI_RUN_CMD2S1F_CB, redisInstRunCmd2s1fWithCallback)(i, jnl, "HSET", "cb:h", "f5", nan, onReply, s); }, ""},
      {"f6", [&](Seen* s) { return REDIS_OP(i, RI_RUN_CMD2S1D_CB, redisInstRunCmd2s1dWithCallback)(i, jnl, "HSET", "cb:h", "f6", -7, onReply, s); }, "-7"},
      {"f7", [&](Seen* s) { return REDIS_OP(i, RI_RUN_CMD2S1D_CB, redisInstRunCmd2s1dWithCallback)(i, jnl, "HSET", "cb:h", "f7", std::numeric_limits<int32_t>::min(), onReply, s); }, ""},
      {"f8", [&](Seen* s) { return REDIS_OP(i, RI_RUN_CMD2S1LLD_CB, redisInstRunCmd2s1lldWithCallback)(i, jnl, "HSET", "cb:h", "f8", 9000000000LL, onReply, s); }, "9000000000"},
      {"f9", [&](Seen* s) { return REDIS_OP(i, RI_RUN_CMD2S1LLD_CB, redisInstRunCmd2s1lldWithCallback)(i, jnl, "HSET", "cb:h", "f9", std::numeric_limits<int64_t>::min(), onReply, s); }, ""},
      {"fa", [&](Seen* s) { return REDIS_OP(i, RI_RUN_CMD2S1D_CB, redisInstRunCmd2s1dWithCallback)(i, jnl, "HSET", "%s cb:h %s %lld", "fa", 12, onReply, s); }, "12"},
      {"fb", [&](Seen* s) { return REDIS_OP(i, RI_RUN_CMD3S_CB, redisInstRunCmd3sWithCallback)(i, jnl, "HSET", "cb:h", "fb", "a b", onReply, s); }, "a b"},
      {"fc", [&](Seen* s) { return REDIS_OP(i, RI_RUN_CMD2B_CB, redisInstRunCmd2bWithCallback)(i, jnl, "SET", "cb:k2", 5, "fc", 2, onReply, s); }, ""},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    echo(f.write);
    // These two rows write string keys and not fields of cb:h, so they are read back by other
    // commands.
    if (std::string(f.name) == "s1b") {
      // Length 3 proves that the bytes after the NUL were stored too.
      EXPECT_EQ(cli({"STRLEN", "cb:k"}), "3");
    } else if (std::string(f.name) == "fc") {
      EXPECT_EQ(cli({"GET", "cb:k2"}), "fc");
    } else {
      EXPECT_EQ(cli({"HGET", "cb:h", f.name}), f.stored);
    }
  }
  // GET with a callback: the bytes, or null and 0 for a missing key.
  Seen got;
  ASSERT_EQ(REDIS_OP(i, RI_GET_WITH_CALLBACK, redisInstGetWithCallback)(i, jnl, "cb:k", onBytes, &got), 0u);
  EXPECT_EQ(got.text, b);
  got = Seen{};
  // The callback runs for a missing key as well, and what it answers becomes the status of the
  // get, so a caller can turn a missing key into a failure of its own.
  got.answer = 0x803FC003;
  EXPECT_EQ(REDIS_OP(i, RI_GET_WITH_CALLBACK, redisInstGetWithCallback)(i, jnl, "cb:none", onBytes, &got), 0x803FC003u);
  EXPECT_FALSE(got.hasText);
  EXPECT_EQ(got.integer, 0);
  // The journal is not cleared in this test, so a single entry also shows that the successful
  // calls before it wrote nothing there.
  EXPECT_EQ(jnlStatuses(), (std::vector<XQStatus>{REDIS_OP_FAILED}));
}

TEST_F(CommandsTest, CallbackMembersRefuseBadArgumentsAndReportErrorReplies) {
  cli({"DEL", "cb:list"});
  cli({"RPUSH", "cb:list", "x"});
  Seen s;
  // Each row names the call, its status, the journal entries in order and the first text. Bytes
  // and their length count as one argument: the first row passes "h", null with length 1, and "v",
  // so number 2 of 3 is missing.
  const struct {
    std::function<XQStatus()> call;
    XQStatus status;
    std::vector<XQStatus> journal;
    // Empty means that the text is not compared.
    std::string first;
  } cases[] = {
      {[&] { return REDIS_OP(inst, RI_RUN_CMD1S2B_CB, redisInstRunCmd1s2bWithCallback)(inst, jnl, "HSET", "h", nullptr, 1, "v", 1, onReply, &s); },
       REDIS_BAD_ARGUMENT, {REDIS_ARG_MISSING, REDIS_OP_FAILED}, "redisInstRunCmd1s2bWithCallback: 3 arguments after HSET, number 2 missing."},
      {[&] { return REDIS_OP(inst, RI_RUN_CMD2S_CB, redisInstRunCmd2sWithCallback)(inst, jnl, "ECHO", "%s %s %s", "x", onReply, &s); },
       REDIS_BAD_ARGUMENT, {REDIS_BAD_ARGUMENT, REDIS_OP_FAILED}, ""},
      {[&] { return REDIS_OP(inst, RI_RUN_CMD0_CB, redisInstRunCmd0WithCallback)(inst, jnl, nullptr, onReply, &s); },
       REDIS_BAD_ARGUMENT, {REDIS_BAD_ARGUMENT, REDIS_OP_FAILED}, ""},
      {[&] { return REDIS_OP(inst, RI_RUN_CMD1S_CB, redisInstRunCmd1sWithCallback)(inst, jnl, "INCR", "cb:list", onReply, &s); },
       REDIS_COMMAND_FAILED, {REDIS_ERROR_TEXT, REDIS_OP_FAILED}, ""},
      {[&] { return REDIS_OP(inst, RI_GET_WITH_CALLBACK, redisInstGetWithCallback)(inst, jnl, "cb:list", onBytes, &s); },
       REDIS_GET_FAILED, {REDIS_ERROR_TEXT, REDIS_OP_FAILED}, ""},
      {[&] { return REDIS_OP(inst, RI_APPEND_CMD2S_CB, redisInstAppendCmd2sWithCallback)(inst, jnl, "SET", "k", nullptr, nullptr, nullptr); },
       REDIS_BAD_ARGUMENT, {REDIS_ARG_MISSING, REDIS_OP_FAILED}, "redisInstAppendCmd2sWithCallback: 2 arguments after SET, number 2 missing."},
      {[&] { return REDIS_OP(inst, RI_APPEND_CMD2S_CB, redisInstAppendCmd2sWithCallback)(inst, jnl, "SET", "%s k %b", "v", nullptr, nullptr); },
       REDIS_BAD_ARGUMENT, {REDIS_BAD_ARGUMENT, REDIS_OP_FAILED}, ""},
      {[&] { return REDIS_OP(inst, RI_APPEND_CMD_ARGV_CB, redisInstAppendCmdArgVWithCallback)(inst, jnl, 0, nullptr, nullptr, nullptr, nullptr); },
       REDIS_BAD_ARGUMENT, {REDIS_BAD_ARGUMENT, REDIS_OP_FAILED}, ""},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(k);
    xqk::clearCaptures();
    // The calls hold this object by reference, so it is reset in place before each of them.
    s = Seen{};
    EXPECT_EQ(cases[k].call(), cases[k].status);
    // The callback stays out both when the arguments are refused and when the server answers with
    // an error; the status alone reports those cases.
    EXPECT_EQ(s.calls, 0);
    EXPECT_EQ(jnlStatuses(), cases[k].journal);
    if (!cases[k].first.empty()) {
      EXPECT_EQ(jnlTexts().front(), cases[k].first);
    }
  }
  // Refused appends must leave the count alone, or a later command would try to drain replies that
  // nobody will send.
  EXPECT_EQ(inst->outstandingReplies, 0);
  // A callback's status becomes the operation's.
  xqk::clearCaptures();
  s = Seen{};
  s.answer = 0x803FC003;
  EXPECT_EQ(REDIS_OP(inst, RI_RUN_CMD0_CB, redisInstRunCmd0WithCallback)(inst, jnl, "PING", onReply, &s), 0x803FC003u);
  // One entry, not two: a callback's failure gets no separate cause entry, since no server error
  // or bad argument lies behind it.
  EXPECT_EQ(jnlStatuses(), (std::vector<XQStatus>{REDIS_OP_FAILED}));
  // Without a callback the reply is simply freed.
  EXPECT_EQ(REDIS_OP(inst, RI_RUN_CMD0_CB, redisInstRunCmd0WithCallback)(inst, jnl, "PING", nullptr, nullptr), 0u);
}

TEST_F(CommandsTest, AppendTheLibraryRefusesIsNotCountedAndNeverReportedAsDone) {
  // An argument without bytes and without a length: the library refuses the command.
  const char* argv[] = {"GET", nullptr};
  std::vector<int> results;
  EXPECT_EQ(REDIS_OP(inst, RI_APPEND_CMD_ARGV_CB, redisInstAppendCmdArgVWithCallback)(inst, jnl, 2, argv, nullptr,
                                                                                     onAppend, &results),
            0u);  // the callback decides, and it answered 0
  // The callback was given the library's own result, -1, which is the one sign of the refusal in
  // this call.
  EXPECT_EQ(results, std::vector<int>{-1});
  EXPECT_TRUE(jnlStatuses().empty());
  // The same command without a callback: nobody else sees the result, so the refusal becomes the
  // status of the operation.
  EXPECT_EQ(REDIS_OP(inst, RI_APPEND_CMD_ARGV_CB, redisInstAppendCmdArgVWithCallback)(inst, jnl, 2, argv, nullptr,
                                                                                     nullptr, nullptr),
            REDIS_APPENDV_FAILED);
  EXPECT_EQ(jnlStatuses(), (std::vector<XQStatus>{REDIS_OP_FAILED}));
  // Counting a refused command would leave the next command waiting for a reply that does not
  // exist.
  EXPECT_EQ(inst->outstandingReplies, 0);
  EXPECT_EQ(run("PING", {}).status, 0u);  // nothing half-queued is read as a reply
}

TEST_F(CommandsTest, AppendsAndCallbackErrorRepliesAreTakenInOrder) {
  cli({"DEL", "ap:l"});
  cli({"RPUSH", "ap:l", "x"});
  std::vector<int> results;
  // The length 3 is passed beside the literal because its NUL would otherwise end the value after
  // "a"; the HSTRLEN check below confirms it.
  ASSERT_EQ(REDIS_OP(inst, RI_APPEND_CMD2S1B_CB, redisInstAppendCmd2s1bWithCallback)(inst, jnl, "HSET", "ap:h", "f",
                                                                                    "a\0b", 3, onAppend, &results),
            0u);
  ASSERT_EQ(append2s("INCRBY", "ap:l", "1", &results), 0u);  // a list: an error reply
  EXPECT_EQ(results, (std::vector<int>{0, 0}));
  Seen first, second;
  ASSERT_EQ(takeReply(&first), 0u);
  // HSET answers with an integer whether or not the field existed before, so ap:h need not be
  // deleted first and the number itself is not checked.
  EXPECT_EQ(first.type, REDIS_REPLY_INTEGER);
  ASSERT_EQ(takeReply(&second), 0u);
  // Taking a reply separately hands over the error as data, with status 0 and an empty journal, so
  // the caller has to look at the type.
  EXPECT_EQ(second.type, REDIS_REPLY_ERROR);
  EXPECT_TRUE(jnlStatuses().empty());
  EXPECT_EQ(Servers::plain().cli({"HSTRLEN", "ap:h", "f"}), "3");
  // Two appends, then a command: the drain takes both and the command's own
  // reply reaches its callback.
  ASSERT_EQ(append2s("SET", "ap:k", "1"), 0u);
  ASSERT_EQ(append2s("SET", "ap:k", "2"), 0u);
  Seen own;
  ASSERT_EQ(REDIS_OP(inst, RI_RUN_CMD1S_CB, redisInstRunCmd1sWithCallback)(inst, jnl, "GET", "ap:k", onReply, &own),
            0u);
  // "2" shows that both SETs ran in order. Had the drain left a reply behind, the callback would
  // have seen "OK" instead.
  EXPECT_EQ(own.text, "2");
  EXPECT_EQ(inst->outstandingReplies, 0);
}

TEST_F(CommandsTest, LZ4CallbackMemberSendsABlockEvenOfAnEmptyValue) {
  cli({"DEL", "cb:z"});
  const std::string value(500, 'w');
  // Two rows use the default format, one of them with an empty value, and the third passes a
  // caller's format whose "%b" takes the block.
  const struct {
    const char* s1;
    const char* field;
    std::string value;
  } cases[] = {{"cb:z", "full", value}, {"cb:z", "empty", ""}, {"%s cb:z %s %b", "fmt", value}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    Seen s;
    ASSERT_EQ(REDIS_OP(inst, RI_RUN_CMD2S1B_LZ4B_CB, redisInstRunCmd2s1bLZ4bWithCallback)(
                  inst, jnl, "HSET", c.s1, c.field, c.value.data(), c.value.size(), onReply, &s),
              0u);
    const std::string block = stored("cb:z", c.field);
    // Even an empty input compresses to a block of at least one byte, so a stored block differs
    // from a field that is empty.
    EXPECT_GE(block.size(), 1u);
    // One spare byte keeps the buffer non-empty for the empty value and leaves room to notice a
    // block that holds a byte too many.
    std::string out(c.value.size() + 1, '?');
    // The result equals the value's size without a terminator. This differs from
    // redisInstRunCmd3LZ43, whose block includes the NUL, so a reader must know which member wrote
    // the field.
    EXPECT_EQ(LZ4_decompress_safe(block.data(), out.data(), static_cast<int>(block.size()),
                                  static_cast<int>(out.size())),
              static_cast<int>(c.value.size()));
    out.resize(c.value.size());
    EXPECT_EQ(out, c.value);
  }
}

// TLS and a cluster: commands, appends across the cluster's slots, drains.
TEST_F(CommandsTest, CommandsAndPipelinesRunOnTLSAndOnACluster) {
  RedisConnParms tls = nodeBlock(Servers::tls().port());
  withTLS(tls);
  // Only the first node is named; the keys used below belong to slots across the cluster.
  const RedisConnParms cluster = nodeBlock(Servers::cluster().node(0).port(), REDIS_CLUSTER | REDIS_TLS_OFF);
  // The cast gives both list elements the same pointer type, which the braced list needs because
  // one block is const and the other is not.
  for (const RedisConnParms* p : {static_cast<const RedisConnParms*>(&tls), &cluster}) {
    SCOPED_TRACE(p == &tls ? "tls" : "cluster");
    RedisInstance* on = connect(*p);
    // Twenty different keys spread the appends over the slots, with the values 0, 7, 14 up to 133.
    for (int k = 0; k < 20; ++k) {
      const std::string key = "pl:" + std::to_string(k);
      ASSERT_EQ(append2s("SET", key.c_str(), std::to_string(k * 7).c_str(), nullptr, on), 0u);
    }
    // GETSET returns the old value and leaves "x" behind, so it checks the first round and changes
    // the keys at once. Forty replies are owed after this loop.
    for (int k = 0; k < 20; ++k) {
      const std::string key = "pl:" + std::to_string(k);
      ASSERT_EQ(append2s("GETSET", key.c_str(), "x", nullptr, on), 0u);
    }
    // Replies must come back in the order of the appends, whichever node answered: first twenty
    // times "OK", then the old values.
    for (int k = 0; k < 20; ++k) {
      Seen s;
      ASSERT_EQ(takeReply(&s, on), 0u);
      EXPECT_EQ(s.text, "OK");
    }
    for (int k = 0; k < 20; ++k) {
      Seen s;
      ASSERT_EQ(takeReply(&s, on), 0u);
      // Key k must give k*7, for example 21 for "pl:3", so a reply handed out of turn shows up as
      // a wrong number.
      EXPECT_EQ(s.text, std::to_string(k * 7));
    }
    const Reply r = run("GET", {"pl:19"}, on);
    ASSERT_EQ(r.status, 0u);
    // The last key held 133 until GETSET replaced it, so "x" shows that the second round took
    // effect.
    EXPECT_EQ(std::string(r.text), "x");
    Seen own;
    // Leaves one reply owed, so the GET that follows must drain it first on this kind of
    // connection too; otherwise its callback would see "OK".
    ASSERT_EQ(append2s("SET", "pl:a", "1", nullptr, on), 0u);
    ASSERT_EQ(REDIS_OP(on, RI_RUN_CMD1S_CB, redisInstRunCmd1sWithCallback)(on, jnl, "GET", "pl:a", onReply, &own), 0u);
    EXPECT_EQ(own.text, "1");
  }
}

}  // namespace
}  // namespace xqtest
