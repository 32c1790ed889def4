// One server, over plain TCP and over TLS: replies of every kind in both
// protocol versions, long pipelines, and a connection the server closes.
#include "client_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

// Declared outside the unnamed namespace so that it links to the definition in the other file. An
// int goes in and a std::string comes out, so no type of either client library crosses between the
// two.
std::string pingWithDistributionClient(int port);

namespace {

using namespace xqrc_test;
using xq::test::RedisServer;
using xq::test::RedisServerOptions;

enum class Transport { Tcp, Tls };

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter in its
// messages.
void PrintTo(Transport t, std::ostream *os) { *os << (t == Transport::Tcp ? "TCP" : "TLS"); }

// Runs each test once over TCP and once over TLS. Each test has a server of its own, so one of
// them can stop its server without disturbing the rest.
class NodeTest : public ::testing::TestWithParam<Transport> {
protected:
    // The server is held in an optional because its options depend on the test parameter, which is
    // read here. Over TCP ssl_ stays as it was constructed.
    void SetUp() override {
        RedisServerOptions options;
        options.tls = GetParam() == Transport::Tls;
        server_.emplace(options);
        if (options.tls) ssl_ = clientSsl();
    }

    // May be called several times in a test for separate connections to the same server. It uses
    // EXPECT, not ASSERT, because ASSERT needs a function that returns void.
    Context connect() {
        Context c = connectTo(server_->port(), ssl_.get());
        EXPECT_TRUE(c && c->err == 0) << (c ? c->errstr : "no context");
        EXPECT_EQ(redisSetTimeout(c.get(), millis(5000)), REDIS_OK);
        return c;
    }

    // The contexts are locals of the tests, so they are closed before ssl_ and then server_ are
    // destroyed.
    std::optional<RedisServer> server_;
    SslContext ssl_;
};

// The names become part of the test names, in which GoogleTest takes letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Transports, NodeTest, ::testing::Values(Transport::Tcp, Transport::Tls),
                         [](const auto &info) { return info.param == Transport::Tcp ? "Tcp" : "Tls"; });

// The cases run in order on one connection and build on each other: GET finds what SET stored, and
// INCR fails because "greeting" holds text. INCRBY on a missing key counts from 0, hence -7. In
// the script's reply a Lua false arrives as nil.
TEST_P(NodeTest, RepliesOfEveryProtocolTwoKind) {
    Context c = connect();
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } kCases[] = {
        {{"SET", "greeting", "hello world"}, "status(OK)"},
        {{"GET", "greeting"}, "string(hello world)"},
        {{"GET", "missing"}, "nil"},
        {{"INCRBY", "n", "-7"}, "integer(-7)"},
        {{"PING"}, "status(PONG)"},
        {{"LRANGE", "missing", "0", "-1"}, "array[]"},
        {{"EVAL", "return {1, {2, 'x', false}, {}}", "0"}, "array[integer(1),array[integer(2),string(x),nil],array[]]"},
        {{"INCR", "greeting"}, "error(ERR value is not an integer or out of range)"},
    };
    for (const auto &k : kCases) EXPECT_EQ(command(c.get(), k.args).text(), k.expected) << k.args[0];

    // Values are binary: a NUL, CR LF and blanks survive the format and the reader.
    const std::string value("a\0b\r\n c", 7);
    // The key holds a blank, yet %s keeps it one argument; the value needs %b and its length
    // because of the NUL.
    Reply set(redisCommand(c.get(), "SET %s %b", "bin key", value.data(), value.size()));
    ASSERT_EQ(set.text(), "status(OK)");
    Reply get(redisCommand(c.get(), "GET %s", "bin key"));
    ASSERT_TRUE(get);
    // Compared by pointer and length, since a comparison as C strings would stop at the NUL.
    EXPECT_EQ(std::string(get->str, get->len), value);
    EXPECT_EQ(c->err, 0);
}

// A connection speaks protocol two until HELLO 3 switches it, so that command has to come first.
// Its own reply is already a protocol three map.
TEST_P(NodeTest, ProtocolThreeRepliesAfterHello) {
    Context c = connect();
    Reply hello(redisCommand(c.get(), "HELLO 3"));
    ASSERT_TRUE(hello);
    ASSERT_EQ(hello->type, REDIS_REPLY_MAP);
    EXPECT_NE(hello.text().find("string(proto):integer(3)"), std::string::npos) << hello.text();

    // For "attrib" the server sends an attribute ahead of the reply. The expected text has just
    // the string, so the reader has to consume the attribute without returning it.
    const struct {
        const char *command;
        const char *expected;
    } kCases[] = {
        {"DEBUG PROTOCOL double", "double(3.141)"},
        {"DEBUG PROTOCOL true", "bool(1)"},
        {"DEBUG PROTOCOL false", "bool(0)"},
        {"DEBUG PROTOCOL null", "nil"},
        {"DEBUG PROTOCOL bignum", "bignum(1234567999999999999999999999999999999)"},
        {"DEBUG PROTOCOL verbatim", "verb(txt:This is a verbatim\\x0astring)"},
        {"DEBUG PROTOCOL map", "map{integer(0):bool(0),integer(1):bool(1),integer(2):bool(0)}"},
        {"DEBUG PROTOCOL set", "set[integer(0),integer(1),integer(2)]"},
        {"DEBUG PROTOCOL attrib", "string(Some real reply following the attribute)"},
    };
    for (const auto &k : kCases) EXPECT_EQ(Reply(redisCommand(c.get(), k.command)).text(), k.expected) << k.command;

    // Under protocol two the score would be a string. 2.5 has an exact binary form, so dval can be
    // compared with ==.
    Reply score(redisCommand(c.get(), "ZADD z 2.5 a"));
    Reply zscore(redisCommand(c.get(), "ZSCORE z a"));
    ASSERT_EQ(zscore.text(), "double(2.5)");
    EXPECT_EQ(zscore->dval, 2.5);

    // A new context drops pushes: the reply is the command's own.
    EXPECT_EQ(Reply(redisCommand(c.get(), "DEBUG PROTOCOL push")).text(),
              "string(Some real reply following the push reply)");
}

// Pushes collected by a push callback.
struct Pushes {
    std::vector<std::string> seen;
    // Static, so that it fits the callback's plain function pointer; the object to fill arrives as
    // privdata, which the test sets on the context.
    static void collect(void *privdata, void *reply) {
        static_cast<Pushes *>(privdata)->seen.push_back(Reply(reply).text());
    }
};

// An invalidation push arrives ahead of a command's reply, and each mode treats it differently: by
// default it is dropped, with a callback it is handed over, and in line it comes out of
// redisGetReply as a reply of its own. In none of them may it be mistaken for the answer to GET.
TEST_P(NodeTest, PushRepliesUnderClientTrackingNeverTakeACommandsPlace) {
    enum class Mode { Default, Callback, InLine };
    for (Mode mode : {Mode::Default, Mode::Callback, Mode::InLine}) {
        SCOPED_TRACE(mode == Mode::Default ? "default" : mode == Mode::Callback ? "callback" : "in line");
        Context c = connect(), writer = connect();
        Pushes pushes;
        c->privdata = &pushes;
        if (mode == Mode::Callback) redisSetPushCallback(c.get(), Pushes::collect);
        // A null callback does not drop pushes; it leaves them in the stream of replies.
        if (mode == Mode::InLine) redisSetPushCallback(c.get(), nullptr);
        // Invalidations can come as pushes on the same connection just under protocol three, so
        // HELLO goes before CLIENT TRACKING.
        ASSERT_EQ(Reply(redisCommand(c.get(), "HELLO 3"))->type, REDIS_REPLY_MAP);
        ASSERT_EQ(Reply(redisCommand(c.get(), "CLIENT TRACKING on")).text(), "status(OK)");
        // This also puts "tracked" back to 1: the rounds share a server, and the one before left
        // it at 42.
        ASSERT_EQ(Reply(redisCommand(writer.get(), "MSET tracked 1 other 2")).text(), "status(OK)");
        // This read makes the server remember that c holds the key. Without it the SET below would
        // send c nothing.
        EXPECT_EQ(Reply(redisCommand(c.get(), "GET tracked")).text(), "string(1)");
        // The write invalidates what c read; the server sends c a push first.
        ASSERT_EQ(Reply(redisCommand(writer.get(), "SET tracked 42")).text(), "status(OK)");
        const std::string invalidation = "push[string(invalidate),array[string(tracked)]]";
        if (mode == Mode::InLine) {
            void *r = nullptr;
            // One GET yields two replies here, the push and then the value, so it is appended and
            // read twice. redisCommand would return the push and leave "2" to be taken for the
            // next command's reply.
            ASSERT_EQ(redisAppendCommand(c.get(), "GET other"), REDIS_OK);
            ASSERT_EQ(redisGetReply(c.get(), &r), REDIS_OK);
            EXPECT_EQ(Reply(r).text(), invalidation);
            ASSERT_EQ(redisGetReply(c.get(), &r), REDIS_OK);
            EXPECT_EQ(Reply(r).text(), "string(2)");
        } else {
            EXPECT_EQ(Reply(redisCommand(c.get(), "GET other")).text(), "string(2)");
        }
        // Shows that nothing is left over in the stream: a stray push or reply would turn up in
        // place of PONG.
        EXPECT_EQ(Reply(redisCommand(c.get(), "PING")).text(), "status(PONG)");
        EXPECT_EQ(pushes.seen, mode == Mode::Callback ? std::vector<std::string>{invalidation}
                                                      : std::vector<std::string>{});
        // Setting a callback returns the one it replaces, which is collect in the callback mode
        // and in no other.
        redisPushFn *previous = redisSetPushCallback(c.get(), nullptr);
        EXPECT_EQ(previous == Pushes::collect, mode == Mode::Callback);
    }
}

// Under protocol three the confirmation of SUBSCRIBE is itself a push. The callback is therefore
// set to null first, or the command would have its only answer dropped.
TEST_P(NodeTest, PublishSubscribeOverProtocolThreeWithPushesInLine) {
    Context c = connect();
    redisSetPushCallback(c.get(), nullptr);
    ASSERT_EQ(Reply(redisCommand(c.get(), "HELLO 3"))->type, REDIS_REPLY_MAP);
    EXPECT_EQ(Reply(redisCommand(c.get(), "SUBSCRIBE news")).text(), "push[string(subscribe),string(news),integer(1)]");
    Context publisher = connect();
    // The 1 counts the subscribers reached.
    EXPECT_EQ(Reply(redisCommand(publisher.get(), "PUBLISH news %s", "hi")).text(), "integer(1)");
    void *next = nullptr;
    // No command is appended for this read: it waits for whatever the server sends next.
    ASSERT_EQ(redisGetReply(c.get(), &next), REDIS_OK);
    EXPECT_EQ(Reply(next).text(), "push[string(message),string(news),string(hi)]");
}

// Mixes the ways to append a command with a value of 1 MiB and ten failing commands, so that a
// reply out of place shows. The choice by index here and the one in the reading loop must stay the
// same.
TEST_P(NodeTest, PipelineOfAThousandAppendsAnswersInOrder) {
    Context c = connect();
    const std::string big(1 << 20, 'v');
    const int kCommands = 1000;
    for (int i = 0; i < kCommands; ++i) {
        int rc;
        if (i == 500)
            rc = redisAppendCommand(c.get(), "SET big %b", big.data(), big.size());
        else if (i == 501)
            rc = redisAppendCommand(c.get(), "GET big");
        else if (i % 100 == 99)
            rc = redisAppendCommand(c.get(), "INCR list");  // a wrong-type error in the middle
        else if (i % 2 == 0)
            rc = redisAppendCommand(c.get(), "RPUSH list %d", i);
        else {
            std::string n = std::to_string(i);
            // The null lengths mean that each argument is measured as a C string. The array points
            // into n, which has to live until the call returns.
            const char *argv[] = {"RPUSH", "list", n.c_str()};
            rc = redisAppendCommandArgv(c.get(), 3, argv, nullptr);
        }
        ASSERT_EQ(rc, REDIS_OK) << i;
    }
    // Counts the RPUSH commands that succeeded, which is the list's length and so the next reply
    // expected. Indexes 0 to 98 give 1 to 99, the INCR at 99 fails and leaves the count alone, and
    // index 100 gives 100.
    long long pushes = 0;
    for (int i = 0; i < kCommands; ++i) {
        void *p = nullptr;
        ASSERT_EQ(redisGetReply(c.get(), &p), REDIS_OK) << i << ": " << c->errstr;
        Reply r(p);
        if (i == 500)
            EXPECT_EQ(r.text(), "status(OK)");
        else if (i == 501)
            EXPECT_TRUE(r->type == REDIS_REPLY_STRING && std::string(r->str, r->len) == big);
        else if (i % 100 == 99)
            EXPECT_EQ(r->type, REDIS_REPLY_ERROR) << i;
        else
            EXPECT_EQ(r.text(), "integer(" + std::to_string(++pushes) + ")") << i;
    }
    // The last index, 999, is one of the failing INCR commands, so the last element pushed is 998.
    EXPECT_EQ(Reply(redisCommand(c.get(), "LINDEX list -1")).text(), "string(998)");
}

// The connection is closed from the server's side while a reply is still due. The client learns of
// it when it reads, and from then on the context stays failed.
TEST_P(NodeTest, AServerThatClosesTheConnectionFailsEveryLaterCall) {
    Context c = connect();
    // The connection's own id, by which the second connection can have exactly this one closed.
    Reply id(redisCommand(c.get(), "CLIENT ID"));
    ASSERT_TRUE(id);
    ASSERT_EQ(redisAppendCommand(c.get(), "SET a 1"), REDIS_OK);

    Context killer = connect();
    EXPECT_EQ(Reply(redisCommand(killer.get(), "CLIENT KILL ID %lld", id->integer)).text(), "integer(1)");

    void *p = nullptr;
    EXPECT_EQ(redisGetReply(c.get(), &p), REDIS_ERR);
    EXPECT_EQ(p, nullptr);
    // A closed connection shows up as an orderly end or as a failed read or write, depending on
    // timing.
    EXPECT_TRUE(c->err == REDIS_ERR_EOF || c->err == REDIS_ERR_IO) << c->err << " " << c->errstr;
    // A copy, because the text in the context could be overwritten by the calls that follow.
    const std::string first = c->errstr;
    // Nothing is sent or read any more, and the first error stays.
    EXPECT_EQ(redisCommand(c.get(), "PING"), nullptr);
    EXPECT_EQ(redisAppendCommand(c.get(), "PING"), REDIS_ERR);
    EXPECT_EQ(c->errstr, first);
}

TEST_P(NodeTest, WritingToAServerThatIsGoneFailsWithoutSigpipe) {
    // SIGPIPE's default action ends the process; writes must not raise it.
    struct sigaction dfl {}, old {};
    // The default action is set explicitly, in case the process runs with SIGPIPE ignored, which
    // would hide a signal that is raised. The previous action is put back at the end.
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);
    Context c = connect();
    ASSERT_TRUE(Reply(redisCommand(c.get(), "PING")));
    server_->stop();
    const std::string value(1 << 20, 'v');
    bool failed = false;
    // Up to eight values of 1 MiB are tried, ending at the first failure: the kernel may accept a
    // write into its buffer although the peer has gone, so one attempt need not fail while
    // writing.
    for (int i = 0; i < 8 && !failed; ++i)
        failed = !Reply(redisCommand(c.get(), "SET k %b", value.data(), value.size()));
    EXPECT_TRUE(failed);
    EXPECT_NE(c->err, 0);
    sigaction(SIGPIPE, &old, nullptr);
}

TEST_P(NodeTest, AnEmptyCommandIsRefusedWithoutWaiting) {
    // The server never answers a command of no arguments.
    Context c = connect();
    // Both forms of an empty command queue nothing, so the PING at the end gets the first reply on
    // this connection.
    EXPECT_EQ(redisCommand(c.get(), ""), nullptr);
    EXPECT_EQ(c->err, REDIS_ERR_OTHER);
    EXPECT_EQ(redisAppendCommandArgv(c.get(), 0, nullptr, nullptr), REDIS_ERR);
    EXPECT_EQ(Reply(redisCommand(c.get(), "PING")).text(), "status(PONG)");
}

// Connecting succeeds, so it is the command that runs into the time-out. The lower bound of 250 ms
// leaves a coarse timer 50 ms below the 300 set, and the upper one leaves room for a loaded
// machine.
TEST(Node, TimesOutOnAServerThatNeverAnswers) {
    xq::test::SilentListener silent;
    Context c = connectTo(silent.port());
    ASSERT_TRUE(c && c->err == 0) << c->errstr;
    ASSERT_EQ(redisSetTimeout(c.get(), millis(300)), REDIS_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(redisCommand(c.get(), "PING"), nullptr);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(c->err, REDIS_ERR_TIMEOUT) << c->errstr;
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    // A late reply must never be taken for a later command's: the context is done.
    const auto again = std::chrono::steady_clock::now();
    // The limit lies below the time-out of 300 ms, so a second call that waited for the server
    // again would fail the check.
    EXPECT_EQ(redisCommand(c.get(), "PING"), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(250));
}

// A failed connect still returns a context, which carries the error, and a command on it returns
// null.
TEST(Node, ConnectFailuresAreReportedOnTheContext) {
    xq::test::SilentListener listener;
    // The listener is closed when the lambda returns, which leaves a port number where nothing
    // listens.
    const int closedPort = [&] {
        xq::test::SilentListener l;
        return l.port();
    }();
    // The cases with an empty or null host use the port of a live listener, so their error can
    // come from the host alone. Port 0 and these hosts give REDIS_ERR_OTHER, unlike the closed
    // port, where connecting itself fails.
    const struct {
        const char *host;
        int port;
        int err;
    } kCases[] = {
        {"127.0.0.1", closedPort, REDIS_ERR_IO},
        {"127.0.0.1", 0, REDIS_ERR_OTHER},
        {"", listener.port(), REDIS_ERR_OTHER},
        {nullptr, listener.port(), REDIS_ERR_OTHER},
    };
    for (const auto &k : kCases) {
        Context c(redisConnectWithTimeout(k.host, k.port, millis(500)));
        ASSERT_TRUE(c);
        EXPECT_EQ(c->err, k.err) << (k.host ? k.host : "null") << ":" << k.port << " " << c->errstr;
        EXPECT_EQ(redisCommand(c.get(), "PING"), nullptr);
    }
}

using xq::test::ScriptedPeer;

std::string repeated(const std::string &piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// In the first four cases the lengths announced are never filled, so the reader goes on until the
// peer closes. The last three break a rule and are refused as soon as it shows; the 100 GB string
// is refused by its length alone.
TEST(Node, HostileRepliesFailWithMemoryInProportionToTheBytesSent) {
    const struct {
        const char *what;
        std::string bytes;
        int err;
        const char *errstr;
    } kCases[] = {
        {"nested wide arrays", repeated("*1024\r\n", 100000), REDIS_ERR_EOF, "Server closed the connection"},
        {"nested wide maps", repeated("%1024\r\n:1\r\n", 60000), REDIS_ERR_EOF, "Server closed the connection"},
        {"deep nesting", repeated("*1\r\n", 250000), REDIS_ERR_EOF, "Server closed the connection"},
        {"an array of four billion", "*4294967295\r\n" + repeated(":1\r\n", 100000), REDIS_ERR_EOF,
         "Server closed the connection"},
        {"a 100 GB string", "$100000000000\r\nabc", REDIS_ERR_PROTOCOL,
         "Protocol error: a string longer than the reader's limit"},
        {"a string longer than it said", "$5\r\nabcdefgh\r\n", REDIS_ERR_PROTOCOL,
         "Protocol error: a string not ended by CRLF"},
        {"a hexadecimal double", "*2\r\n:1\r\n,0x10\r\n", REDIS_ERR_PROTOCOL, "Protocol error: bad double"},
    };
    // Each byte received may cost a reply record and its place in its parent,
    // never memory for elements that have not arrived.
    const long long perByte = kAddressSanitizer ? 256 : 64;
    for (const auto &k : kCases) {
        ScriptedPeer peer(k.bytes);
        Context c = connectTo(peer.port());
        ASSERT_EQ(c->err, 0) << k.what;
        ASSERT_EQ(redisSetTimeout(c.get(), millis(5000)), REDIS_OK);
        // The peak is reset after connecting and just before the first measurement, so memory used
        // by earlier cases does not count towards this one.
        resetPeakResident();
        const long long before = residentBytes(true);
        EXPECT_EQ(redisCommand(c.get(), "GET x"), nullptr) << k.what;
        const long long grown = residentBytes(true) - before;
        EXPECT_EQ(c->err, k.err) << k.what << ": " << c->errstr;
        EXPECT_STREQ(c->errstr, k.errstr) << k.what;
        // For the nested arrays 100000 headers of 7 bytes are sent, so with 64 bytes each the
        // bound is 16777216 + 44800000, about 62 MB. Reserving 1024 pointers of 8 bytes for each
        // header would take over 800 MB.
        EXPECT_LT(grown, (16 << 20) + perByte * static_cast<long long>(k.bytes.size()))
            << k.what << ": " << k.bytes.size() << " bytes sent";
    }
}

// A peer that sends `first`, then `piece` every `everyMs` until the client
// is gone or the time a test may wait for it has passed.
std::function<void(int)> trickle(std::string first, std::string piece, int everyMs) {
    // Captured by value, because the function runs after trickle has returned and its parameters
    // are gone.
    return [=](int fd) {
        // Six seconds is well past the longest wait the test accepts, so the peer does not end a
        // reply before the client should have given up.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
        if (!ScriptedPeer::sendAll(fd, first)) return;
        while (std::chrono::steady_clock::now() < end && ScriptedPeer::sendAll(fd, piece))
            std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
    };
}

// The time-out covers the whole reply and does not start again with each piece that arrives. All
// three peers keep sending, so a limit on each read would not end the wait at one second.
TEST(Node, AReplyTakesNoLongerThanTheCommandTimeOut) {
    const std::string chunk(64 << 10, 'a');
    const struct {
        const char *what;
        std::function<void(int)> play;
    } kCases[] = {
        // A valid reply, one byte at a time, each well within the time-out.
        {"a reply dripping in", [](int fd) {
             for (char c : std::string("+OK\r\n")) {
                 // Five bytes at 400 ms each take 2000 ms. With a time-out of 1000 ms the client
                 // has seen two of them when it gives up.
                 std::this_thread::sleep_for(std::chrono::milliseconds(400));
                 if (!ScriptedPeer::sendAll(fd, std::string(1, c))) return;
             }
         }},
        {"an endless status line", trickle("+", chunk, 10)},
        {"a string of a length within the limit, never ending", trickle("$500000000\r\n", chunk, 10)},
    };
    for (const auto &k : kCases) {
        SCOPED_TRACE(k.what);
        ScriptedPeer peer(k.play);
        Context c = connectTo(peer.port());
        ASSERT_EQ(c->err, 0);
        ASSERT_EQ(redisSetTimeout(c.get(), millis(1000)), REDIS_OK);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Reply(redisCommand(c.get(), "GET x")).text(), "(no reply)");
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(c->err, REDIS_ERR_TIMEOUT) << c->errstr;
        EXPECT_GE(took, std::chrono::milliseconds(900));
        // Below the 2000 ms that the dripping reply needs, so waiting for it to be complete fails
        // here.
        EXPECT_LT(took, std::chrono::milliseconds(1900));
    }
}

// Compares the process's memory before and after a large command and a large reply. The test's own
// copies live in inner blocks, so they are freed before each measurement.
TEST(Node, LargeRepliesAndCommandsDoNotKeepTheirBuffers) {
    if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
    RedisServer server;
    Context c = connectTo(server.port());
    ASSERT_EQ(c->err, 0);
    ASSERT_EQ(redisSetTimeout(c.get(), millis(20000)), REDIS_OK);
    // One exchange before the baseline, so that memory taken on first use is already counted in
    // it.
    ASSERT_EQ(Reply(redisCommand(c.get(), "PING")).text(), "status(PONG)");
    const long long baseline = residentBytes();
    // 24 MiB is under half of the smaller transfer, so a buffer kept from either of them would
    // exceed it.
    constexpr long long kNear = 24 << 20;
    {
        const std::string value(50 << 20, 'c');
        ASSERT_EQ(Reply(redisCommand(c.get(), "SET command %b", value.data(), value.size())).text(), "status(OK)");
    }
    EXPECT_LT(residentBytes() - baseline, kNear) << "after a 50 MB command";

    // Writing one byte at offset 209715199 makes the server build a value of 209715200 bytes
    // without the client having to send it.
    ASSERT_EQ(Reply(redisCommand(c.get(), "SETRANGE reply %d x", (200 << 20) - 1)).text(),
              "integer(" + std::to_string(200 << 20) + ")");
    {
        Reply big(redisCommand(c.get(), "GET reply"));
        ASSERT_TRUE(big);
        ASSERT_EQ(big->len, size_t{200} << 20);
    }
    EXPECT_LT(residentBytes() - baseline, kNear) << "after a 200 MB reply";
    // Also shows that the large command was stored whole and that replies are still in step.
    EXPECT_EQ(Reply(redisCommand(c.get(), "STRLEN command")).text(), "integer(" + std::to_string(50 << 20) + ")");
}

TEST(Node, PasswordAndAclUser) {
    RedisServerOptions options;
    options.password = "secret";
    options.users = {"alice on >wonderland ~* &* +@all"};
    RedisServer server(options);
    // The expected text is that of AUTH when AUTH fails and that of the PING after it otherwise.
    // With no AUTH at all, it is the PING that is refused.
    const struct {
        std::vector<std::string> auth;
        std::string expected;
    } kCases[] = {
        {{}, "error(NOAUTH Authentication required.)"},
        {{"AUTH", "wrong"}, "error(WRONGPASS invalid username-password pair or user is disabled.)"},
        {{"AUTH", "secret"}, "status(PONG)"},
        {{"AUTH", "alice", "wonderland"}, "status(PONG)"},
    };
    for (const auto &k : kCases) {
        // A new connection for each case, because a successful AUTH holds for as long as its
        // connection does.
        Context c = connectTo(server.port());
        ASSERT_EQ(c->err, 0);
        if (!k.auth.empty()) {
            Reply auth = command(c.get(), k.auth);
            if (auth->type == REDIS_REPLY_ERROR) {
                EXPECT_EQ(auth.text(), k.expected);
                continue;
            }
        }
        EXPECT_EQ(Reply(redisCommand(c.get(), "PING")).text(), k.expected);
    }
}

TEST(Node, WorksBesideTheDistributionsClientInOneProcess) {
    // Both define a function for every name of the API; each must still reach its own.
    RedisServer server;
    // The other client is called both before and after ours, so a name bound to the wrong library
    // shows in either order.
    EXPECT_EQ(pingWithDistributionClient(server.port()), "PONG");
    Context c = connectTo(server.port());
    EXPECT_EQ(Reply(redisCommand(c.get(), "PING")).text(), "status(PONG)");
    EXPECT_EQ(pingWithDistributionClient(server.port()), "PONG");
}

}  // namespace
