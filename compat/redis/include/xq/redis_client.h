/*
 * The Redis client API for the Redis extension: the client library with its
 * TLS part and its cluster client.  The build links either the real libraries
 * (XQ_REDIS_REAL_CLIENT) or our substitute; the extension is written against
 * the names and the reply layout pinned below and never needs to know which.
 */
#ifndef XQ_REDIS_CLIENT_H
#define XQ_REDIS_CLIENT_H

#ifdef XQ_REDIS_REAL_CLIENT
#include <hiredis/hiredis.h>
#include <hiredis/hiredis_ssl.h>
#include <hiredis_cluster/hircluster.h>
#include <hiredis_cluster/hircluster_ssl.h>
#else
#include <xqrc/client.h>
#endif

#ifdef __cplusplus
#include <cstddef>
#define XQ_REDIS_LAYOUT_ASSERT static_assert
#else
#include <stddef.h>
#define XQ_REDIS_LAYOUT_ASSERT _Static_assert
#endif

/* The reply record the extension reads (and hands to its callers' callbacks). */
XQ_REDIS_LAYOUT_ASSERT(sizeof(redisReply) == 64, "redisReply size");
XQ_REDIS_LAYOUT_ASSERT(offsetof(redisReply, type) == 0, "redisReply.type");
XQ_REDIS_LAYOUT_ASSERT(offsetof(redisReply, integer) == 8, "redisReply.integer");
XQ_REDIS_LAYOUT_ASSERT(offsetof(redisReply, dval) == 16, "redisReply.dval");
XQ_REDIS_LAYOUT_ASSERT(offsetof(redisReply, len) == 24, "redisReply.len");
XQ_REDIS_LAYOUT_ASSERT(offsetof(redisReply, str) == 32, "redisReply.str");
XQ_REDIS_LAYOUT_ASSERT(offsetof(redisReply, vtype) == 40, "redisReply.vtype");
XQ_REDIS_LAYOUT_ASSERT(offsetof(redisReply, elements) == 48, "redisReply.elements");
XQ_REDIS_LAYOUT_ASSERT(offsetof(redisReply, element) == 56, "redisReply.element");
XQ_REDIS_LAYOUT_ASSERT(REDIS_REPLY_DOUBLE == 7 && REDIS_REPLY_BOOL == 8 && REDIS_REPLY_VERB == 14,
                       "reply type codes");
#undef XQ_REDIS_LAYOUT_ASSERT

#endif
