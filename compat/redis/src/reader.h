// The reply reader: turns the bytes of protocol versions 2 and 3 into reply
// records.  It keeps what it has not parsed yet, so replies may arrive in any
// pieces; an aggregate under construction survives between reads.
#pragma once

#include <xqrc/client.h>

#include <cstddef>
#include <string>
#include <vector>

namespace xqrc {

class Reader {
public:
    // The reader's limits (Redis's own defaults): no string, and no line of a
    // status, error or number, may be longer than kDefaultMaxBulkLength
    // bytes, and no aggregate may announce more than kDefaultMaxElements
    // elements.  A reply past them is a protocol error, found as soon as its
    // length or the line's first bytes arrive, before anything is reserved
    // for it.
    static constexpr size_t kDefaultMaxBulkLength = size_t(512) << 20;
    static constexpr long long kDefaultMaxElements = 0xFFFFFFFFLL;

    Reader() = default;
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    ~Reader();

    enum Result { NeedMore = 0, Complete = 1, ProtocolError = -1 };

    // Room for at least `want` more bytes; commit() then says how many came.
    char *space(size_t want);
    size_t room() const { return capacity_ - end_; }
    void commit(size_t n) { end_ += n; }
    void feed(const char *data, size_t n);

    // Takes the next complete reply, if the bytes so far hold one.  The
    // bytes are looked at once: a line that arrives in pieces is searched
    // for its end from where the last search stopped.
    Result next(redisReply **reply);
    void setLimits(size_t maxBulkLength, long long maxElements) {
        maxBulkLength_ = maxBulkLength;
        maxElements_ = maxElements;
    }
    const std::string &error() const { return error_; }
    // REDIS_ERR_PROTOCOL, or REDIS_ERR_OOM when a reply could not be allocated.
    int errorKind() const { return errorKind_; }

private:
    struct Frame {
        redisReply *reply;
        size_t filled;
        bool attribute;    // read and then dropped
        size_t announced;  // the element count the peer announced
    };

    Result parseItem(redisReply **item, bool *attribute, size_t *announced);
    // Moves past a parsed item.
    void consume(size_t n) {
        begin_ += n;
        scanned_ = 0;
    }
    void reserveSlot(Frame &frame);
    // Gives a large buffer back once the replies in it have been taken.
    void releaseDrainedBuffer();
    Result fail(std::string text, int kind = REDIS_ERR_PROTOCOL);

    char *buffer_ = nullptr;
    size_t capacity_ = 0;
    size_t begin_ = 0;  // first unparsed byte
    size_t end_ = 0;    // one past the last byte received
    size_t scanned_ = 0;  // bytes after begin_ known to hold no CR
    size_t maxBulkLength_ = kDefaultMaxBulkLength;
    long long maxElements_ = kDefaultMaxElements;
    std::vector<Frame> stack_;
    std::string error_;
    int errorKind_ = 0;
};

// Frees a reply and everything in it; without recursion, so a deeply nested
// reply cannot exhaust the stack.
void freeReply(redisReply *reply);

}  // namespace xqrc
