// The reply reader on its own: every reply kind of both protocol versions,
// in one piece and byte by byte, and the inputs it must refuse.
#include "reader.h"

#include "reply_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {

using xqrc::Reader;
using xqrc_test::describe;

// Runs wire bytes through a Reader and compares what next() reports with an expected text or field
// value. The pattern is the same in each test: feed() hands over bytes, next() answers NeedMore,
// Complete or ProtocolError, and a completed reply belongs to the test, which gives it to
// freeReply. The table of good replies is read twice per entry, whole and one byte at a time, with
// describe() turning the tree into text. The other tests cover refused input, very deep or falsely
// large announcements, configured limits, and the cost of long lines and large maps.
struct Case {
    std::string wire;
    std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Case. Without it a failing parameter would be shown as raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.expected; }

// An entry with a NUL inside needs the explicit length, since a plain literal would end at the
// NUL. For the $8 entry that is 4 bytes of header, 8 of content and 2 of line end, 14 in all.
const Case kReplies[] = {
    {"+OK\r\n", "status(OK)"},
    {"-ERR wrong kind\r\n", "error(ERR wrong kind)"},
    {":-42\r\n", "integer(-42)"},
    {":9223372036854775807\r\n", "integer(9223372036854775807)"},
    {":-9223372036854775808\r\n", "integer(-9223372036854775808)"},
    {std::string("$8\r\na\0b\r\nc d\r\n", 14), "string(a\\x00b\\x0d\\x0ac d)"},
    {"$0\r\n\r\n", "string()"},
    {"$-1\r\n", "nil"},
    {"*-1\r\n", "nil"},
    {"_\r\n", "nil"},
    {"*0\r\n", "array[]"},
    {"*3\r\n:1\r\n*2\r\n$1\r\na\r\n*0\r\n$-1\r\n", "array[integer(1),array[string(a),array[]],nil]"},
    {",3.25\r\n", "double(3.25)"},
    {",-inf\r\n", "double(-inf)"},
    {",inf\r\n", "double(inf)"},
    {",nan\r\n", "double(nan)"},
    {",+1.5E+10\r\n", "double(+1.5E+10)"},
    {",-2e-3\r\n", "double(-2e-3)"},
    {",10\r\n", "double(10)"},
    {"#t\r\n", "bool(1)"},
    {"#f\r\n", "bool(0)"},
    {"(-1234567999999999999999999999999999999\r\n", "bignum(-1234567999999999999999999999999999999)"},
    {"=16\r\ntxt:Some\r\nstring\r\n", "verb(txt:Some\\x0d\\x0astring)"},
    {"!21\r\nSYNTAX invalid syntax\r\n", "error(SYNTAX invalid syntax)"},
    {"%2\r\n+a\r\n:1\r\n$1\r\nb\r\n#t\r\n", "map{status(a):integer(1),string(b):bool(1)}"},
    {"%0\r\n", "map{}"},
    {"~2\r\n:1\r\n,2.5\r\n", "set[integer(1),double(2.5)]"},
    {">3\r\n$7\r\nmessage\r\n$2\r\nch\r\n$2\r\nhi\r\n", "push[string(message),string(ch),string(hi)]"},
    // Attributes describe the reply after them and are dropped, at any depth.
    {"|1\r\n+ttl\r\n:3600\r\n+value\r\n", "status(value)"},
    {"*2\r\n|1\r\n+a\r\n*1\r\n|0\r\n:0\r\n:1\r\n:2\r\n", "array[integer(1),integer(2)]"},
};

class ReaderReplies : public ::testing::TestWithParam<Case> {};

TEST_P(ReaderReplies, ReadsTheReplyWholeAndInPieces) {
    const Case &c = GetParam();
    for (bool bytewise : {false, true}) {
        Reader reader;
        redisReply *r = nullptr;
        Reader::Result rc = Reader::NeedMore;
        if (bytewise) {
            for (size_t i = 0; i < c.wire.size(); ++i) {
                // Looks at the result of the previous byte, so a reply that completes or fails
                // early stops here. The result of the last byte is left to the check after the
                // branch.
                ASSERT_EQ(rc, Reader::NeedMore) << "complete after " << i << " bytes";
                reader.feed(c.wire.data() + i, 1);
                rc = reader.next(&r);
            }
        } else {
            reader.feed(c.wire.data(), c.wire.size());
            rc = reader.next(&r);
        }
        ASSERT_EQ(rc, Reader::Complete) << reader.error();
        EXPECT_EQ(describe(r), c.expected) << (bytewise ? "byte by byte" : "whole");
        xqrc::freeReply(r);
        // The wire text holds exactly one reply. Bytes the reader failed to consume would show up
        // here as a second reply or an error.
        EXPECT_EQ(reader.next(&r), Reader::NeedMore) << "bytes left over";
    }
}

// Each table entry becomes a test of its own, so a fatal assertion in one reply kind does not keep
// the others from running.
INSTANTIATE_TEST_SUITE_P(EveryKind, ReaderReplies, ::testing::ValuesIn(kReplies));

// Three replies arrive in one feed() and come out one per next(), in wire order. The verbatim
// string announces 8 bytes, "mkd:# Hi"; its first 4 go to vtype and the separator, which leaves
// len at 4. The value -0.5 is exact in binary, so comparing it with == is sound.
TEST(Reader, FillsTheNumericFieldsOfTheReplyLayout) {
    Reader reader;
    const std::string wire = ",-0.5\r\n#t\r\n=8\r\nmkd:# Hi\r\n";
    reader.feed(wire.data(), wire.size());
    redisReply *d, *b, *v;
    ASSERT_EQ(reader.next(&d), Reader::Complete);
    ASSERT_EQ(reader.next(&b), Reader::Complete);
    ASSERT_EQ(reader.next(&v), Reader::Complete);
    EXPECT_EQ(d->dval, -0.5);
    EXPECT_STREQ(d->str, "-0.5");
    EXPECT_EQ(b->integer, 1);
    EXPECT_STREQ(v->vtype, "mkd");
    EXPECT_EQ(v->len, 4u);
    for (redisReply *r : {d, b, v}) xqrc::freeReply(r);
}

// Each input breaks one rule. In "$3\r\nabcd\r\n" the fourth byte is 'd' where the line end must
// be, and "=3\r\nabc\r\n" is too short to hold a three-letter format and its colon.
TEST(Reader, RefusesMalformedInputAndStaysRefusing) {
    const char *const kBad[] = {
        "?x\r\n",           ":12a\r\n",        ":99999999999999999999\r\n", "$-2\r\n",
        "$3\r\nabcd\r\n",   "#x\r\n",          ",1.5x\r\n",                 "=3\r\nabc\r\n",
        "%-1\r\n",          "*1\r\n?\r\n",     "_x\r\n",                    "+OK\rX\n",
        "(12a\r\n",         "*99999999999\r\n",
        // Doubles are decimal numbers, "inf", "-inf" or "nan", nothing else.
        ", 1.5\r\n",        ",1.5 \r\n",      ",0x10\r\n",               ",infinity\r\n",
        ",+inf\r\n",        ",NaN\r\n",       ",1e\r\n",                 ",.5\r\n",
        ",1.\r\n",          ",--1\r\n",       ",\r\n",                   ",1e+\r\n",
    };
    for (const char *wire : kBad) {
        Reader reader;
        reader.feed(wire, std::strlen(wire));
        redisReply *r = nullptr;
        EXPECT_EQ(reader.next(&r), Reader::ProtocolError) << wire;
        EXPECT_EQ(r, nullptr);
        // A well-formed reply after the bad one must not be accepted: once the framing is lost,
        // the reader cannot know where the next reply starts.
        reader.feed("+OK\r\n", 5);
        EXPECT_EQ(reader.next(&r), Reader::ProtocolError) << "a reader recovered after " << wire;
    }
}

TEST(Reader, HoldsUpUnderHostileInput) {
    const int depth = 200000;
    std::string wire;
    // Builds 200000 one-element arrays, each inside the one before. Reading, walking and freeing
    // this tree must not use a stack frame per level.
    for (int i = 0; i < depth; ++i) wire += "*1\r\n";
    Reader reader;
    reader.feed(wire.data(), wire.size());
    redisReply *r = nullptr;
    ASSERT_EQ(reader.next(&r), Reader::NeedMore);
    reader.feed(":7\r\n", 4);
    ASSERT_EQ(reader.next(&r), Reader::Complete);
    const redisReply *inner = r;
    for (int i = 0; i < depth; ++i) inner = inner->element[0];
    EXPECT_EQ(inner->integer, 7);
    xqrc::freeReply(r);

    // A reader dropped halfway through a reply frees what it built.
    Reader abandoned;
    // Leaves two kinds of unfinished work: 200000 open arrays, and an innermost array of two that
    // has only its first element, "abc". The destructor has to release both; a leak shows only
    // under a leak checker.
    abandoned.feed(wire.data(), wire.size());
    abandoned.feed("*2\r\n$3\r\nabc\r\n", 13);
    EXPECT_EQ(abandoned.next(&r), Reader::NeedMore);

    // A string that announces 500 MB reserves nothing for it before it comes.
    Reader huge;
    // 500000000 is below the default string limit, so the header is accepted and the reader waits.
    // Only its memory use is under test: room() must stay below 1 MiB.
    huge.feed("$500000000\r\nabc", 15);
    EXPECT_EQ(huge.next(&r), Reader::NeedMore);
    huge.space(16);
    EXPECT_LT(huge.room(), size_t{1} << 20);

    // Nor does an aggregate that announces four billion elements: its
    // element array grows as they arrive.
    Reader wide;
    // With eight-byte pointers, reserving the announced count at once would take about 34 GB for
    // the element array alone.
    wide.feed("*4294967295\r\n:1\r\n:2\r\n", 21);
    EXPECT_EQ(wide.next(&r), Reader::NeedMore);
}

// The headers come without their content, so a refusal proves that the length is judged before the
// bytes arrive. For status and error lines the limit counts the text after the type byte: 1000
// characters still wait, 1001 are refused even though no line end has come.
TEST(Reader, RefusesWhatPassesItsLimitsAsSoonAsItShows) {
    const struct {
        std::string wire;
        Reader::Result result;
    } kCases[] = {
        {"$1000\r\n", Reader::NeedMore},  // at the limit: waits for the bytes
        {"$1001\r\n", Reader::ProtocolError},
        {"!1001\r\n", Reader::ProtocolError},
        {"=1001\r\n", Reader::ProtocolError},
        {"+" + std::string(1000, 's'), Reader::NeedMore},
        {"+" + std::string(1001, 's'), Reader::ProtocolError},  // no end of line in sight
        {"-" + std::string(1001, 'e'), Reader::ProtocolError},
        {"*10\r\n", Reader::NeedMore},
        {"*11\r\n", Reader::ProtocolError},
        {"~11\r\n", Reader::ProtocolError},
    };
    for (const auto &k : kCases) {
        Reader reader;
        reader.setLimits(1000, 10);
        reader.feed(k.wire.data(), k.wire.size());
        redisReply *r = nullptr;
        EXPECT_EQ(reader.next(&r), k.result) << k.wire.substr(0, 12);
        // No case is meant to complete. Should one do so by mistake, the failed EXPECT lets the
        // loop go on and the reply is still freed.
        xqrc::freeReply(r);
    }
    // The defaults: 512 MB strings, as Redis's own.
    Reader reader;
    // 536870913 is 512 * 1024 * 1024 + 1, one more than the default allows.
    reader.feed("$536870913\r\n", 13);
    redisReply *r = nullptr;
    EXPECT_EQ(reader.next(&r), Reader::ProtocolError);
    EXPECT_EQ(reader.error(), "Protocol error: a string longer than the reader's limit");
}

TEST(Reader, ALineArrivingInPiecesIsSearchedOnce) {
    // 64 MB of status line in 1 KB pieces: searched from its start at each
    // piece, that would be some 2 TB of searching (more than a minute).
    const std::string piece(1 << 10, 'a');
    Reader reader;
    reader.feed("+", 1);
    redisReply *r = nullptr;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 65536; ++i) {
        reader.feed(piece.data(), piece.size());
        ASSERT_EQ(reader.next(&r), Reader::NeedMore);
    }
    reader.feed("\r\n", 2);
    ASSERT_EQ(reader.next(&r), Reader::Complete);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // 65536 pieces of 1024 bytes make 64 MiB; neither the type byte nor the line end counts
    // towards len.
    EXPECT_EQ(r->len, size_t{64} << 20);
    xqrc::freeReply(r);
}

TEST(Reader, LargeAggregatesGrowToTheirAnnouncedSize) {
    // The counts lie on both sides of 1024 and well beyond it. A map stores keys and values side
    // by side, so 1025 pairs give 2050 elements.
    for (int count : {1023, 1024, 1025, 5000}) {
        std::string wire = "%" + std::to_string(count) + "\r\n";
        for (int i = 0; i < count; ++i) wire += ":" + std::to_string(i) + "\r\n*1\r\n+v\r\n";
        Reader reader;
        reader.feed(wire.data(), wire.size());
        redisReply *r = nullptr;
        ASSERT_EQ(reader.next(&r), Reader::Complete) << count;
        ASSERT_EQ(r->elements, static_cast<size_t>(2 * count));
        for (int i = 0; i < count; ++i) {
            // Pair i has its key at 2 * i and its value at 2 * i + 1. Checking every pair shows
            // that growing the array neither lost nor moved an element, and that the reader
            // returned to the map after each nested array.
            ASSERT_EQ(r->element[2 * i]->integer, i);
            ASSERT_EQ(r->element[2 * i + 1]->elements, 1u);
        }
        xqrc::freeReply(r);
    }
}

}  // namespace
