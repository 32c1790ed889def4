// Commands written in the format language: what reaches the server, the
// formats and arguments that are refused (without reading a byte past the
// format), and the connection after a refusal.
#include "client_support.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

using namespace xqrc_test;
using xq::test::RedisServer;

// A copy of a text that ends at the end of a page, with an unreadable page
// behind it: reading past its terminator ends the test process.
class GuardedText {
public:
    // The text is placed so that its terminator is the last byte of the first page. With pages of
    // 4096 bytes, the 13 characters of "RPUSH leak %5" start at offset 4096 - 13 - 1 = 4082 and
    // the NUL lies at 4095. The text and its terminator must fit in one page, or it would start
    // before the region.
    explicit GuardedText(const std::string &text) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        region_ = static_cast<char *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(region_, MAP_FAILED);
        // Just the second page loses its access rights; the first stays writable for the copy
        // below.
        EXPECT_EQ(mprotect(region_ + page, page, PROT_NONE), 0);
        size_ = 2 * page;
        text_ = region_ + page - text.size() - 1;
        std::memcpy(text_, text.c_str(), text.size() + 1);
    }
    // Both pages go in one call, by the address mmap gave: text_ points into the middle of a page,
    // which munmap does not accept.
    ~GuardedText() { munmap(region_, size_); }
    // A copy would unmap the same region a second time.
    GuardedText(const GuardedText &) = delete;
    GuardedText &operator=(const GuardedText &) = delete;
    const char *c_str() const { return text_; }

private:
    char *region_ = nullptr;
    char *text_ = nullptr;
    size_t size_ = 0;
};

// The server is started once for the suite, while each test gets a connection of its own and an
// emptied database.
class Format : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new RedisServer; }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // The time-out turns a reply that never comes into a failed test instead of a hang. Emptying
    // the database matters because the server is shared: the check that no "leak" key exists would
    // otherwise depend on what ran before.
    void SetUp() override {
        c_ = connectTo(server_->port());
        ASSERT_EQ(c_->err, 0) << c_->errstr;
        ASSERT_EQ(redisSetTimeout(c_.get(), millis(5000)), REDIS_OK);
        Reply(redisCommand(c_.get(), "FLUSHALL"));
    }
    // The value the server stored under `key`.
    std::string stored(const char *key) { return Reply(redisCommand(c_.get(), "GET %s", key)).text(); }

    // Owned by the suite, not by a test: c_ is destroyed with each test object, so it is gone
    // before TearDownTestSuite deletes the server.
    static RedisServer *server_;
    Context c_;
};
RedisServer *Format::server_ = nullptr;

// The commands are queued first, their nine replies are read next, and the stored values are
// fetched last. That order is required: stored() sends a GET and would otherwise be handed the
// oldest reply still due.
TEST_F(Format, DirectivesReachTheServerAsPrintfWritesThem) {
    // The length is given because a std::string built from the literal alone would end at the NUL.
    const std::string bytes("a\0b", 3);
    ASSERT_EQ(redisAppendCommand(c_.get(), "SET int %5d", 42), REDIS_OK);
    ASSERT_EQ(redisAppendCommand(c_.get(), "SET left %-4d|", 7), REDIS_OK);
    ASSERT_EQ(redisAppendCommand(c_.get(), "SET long %lld", -9000000000LL), REDIS_OK);
    // The length modifiers set how each argument is taken and printed: 255 as an unsigned char is
    // 255, 255 as a short in hexadecimal is ff, and 8 as a long in octal is 10.
    ASSERT_EQ(redisAppendCommand(c_.get(), "SET small %hhu/%hx/%lo", 255, 255, 8L), REDIS_OK);
    ASSERT_EQ(redisAppendCommand(c_.get(), "SET double %.3f", 2.5), REDIS_OK);
    // The first zero is the padding flag and the rest add nothing to the width of 300, so the
    // value is 299 zeros and a 1. Both the directive and its output are far longer than usual,
    // which a small fixed buffer for either would not survive.
    ASSERT_EQ(redisAppendCommand(c_.get(), "SET wide %0000000000000000000000000000000000000000300d", 1), REDIS_OK);
    // Literal text and directives without a blank between them form one argument: "pre", S, "-",
    // the three bytes, a percent sign from %%, then 9. %b takes two arguments, a pointer and a
    // size_t.
    ASSERT_EQ(redisAppendCommand(c_.get(), "SET mixed pre%s-%b%%%d", "S", bytes.data(), bytes.size(), 9), REDIS_OK);
    // A null pointer is accepted for %b when the length is zero and gives an empty value; with a
    // length of 3 it is refused, as a later test checks. The size_t is spelled out because a
    // variadic call would pass a plain 0 as an int.
    ASSERT_EQ(redisAppendCommand(c_.get(), "SET %s %b", "empty", nullptr, size_t{0}), REDIS_OK);
    // Runs of blanks in the format separate arguments and add no empty ones, but the blank inside
    // the %s argument stays part of the value.
    ASSERT_EQ(redisAppendCommand(c_.get(), "SET   spaced    %s  ", "x y"), REDIS_OK);
    for (int i = 0; i < 9; ++i) {
        void *r = nullptr;
        ASSERT_EQ(redisGetReply(c_.get(), &r), REDIS_OK) << c_->errstr;
        EXPECT_EQ(Reply(r).text(), "status(OK)") << i;
    }
    EXPECT_EQ(stored("int"), "string(   42)");
    EXPECT_EQ(stored("left"), "string(7   |)");
    EXPECT_EQ(stored("long"), "string(-9000000000)");
    EXPECT_EQ(stored("small"), "string(255/ff/10)");
    EXPECT_EQ(stored("double"), "string(2.500)");
    EXPECT_EQ(stored("wide"), "string(" + std::string(299, '0') + "1)");
    // text() shows the NUL as the four characters \x00, hence the doubled backslash.
    EXPECT_EQ(stored("mixed"), "string(preS-a\\x00b%9)");
    EXPECT_EQ(stored("empty"), "string()");
    EXPECT_EQ(stored("spaced"), "string(x y)");
}

TEST_F(Format, IncompleteOrUnknownDirectivesAreRefused) {
    const struct {
        const char *format;
        const char *error;
    } kCases[] = {
        {"RPUSH leak %5", "Invalid format string"},
        {"RPUSH leak %-", "Invalid format string"},
        {"RPUSH leak %.", "Invalid format string"},
        {"RPUSH leak %5.2", "Invalid format string"},
        {"RPUSH leak %#0- +", "Invalid format string"},
        {"RPUSH leak %l", "Invalid format string"},
        {"RPUSH leak %ll", "Invalid format string"},
        {"RPUSH leak %hh", "Invalid format string"},
        {"RPUSH leak %", "Invalid format string"},
        {"RPUSH leak %q", "Invalid format string"},
        {"RPUSH leak %lf", "Invalid format string"},
        {"RPUSH leak %Lf", "Invalid format string"},
        {"RPUSH leak %n", "Invalid format string"},
        {"RPUSH leak %d %", "Invalid format string"},
    };
    for (const auto &k : kCases) {
        // The format ends where the readable memory ends.
        GuardedText format(k.format);
        // The same three ints are passed for each format, so a directive that takes an argument
        // finds one. In the last case %d is valid and the lone % after it still has the whole
        // command refused.
        EXPECT_EQ(redisAppendCommand(c_.get(), format.c_str(), 1, 2, 3), REDIS_ERR) << k.format;
        EXPECT_EQ(c_->err, REDIS_ERR_OTHER) << k.format;
        EXPECT_STREQ(c_->errstr, k.error) << k.format;
    }
    // Nothing of them was sent.
    EXPECT_EQ(Reply(redisCommand(c_.get(), "EXISTS leak")).text(), "integer(0)");
}

// Each way to be refused is a lambda without captures, so it converts to the plain function
// pointer in the table. The argument array is passed in for the one case that needs it; the others
// ignore it.
TEST_F(Format, ARefusedCommandLeavesTheConnectionWorkingWithErrClear) {
    const char *argv[] = {"SET", nullptr, "v"};
    const struct {
        const char *what;
        int (*refuse)(redisContext *c, const char **argv);
        const char *error;
    } kCases[] = {
        {"empty format", [](redisContext *c, const char **) { return redisAppendCommand(c, ""); }, "Empty command"},
        {"blank format", [](redisContext *c, const char **) { return redisAppendCommand(c, "   "); }, "Empty command"},
        {"no arguments", [](redisContext *c, const char **) { return redisAppendCommandArgv(c, 0, nullptr, nullptr); },
         "Empty command"},
        {"bad format", [](redisContext *c, const char **) { return redisAppendCommand(c, "GET %"); },
         "Invalid format string"},
        {"null %s", [](redisContext *c, const char **) { return redisAppendCommand(c, "GET %s", (const char *)nullptr); },
         "Invalid command arguments"},
        {"%b of null bytes", [](redisContext *c, const char **) { return redisAppendCommand(c, "GET %b", nullptr, size_t{3}); },
         "Invalid command arguments"},
        {"null argument", [](redisContext *c, const char **a) { return redisAppendCommandArgv(c, 3, a, nullptr); },
         "Invalid command arguments"},
        {"command of a bad format",
         [](redisContext *c, const char **) { return redisCommand(c, "SET k %5") == nullptr ? REDIS_ERR : REDIS_OK; },
         "Invalid format string"},
    };
    // The error is checked before the PING because a call that succeeds clears it.
    for (const auto &k : kCases) {
        EXPECT_EQ(k.refuse(c_.get(), argv), REDIS_ERR) << k.what;
        EXPECT_EQ(c_->err, REDIS_ERR_OTHER) << k.what;
        EXPECT_STREQ(c_->errstr, k.error) << k.what;
        // The connection works on, and its next call starts with err clear.
        EXPECT_EQ(Reply(redisCommand(c_.get(), "PING")).text(), "status(PONG)") << k.what;
        EXPECT_EQ(c_->err, 0) << k.what;
        EXPECT_STREQ(c_->errstr, "") << k.what;
    }
    // An appended command keeps its place when another is refused.
    ASSERT_EQ(redisAppendCommand(c_.get(), "SET kept 1"), REDIS_OK);
    // The refused command queues nothing, so a single reply is due, that of "SET kept 1". Here it
    // is redisGetReply, not redisCommand, that has to leave err clear.
    ASSERT_EQ(redisAppendCommand(c_.get(), "SET %"), REDIS_ERR);
    void *r = nullptr;
    ASSERT_EQ(redisGetReply(c_.get(), &r), REDIS_OK);
    EXPECT_EQ(Reply(r).text(), "status(OK)");
    EXPECT_EQ(c_->err, 0);
}

}  // namespace
