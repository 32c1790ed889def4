// The connection-options module "zovoqacli_dbconopts" as the adapter's
// modules call it: its extension record, its operations and the tables of
// option names.
//
// Options texts are UTF-8 with a byte length: entries separated by a
// separator byte (space or ";"), each KEY=VALUE. The getters find the value
// of the first name of an alias table that the text holds (names compared
// without regard to case); the builders qualify table names per platform.
#pragma once

#include <cstddef>

#include "jzclient.h"
#include "oqa_records.h"
#include "xq/ext.h"

// Alias tables: the option names accepted for one option, in the order they
// are tried, ended by null.
inline constexpr const char* ZOVOQADBCONOPTS_CONN_PASSWORD_OPTIONS[] = {"PASSWORD", "PASS", "PW", "PWD", "ORAPW",
                                                                        "SYBPW", "USING", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_CATALOG_OPTIONS[] = {"CATALOG", "CONN_CATALOG", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_DATABASE_OPTIONS[] = {"DATABASE", "DB",    "DSN",    "DS",
                                                                        "OWNER",    "DATASRC", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_SCHEMA_OPTIONS[] = {"SCHEMA", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_SERVER_OPTIONS[] = {"SERVER",     "HOST",       "HOSTNAME", "SVR",
                                                                      "SERVERNODE", "ENGINENAME", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_PORT_OPTIONS[] = {"PORT", "SERVICE", "SERVICE_NAME", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_AUTHTYPE_OPTIONS[] = {"AUTH", "AUTHTYPE", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_AUTHDOMAIN_OPTIONS[] = {"AUTHDOMAIN", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_AUTHSCOPE_OPTIONS[] = {"AUTHSCOPE", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_DEFAULT_AUTH_PLUGIN_OPTIONS[] = {"DEFAULT_AUTH_PLUGIN", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_PLATFORM_OPTIONS[] = {"PLATFORM", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_HTTPPATH_OPTIONS[] = {"HTTPPATH", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_JDBCURI_OPTIONS[] = {"URI", "URL", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_ODBC_NOPROMPT_OPTIONS[] = {"CONNECTSTR", "CONNECT_STRING",
                                                                             "NOPROMPT", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_SSL_CA_OPTIONS[] = {"SSL_CA", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_SSL_CERT_OPTIONS[] = {"SSL_CERT", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_SSL_CIPHER_OPTIONS[] = {"SSL_CIPHER", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_SSL_KEY_OPTIONS[] = {"SSL_KEY", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_SSL_KEYSTORE_OPTIONS[] = {"SSLKEYSTORE", "SSL_KEY_STORE", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_SSL_KEY_STORE_PWD_OPTIONS[] = {"SSL_KEY_STORE_PWD", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_SSL_TRUST_STORE_OPTIONS[] = {"SSL_TRUST_STORE", "sslTrustStore",
                                                                               nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_SSL_TRUST_STORE_PWD_OPTIONS[] = {
    "TRUST_STORE_PASSWORD", "TRUST_STORE_PWD", "SSL_TRUST_STORE_PASSWORD", "SSL_TRUST_STORE_PWD", "SSLTrustStorePwd",
    nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_USERNAME_OPTIONS[] = {"UID", "USERNAME", "USER", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_AUTH_ACCESSTOKEN_OPTIONS[] = {"AUTH_ACCESSTOKEN", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_SYNAPSE_DATABASE_OPTIONS[] = {"database", "databaseName",
                                                                               "Database", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_DATABRICKS_SCHEMA_OPTIONS[] = {"ConnSchema", "schema", nullptr};
inline constexpr const char* ZOVOQADBCONOPTS_CONN_DATABRICKS_CATALOG_OPTIONS[] = {"ConnCatalog", "catalog",
                                                                                  nullptr};

struct DbConOptsExt;

// Parses an options text (UTF-8, length bytes) into opts; its values are
// copied into opts->pool. No text or length 0: 0 and nothing changed.
// 0x803FC002 when the working copy cannot be had; 0x9ABFE03E when an
// AUTHDOMAIN is given and "xqident" does not load; the failing status of the
// domain's credential look-up.
typedef XQStatus (*DbConPopulateFn)(DbConOptsExt* ext, DBConnOpts* opts, const char* text, int64_t length);
// The value of the first alias found, as a NUL-terminated copy from pool;
// not found: null and 0. No text: the outputs cleared.
typedef XQStatus (*DbConGetStringFn)(const char* text, int64_t length, const char* const* aliases, char** value,
                                     int64_t* valueLength, XQPool* pool, char separator);
// The same search read as a decimal number; not found, not a number or
// below 1: 0. No text: the number is left as it was.
typedef XQStatus (*DbConGetNumericFn)(const char* text, int64_t length, const char* const* aliases,
                                      int32_t* number, XQPool* pool, char separator);
// Table names: NUL-terminated UTF-8 from pool with their byte lengths.
typedef XQStatus (*DbConGenNameFn)(DbConOptsExt* ext, DBConnOpts* opts, XQPool* pool, const char* name,
                                   int64_t nameLength, char** out, int64_t* outLength);
typedef XQStatus (*DbConGenTableNameFn)(DbConOptsExt* ext, int32_t platform, DBConnOpts* opts, XQPool* pool,
                                        const char* name, int64_t nameLength, char** out, int64_t* outLength);
typedef XQStatus (*DbConGenQualifiedFn)(XQPool* pool, const char* first, int64_t firstLength, const char* second,
                                        int64_t secondLength, const char* table, int64_t tableLength, char** name,
                                        int64_t* nameLength);
// The platform code of a session: PLATFORM in the options text, else the
// engine name (compared over 8 bytes, a shorter name as if padded with
// blanks). 0 when neither is recognised.
typedef int32_t (*DbConTargetPlatformFn)(DbConOptsExt* ext, const char* engineName, int64_t engineNameLength,
                                         const char* optionsText, int64_t optionsLength);

struct DbConOptsExt {
  XQ_EXT_S hdr;
  XQJnl* journal;  // the journal given to the entry
  XQPool* pool;    // the module pool
  DbConPopulateFn populate;
  DbConGetNumericFn getNumericOption;
  DbConGetStringFn getStringOption;
  DbConGetStringFn getJdbcStringProperty;
  DbConGetNumericFn getJdbcNumericProperty;
  DbConGenNameFn genSynapseTableName;
  DbConGenNameFn genDatabricksTableName;
  DbConGenNameFn genTwoLevelTableName;
  DbConGenTableNameFn genTableName;
  DbConGenQualifiedFn genFullyQualifiedTableName;
  DbConTargetPlatformFn getTargetPlatform;
};
static_assert(offsetof(DbConOptsExt, journal) == 72 && offsetof(DbConOptsExt, pool) == 80);
static_assert(offsetof(DbConOptsExt, populate) == 88 && offsetof(DbConOptsExt, getNumericOption) == 96);
static_assert(offsetof(DbConOptsExt, getStringOption) == 104 && offsetof(DbConOptsExt, getJdbcStringProperty) == 112);
static_assert(offsetof(DbConOptsExt, getJdbcNumericProperty) == 120);
static_assert(offsetof(DbConOptsExt, genSynapseTableName) == 128 && offsetof(DbConOptsExt, genDatabricksTableName) == 136);
static_assert(offsetof(DbConOptsExt, genTwoLevelTableName) == 144 && offsetof(DbConOptsExt, genTableName) == 152);
static_assert(offsetof(DbConOptsExt, genFullyQualifiedTableName) == 160);
static_assert(offsetof(DbConOptsExt, getTargetPlatform) == 168 && sizeof(DbConOptsExt) == 176);
