// Records that cross module boundaries in the in-database adapter: every
// module that takes one reads it by these layouts, so fields keep their
// order and offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/types.h"

// A counted text: NUL-terminated UTF-8 and its length in bytes.
struct OQAText {
  char* text;
  int64_t length;
};
static_assert(sizeof(OQAText) == 16);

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
