// Replies as short texts, so that tests can state a whole reply tree in one
// line: string(abc), status(OK), error(...), integer(3), nil, double(3.5),
// bool(1), bignum(...), verb(txt:...), array[...], map{k:v,...}, set[...],
// push[...].  Bytes outside printable ASCII are written as \xNN.
#pragma once

#include <xq/redis_client.h>

#include <cstdio>
#include <string>
#include <vector>

namespace xqrc_test {

inline std::string escaped(const char *s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// Without recursion: a reply may nest deeper than the stack would take.
inline std::string describe(const redisReply *r) {
    struct Open {
        const redisReply *reply;
        size_t next;
        const char *close;
        bool paired;
    };
    std::vector<Open> open;
    std::string out;
    for (;;) {
        auto text = [&](const char *kind) { out += std::string(kind) + "(" + escaped(r->str, r->len) + ")"; };
        auto list = [&](const char *kind, const char *opening, const char *close, bool paired) {
            out += std::string(kind) + opening;
            open.push_back({r, 0, close, paired});
        };
        if (r == nullptr) {
            out += "(no reply)";
        } else {
            switch (r->type) {
                case REDIS_REPLY_STRING: text("string"); break;
                case REDIS_REPLY_STATUS: text("status"); break;
                case REDIS_REPLY_ERROR: text("error"); break;
                case REDIS_REPLY_INTEGER: out += "integer(" + std::to_string(r->integer) + ")"; break;
                case REDIS_REPLY_NIL: out += "nil"; break;
                case REDIS_REPLY_DOUBLE: text("double"); break;
                case REDIS_REPLY_BOOL: out += "bool(" + std::to_string(r->integer) + ")"; break;
                case REDIS_REPLY_BIGNUM: text("bignum"); break;
                case REDIS_REPLY_VERB: out += "verb(" + std::string(r->vtype) + ":" + escaped(r->str, r->len) + ")"; break;
                case REDIS_REPLY_ARRAY: list("array", "[", "]", false); break;
                case REDIS_REPLY_MAP: list("map", "{", "}", true); break;
                case REDIS_REPLY_SET: list("set", "[", "]", false); break;
                case REDIS_REPLY_PUSH: list("push", "[", "]", false); break;
                default: out += "type" + std::to_string(r->type); break;
            }
        }
        // The next element to describe, closing the lists that are done.
        for (;;) {
            if (open.empty()) return out;
            Open &o = open.back();
            if (o.next < o.reply->elements) {
                if (o.next > 0) out += (o.paired && o.next % 2 == 1) ? ":" : ",";
                r = o.reply->element[o.next++];
                break;
            }
            out += o.close;
            open.pop_back();
        }
    }
}

// Owns a reply.
struct Reply {
    redisReply *r = nullptr;
    explicit Reply(void *p = nullptr) : r(static_cast<redisReply *>(p)) {}
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;
    ~Reply() { freeReplyObject(r); }
    redisReply *operator->() const { return r; }
    explicit operator bool() const { return r != nullptr; }
    std::string text() const { return describe(r); }
};

}  // namespace xqrc_test
