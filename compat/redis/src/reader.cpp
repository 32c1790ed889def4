/*
 * Turns buffered bytes into redisReply trees, one protocol item at a time. Bytes enter through
 * space() and commit(), or through feed(), and next() calls parseItem() until a top-level reply is
 * finished, the bytes run out or an error occurs. The header of an aggregate is an item by itself;
 * its elements come from later parseItem() calls, while stack_ holds a frame for each aggregate
 * still open, outermost first. Text is copied out of the buffer, so a reply stays valid when the
 * buffer moves or shrinks. An error is final: once error_ is set, next() parses nothing more.
 */
#include "reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

namespace xqrc {

namespace {

// The element array of an aggregate is reserved for a few elements ahead of
// their arrival and doubles as they come, so that what an announced count
// makes us allocate stays in proportion to the bytes received, however the
// aggregates nest.
constexpr size_t kInitialElements = 8;
// A read buffer larger than this is given back once the replies in it are taken.
constexpr size_t kKeptBuffer = 64 * 1024;

redisReply *newReply(int type) {
    auto *r = static_cast<redisReply *>(std::calloc(1, sizeof(redisReply)));
    if (r == nullptr) throw std::bad_alloc();
    r->type = type;
    return r;
}

// If the allocation fails, r is freed before the throw: parseItem has not stored it in *item yet,
// so nobody else could release it. The terminator is not counted in len, and text holding zero
// bytes can only be read by len.
void setText(redisReply *r, const char *text, size_t len) {
    r->str = static_cast<char *>(std::malloc(len + 1));
    if (r->str == nullptr) {
        std::free(r);
        throw std::bad_alloc();
    }
    std::memcpy(r->str, text, len);
    r->str[len] = '\0';
    r->len = len;
}

// Takes an optional '-' and decimal digits, so "", "-" and "+5" are refused. Twenty characters fit
// the longest value, "-9223372036854775808". *out is written only on success.
bool parseInteger(const char *p, size_t n, long long *out) {
    if (n == 0 || n > 20) return false;
    bool negative = p[0] == '-';
    size_t i = negative ? 1 : 0;
    if (i == n) return false;
    unsigned long long v = 0;
    for (; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        unsigned digit = static_cast<unsigned>(p[i] - '0');
        // Tested before the multiplication, because unsigned overflow would wrap silently:
        // "18446744073709551616" would otherwise become 0.
        if (v > (std::numeric_limits<unsigned long long>::max() - digit) / 10) return false;
        v = v * 10 + digit;
    }
    constexpr unsigned long long kMax = std::numeric_limits<long long>::max();
    // The negative range reaches one further than the positive. For "-9223372036854775808" v is
    // kMax + 1, which no positive long long can hold to be negated, so the minimum is given
    // directly.
    if (negative) {
        if (v > kMax + 1) return false;
        *out = v == kMax + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(v);
    } else {
        if (v > kMax) return false;
        *out = static_cast<long long>(v);
    }
    return true;
}

// A double of protocol version 3: a decimal number ("-12", "+3.25", "1e-7",
// "1.5E+10") or one of "inf", "-inf" and "nan".  strtod alone would also take
// blanks, hexadecimal numbers and spellings such as "infinity".
bool parseDouble(const char *p, size_t n, double *out) {
    const std::string_view text(p, n);
    if (text == "inf" || text == "-inf" || text == "nan") {
        *out = text == "nan" ? std::numeric_limits<double>::quiet_NaN()
                             : (p[0] == '-' ? -1 : 1) * std::numeric_limits<double>::infinity();
        return true;
    }
    if (n == 0 || n > 326) return false;
    size_t i = (p[0] == '-' || p[0] == '+') ? 1 : 0;
    // Digits from i on, at least one.
    auto digits = [&]() {
        const size_t first = i;
        while (i < n && p[i] >= '0' && p[i] <= '9') ++i;
        return i > first;
    };
    if (!digits()) return false;
    // The comma expression steps over the point and then demands a digit: "3.25" passes and "3."
    // is refused. ".5" has already failed for want of a digit before the point.
    if (i < n && p[i] == '.' && (++i, !digits())) return false;
    if (i < n && (p[i] == 'e' || p[i] == 'E')) {
        ++i;
        if (i < n && (p[i] == '-' || p[i] == '+')) ++i;
        if (!digits()) return false;
    }
    if (i != n) return false;
    // strtod expects a terminated string, which a line inside the buffer is not. The limit of 326
    // characters above leaves room for the terminator.
    char copy[328];
    std::memcpy(copy, p, n);
    copy[n] = '\0';
    *out = std::strtod(copy, nullptr);
    return true;
}

// Checks the form only. The value may exceed 64 bits, so the reply carries it as text.
bool isBigNumber(const char *p, size_t n) {
    size_t i = (n > 0 && p[0] == '-') ? 1 : 0;
    if (i == n) return false;
    for (; i < n; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

bool isAggregate(int type) {
    return type == REDIS_REPLY_ARRAY || (type >= REDIS_REPLY_MAP && type <= REDIS_REPLY_PUSH);
}

// 0 means the byte starts no aggregate; parseItem reports it as an unknown type.
int aggregateType(char c) {
    switch (c) {
        case '*': return REDIS_REPLY_ARRAY;
        case '%': return REDIS_REPLY_MAP;
        case '~': return REDIS_REPLY_SET;
        case '>': return REDIS_REPLY_PUSH;
        case '|': return REDIS_REPLY_ATTR;
        default: return 0;
    }
}

}  // namespace

// Only the root is freed here. The other frames point into its tree, so freeing them as well would
// free them twice.
Reader::~Reader() {
    if (!stack_.empty()) freeReply(stack_.front().reply);
    std::free(buffer_);
}

// Tries the cheap ways first: restart an empty buffer, slide the unparsed bytes to the front, and
// only then grow. scanned_ counts from begin_, so it stays right after a slide. The pointer
// returned holds only until the buffer is next moved or replaced, by space() or next().
char *Reader::space(size_t want) {
    if (begin_ == end_) begin_ = end_ = 0;
    if (capacity_ - end_ < want && begin_ > 0) {
        std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (capacity_ - end_ < want) {
        size_t grown = capacity_ == 0 ? want : capacity_ * 2;
        // Doubling may not be enough: with capacity 100, end_ 90 and want 500 it gives 200, so the
        // size becomes 590.
        if (grown < end_ + want) grown = end_ + want;
        char *p = static_cast<char *>(std::realloc(buffer_, grown));
        if (p == nullptr) throw std::bad_alloc();
        buffer_ = p;
        capacity_ = grown;
    }
    return buffer_ + end_;
}

void Reader::feed(const char *data, size_t n) {
    std::memcpy(space(n), data, n);
    commit(n);
}

// next() knows a failed reader by its non-empty error_, so text must not be empty.
Reader::Result Reader::fail(std::string text, int kind) {
    error_ = std::move(text);
    errorKind_ = kind;
    return ProtocolError;
}

// NeedMore is returned before anything is allocated or consumed, so the item is parsed again from
// its type byte once more bytes are there. After Complete the caller owns *item; *announced is
// above 0 only for an aggregate whose elements are still to come.
Reader::Result Reader::parseItem(redisReply **item, bool *attribute, size_t *announced) {
    *announced = 0;
    *item = nullptr;
    *attribute = false;
    const char *start = buffer_ + begin_;
    size_t avail = end_ - begin_;
    // The shortest item is a type byte and CRLF, as in "_\r\n".
    if (avail < 3) return NeedMore;
    const char *cr = static_cast<const char *>(std::memchr(start + scanned_, '\r', avail - scanned_));
    if (cr == nullptr) {
        scanned_ = avail;
        // The type byte and more than the longest line.
        if (avail - 1 > maxBulkLength_) return fail("Protocol error: a line longer than the reader's limit");
        return NeedMore;
    }
    // Remembering the CR lets a string whose body is still arriving find the end of its length
    // line at once on the next call.
    scanned_ = static_cast<size_t>(cr - start);
    if (scanned_ + 1 >= avail) return NeedMore;
    if (cr[1] != '\n') return fail("Protocol error: a line not ended by CRLF");
    const char type = start[0];
    const char *line = start + 1;
    const size_t lineLen = static_cast<size_t>(cr - line);
    const size_t afterLine = static_cast<size_t>(cr - start) + 2;

    switch (type) {
        case '+':
        case '-': {
            redisReply *r = newReply(type == '+' ? REDIS_REPLY_STATUS : REDIS_REPLY_ERROR);
            setText(r, line, lineLen);
            consume(afterLine);
            *item = r;
            return Complete;
        }
        case ':': {
            long long v;
            if (!parseInteger(line, lineLen, &v)) return fail("Protocol error: bad integer");
            redisReply *r = newReply(REDIS_REPLY_INTEGER);
            r->integer = v;
            consume(afterLine);
            *item = r;
            return Complete;
        }
        case '_': {
            if (lineLen != 0) return fail("Protocol error: bad null");
            consume(afterLine);
            *item = newReply(REDIS_REPLY_NIL);
            return Complete;
        }
        case ',': {
            double v;
            if (!parseDouble(line, lineLen, &v)) return fail("Protocol error: bad double");
            redisReply *r = newReply(REDIS_REPLY_DOUBLE);
            setText(r, line, lineLen);
            r->dval = v;
            consume(afterLine);
            *item = r;
            return Complete;
        }
        case '#': {
            if (lineLen != 1 || (line[0] != 't' && line[0] != 'f'))
                return fail("Protocol error: bad boolean");
            redisReply *r = newReply(REDIS_REPLY_BOOL);
            r->integer = line[0] == 't';
            consume(afterLine);
            *item = r;
            return Complete;
        }
        case '(': {
            if (!isBigNumber(line, lineLen)) return fail("Protocol error: bad big number");
            redisReply *r = newReply(REDIS_REPLY_BIGNUM);
            setText(r, line, lineLen);
            consume(afterLine);
            *item = r;
            return Complete;
        }
        case '$':
        case '!':
        case '=': {
            long long n;
            // Among the strings only "$-1" is a null; a length of -1 after '!' or '=' is an error.
            if (!parseInteger(line, lineLen, &n) || n < -1 || (n == -1 && type != '$'))
                return fail("Protocol error: bad string length");
            if (n > 0 && static_cast<unsigned long long>(n) > maxBulkLength_)
                return fail("Protocol error: a string longer than the reader's limit");
            if (n == -1) {
                consume(afterLine);
                *item = newReply(REDIS_REPLY_NIL);
                return Complete;
            }
            const size_t len = static_cast<size_t>(n);
            // The buffer grows as the bytes arrive, never on the length's word alone.
            if (avail - afterLine < len + 2) return NeedMore;
            const char *data = start + afterLine;
            if (data[len] != '\r' || data[len + 1] != '\n')
                return fail("Protocol error: a string not ended by CRLF");
            redisReply *r;
            if (type == '=') {
                // The length covers a three-byte format and a colon: "=9\r\ntxt:hello\r\n" gives
                // vtype "txt" and the text "hello" with len 5. Without the check for 4 bytes, len
                // - 4 could wrap.
                if (len < 4 || data[3] != ':') return fail("Protocol error: bad verbatim string");
                r = newReply(REDIS_REPLY_VERB);
                std::memcpy(r->vtype, data, 3);
                r->vtype[3] = '\0';
                setText(r, data + 4, len - 4);
            } else {
                r = newReply(type == '$' ? REDIS_REPLY_STRING : REDIS_REPLY_ERROR);
                setText(r, data, len);
            }
            consume(afterLine + len + 2);
            *item = r;
            return Complete;
        }
        default:
            break;
    }

    const int aggregate = aggregateType(type);
    if (aggregate == 0) {
        char shown[8];
        std::snprintf(shown, sizeof shown, "0x%02x", static_cast<unsigned char>(type));
        return fail(std::string("Protocol error: unknown reply type byte ") + shown);
    }
    long long n;
    if (!parseInteger(line, lineLen, &n) || n < -1 || (n == -1 && type != '*'))
        return fail("Protocol error: bad aggregate length");
    if (n > maxElements_) return fail("Protocol error: an aggregate larger than the reader's limit");
    // Takes the header alone, so the next parseItem() call starts at the first element.
    consume(afterLine);
    if (n == -1) {
        *item = newReply(REDIS_REPLY_NIL);
        return Complete;
    }
    // Maps and attributes announce pairs: "%2\r\n" is followed by 4 elements, which land in one
    // flat array.
    const bool paired = aggregate == REDIS_REPLY_MAP || aggregate == REDIS_REPLY_ATTR;
    const size_t count = static_cast<size_t>(n) * (paired ? 2 : 1);
    redisReply *r = newReply(aggregate);
    const size_t reserved = std::min(count, kInitialElements);
    if (reserved > 0) {
        r->element = static_cast<redisReply **>(std::calloc(reserved, sizeof(redisReply *)));
        if (r->element == nullptr) {
            std::free(r);
            throw std::bad_alloc();
        }
    }
    // Until the aggregate is complete, elements counts the slots reserved.
    r->elements = reserved;
    *announced = count;
    *attribute = aggregate == REDIS_REPLY_ATTR;
    *item = r;
    return Complete;
}

Reader::Result Reader::next(redisReply **reply) {
    *reply = nullptr;
    if (!error_.empty()) return ProtocolError;
    for (;;) {
        redisReply *item = nullptr;
        bool attribute = false;
        size_t announced = 0;
        // Stays NeedMore if parseItem throws. The handler therefore frees item only when
        // reserveSlot threw, at which point item is complete but not yet linked to anything.
        Result rc = NeedMore;
        try {
            rc = parseItem(&item, &attribute, &announced);
            if (rc == Complete && !stack_.empty()) reserveSlot(stack_.back());
        } catch (const std::bad_alloc &) {
            if (rc == Complete) freeReply(item);
            return fail("Out of memory", REDIS_ERR_OOM);
        }
        if (rc != Complete) return rc;

        if (isAggregate(item->type)) {
            // An empty aggregate such as "*0\r\n" gets no frame, since no element would come to
            // close it; it is handed up like a scalar.
            if (announced > 0) {
                if (!stack_.empty()) {
                    // Link the new aggregate to its parent now, so that a
                    // reader destroyed halfway frees everything from the root.
                    Frame &parent = stack_.back();
                    parent.reply->element[parent.filled] = item;
                }
                stack_.push_back({item, 0, attribute, announced});
                continue;
            }
        }

        // item is complete: hand it up through every aggregate it completes.
        bool dropped = attribute;
        // For "*2\r\n*1\r\n:1\r\n:2\r\n" the integer 1 fills the inner array, which is popped and
        // becomes item; it fills slot 0 of the outer array, which still lacks one, so the loop
        // ends. The integer 2 then completes the outer array, the stack is empty and the array is
        // returned.
        for (;;) {
            if (stack_.empty()) {
                if (dropped) {
                    freeReply(item);
                    break;
                }
                *reply = item;
                releaseDrainedBuffer();
                return Complete;
            }
            Frame &parent = stack_.back();
            // filled does not advance, so the attribute is not counted and the next item takes the
            // same slot. An attribute with elements was linked there when it was opened, and the
            // slot must be cleared before the free; an empty one never was, hence the comparison.
            if (dropped) {
                // An attribute describes the item after it; we have no place
                // to keep it.
                if (parent.reply->element[parent.filled] == item) parent.reply->element[parent.filled] = nullptr;
                freeReply(item);
                break;
            }
            parent.reply->element[parent.filled++] = item;
            if (parent.filled < parent.announced) break;
            // parent refers into stack_ and dies with pop_back(), so its reply and attribute flag
            // are read first.
            item = parent.reply;
            dropped = parent.attribute;
            stack_.pop_back();
        }
    }
}

void Reader::releaseDrainedBuffer() {
    // With more than half of kKeptBuffer still unparsed the large buffer stays; otherwise the
    // smaller one starts with at least half its room free.
    if (capacity_ <= kKeptBuffer || end_ - begin_ > kKeptBuffer / 2) return;
    const size_t left = end_ - begin_;
    char *smaller = static_cast<char *>(std::malloc(kKeptBuffer));
    if (smaller == nullptr) return;  // keep the large one
    std::memcpy(smaller, buffer_ + begin_, left);
    std::free(buffer_);
    buffer_ = smaller;
    capacity_ = kKeptBuffer;
    begin_ = 0;
    end_ = left;
}

// Makes room for the next element of an aggregate under construction.
void Reader::reserveSlot(Frame &frame) {
    redisReply *r = frame.reply;
    if (frame.filled < r->elements) return;
    size_t grown = r->elements * 2;
    // An array announced with 20 elements grows from 8 to 16 to 20 slots. Because of this cap,
    // elements equals the announced count when the last slot is filled, and needs no correction at
    // the end.
    if (grown > frame.announced) grown = frame.announced;
    auto *element = static_cast<redisReply **>(std::realloc(r->element, grown * sizeof(redisReply *)));
    if (element == nullptr) throw std::bad_alloc();
    // realloc leaves the added slots unset, while freeReply follows every slot that is not null.
    std::memset(element + r->elements, 0, (grown - r->elements) * sizeof(redisReply *));
    r->element = element;
    r->elements = grown;
}

void freeReply(redisReply *reply) {
    if (reply == nullptr) return;
    std::vector<redisReply *> pending{reply};
    while (!pending.empty()) {
        redisReply *r = pending.back();
        pending.pop_back();
        // Children are queued before their parent's array is freed. Slots still null, in an
        // aggregate given up halfway, are skipped.
        for (size_t i = 0; i < r->elements && r->element != nullptr; ++i)
            if (r->element[i] != nullptr) pending.push_back(r->element[i]);
        std::free(r->element);
        std::free(r->str);
        std::free(r);
    }
}

}  // namespace xqrc
