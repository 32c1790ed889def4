// Records that cross module boundaries in the in-database adapter: every
// module that takes one reads it by these layouts, so fields keep their
// order and offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "metadata_records.h"
#include "oqa_text.h"
#include "xq/types.h"

// The connection options of one session, allocated zero-filled from the
// session's pool; every text is a copy in that pool.
struct DBConnOpts {
  XQPool* pool;                 // the session pool
  OQAText jdbcProperties;       // the run parameters' JDBC property text
  OQAText connectionString;     // URI/URL, else CONNECTSTR, else the run parameters'
  OQAText server;               // SERVER
  int32_t port;                 // PORT; 0 when absent or not a positive number
  OQAText database;             // CATALOG, then DATABASE; or DATABASE inside CONNECTSTR
  OQAText schema;               // SCHEMA
  OQAText platformName;         // PLATFORM
  OQAText httpPath;             // HTTPPATH, or HTTPPATH inside the URI
  OQAText engineDatabase;       // the database of the engine's own tables
  OQAText clusterId;            // the last "/" segment of the HTTP path
  OQAText classPath;            // OSENV.ZOV_INDB_CLASS_PATH
  OQAText leadingFolders;
  OQAText user;                 // USERNAME, the domain's user, inside the URI, or "token"
  OQAText password;             // PASSWORD, the domain's password, inside the URI, or the access token
  OQAText encodedPassword;
  OQAText bearerToken;
  OQAText azureTenantId;
  OQAText sslCa;
  OQAText sslCert;
  OQAText sslKey;
  OQAText sslCipher;
  OQAText sslKeyStore;
  OQAText sslKeyStorePassword;
  OQAText sslTrustStore;
  OQAText sslTrustStorePassword;
  OQAText userPrincipal;
  OQAText authType;             // AUTHTYPE
  OQAText authDomain;           // AUTHDOMAIN
  OQAText authScope;            // AUTHSCOPE
  OQAText accessToken;          // AUTH_ACCESSTOKEN inside the URI under OAUTH2
  OQAText defaultAuthPlugin;    // DEFAULT_AUTH_PLUGIN
};
static_assert(sizeof(DBConnOpts) == 496);
static_assert(offsetof(DBConnOpts, pool) == 0);
static_assert(offsetof(DBConnOpts, jdbcProperties) == 8);
static_assert(offsetof(DBConnOpts, connectionString) == 24);
static_assert(offsetof(DBConnOpts, server) == 40);
static_assert(offsetof(DBConnOpts, port) == 56);
static_assert(offsetof(DBConnOpts, database) == 64);
static_assert(offsetof(DBConnOpts, schema) == 80);
static_assert(offsetof(DBConnOpts, platformName) == 96);
static_assert(offsetof(DBConnOpts, httpPath) == 112);
static_assert(offsetof(DBConnOpts, engineDatabase) == 128);
static_assert(offsetof(DBConnOpts, clusterId) == 144);
static_assert(offsetof(DBConnOpts, classPath) == 160);
static_assert(offsetof(DBConnOpts, leadingFolders) == 176);
static_assert(offsetof(DBConnOpts, user) == 192);
static_assert(offsetof(DBConnOpts, password) == 208);
static_assert(offsetof(DBConnOpts, encodedPassword) == 224);
static_assert(offsetof(DBConnOpts, bearerToken) == 240);
static_assert(offsetof(DBConnOpts, azureTenantId) == 256);
static_assert(offsetof(DBConnOpts, sslCa) == 272);
static_assert(offsetof(DBConnOpts, sslCert) == 288);
static_assert(offsetof(DBConnOpts, sslKey) == 304);
static_assert(offsetof(DBConnOpts, sslCipher) == 320);
static_assert(offsetof(DBConnOpts, sslKeyStore) == 336);
static_assert(offsetof(DBConnOpts, sslKeyStorePassword) == 352);
static_assert(offsetof(DBConnOpts, sslTrustStore) == 368);
static_assert(offsetof(DBConnOpts, sslTrustStorePassword) == 384);
static_assert(offsetof(DBConnOpts, userPrincipal) == 400);
static_assert(offsetof(DBConnOpts, authType) == 416);
static_assert(offsetof(DBConnOpts, authDomain) == 432);
static_assert(offsetof(DBConnOpts, authScope) == 448);
static_assert(offsetof(DBConnOpts, accessToken) == 464);
static_assert(offsetof(DBConnOpts, defaultAuthPlugin) == 480);

// The state codes of a session's state word. 3 (IDLE) means started; the
// REST clients set the others while they start, poll and stop the remote side.
enum SessionStateName : uint64_t {
  kSessionNotStarted = 0,
  kSessionPending = 1,
  kSessionStarting = 2,
  kSessionIdle = 3,
  kSessionRunning = 4,
  kSessionBusy = 5,
  kSessionShuttingDown = 6,
  kSessionError = 7,
  kSessionDead = 8,
  kSessionKilled = 9,
  kSessionSuccess = 10,
  kSessionStopped = 11,
};

struct LivyRestCliInst;

// One adapter session, allocated zero-filled from a pool of its own
// ("DBConnOptPool"); destroying that pool frees the session, its options and
// every text copied for it. Texts are NUL-terminated UTF-8 copies in that
// pool with their byte lengths.
struct OQASession {
  XQPool* pool;
  XQJnl* journal;              // the front end's; back ends write their statuses here
  OQAText name;                // the tracker key
  char* proxyUser;             // Spark proxy user of Livy session requests
  char* queue;                 // Spark queue of Livy session requests
  int32_t driverMemory;        // GB
  int32_t driverCores;
  int32_t executors;
  int32_t executorMemory;      // GB
  int32_t executorCores;
  int32_t sparkSpare;          // copied, read by no operation
  int32_t heartbeatIdleLimit;  // compared with the idle time the session timer measures
  char** sparkProperties;      // key=value texts of Livy session requests
  int64_t sparkPropertyCount;
  int32_t platform;            // TargetPlatform
  OQAText clusterId;           // Databricks cluster id
  OQAText serviceUrl;          // base URL of the Livy or Databricks REST endpoint
  OQAText user;
  OQAText password;            // as given: plain or encoded
  OQAText tenant;              // Azure tenant id
  uint8_t autoRestart;         // the Livy client may restart a lost session
  OQAText remoteSessionId;     // the Livy session id or the Databricks execution-context id
  OQAText sparkUiUrl;
  DBConnOpts* dbConnection;     // the database's connection options
  DBConnOpts* engineConnection; // the engine's own tables' options; the front end points both at one record
  uint64_t state;              // a SessionStateName code, changed only atomically (oqaSetState)
  uint8_t trace;               // keep a trace journal
  uint8_t tracked;             // entered in the session tracker
  int64_t maxUnboundedLength;  // passed to database jobs; 0 or less: not given
  XQ_EXT_S* livyModule;        // zovoqarest_livy, kept for the session's life
  LivyRestCliInst* livyInstance;  // the Livy client's instance of this session
  OQAText startupProgram;      // run first in every new remote session
  XQJnl* traceJournal;         // "ZOVOQASessionTrace" over traceStream, or null
  void* traceStream;           // the trace file's kernel stream, or null
  XQChar* traceFilePath;       // NUL-terminated XQChar text
  int64_t traceFilePathLength; // characters
};
static_assert(offsetof(OQASession, journal) == 8 && offsetof(OQASession, name) == 16);
static_assert(offsetof(OQASession, proxyUser) == 32 && offsetof(OQASession, queue) == 40);
static_assert(offsetof(OQASession, driverMemory) == 48 && offsetof(OQASession, heartbeatIdleLimit) == 72);
static_assert(offsetof(OQASession, sparkProperties) == 80 && offsetof(OQASession, sparkPropertyCount) == 88);
static_assert(offsetof(OQASession, platform) == 96 && offsetof(OQASession, clusterId) == 104);
static_assert(offsetof(OQASession, serviceUrl) == 120 && offsetof(OQASession, user) == 136);
static_assert(offsetof(OQASession, password) == 152 && offsetof(OQASession, tenant) == 168);
static_assert(offsetof(OQASession, autoRestart) == 184 && offsetof(OQASession, remoteSessionId) == 192);
static_assert(offsetof(OQASession, sparkUiUrl) == 208 && offsetof(OQASession, dbConnection) == 224);
static_assert(offsetof(OQASession, engineConnection) == 232 && offsetof(OQASession, state) == 240);
static_assert(offsetof(OQASession, trace) == 248 && offsetof(OQASession, tracked) == 249);
static_assert(offsetof(OQASession, maxUnboundedLength) == 256 && offsetof(OQASession, livyModule) == 264);
static_assert(offsetof(OQASession, livyInstance) == 272 && offsetof(OQASession, startupProgram) == 280);
static_assert(offsetof(OQASession, traceJournal) == 296 && offsetof(OQASession, traceStream) == 304);
static_assert(offsetof(OQASession, traceFilePath) == 312 && offsetof(OQASession, traceFilePathLength) == 320);
static_assert(sizeof(OQASession) == 328);

// The state word: read and written atomically, since the Livy client's
// heartbeat thread writes it while callers run.
inline uint64_t oqaState(const OQASession* session) { return __atomic_load_n(&session->state, __ATOMIC_SEQ_CST); }
inline uint64_t oqaSetState(OQASession* session, uint64_t state) {
  return __atomic_exchange_n(&session->state, state, __ATOMIC_SEQ_CST);
}

// What a run parameters record describes when it creates or finds a session.
struct OQASessionSettings {
  uint64_t spare;
  OQAText sessionName;
  int32_t platform;             // TargetPlatform
  char* queue;                  // NUL-terminated
  int32_t driverMemory;         // GB; 0 or less: not given
  int32_t driverCores;
  int32_t executors;
  int32_t executorMemory;       // GB
  int32_t executorCores;
  int32_t sparkSpare;           // copied into the session
  int32_t heartbeatIdleLimit;
  char** sparkPropertyTexts;    // key=value texts, used when no properties text is given
  int64_t sparkPropertyCount;
  OQAText sparkPropertiesText;  // lines of key=value; used when its length is not 0
  OQAText connectionOptions;    // KEY=value options text
  const XQChar* jdbcProperties; // JDBC property text, in which the trust-store password is looked up
  int64_t jdbcPropertiesLength; // characters
  OQAText connectionString;     // used when the connection options give none
  OQAText serviceUrl;
  OQAText user;                 // wins over the connection options' user
  OQAText password;             // wins over the connection options' password
  OQAText tenant;               // Azure tenant id; required for SYNAPSE
  uint8_t trace;
  uint8_t autoRestart;
  int64_t maxUnboundedLength;   // 0 or less: not given
};
static_assert(offsetof(OQASessionSettings, sessionName) == 8 && offsetof(OQASessionSettings, platform) == 24);
static_assert(offsetof(OQASessionSettings, queue) == 32 && offsetof(OQASessionSettings, driverMemory) == 40);
static_assert(offsetof(OQASessionSettings, heartbeatIdleLimit) == 64);
static_assert(offsetof(OQASessionSettings, sparkPropertyTexts) == 72);
static_assert(offsetof(OQASessionSettings, sparkPropertiesText) == 88);
static_assert(offsetof(OQASessionSettings, connectionOptions) == 104);
static_assert(offsetof(OQASessionSettings, jdbcProperties) == 120);
static_assert(offsetof(OQASessionSettings, connectionString) == 136);
static_assert(offsetof(OQASessionSettings, serviceUrl) == 152 && offsetof(OQASessionSettings, user) == 168);
static_assert(offsetof(OQASessionSettings, password) == 184 && offsetof(OQASessionSettings, tenant) == 200);
static_assert(offsetof(OQASessionSettings, trace) == 216 && offsetof(OQASessionSettings, autoRestart) == 217);
static_assert(offsetof(OQASessionSettings, maxUnboundedLength) == 224 && sizeof(OQASessionSettings) == 232);

// One job: the host describes it in the metadata object; the back ends
// complete the object and write their outputs here, from the record's pool.
struct OQAJob {
  MetadataObject metadata;
  char* inputScalaCode;        // gives the input of a Spark run
  char* outputScalaCode;       // applied to the output of a Spark run
  void* actionResponse;        // written by the SingleStore back end
  int64_t actionResponseLength;
  OQAText metadataCode;        // written by the Spark back end: the JSON, compressed and encoded
  int64_t metadataLength;      // the JSON's length before compression
  char* scoringOptions;        // options of the Teradata scoring call
};
static_assert(offsetof(OQAJob, inputScalaCode) == 696 && offsetof(OQAJob, actionResponse) == 712);
static_assert(offsetof(OQAJob, metadataCode) == 728 && offsetof(OQAJob, metadataLength) == 744);
static_assert(offsetof(OQAJob, scoringOptions) == 752 && sizeof(OQAJob) == 760);

// The host's request record: once to describe a session, once per job. It is
// allocated zero-filled from a pool of its own, which frees it and every
// output of the back ends.
struct OQARunParms {
  XQPool* pool;
  union {
    OQASessionSettings session;
    OQAJob job;
  };
};
static_assert(offsetof(OQARunParms, session) == 8 && offsetof(OQARunParms, job) == 8);
static_assert(sizeof(OQARunParms) == 768);
