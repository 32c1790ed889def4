// Codes shared by the in-database adapter, the Spark client and the engine
// client: the target platform a session runs on, and the client statuses
// (0x9ABFE000 + the number of the message in the client message table
// "clientmsgs_en").
#pragma once

#include <cstdint>

#include "xq/types.h"

// The platform code by which the adapter and the engine clients choose a
// back end. 2, 6 and 7 have no name.
enum TargetPlatform : int32_t {
  kPlatformNone = 0,
  kPlatformHadoop = 1,  // engine clients only
  kPlatformSynapse = 3,
  kPlatformDatabricks = 4,
  kPlatformCloudera = 5,
  kPlatformSingleStore = 8,
  kPlatformTeradata = 9,
};

// Client statuses. Inserts, where a message takes them, are listed after it.
inline constexpr XQStatus kJzClientStatusBase = 0x9ABFE000;
inline constexpr XQStatus XQSJZCLI_E_LOADIDENTEXTENSION = 0x9ABFE03E;  // the identity extension did not load
inline constexpr XQStatus XQSJZCLI_E_UNSUPPORTED_PLATFORM = 0x9ABFE052;
inline constexpr XQStatus XQSJZCLI_E_INVALID_TABLE_NAME = 0x9ABFE075;  // the name: byte length, UTF-8 text
inline constexpr XQStatus XQSJZCLI_E_MISSING_DATABASE_NAME = 0x9ABFE076;
inline constexpr XQStatus XQSJZCLI_E_MISSING_SCHEMA_NAME = 0x9ABFE077;
