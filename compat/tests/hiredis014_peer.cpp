// The distribution's own client library, called from a file of its own (its
// header declares the same type names as ours).
#include <hiredis/hiredis.h>

#include <string>

std::string pingWithDistributionClient(int port) {
    redisContext *c = redisConnect("127.0.0.1", port);
    std::string answer = c == nullptr ? "no context" : c->errstr;
    if (c != nullptr && c->err == 0) {
        auto *r = static_cast<redisReply *>(redisCommand(c, "PING"));
        answer = r != nullptr && r->type == REDIS_REPLY_STATUS ? r->str : "no status reply";
        freeReplyObject(r);
    }
    redisFree(c);
    return answer;
}
