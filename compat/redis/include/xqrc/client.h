/*
 * The Redis client substitute: the subset of the client library, its TLS
 * part and its cluster client that the Redis extension calls, under the
 * names it calls them by.
 *
 * Every function is defined under the prefix "xqrc" and reached through a
 * macro of the library's name, so a process may also load the distribution's
 * older client library (whose functions carry those names themselves) without
 * either binding to the other.  Include this header through
 * <xq/redis_client.h>, never next to another client library header.
 */
#ifndef XQRC_CLIENT_H
#define XQRC_CLIENT_H

#include <stddef.h>
#include <stdarg.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define REDIS_ERR -1
#define REDIS_OK 0

/* Error kinds in redisContext.err and redisClusterContext.err. */
#define REDIS_ERR_IO 1
#define REDIS_ERR_OTHER 2
#define REDIS_ERR_EOF 3
#define REDIS_ERR_PROTOCOL 4
#define REDIS_ERR_OOM 5
#define REDIS_ERR_TIMEOUT 6

/* Reply kinds: the first six are those of protocol version 2, the others
 * arrive after "HELLO 3". */
#define REDIS_REPLY_STRING 1
#define REDIS_REPLY_ARRAY 2
#define REDIS_REPLY_INTEGER 3
#define REDIS_REPLY_NIL 4
#define REDIS_REPLY_STATUS 5
#define REDIS_REPLY_ERROR 6
#define REDIS_REPLY_DOUBLE 7
#define REDIS_REPLY_BOOL 8
#define REDIS_REPLY_MAP 9
#define REDIS_REPLY_SET 10
#define REDIS_REPLY_ATTR 11
#define REDIS_REPLY_PUSH 12
#define REDIS_REPLY_BIGNUM 13
#define REDIS_REPLY_VERB 14

/* A reply.  str holds the text of strings, statuses, errors, doubles, big
 * numbers and verbatim strings (always NUL-terminated, len bytes long);
 * integer holds integers and booleans (1 or 0); dval doubles; vtype the
 * three-letter format of a verbatim string; element the elements of arrays,
 * sets and pushes, and of maps the keys and values in turn (elements is then
 * twice the number of entries).  Attributes that the server sends ahead of a
 * reply are read and dropped. */
typedef struct xqrcReply {
    int type;
    long long integer;
    double dval;
    size_t len;
    char *str;
    char vtype[4];
    size_t elements;
    struct xqrcReply **element;
} redisReply;

struct xqrcContextState;

/* A connection to one server.  err is 0 until something fails; errstr then
 * says what.  A command refused before anything is sent (an empty command, an
 * invalid format string, invalid arguments) sets err and errstr and leaves
 * the connection working: the next command or reply call starts with err
 * clear.  After a failure of the connection itself (an I/O error, the server
 * closing it, a time-out, a protocol error) err stays and every further
 * command and reply call on the context fails, so that no reply can ever be
 * taken for a command it does not belong to.  privdata is the caller's, handed
 * to the push callback. */
typedef struct xqrcContext {
    int err;
    char errstr[128];
    int fd;
    struct xqrcContextState *state;
    void *privdata;
} redisContext;

/* Connecting, and later the TLS handshake, must end within tv; the command
 * time-out bounds each wait for the server while sending, and the whole of
 * each reply: however its bytes are spread out, a reply not complete when the
 * time-out has passed since it was asked for fails with REDIS_ERR_TIMEOUT.  A
 * time of 0 and 0 means no limit.  A failed connect still returns a context
 * (with err set); null means no memory.
 *
 * The reply reader's limits are Redis's own defaults: a string (and a line
 * of a status, error or number) of at most 512 MB, an aggregate of at most
 * 2^32 - 1 elements.  A reply past them is a protocol error, found before
 * anything is allocated for it. */
redisContext *xqrcConnectWithTimeout(const char *ip, int port, const struct timeval tv);
int xqrcSetTimeout(redisContext *c, const struct timeval tv);
void xqrcFree(redisContext *c);
void *xqrcCommand(redisContext *c, const char *format, ...);
int xqrcAppendCommand(redisContext *c, const char *format, ...);
int xqrcAppendCommandArgv(redisContext *c, int argc, const char **argv, const size_t *argvlen);
int xqrcGetReply(redisContext *c, void **reply);
void xqrcFreeReplyObject(void *reply);

/* Push replies (protocol version 3: invalidation messages of CLIENT
 * TRACKING, pub/sub messages after HELLO 3, ...) never come back as the reply
 * to a command.  Each one read is handed to the push callback with the
 * context's privdata, and the callback owns it (and frees it with
 * freeReplyObject).  A new context drops pushes; a null callback makes them
 * come back in line with the command replies, in the order they arrived, as a
 * pub/sub connection wants.  Returns the callback that was set. */
typedef void(redisPushFn)(void *privdata, void *reply);
redisPushFn *xqrcSetPushCallback(redisContext *c, redisPushFn *fn);

#define redisConnectWithTimeout xqrcConnectWithTimeout
#define redisSetPushCallback xqrcSetPushCallback
#define redisSetTimeout xqrcSetTimeout
#define redisFree xqrcFree
#define redisCommand xqrcCommand
#define redisAppendCommand xqrcAppendCommand
#define redisAppendCommandArgv xqrcAppendCommandArgv
#define redisGetReply xqrcGetReply
#define freeReplyObject xqrcFreeReplyObject

/* TLS over OpenSSL. */
#define REDIS_SSL_VERIFY_NONE 0x00
#define REDIS_SSL_VERIFY_PEER 0x01

typedef enum {
    REDIS_SSL_CTX_NONE = 0,
    REDIS_SSL_CTX_CREATE_FAILED,
    REDIS_SSL_CTX_CERT_KEY_REQUIRED,
    REDIS_SSL_CTX_CA_CERT_LOAD_FAILED,
    REDIS_SSL_CTX_CLIENT_CERT_LOAD_FAILED,
    REDIS_SSL_CTX_CLIENT_DEFAULT_CERT_FAILED,
    REDIS_SSL_CTX_PRIVATE_KEY_LOAD_FAILED
} redisSSLContextError;

/* Without a CA file and CA path the system's default trust store is used.
 * The server's certificate must name server_name, or when that is not given
 * the host that was connected to.  verify_mode is REDIS_SSL_VERIFY_PEER or
 * REDIS_SSL_VERIFY_NONE; note that an options record filled with zeros has
 * REDIS_SSL_VERIFY_NONE, which turns checking the server's certificate off. */
typedef struct {
    const char *cacert_filename;
    const char *capath;
    const char *cert_filename;
    const char *private_key_filename;
    const char *server_name;
    int verify_mode;
} redisSSLOptions;

typedef struct xqrcSSLContext redisSSLContext;

int xqrcInitOpenSSL(void);
redisSSLContext *xqrcCreateSSLContextWithOptions(redisSSLOptions *options, redisSSLContextError *error);
const char *xqrcSSLContextGetError(redisSSLContextError error);
int xqrcInitiateSSLWithContext(redisContext *c, redisSSLContext *ssl);
void xqrcFreeSSLContext(redisSSLContext *ssl);

#define redisInitOpenSSL xqrcInitOpenSSL
#define redisCreateSSLContextWithOptions xqrcCreateSSLContextWithOptions
#define redisSSLContextGetError xqrcSSLContextGetError
#define redisInitiateSSLWithContext xqrcInitiateSSLWithContext
#define redisFreeSSLContext xqrcFreeSSLContext

/* The cluster client.  err and errstr describe the last call that failed;
 * each call starts by clearing them.  Replies are taken in the order the
 * commands were appended, whatever node answers them; redisClusterCommand
 * appends and takes the next reply, as redisCommand does on one connection.
 *
 * Every wait for a node is bounded by the command time-out, or without one
 * by the connect time-out, in whichever order they were set.  When a node
 * cannot be reached or answers CLUSTERDOWN, the slot table is asked anew of
 * any node that answers (in the same order as when connecting again), so
 * the slots of a master that failed reach its replica once it
 * has taken over; replies the lost connection owed fail.  Connecting again
 * asks the masters of the slot table first, then every other node known
 * before (the replicas), then the seeds, and keeps the old table until a new
 * one is had.
 *
 * Commands whose answer would come from one node only (KEYS, SCAN, DBSIZE,
 * RANDOMKEY, FLUSHDB, FLUSHALL) and commands that need a connection of their
 * own (MULTI, EXEC, DISCARD, WATCH, UNWATCH, SUBSCRIBE, PSUBSCRIBE,
 * SSUBSCRIBE, MONITOR) are refused with err set.  A multi-key command goes to
 * the slot of its first key; when its keys lie in several slots the server
 * answers with a CROSSSLOT error reply and does nothing. */
struct xqrcClusterState;

typedef struct xqrcClusterContext {
    int err;
    char errstr[128];
    struct xqrcClusterState *state;
} redisClusterContext;

redisClusterContext *xqrcClusterContextInit(void);
void xqrcClusterFree(redisClusterContext *cc);
int xqrcClusterSetOptionAddNodes(redisClusterContext *cc, const char *addrs);
int xqrcClusterSetOptionConnectTimeout(redisClusterContext *cc, const struct timeval tv);
int xqrcClusterSetOptionTimeout(redisClusterContext *cc, const struct timeval tv);
int xqrcClusterSetOptionUsername(redisClusterContext *cc, const char *username);
int xqrcClusterSetOptionPassword(redisClusterContext *cc, const char *password);
int xqrcClusterSetOptionRouteUseSlots(redisClusterContext *cc);
int xqrcClusterSetOptionEnableSSL(redisClusterContext *cc, redisSSLContext *ssl);
int xqrcClusterConnect2(redisClusterContext *cc);
void *xqrcClusterCommand(redisClusterContext *cc, const char *format, ...);
int xqrcClusterAppendCommand(redisClusterContext *cc, const char *format, ...);
int xqrcClusterAppendCommandArgv(redisClusterContext *cc, int argc, const char **argv, const size_t *argvlen);
int xqrcClusterGetReply(redisClusterContext *cc, void **reply);

#define redisClusterContextInit xqrcClusterContextInit
#define redisClusterFree xqrcClusterFree
#define redisClusterSetOptionAddNodes xqrcClusterSetOptionAddNodes
#define redisClusterSetOptionConnectTimeout xqrcClusterSetOptionConnectTimeout
#define redisClusterSetOptionTimeout xqrcClusterSetOptionTimeout
#define redisClusterSetOptionUsername xqrcClusterSetOptionUsername
#define redisClusterSetOptionPassword xqrcClusterSetOptionPassword
#define redisClusterSetOptionRouteUseSlots xqrcClusterSetOptionRouteUseSlots
#define redisClusterSetOptionEnableSSL xqrcClusterSetOptionEnableSSL
#define redisClusterConnect2 xqrcClusterConnect2
#define redisClusterCommand xqrcClusterCommand
#define redisClusterAppendCommand xqrcClusterAppendCommand
#define redisClusterAppendCommandArgv xqrcClusterAppendCommandArgv
#define redisClusterGetReply xqrcClusterGetReply

#ifdef __cplusplus
}
#endif

#include <xqrc/not_offered.h>

#endif
