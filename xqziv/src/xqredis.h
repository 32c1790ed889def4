// The Redis extension's shared records: the extension record, the Redis
// instance with its operation table, the connection-parameter block, the
// resource configuration, and the statuses of the module.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xq/kernel.h"
#include "xq/nlsnum.h"
#include "xq/status.h"
#include "xq/transcoder.h"
#include "xq/redis_client.h"
#include "xqejson.h"

// ---------------------------------------------------------------------------
// Statuses.
inline constexpr XQStatus REDIS_FAILED = 0x9AFFF001;          // an operation failed; an entry without a record
// The LZ4 functions return this for a null source, and LZ4Value returns it for a value too large
// for one block. An acceleration below 1 logs it just as a warning, and the compression still
// runs.
inline constexpr XQStatus REDIS_BAD_ARGUMENT = 0x9AFFF002;    // a required argument is missing or invalid
// Reported after the status that gives the cause, to add the function's name:
// redisInstLZ4compressDefault reports REDIS_BAD_ARGUMENT first and then this, but returns the
// former.
inline constexpr XQStatus REDIS_OP_FAILED = 0x9AFFF003;       // (function) an operation failed
// Also the return value of lz4Guarded when the guard could not push its handler. The LZ4 call was
// then not made, so its result stays at the caller's initial 0.
inline constexpr XQStatus REDIS_STEP_FAILED = 0x9AFFF004;     // (function, step) a step failed
// The third insert need not be an XQStatus: compressGuarded puts LZ4's own return value there, so
// a compression that made no block reports 0 while the function returns REDIS_COMPRESS_FAILED.
inline constexpr XQStatus REDIS_STEP_STATUS = 0x9AFFF006;     // (function, step, status) a step returned a status
inline constexpr XQStatus REDIS_INSTANCES_LEFT = 0x9AFFF009;  // (report) instances alive at destroy
inline constexpr XQStatus REDIS_HOST_TOO_LONG = 0x9AFFF00B;
inline constexpr XQStatus REDIS_HOST_BAD = 0x9AFFF00C;        // (host)
inline constexpr XQStatus REDIS_HOST_OPTION_BAD = 0x9AFFF00D; // (option text)
inline constexpr XQStatus REDIS_PORT_OPTION_UNREADABLE = 0x9AFFF00E;
inline constexpr XQStatus REDIS_PORT_OPTION_NAN = 0x9AFFF010; // (option text)
inline constexpr XQStatus REDIS_DB_OPTION_UNREADABLE = 0x9AFFF012;
inline constexpr XQStatus REDIS_DB_OPTION_NAN = 0x9AFFF027;
inline constexpr XQStatus REDIS_DB_OPTION_FAILED = 0x9AFFF02B;  // ("ZOV_REDIS_LOGICAL_DATABASE")
inline constexpr XQStatus REDIS_SWITCH_NOT_BOOLEAN = 0x9AFFF031;  // (function, option words, text)
inline constexpr XQStatus REDIS_CLUSTER_NO_SELECT = 0x9AFFF03A;   // ("SELECT")
inline constexpr XQStatus REDIS_CLUSTER_DB_REFUSED = 0x9AFFF03B;  // ("SELECT")
inline constexpr XQStatus REDIS_USER_BAD = 0x9AFFF76C;
inline constexpr XQStatus REDIS_PASSWORD_BAD = 0x9AFFF76D;
inline constexpr XQStatus REDIS_CA_CERT_BAD = 0x9AFFF770;
inline constexpr XQStatus REDIS_TRUST_PATH_BAD = 0x9AFFF771;
inline constexpr XQStatus REDIS_CLIENT_CERT_BAD = 0x9AFFF772;
inline constexpr XQStatus REDIS_CLIENT_KEY_BAD = 0x9AFFF773;
inline constexpr XQStatus REDIS_SERVER_DOMAIN_BAD = 0x9AFFF774;
// Resource configurations.
inline constexpr XQStatus REDIS_JSON_NO_PARSER = 0x9AFFF708;
inline constexpr XQStatus REDIS_JSON_UNPARSABLE = 0x9AFFF70A;
inline constexpr XQStatus REDIS_CERT_KEY_UNPAIRED = 0x9AFFF70B;
inline constexpr XQStatus REDIS_CFG_FOUND = 0x9AFFF70C;       // (key)
inline constexpr XQStatus REDIS_CFG_NOT_FOUND = 0x9AFFF70D;
inline constexpr XQStatus REDIS_CFG_NONE_UNDER_KEY = 0x9AFFF70E;  // (key)
inline constexpr XQStatus REDIS_CFG_ADDED = 0x9AFFF70F;       // (key)
inline constexpr XQStatus REDIS_CFG_HANDED_OUT = 0x9AFFF710;  // (key, record)
inline constexpr XQStatus REDIS_CFG_REPLACED = 0x9AFFF711;    // (key)
// Entry.
inline constexpr XQStatus REDIS_SESSION_ENCODING = 0x803FE82D;  // the session encoding is unknown
inline constexpr XQStatus REDIS_EXT_LOAD_FAILED = 0x803FC190;
inline constexpr XQStatus REDIS_EXT_NOT_LOADED = XQS_EXTENSION_NOT_LOADED;  // (extension name)

// ---------------------------------------------------------------------------
// The connection-parameter block: eighteen words.
enum : uint64_t {
  // Each flag is a bit of its own, so they combine by OR: TLS on with cluster is 0x2 | 0x8 = 0xA.
  // Having separate on and off bits lets a block state neither, which a single bit could not
  // express.
  REDIS_KEEP_SET = 0x1,   // keep values already set (reconnects)
  REDIS_TLS_ON = 0x2,
  REDIS_TLS_OFF = 0x4,
  REDIS_CLUSTER = 0x8,
  REDIS_SINGLE_NODE = 0x10,
};
enum : int32_t { REDIS_PARMS_VERSION = 1, REDIS_DEFAULT_PORT = 6379 };

// The layout is counted in 8-byte words, with the pads spelled out so that the compiler adds none.
// Fourteen fields or field-and-pad pairs take one word each and the two timevals take two each,
// which gives 14 + 4 = 18.
struct RedisConnParms {
  int32_t version;
  int32_t pad0;
  const char* host;
  int32_t port;
  int32_t pad2;
  const char* authUser;
  const char* authPass;
  uint64_t flags;
  struct timeval connectTimeout;
  struct timeval commandTimeout;
  int32_t logicalDB;
  int32_t pad10;
  const char* caCert;
  const char* trustedCertPath;
  const char* clientCertFile;
  const char* clientPrivKeyFile;
  const char* serverDomain;
  void* userContext;
  const char* rsrcCfgName;
};
// Holds only where pointers take 8 bytes and a timeval takes 16; on another ABI the build stops
// here instead of producing a block that callers lay out differently.
static_assert(sizeof(RedisConnParms) == 18 * 8);
// The size alone would not notice two fields of equal size changing places, so key offsets are
// pinned as well. A new field before any of these moves them and fails the build.
static_assert(offsetof(RedisConnParms, flags) == 5 * 8 && offsetof(RedisConnParms, connectTimeout) == 6 * 8 &&
              offsetof(RedisConnParms, commandTimeout) == 8 * 8 && offsetof(RedisConnParms, logicalDB) == 10 * 8 &&
              offsetof(RedisConnParms, caCert) == 11 * 8 && offsetof(RedisConnParms, userContext) == 16 * 8 &&
              offsetof(RedisConnParms, rsrcCfgName) == 17 * 8);

// The block reconnects resolve with: keep what is set, no logical database.
extern "C" __attribute__((visibility("hidden"))) const RedisConnParms reconnparms;

// ---------------------------------------------------------------------------
// A resource configuration. Texts are NUL-terminated UTF-8 blocks of their own, or null.
struct RedisRsrcCfg {
  // Assigning one record to another copies only the pointers, so both would then refer to the same
  // text blocks. A record that is to be freed separately needs texts of its own.
  char* name;
  void* userctx;
  char* json;
  char* host;
  int32_t port;
  char* authuser;
  char* authpassword;
  int32_t logicaldatabase;
  // A single 32-bit number, while RedisConnParms and RedisInstance hold a timeval. It cannot be
  // assigned across; it has to be split into seconds and microseconds.
  int32_t connecttimeoutms;
  int32_t commandtimeoutms;
  uint8_t tls;
  char* cacert;
  char* trustedcacertpath;
  char* clientcert;
  char* clientprivkey;
  char* servernameindication;
  char* cfgKey;
  // The last byte in use, at offset 120. Alignment rounds the record up to 128 bytes, so seven
  // padding bytes follow, and comparing whole records with memcmp would compare those too.
  uint8_t cluster;
};
static_assert(offsetof(RedisRsrcCfg, port) == 32 && offsetof(RedisRsrcCfg, logicaldatabase) == 56 &&
              offsetof(RedisRsrcCfg, tls) == 68 && offsetof(RedisRsrcCfg, cfgKey) == 112 &&
              offsetof(RedisRsrcCfg, cluster) == 120);

// ---------------------------------------------------------------------------
// The extension record.
struct RedisInstance;
struct RedisExt;
// Both records are only declared at this point: the signature needs no more than pointers to them,
// and RedisExt, defined next, stores a pointer of this type.
typedef XQStatus (*RedisCreateInstFn)(RedisExt* ext, XQJnl* jnl, const RedisConnParms* parms, RedisInstance** out);

struct RedisExt {
  XQ_EXT_S hdr;
  RedisCreateInstFn createInstance;
  XQHndlp kernel;
  XQJnl* jnl;                 // "xqredis ext jnl"
  void* logFacility;
  XQLogger* logger;           // "App.xq.Redis"
  // Deleting this pool ends the record as well, so anything a teardown still needs afterwards must
  // be copied out of the record first.
  XQPool* pool;               // "xqredis ext Pool"; holds this record
  XQNLS* nls;
  XQNumberServices* numbers;
  int32_t sessionEncoding;
  int32_t pad;
  XQTranscoder* toUtf8;       // XQChar to UTF-8
  XQTranscoder* fromUtf8;     // UTF-8 to XQChar
  XQTranscoder* sessionTp;    // XQChar to the session encoding
  XQTranscoder* hostTp;       // the host encoding to UTF-8
  XQTrack* instances;         // "xqredis instance tracker"
  XQTrack* configs;           // "Redis Sys Rsrc Cfgs"
  XQEJsonExt* json;           // the loaded "xqejson"
};
static_assert(offsetof(RedisExt, createInstance) == 72 && offsetof(RedisExt, sessionEncoding) == 136 &&
              offsetof(RedisExt, toUtf8) == 144 && offsetof(RedisExt, json) == 192);

// ---------------------------------------------------------------------------
// The Redis instance.
enum RedisInstSlot : int {
  // A slot's number is its index in RedisInstFPs. Inserting an entry in the middle shifts the
  // later ones, and callers built with the old numbers would then reach the wrong operation.
  RI_CONNECT = 0,
  RI_SELECT_DB = 1,
  RI_DELETE_KEY = 2,
  RI_DISCONNECT = 3,
  RI_SET_STRING = 4,
  RI_SET_BINARY = 5,
  RI_GET_STRING = 6,
  RI_GET_BINARY = 7,
  RI_HGET_BINARY = 8,
  RI_GET_WITH_CALLBACK = 9,
  RI_RUN_CMD0_CB = 10,
  RI_RUN_CMD1S_CB = 11,
  RI_RUN_CMD1B_CB = 12,
  RI_RUN_CMD1S1B_CB = 13,
  RI_RUN_CMD1S2B_CB = 14,
  RI_RUN_CMD1S3B_CB = 15,
  RI_RUN_CMD2S_CB = 16,
  RI_RUN_CMD2S1B_CB = 17,
  RI_RUN_CMD2S1F_CB = 18,
  RI_RUN_CMD2S1D_CB = 19,
  RI_RUN_CMD2S1LLD_CB = 20,
  RI_RUN_CMD3S_CB = 21,
  RI_RUN_CMD2B_CB = 22,
  RI_RUN_CMD_BSB_CB = 23,
  RI_RUN_CMD_SBSB_CB = 24,
  // In hiredis an appended command is only buffered. Its reply must be fetched later, in order,
  // before another command on the same context can read its own reply.
  RI_APPEND_CMD_ARGV_CB = 25,
  RI_APPEND_CMD2S1B_CB = 26,
  RI_APPEND_CMD2S_CB = 27,
  RI_GET_REPLY_CB = 28,
  RI_RUN_CMD0 = 29,
  RI_RUN_CMD1 = 30,
  RI_RUN_CMD2 = 31,
  RI_RUN_CMD3 = 32,
  RI_RUN_CMD4 = 33,
  RI_RUN_CMD5 = 34,
  RI_RUN_CMD6 = 35,
  RI_PUT_RSRC_CFG = 36,
  RI_GET_RSRC_CFG = 37,
  RI_REMOVE_RSRC_CFG = 38,
  RI_FREE_RSRC_CFG = 39,
  // redisInstLZ4compressBound compares the size as unsigned with 0x7E000000, so a negative size is
  // refused too: -1 becomes 4294967295. A size of 1000 gives 1000 + 1000/255 + 16 = 1019 bytes.
  RI_LZ4_COMPRESS_BOUND = 40,
  RI_LZ4_COMPRESS_DEFAULT = 41,
  // redisInstLZ4compressFast replaces an acceleration of zero or less by 1, so -5 runs as 1.
  RI_LZ4_COMPRESS_FAST = 42,
  // An LZ4 block does not record its original size, so the caller must supply a large enough
  // destination. redisInstLZ4decompressSafe sets the length to 0 when decoding fails, but leaves
  // it unwritten when a pointer argument is null.
  RI_LZ4_DECOMPRESS_SAFE = 43,
  // LZ4Value, which builds the block of a stored value, checks size twice. 2130706432 bytes pass
  // the 2147483647 limit, but LZ4_compressBound gives 0 above 2113929216, and that is refused as
  // well.
  RI_SET_STRING_LZ4 = 44,
  RI_SET_BINARY_LZ4 = 45,
  RI_RUN_CMD2S1B_LZ4B_CB = 46,
  RI_RUN_CMD3_LZ43 = 47,
  RI_GET_REPLY = 48,
  // Must stay last and one above the highest slot, because it sizes the table: 49 pointers.
  RI_SLOT_COUNT = 49,
};

struct RedisInstFPs {
  void* slot[RI_SLOT_COUNT];
};

struct RedisTextPair {
  char* utf8;
  // XQChar text takes four bytes a character and UTF-8 takes one to four, so the byte length of
  // one form cannot be used for the other.
  XQChar* xq;
};

struct RedisInstance {
  XQ_EXT_S hdr;               // eye-catcher, destroy word; the rest null
  const RedisInstFPs* ops;
  RedisExt* ext;
  // guardEnter asks this handle for the current thread, so it must be set before any guarded
  // client or LZ4 call is made.
  XQHndlp kernel;
  XQLogger* logger;
  // LZ4Value also allocates its block here when the kernel lends no temporary pool. Its destructor
  // then frees that block singly, so it does not stay until the pool goes.
  XQPool* pool;               // "xqredis Instance Pool"; owns the record and its texts
  char* host;
  XQChar* hostXQ;
  int32_t port;
  int32_t pad;
  char* authUser;
  char* authPass;
  uint64_t flags;
  // redisSaveConnectTimeout never leaves this at zero: a null argument keeps the present value,
  // and {0, 0} becomes {1, 500000}, which is 1.5 seconds. A value such as {0, 200000} is kept.
  struct timeval connectTimeout;
  struct timeval commandTimeout;
  // hiredis can return a context that is not null and still has its err field set, so a null test
  // alone does not prove a connection.
  redisContext* nodeContext;
  int32_t logicalDB;
  int32_t pad2;
  XQNLS* nls;
  RedisTextPair caCert;
  RedisTextPair trustedCertPath;
  RedisTextPair clientCertFile;
  RedisTextPair clientPrivKeyFile;
  RedisTextPair serverDomain;
  // hiredis does not release this along with a connection; it needs its own redisFreeSSLContext
  // call.
  redisSSLContext* sslContext;
  int32_t outstandingReplies;
  int32_t pad3;
  redisClusterContext* clusterContext;
};
static_assert(offsetof(RedisInstance, ops) == 72 && offsetof(RedisInstance, host) == 112 &&
              offsetof(RedisInstance, port) == 128 && offsetof(RedisInstance, flags) == 152 &&
              offsetof(RedisInstance, connectTimeout) == 160 && offsetof(RedisInstance, nodeContext) == 192 &&
              offsetof(RedisInstance, logicalDB) == 200 && offsetof(RedisInstance, caCert) == 216 &&
              offsetof(RedisInstance, sslContext) == 296 && offsetof(RedisInstance, clusterContext) == 312);

// Signatures of the table's operations that callers reach by slot.
typedef XQStatus (*RedisPutRsrcCfgFn)(RedisInstance*, XQJnl*, const char* name, void* userctx, const char* json,
                                      const RedisRsrcCfg* source);
// The table stores void*, so the compiler cannot compare this type with the function behind the
// slot. A change to that function's parameters must be repeated here by hand.
typedef XQStatus (*RedisGetRsrcCfgFn)(RedisInstance*, XQJnl*, const char* name, void* userctx, XQPool* pool,
                                      char** json, RedisRsrcCfg** cfg);
typedef XQStatus (*RedisRemoveRsrcCfgFn)(RedisInstance*, XQJnl*, const char* name, void* userctx,
                                         const RedisRsrcCfg* cfg);
typedef void (*RedisFreeRsrcCfgFn)(RedisInstance*, XQJnl*, RedisRsrcCfg* cfg);

// Reads the table through the instance without checks, so inst and inst->ops must not be null and
// the slot must be below RI_SLOT_COUNT.
template <class F>
inline F redisOp(const RedisInstance* inst, RedisInstSlot slot) {
  // F must be the exact type of the stored function, since calling through another type is
  // undefined behaviour. The caller also passes inst again as the first argument, because the
  // pointer carries no instance.
  return reinterpret_cast<F>(inst->ops->slot[slot]);
}

// ---------------------------------------------------------------------------
// Functions shared by the module's files.
extern "C" {
// Connection parameters.
XQ_EXPORT XQStatus updateConnParms(RedisInstance* inst, XQJnl* jnl, const RedisConnParms* parms);
XQ_EXPORT XQStatus redisSaveHost(RedisInstance* inst, XQJnl* jnl, const char* host);
XQ_EXPORT XQStatus redisSavePort(RedisInstance* inst, XQJnl* jnl, int32_t port);
XQ_EXPORT XQStatus redisSaveAuthUser(RedisInstance* inst, XQJnl* jnl, const char* user);
XQ_EXPORT XQStatus redisSaveAuthPass(RedisInstance* inst, XQJnl* jnl, const char* password);
XQ_EXPORT XQStatus redisSaveLogicalDB(RedisInstance* inst, XQJnl* jnl, int32_t db);
// The separate notGiven argument lets a value of zero be told apart from no value at all.
XQ_EXPORT XQStatus redisSaveTLSFlag(RedisInstance* inst, XQJnl* jnl, uint32_t value, bool notGiven);
XQ_EXPORT XQStatus redisSaveClusterFlag(RedisInstance* inst, XQJnl* jnl, uint32_t value, bool notGiven);
XQ_EXPORT XQStatus redisSaveCACert(RedisInstance* inst, XQJnl* jnl, const char* path);
XQ_EXPORT XQStatus redisSaveTrustedCertPath(RedisInstance* inst, XQJnl* jnl, const char* path);
XQ_EXPORT XQStatus redisSaveClientCertFile(RedisInstance* inst, XQJnl* jnl, const char* path);
XQ_EXPORT XQStatus redisSaveClientPrivKeyFile(RedisInstance* inst, XQJnl* jnl, const char* path);
XQ_EXPORT XQStatus redisSaveServerDomain(RedisInstance* inst, XQJnl* jnl, const char* name);
XQ_EXPORT int redisIsTLSProhibited(RedisInstance* inst, XQJnl* jnl);
// Timeouts.
XQ_EXPORT XQStatus redisSaveConnectTimeout(RedisInstance* inst, XQJnl* jnl, const struct timeval* tv);
// The zero test looks at the field after the store, so a null tv on a zeroed record also installs
// the default of 1.5 seconds. A null inst returns 0 and does nothing.
XQ_EXPORT XQStatus redisSaveCommandTimeout(RedisInstance* inst, XQJnl* jnl, const struct timeval* tv);
// Resource configurations.
XQ_EXPORT XQStatus redisInstPutSysRsrcCfg(RedisInstance* inst, XQJnl* jnl, const char* name, void* userctx,
                                          const char* json, const RedisRsrcCfg* source);
XQ_EXPORT XQStatus redisInstGetSysRsrcCfg(RedisInstance* inst, XQJnl* jnl, const char* name, void* userctx,
                                          XQPool* pool, char** json, RedisRsrcCfg** cfg);
XQ_EXPORT XQStatus redisInstRemoveSysRsrcCfg(RedisInstance* inst, XQJnl* jnl, const char* name, void* userctx,
                                             const RedisRsrcCfg* cfg);
XQ_EXPORT void redisInstFreeSysRsrcCfg(RedisInstance* inst, XQJnl* jnl, RedisRsrcCfg* cfg);
XQ_EXPORT XQStatus redisCreateCfgKey(RedisInstance* inst, XQJnl* jnl, const char* name, void* userctx,
                                     XQPool* pool, char** key);
XQ_EXPORT XQStatus redisCopySysRsrcCfg(RedisInstance* inst, XQPool* pool, const RedisRsrcCfg* src,
                                       RedisRsrcCfg** dest);
// Takes the record alone, so it can be called where no instance or journal is at hand.
XQ_EXPORT void redisFreeSysRsrcCfg(RedisRsrcCfg* cfg);
// Gets nothing but the tracker's entry, so whatever it works on must be reachable from there.
XQ_EXPORT XQStatus redisDeleteSysRsrcCfgCB(XQTrackEntry* entry);
// Text conversion: XQChar text to UTF-8 in a pool.
XQ_EXPORT XQStatus redisXQChars2UTF8(XQPool* pool, const XQChar* text, int64_t length, char** out,
                                     int64_t* outBytes);
}

// The operation table every instance points to.
extern const RedisInstFPs redisInstFPs;
