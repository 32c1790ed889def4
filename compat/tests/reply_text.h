// Replies as short texts, so that tests can state a whole reply tree in one
// line: string(abc), status(OK), error(...), integer(3), nil, double(3.5),
// bool(1), bignum(...), verb(txt:...), array[...], map{k:v,...}, set[...],
// push[...].  Bytes outside printable ASCII are written as \xNN.
#pragma once

#include <xq/redis_client.h>

#include <cstdio>
#include <string>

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

inline std::string describe(const redisReply *r) {
    if (r == nullptr) return "(no reply)";
    auto text = [&](const char *kind) { return std::string(kind) + "(" + escaped(r->str, r->len) + ")"; };
    auto list = [&](const char *kind, const char *open, const char *close, bool paired) {
        std::string out = std::string(kind) + open;
        for (size_t i = 0; i < r->elements; ++i) {
            if (i > 0) out += (paired && i % 2 == 1) ? ":" : ",";
            out += describe(r->element[i]);
        }
        return out + close;
    };
    switch (r->type) {
        case REDIS_REPLY_STRING: return text("string");
        case REDIS_REPLY_STATUS: return text("status");
        case REDIS_REPLY_ERROR: return text("error");
        case REDIS_REPLY_INTEGER: return "integer(" + std::to_string(r->integer) + ")";
        case REDIS_REPLY_NIL: return "nil";
        case REDIS_REPLY_DOUBLE: return text("double");
        case REDIS_REPLY_BOOL: return "bool(" + std::to_string(r->integer) + ")";
        case REDIS_REPLY_BIGNUM: return text("bignum");
        case REDIS_REPLY_VERB: return "verb(" + std::string(r->vtype) + ":" + escaped(r->str, r->len) + ")";
        case REDIS_REPLY_ARRAY: return list("array", "[", "]", false);
        case REDIS_REPLY_MAP: return list("map", "{", "}", true);
        case REDIS_REPLY_SET: return list("set", "[", "]", false);
        case REDIS_REPLY_PUSH: return list("push", "[", "]", false);
        default: return "type" + std::to_string(r->type);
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
