// Commands the caller names: the generic commands with copied replies, the
// commands that hand their reply to a callback, and pipelining (appends, taking
// one reply, the drain of every reply still owed).
#pragma once

#include <initializer_list>

#include "redisguard.h"

inline constexpr XQStatus REDIS_COMMAND_FAILED = 0x9AFFF022;
inline constexpr XQStatus REDIS_ARG_MISSING = 0x9AFFF023;    // (function, count, command, position)
inline constexpr XQStatus REDIS_TAKE_FAILED = 0x9AFFF035;    // (the connection's error text)
inline constexpr XQStatus REDIS_REPLY_FAILED = 0x9AFFF036;
inline constexpr XQStatus REDIS_APPEND_FAILED = 0x9AFFF038;
inline constexpr XQStatus REDIS_APPENDV_FAILED = 0x9AFFF039;

// Callbacks: a reply handed in place (neither freed nor kept by the callee),
// the bytes of a GET reply (null and 0 without a text), an append's result
// (0 accepted, -1 refused). A result other than 0 becomes the operation's status.
typedef int32_t (*RedisReplyCallback)(void* ctx, redisReply* reply);
typedef int32_t (*RedisBytesCallback)(void* ctx, const char* bytes, uint64_t length);
typedef int32_t (*RedisAppendCallback)(void* ctx, int32_t result);

extern "C" {
// Generic commands: the reply's kind and values into the places given, its
// text copied into the caller's pool.
XQ_EXPORT XQStatus redisInstRunCmd0(RedisInstance* inst, XQJnl* jnl, const char* command, XQPool* pool,
                                    int32_t* type, int64_t* integer, double* dbl, char** text);
XQ_EXPORT XQStatus redisInstRunCmd1(RedisInstance* inst, XQJnl* jnl, const char* command, const char* a1,
                                    XQPool* pool, int32_t* type, int64_t* integer, double* dbl, char** text);
XQ_EXPORT XQStatus redisInstRunCmd2(RedisInstance* inst, XQJnl* jnl, const char* command, const char* a1,
                                    const char* a2, XQPool* pool, int32_t* type, int64_t* integer, double* dbl,
                                    char** text);
XQ_EXPORT XQStatus redisInstRunCmd3(RedisInstance* inst, XQJnl* jnl, const char* command, const char* a1,
                                    const char* a2, const char* a3, XQPool* pool, int32_t* type, int64_t* integer,
                                    double* dbl, char** text);
XQ_EXPORT XQStatus redisInstRunCmd4(RedisInstance* inst, XQJnl* jnl, const char* command, const char* a1,
                                    const char* a2, const char* a3, const char* a4, XQPool* pool, int32_t* type,
                                    int64_t* integer, double* dbl, char** text);
XQ_EXPORT XQStatus redisInstRunCmd5(RedisInstance* inst, XQJnl* jnl, const char* command, const char* a1,
                                    const char* a2, const char* a3, const char* a4, const char* a5, XQPool* pool,
                                    int32_t* type, int64_t* integer, double* dbl, char** text);
XQ_EXPORT XQStatus redisInstRunCmd6(RedisInstance* inst, XQJnl* jnl, const char* command, const char* a1,
                                    const char* a2, const char* a3, const char* a4, const char* a5, const char* a6,
                                    XQPool* pool, int32_t* type, int64_t* integer, double* dbl, char** text);
XQ_EXPORT XQStatus redisInstRunCmd3LZ43(RedisInstance* inst, XQJnl* jnl, const char* command, const char* a1,
                                        const char* a2, const char* a3, XQPool* pool, int32_t* type,
                                        int64_t* integer, double* dbl, char** text);

// Commands with reply callbacks.
XQ_EXPORT XQStatus redisInstGetWithCallback(RedisInstance* inst, XQJnl* jnl, const char* key, RedisBytesCallback cb,
                                            void* ctx);
XQ_EXPORT XQStatus redisInstRunCmd0WithCallback(RedisInstance* inst, XQJnl* jnl, const char* command,
                                                RedisReplyCallback cb, void* ctx);
XQ_EXPORT XQStatus redisInstRunCmd1sWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command,
                                                 const char* s1, RedisReplyCallback cb, void* ctx);
XQ_EXPORT XQStatus redisInstRunCmd1bWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command,
                                                 const void* b1, uint64_t n1, RedisReplyCallback cb, void* ctx);
XQ_EXPORT XQStatus redisInstRunCmd1s1bWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command,
                                                   const char* s1, const void* b1, uint64_t n1,
                                                   RedisReplyCallback cb, void* ctx);
XQ_EXPORT XQStatus redisInstRunCmd1s2bWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command,
                                                   const char* s1, const void* b1, uint64_t n1, const void* b2,
                                                   uint64_t n2, RedisReplyCallback cb, void* ctx);
XQ_EXPORT XQStatus redisInstRunCmd1s3bWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command,
                                                   const char* s1, const void* b1, uint64_t n1, const void* b2,
                                                   uint64_t n2, const void* b3, uint64_t n3, RedisReplyCallback cb,
                                                   void* ctx);
XQ_EXPORT XQStatus redisInstRunCmd2sWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command,
                                                 const char* s1, const char* s2, RedisReplyCallback cb, void* ctx);
XQ_EXPORT XQStatus redisInstRunCmd2s1bWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command,
                                                   const char* s1, const char* s2, const void* b1, uint64_t n1,
                                                   RedisReplyCallback cb, void* ctx);
XQ_EXPORT XQStatus redisInstRunCmd2s1fWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command,
                                                   const char* s1, const char* s2, double number,
                                                   RedisReplyCallback cb, void* ctx);
XQ_EXPORT XQStatus redisInstRunCmd2s1dWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command,
                                                   const char* s1, const char* s2, int32_t number,
                                                   RedisReplyCallback cb, void* ctx);
XQ_EXPORT XQStatus redisInstRunCmd2s1lldWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command,
                                                     const char* s1, const char* s2, int64_t number,
                                                     RedisReplyCallback cb, void* ctx);
XQ_EXPORT XQStatus redisInstRunCmd3sWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command,
                                                 const char* s1, const char* s2, const char* s3,
                                                 RedisReplyCallback cb, void* ctx);
XQ_EXPORT XQStatus redisInstRunCmd2bWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command,
                                                 const void* b1, uint64_t n1, const void* b2, uint64_t n2,
                                                 RedisReplyCallback cb, void* ctx);
XQ_EXPORT XQStatus redisInstRunCmdBSBWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command,
                                                  const void* b1, uint64_t n1, const char* s1, const void* b2,
                                                  uint64_t n2, RedisReplyCallback cb, void* ctx);
XQ_EXPORT XQStatus redisInstRunCmdSBSBWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command,
                                                   const char* s1, const void* b1, uint64_t n1, const char* s2,
                                                   const void* b2, uint64_t n2, RedisReplyCallback cb, void* ctx);
XQ_EXPORT XQStatus redisInstRunCmd2s1bLZ4bWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command,
                                                       const char* s1, const char* s2, const void* b1, uint64_t n1,
                                                       RedisReplyCallback cb, void* ctx);

// Pipelining.
XQ_EXPORT XQStatus redisInstAppendCmdArgVWithCallback(RedisInstance* inst, XQJnl* jnl, int32_t argc,
                                                      const char** argv, const uint64_t* argvlen,
                                                      RedisAppendCallback cb, void* ctx);
XQ_EXPORT XQStatus redisInstAppendCmd2s1bWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command,
                                                      const char* s1, const char* s2, const void* b1, uint64_t n1,
                                                      RedisAppendCallback cb, void* ctx);
XQ_EXPORT XQStatus redisInstAppendCmd2sWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command,
                                                    const char* s1, const char* s2, RedisAppendCallback cb,
                                                    void* ctx);
XQ_EXPORT XQStatus redisInstGetReplyWithCallback(RedisInstance* inst, XQJnl* jnl, RedisReplyCallback cb, void* ctx);
XQ_EXPORT XQStatus redisInstGetReply(RedisInstance* inst, XQJnl* jnl);
XQ_EXPORT XQStatus redisInstFlushReplies(RedisInstance* inst, XQJnl* jnl);
}

namespace redis {

// Whether a caller's format takes exactly the values of kinds, in order:
// 's' a text ("%s"), 'b' bytes ("%b"), 'f' a double ("%f"), 'i' an integer
// ("%d", or "%lld" which sets *wide). Literal text and "%%" may stand anywhere.
bool formatTakes(const char* format, const char* kinds, bool* wide = nullptr);

// The null checks of the arguments after the command: the first null one is
// logged and journaled with its position; 0 or 0x9AFFF002.
XQStatus checkArguments(RedisInstance* inst, XQJnl* jnl, const char* function, const char* command,
                        std::initializer_list<const void*> args);

// A refused caller's format, or a missing command: logged and journaled.
XQStatus refused(RedisInstance* inst, XQJnl* jnl);

// Drops a connection whose replies can no longer be matched to their
// commands (the replies still owed go with it).
void dropConnection(RedisInstance* inst, XQJnl* jnl);

}  // namespace redis
