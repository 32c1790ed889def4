// The kernel's JDBC URL extension "xqejdbcu" as modules call it: a JDBC URL
// built from a record of connection properties.
//
// The record (JdbcUserProps, 784 bytes) starts zero-filled; every text is a
// pointer to NUL-terminated UTF-8 followed by its 64-bit byte length, and a
// field that is not set stays zero. The builder's formats per platform, the
// meaning of the selector and of the setting, and the fields of the record
// that are not named here are the extension's own.
//
// Operation 1, the builder: (extension, record, selector, buffer or null,
// in/out needed length, out written length, setting, 0, journal or null).
//   Without a buffer it answers 0x803FC0C9 (XQS_FORMAT_BUFFER_SMALL) with the
//   URL's length in bytes in *needed and 0 in *written.
//   With a buffer, *needed on entry is the buffer's size: a URL that fits is
//   written there (no NUL) with its length in *written, and 0 is answered;
//   one that does not fit answers 0x803FC0C9 again with the length needed.
//   Null needed or written length, or a null record: 0x803FC003.
//
// This is a stand-in. Its URL is of its own making: "jdbc:xqejdbcu:" with
// the selector and the setting in decimal, then ";name=value" for every
// text that is set, in the record's order under the keys of kJdbcTextFields,
// then for every number that is not 0. It writes nothing to a journal and logs nothing.
//
// Operation 2, for tests: (extension, out record, out selector, out setting)
// copies the record, selector and setting of the last builder call in this
// process into the caller's; the texts point into the stand-in's own copies,
// which stay while the stand-in is loaded and until the next builder call.
// 0x803FC004 before the first builder call. A test that reads it keeps the
// extension loaded itself for the test's length.
//
// Faults tests ask for through the kernel's options (32-bit numbers):
// "XQEJDBCU.SIZE_ZERO" set to 1 makes the sizing call answer 0 with nothing;
// "XQEJDBCU.FAIL_SIZE" and "XQEJDBCU.FAIL_BUILD" set to n make the n-th
// sizing or building call from then on fail with 0x85FFCE01. To make the
// extension fail to load, tests use the kernel's
// xqk::failExtensionLoad("xqejdbcu").
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xq/status.h"

inline constexpr XQStatus XQEJDBCU_FAILED = 0x85FFCE01;  // a fault a test asked for

struct JdbcText {
  const char* text;
  int64_t length;
};

struct JdbcUserProps {
  JdbcText server;
  int32_t port;
  JdbcText zooKeeperQuorum;
  JdbcText zooKeeperNamespace;
  uint8_t hasZooKeeperQuorum;
  int32_t zooKeeperPort;
  JdbcText uri;
  JdbcText httpPath;
  uint8_t reserved60[16];
  JdbcText schema;
  JdbcText useSsl;
  int32_t loginTimeout;
  JdbcText properties;
  uint8_t reservedA8[32];
  JdbcText mapreduceJobName;
  JdbcText mapreduceJobQueueName;
  JdbcText tezQueueName;
  JdbcText user;
  JdbcText password;
  JdbcText authenticationScope;
  JdbcText authenticationType;
  JdbcText authToken;
  uint8_t reserved148[16];
  JdbcText userPrincipal;
  uint8_t reserved168[96];
  JdbcText sslTrustStore;
  JdbcText trustStorePassword;
  JdbcText allowSelfSignedCerts;
  JdbcText knoxGatewayUrl;
  uint8_t reserved208[16];
  JdbcText hdfsTempDir;
  JdbcText hdfsDatadir;
  JdbcText hdfsMetadir;
  int64_t dbmaxText;
  JdbcText hiveClass;
  int64_t dbmaxBinary;
  uint8_t reserved268[16];
  JdbcText scratchDB;
  uint8_t reserved288[8];
  JdbcText preTableOpts;
  JdbcText postTableOpts;
  uint8_t reserved2B0[32];
  JdbcText clusterID;
  JdbcText resturl;
  JdbcText webhdfsurl;
  uint8_t reserved300[16];
};
static_assert(offsetof(JdbcUserProps, port) == 0x010 && offsetof(JdbcUserProps, zooKeeperQuorum) == 0x018);
static_assert(offsetof(JdbcUserProps, zooKeeperNamespace) == 0x028);
static_assert(offsetof(JdbcUserProps, hasZooKeeperQuorum) == 0x038 && offsetof(JdbcUserProps, zooKeeperPort) == 0x03C);
static_assert(offsetof(JdbcUserProps, uri) == 0x040 && offsetof(JdbcUserProps, httpPath) == 0x050);
static_assert(offsetof(JdbcUserProps, schema) == 0x070 && offsetof(JdbcUserProps, useSsl) == 0x080);
static_assert(offsetof(JdbcUserProps, loginTimeout) == 0x090 && offsetof(JdbcUserProps, properties) == 0x098);
static_assert(offsetof(JdbcUserProps, mapreduceJobName) == 0x0C8);
static_assert(offsetof(JdbcUserProps, mapreduceJobQueueName) == 0x0D8);
static_assert(offsetof(JdbcUserProps, tezQueueName) == 0x0E8 && offsetof(JdbcUserProps, user) == 0x0F8);
static_assert(offsetof(JdbcUserProps, password) == 0x108 && offsetof(JdbcUserProps, authenticationScope) == 0x118);
static_assert(offsetof(JdbcUserProps, authenticationType) == 0x128 && offsetof(JdbcUserProps, authToken) == 0x138);
static_assert(offsetof(JdbcUserProps, userPrincipal) == 0x158 && offsetof(JdbcUserProps, sslTrustStore) == 0x1C8);
static_assert(offsetof(JdbcUserProps, trustStorePassword) == 0x1D8);
static_assert(offsetof(JdbcUserProps, allowSelfSignedCerts) == 0x1E8);
static_assert(offsetof(JdbcUserProps, knoxGatewayUrl) == 0x1F8 && offsetof(JdbcUserProps, hdfsTempDir) == 0x218);
static_assert(offsetof(JdbcUserProps, hdfsDatadir) == 0x228 && offsetof(JdbcUserProps, hdfsMetadir) == 0x238);
static_assert(offsetof(JdbcUserProps, dbmaxText) == 0x248 && offsetof(JdbcUserProps, hiveClass) == 0x250);
static_assert(offsetof(JdbcUserProps, dbmaxBinary) == 0x260 && offsetof(JdbcUserProps, scratchDB) == 0x278);
static_assert(offsetof(JdbcUserProps, preTableOpts) == 0x290 && offsetof(JdbcUserProps, postTableOpts) == 0x2A0);
static_assert(offsetof(JdbcUserProps, clusterID) == 0x2D0 && offsetof(JdbcUserProps, resturl) == 0x2E0);
static_assert(offsetof(JdbcUserProps, webhdfsurl) == 0x2F0 && sizeof(JdbcUserProps) == 784);

// The record's texts in its order, each under the connection key that fills
// it; the user and the password are the caller's own.
struct JdbcTextField {
  const char* key;
  JdbcText JdbcUserProps::*field;
};
inline constexpr JdbcTextField kJdbcTextFields[] = {
    {"server", &JdbcUserProps::server},
    {"zooKeeperQuorum", &JdbcUserProps::zooKeeperQuorum},
    {"zooKeeperNamespace", &JdbcUserProps::zooKeeperNamespace},
    {"uri", &JdbcUserProps::uri},
    {"httpPath", &JdbcUserProps::httpPath},
    {"schema", &JdbcUserProps::schema},
    {"useSsl", &JdbcUserProps::useSsl},
    {"properties", &JdbcUserProps::properties},
    {"mapreduceJobName", &JdbcUserProps::mapreduceJobName},
    {"mapreduceJobQueueName", &JdbcUserProps::mapreduceJobQueueName},
    {"tezQueueName", &JdbcUserProps::tezQueueName},
    {"user", &JdbcUserProps::user},
    {"password", &JdbcUserProps::password},
    {"authenticationScope", &JdbcUserProps::authenticationScope},
    {"authenticationType", &JdbcUserProps::authenticationType},
    {"authToken", &JdbcUserProps::authToken},
    {"userPrincipal", &JdbcUserProps::userPrincipal},
    {"sslTrustStore", &JdbcUserProps::sslTrustStore},
    {"trustStorePassword", &JdbcUserProps::trustStorePassword},
    {"allowSelfSignedCerts", &JdbcUserProps::allowSelfSignedCerts},
    {"knoxGatewayUrl", &JdbcUserProps::knoxGatewayUrl},
    {"hdfsTempDir", &JdbcUserProps::hdfsTempDir},
    {"hdfsDatadir", &JdbcUserProps::hdfsDatadir},
    {"hdfsMetadir", &JdbcUserProps::hdfsMetadir},
    {"hiveClass", &JdbcUserProps::hiveClass},
    {"scratchDB", &JdbcUserProps::scratchDB},
    {"preTableOpts", &JdbcUserProps::preTableOpts},
    {"postTableOpts", &JdbcUserProps::postTableOpts},
    {"clusterID", &JdbcUserProps::clusterID},
    {"resturl", &JdbcUserProps::resturl},
    {"webhdfsurl", &JdbcUserProps::webhdfsurl},
};

struct XQEjdbcuExt;
typedef XQStatus (*XQEjdbcuBuildFn)(XQEjdbcuExt* ext, const JdbcUserProps* props, int32_t selector, char* buffer,
                                    int64_t* needed, int64_t* written, int32_t setting, int64_t zero, XQJnl* jnl);
typedef XQStatus (*XQEjdbcuLastRecordFn)(XQEjdbcuExt* ext, JdbcUserProps* props, int32_t* selector,
                                         int32_t* setting);

struct XQEjdbcuExt {
  XQ_EXT_S hdr;
  XQEjdbcuBuildFn build;            // operation 1
  XQEjdbcuLastRecordFn lastRecord;  // operation 2, for tests
};
static_assert(offsetof(XQEjdbcuExt, build) == sizeof(XQ_EXT_S));
