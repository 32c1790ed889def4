// The reference: the distribution's libhiredis 0.14, in a file of its own
// because its header declares the same type names as the substitute's.
#include <hiredis/hiredis.h>

#include <stdexcept>
#include <string>

namespace reference {

// The context is returned as void* so that callers can hold it without this libhiredis's types; it
// belongs to the caller, who ends it with disconnect.
void *connect(int port) {
    redisContext *c = redisConnect("127.0.0.1", port);
    if (c == nullptr || c->err != 0) throw std::runtime_error("libhiredis 0.14 could not connect");
    return c;
}

void disconnect(void *c) { redisFree(static_cast<redisContext *>(c)); }

// One SET and one GET, each a full round trip, since redisCommand waits for its reply.
void setGet(void *context, const std::string &key, const std::string &value) {
    auto *c = static_cast<redisContext *>(context);
    freeReplyObject(redisCommand(c, "SET %b %b", key.data(), key.size(), value.data(), value.size()));
    auto *r = static_cast<redisReply *>(redisCommand(c, "GET %b", key.data(), key.size()));
    // A null reply means the connection failed; otherwise the GET must return as many bytes as
    // were set.
    if (r == nullptr || r->len != value.size()) throw std::runtime_error("libhiredis 0.14: bad GET");
    freeReplyObject(r);
}

void pipeline(void *context, const std::string &key, const std::string &value, int commands) {
    auto *c = static_cast<redisContext *>(context);
    for (int i = 0; i < commands; ++i) {
        if (i % 2 == 0)
            redisAppendCommand(c, "SET %b %b", key.data(), key.size(), value.data(), value.size());
        else
            redisAppendCommand(c, "GET %b", key.data(), key.size());
    }
    // The first redisGetReply sends what the loop above queued. One reply is taken for each
    // command, or later calls on this connection would read leftovers.
    for (int i = 0; i < commands; ++i) {
        void *r = nullptr;
        if (redisGetReply(c, &r) != REDIS_OK) throw std::runtime_error("libhiredis 0.14: no reply");
        freeReplyObject(r);
    }
}

}  // namespace reference
