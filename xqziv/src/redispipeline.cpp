// Pipelining: commands appended to the connection's output without waiting,
// the replies taken later in the order of the appends, and the drain that
// every command waiting for its own reply makes first. The instance counts
// the replies still owed.
#include <algorithm>

#include "rediscmd.h"

using namespace xq;
using namespace redis;

namespace redis {

void dropConnection(RedisInstance* inst, XQJnl* jnl) { redisInstDisconnect(inst, jnl); }

}  // namespace redis

namespace {

bool onCluster(const RedisInstance* inst) { return (inst->flags & REDIS_CLUSTER) != 0; }

// Connects an instance that has no connection; 0 or the reconnect's status.
XQStatus ensureConnected(RedisInstance* inst, XQJnl* jnl, const char* N) {
  if (inst->nodeContext || inst->clusterContext) return 0;
  XQ_LOG_STATUS(inst->logger, XQ_LOG_TRACE, REDIS_RECONNECTING, N);
  return redisInstReconnect(inst, jnl);
}

// The failure end of the pipelining operations.
XQStatus failed(RedisInstance* inst, XQJnl* jnl, const char* N, XQStatus status, XQStatus fallback) {
  XQ_REPORT(inst->logger, jnl, REDIS_OP_FAILED, N);
  return status ? status : fallback;
}

// Makes one append inside the guard: call(node, cluster) gives the
// library's result (0 accepted, -1 refused).
template <class Call>
XQStatus append(RedisInstance* inst, XQJnl* jnl, const char* N, XQStatus fallback, RedisAppendCallback cb, void* ctx,
                Call&& call) {
  if (XQStatus s = ensureConnected(inst, jnl, N)) return failed(inst, jnl, N, s, fallback);
  redisContext* nc = inst->nodeContext;
  redisClusterContext* cc = inst->clusterContext;
  if (onCluster(inst) ? !cc : !nc) return failed(inst, jnl, N, 0, fallback);
  int result = -1;
  const Guarded g = guarded(inst, jnl, kCommandLabel, N, [&] { result = call(nc, cc); });
  if (g.outcome == Outcome::Caught) {
    // The output buffer may hold half a command: the connection goes.
    dropConnection(inst, jnl);
    return failed(inst, jnl, N, g.status, fallback);
  }
  if (g.outcome == Outcome::NotMade) return failed(inst, jnl, N, g.status, fallback);
  if (result == 0) ++inst->outstandingReplies;
  if (!cb) {
    // Without a callback a refused append still fails the operation: the
    // command was not queued and no reply will come for it.
    return result == 0 ? 0 : failed(inst, jnl, N, 0, fallback);
  }
  const XQStatus s = static_cast<XQStatus>(cb(ctx, result));
  return s ? failed(inst, jnl, N, s, fallback) : 0;
}

// Takes the next reply inside the guard. Made: *reply holds it (counted as
// taken). Otherwise the status for the failure end.
XQStatus takeReply(RedisInstance* inst, XQJnl* jnl, const char* N, redisReply** reply) {
  *reply = nullptr;
  if (XQStatus s = ensureConnected(inst, jnl, N)) return s;
  redisContext* nc = inst->nodeContext;
  redisClusterContext* cc = inst->clusterContext;
  const bool cluster = onCluster(inst);
  if (cluster ? !cc : !nc) return REDIS_REPLY_FAILED;
  int rc = -1;
  void* r = nullptr;
  const Guarded g = guarded(inst, jnl, kCommandLabel, N,
                            [&] { rc = cluster ? redisClusterGetReply(cc, &r) : redisGetReply(nc, &r); });
  if (g.outcome == Outcome::Caught) {
    // A read cut by a fault leaves the connection's replies out of step.
    dropConnection(inst, jnl);
    return g.status;
  }
  if (g.outcome == Outcome::NotMade) return g.status ? g.status : REDIS_REPLY_FAILED;
  if (rc != 0) {
    XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, REDIS_TAKE_FAILED, cluster ? cc->errstr : nc->errstr);
    if (r) freeReplyObject(r);
    return REDIS_REPLY_FAILED;
  }
  if (inst->outstandingReplies > 0) --inst->outstandingReplies;
  *reply = static_cast<redisReply*>(r);
  return 0;
}

// A taken reply at the finest level, by its kind.
void logReply(XQLogger* lg, const char* N, const redisReply* r) {
  if (!r || !logEnabled(lg, XQ_LOG_FINER)) return;
  switch (r->type) {
    case REDIS_REPLY_STRING: {
      const size_t cut = std::min<size_t>(r->len, 256);
      XQ_LOG(lg, XQ_LOG_FINER, "%hs, Reply received: String: \"%.*hs%hs\"", N, static_cast<int>(cut),
             r->str ? r->str : "", r->len > 256 ? "..." : "");
      break;
    }
    case REDIS_REPLY_ARRAY:
      XQ_LOG(lg, XQ_LOG_FINER, "%hs, Reply received: Array with %lld elements.", N,
             static_cast<long long>(r->elements));
      break;
    case REDIS_REPLY_INTEGER:
      XQ_LOG(lg, XQ_LOG_FINER, "%hs, Reply received: Integer: %lld", N, static_cast<long long>(r->integer));
      break;
    case REDIS_REPLY_NIL:
      XQ_LOG(lg, XQ_LOG_FINER, "%hs, Reply received: NIL (no data)", N);
      break;
    case REDIS_REPLY_DOUBLE:
      XQ_LOG(lg, XQ_LOG_FINER, "%hs, Reply received: Double: %f", N, r->dval);
      break;
    case REDIS_REPLY_BOOL:
      XQ_LOG(lg, XQ_LOG_FINER, "%hs, Reply received: Bool: %s", N, wide(r->integer ? U"true" : U"false"));
      break;
    default:
      XQ_LOG(lg, XQ_LOG_FINER, "%hs, Reply received.", N);
  }
}

}  // namespace

extern "C" {

XQStatus redisInstAppendCmdArgVWithCallback(RedisInstance* inst, XQJnl* jnl, int32_t argc, const char** argv,
                                            const uint64_t* argvlen, RedisAppendCallback cb, void* ctx) {
  static const char* const N = "redisInstAppendCmdArgVWithCallback";
  if (argc == 0 || !argv) return failed(inst, jnl, N, refused(inst, jnl), REDIS_APPENDV_FAILED);
  static_assert(sizeof(uint64_t) == sizeof(size_t));
  const auto* lengths = reinterpret_cast<const size_t*>(argvlen);
  return append(inst, jnl, N, REDIS_APPENDV_FAILED, cb, ctx, [&](redisContext* nc, redisClusterContext* cc) {
    return cc && onCluster(inst) ? redisClusterAppendCommandArgv(cc, argc, argv, lengths)
                                 : redisAppendCommandArgv(nc, argc, argv, lengths);
  });
}

XQStatus redisInstAppendCmd2s1bWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command, const char* s1,
                                            const char* s2, const void* b1, uint64_t n1, RedisAppendCallback cb,
                                            void* ctx) {
  static const char* const N = "redisInstAppendCmd2s1bWithCallback";
  if (!command) return failed(inst, jnl, N, refused(inst, jnl), REDIS_APPEND_FAILED);
  if (XQStatus s = checkArguments(inst, jnl, N, command, {s1, s2, b1}))
    return failed(inst, jnl, N, s, REDIS_APPEND_FAILED);
  const bool custom = s1[0] == '%';
  if (custom && !formatTakes(s1, "ssb")) return failed(inst, jnl, N, refused(inst, jnl), REDIS_APPEND_FAILED);
  const char* b = static_cast<const char*>(b1);
  const size_t bl = n1;
  return append(inst, jnl, N, REDIS_APPEND_FAILED, cb, ctx, [&](redisContext* nc, redisClusterContext* cc) {
    if (cc && onCluster(inst))
      return custom ? redisClusterAppendCommand(cc, s1, command, s2, b, bl)
                    : redisClusterAppendCommand(cc, "%s %s %s %b", command, s1, s2, b, bl);
    return custom ? redisAppendCommand(nc, s1, command, s2, b, bl)
                  : redisAppendCommand(nc, "%s %s %s %b", command, s1, s2, b, bl);
  });
}

XQStatus redisInstAppendCmd2sWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command, const char* s1,
                                          const char* s2, RedisAppendCallback cb, void* ctx) {
  static const char* const N = "redisInstAppendCmd2sWithCallback";
  if (!command) return failed(inst, jnl, N, refused(inst, jnl), REDIS_APPEND_FAILED);
  if (XQStatus s = checkArguments(inst, jnl, N, command, {s1, s2})) return failed(inst, jnl, N, s, REDIS_APPEND_FAILED);
  const bool custom = s1[0] == '%';
  if (custom && !formatTakes(s1, "ss")) return failed(inst, jnl, N, refused(inst, jnl), REDIS_APPEND_FAILED);
  return append(inst, jnl, N, REDIS_APPEND_FAILED, cb, ctx, [&](redisContext* nc, redisClusterContext* cc) {
    if (cc && onCluster(inst))
      return custom ? redisClusterAppendCommand(cc, s1, command, s2)
                    : redisClusterAppendCommand(cc, "%s %s %s", command, s1, s2);
    return custom ? redisAppendCommand(nc, s1, command, s2) : redisAppendCommand(nc, "%s %s %s", command, s1, s2);
  });
}

XQStatus redisInstGetReplyWithCallback(RedisInstance* inst, XQJnl* jnl, RedisReplyCallback cb, void* ctx) {
  static const char* const N = "redisInstGetReplyWithCallback";
  redisReply* r = nullptr;
  XQStatus s = takeReply(inst, jnl, N, &r);
  if (s == 0 && cb) s = static_cast<XQStatus>(cb(ctx, r));
  if (r) freeReplyObject(r);
  return s ? failed(inst, jnl, N, s, REDIS_REPLY_FAILED) : 0;
}

XQStatus redisInstGetReply(RedisInstance* inst, XQJnl* jnl) {
  static const char* const N = "redisInstGetReply";
  redisReply* r = nullptr;
  const XQStatus s = takeReply(inst, jnl, N, &r);
  if (s == REDIS_EXCEPTION) return s;  // the read was cut: no exit path
  if (s) return failed(inst, jnl, N, s, REDIS_REPLY_FAILED);
  logReply(inst->logger, N, r);
  if (r) freeReplyObject(r);
  return 0;
}

XQStatus redisInstFlushReplies(RedisInstance* inst, XQJnl* jnl) {
  static const char* const N = "redisInstFlushReplies";
  const int32_t owed = inst->outstandingReplies;
  XQ_LOG(inst->logger, XQ_LOG_TRACE, "<< %hs(), Instance(0x%p), Number of Outstanding Replies: %d", N,
         static_cast<void*>(inst), owed);
  for (int32_t i = 0; i < owed; ++i) {
    XQ_LOG(inst->logger, XQ_LOG_FINER, "<< %hs(), Instance(0x%p), Retrieving a reply for an appended command", N,
           static_cast<void*>(inst));
    if (XQStatus s = redisInstGetReply(inst, jnl)) {
      XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, REDIS_OP_FAILED, N);
      // The replies not taken would be read by the next commands as their
      // own: the connection goes with them.
      dropConnection(inst, jnl);
      inst->outstandingReplies = 0;
      return s;
    }
  }
  inst->outstandingReplies = 0;
  return 0;
}

}  // extern "C"
