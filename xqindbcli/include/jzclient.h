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
inline constexpr XQStatus XQSJZCLI_E_CREATERESOURCETRACKER = 0x9ABFE01C;
inline constexpr XQStatus XQSJZCLI_E_LOADIDENTEXTENSION = 0x9ABFE03E;  // the identity extension did not load
inline constexpr XQStatus XQSJZCLI_I_EXECUTE_IN_ZOVJZ = 0x9ABFE043;
inline constexpr XQStatus XQSJZCLI_I_SESSION_STARTED = 0x9ABFE054;
inline constexpr XQStatus XQSJZCLI_I_SESSION_STOPPED = 0x9ABFE055;
inline constexpr XQStatus XQSJZCLI_W_SESSION_ALREADY_STARTED = 0x9ABFE056;
inline constexpr XQStatus XQSJZCLI_W_SESSION_ALREADY_STOPPED = 0x9ABFE057;  // no active session
inline constexpr XQStatus XQSJZCLI_E_CLUSTER_NOT_RUNNING = 0x9ABFE059;  // the state: NUL-terminated XQChar text
inline constexpr XQStatus XQSJZCLI_E_SCALA_MULTI_STATEMENT = 0x9ABFE05D;
inline constexpr XQStatus XQSJZCLI_E_AZURE_TENANT_REQUIRED = 0x9ABFE072;
inline constexpr XQStatus XQSJZCLI_E_SESSION_START_UNSUPPORTED = 0x9ABFE073;
inline constexpr XQStatus XQSJZCLI_E_LOAD_DBRIX_EXTENSION = 0x9ABFE07B;
inline constexpr XQStatus XQSJZCLI_E_LOAD_EXTENSION = 0x9ABFE07F;  // the module name: NUL-terminated UTF-8
inline constexpr XQStatus XQSJZCLI_E_LOAD_PLATFORM_EXTENSION = 0x9ABFE080;
inline constexpr XQStatus XQSJZCLI_E_SCALA_CODE_GEN = 0x9ABFE081;
inline constexpr XQStatus XQSJZCLI_E_UNSUPPORTED_PLATFORM = 0x9ABFE052;
inline constexpr XQStatus XQSJZCLI_E_INVALID_TABLE_NAME = 0x9ABFE075;  // the name: byte length, UTF-8 text
inline constexpr XQStatus XQSJZCLI_E_MISSING_DATABASE_NAME = 0x9ABFE076;
inline constexpr XQStatus XQSJZCLI_E_MISSING_SCHEMA_NAME = 0x9ABFE077;

// The Spark client's statuses. Class and method names are inserts of a byte
// length and UTF-8 text.
inline constexpr XQStatus XQSJZCLI_E_MISSINGPROGRAM = 0x9ABFE001;
inline constexpr XQStatus XQSJZCLI_E_EXECUTEPROGRAMERROR = 0x9ABFE002;
inline constexpr XQStatus XQSJZCLI_E_EXCEPTIONSTRING = 0x9ABFE003;
inline constexpr XQStatus XQSJZCLI_E_CLASSNOTFOUND = 0x9ABFE004;   // class
inline constexpr XQStatus XQSJZCLI_E_METHODNOTFOUND = 0x9ABFE005;  // method, class
inline constexpr XQStatus XQSJZCLI_E_DESTROYGLOBALREFXQSJZCLIINS = 0x9ABFE006;  // class
inline constexpr XQStatus XQSJZCLI_E_DESTROYGLOBALREFXQSJZCLICLA = 0x9ABFE007;  // class
inline constexpr XQStatus XQSJZCLI_E_GETLOCK = 0x9ABFE008;
inline constexpr XQStatus XQSJZCLI_E_XQSJZCLIPRIVATESTRUCT = 0x9ABFE009;
inline constexpr XQStatus XQSJZCLI_E_CREATEJVMLOCK = 0x9ABFE00A;
inline constexpr XQStatus XQSJZCLI_E_ZOVJARROOTNOTSET = 0x9ABFE00C;
inline constexpr XQStatus XQSJZCLI_E_EMBEDDEDJVM = 0x9ABFE00D;
inline constexpr XQStatus XQSJZCLI_E_SETJREOPTIONSNAMESPACE = 0x9ABFE00E;
inline constexpr XQStatus XQSJZCLI_E_XQSJZCLICLASSGLOBALREF = 0x9ABFE00F;  // class
inline constexpr XQStatus XQSJZCLI_E_DETACHTHREAD = 0x9ABFE010;
inline constexpr XQStatus XQSJZCLI_E_ATTACHTHREAD = 0x9ABFE011;
inline constexpr XQStatus XQSJZCLI_E_GLOBALREFCLASSLOADER = 0x9ABFE013;
inline constexpr XQStatus XQSJZCLI_E_CREATECALLCONTEXT = 0x9ABFE014;
inline constexpr XQStatus XQSJZCLI_E_NOMEM_POOL = 0x9ABFE015;
inline constexpr XQStatus XQSJZCLI_E_NOMEM_CLASSPATH = 0x9ABFE016;
inline constexpr XQStatus XQSJZCLI_E_NOMEM_JREOPTIONS = 0x9ABFE017;
inline constexpr XQStatus XQSJZCLI_E_INITIXQJNI = 0x9ABFE018;
inline constexpr XQStatus XQSJZCLI_E_LOADXQJNI = 0x9ABFE019;
inline constexpr XQStatus XQSJZCLI_E_XQEHDMDIMPORT = 0x9ABFE01A;
inline constexpr XQStatus XQSJZCLI_E_DATASETNOTFOUND = 0x9ABFE024;
inline constexpr XQStatus XQSJZCLI_E_CALLGETDATASETMETADATA = 0x9ABFE025;
inline constexpr XQStatus XQSJZCLI_E_XQEHDMDCREATE = 0x9ABFE026;
// Publishing through named pipes, and the older build's class loader.
inline constexpr XQStatus XQSJZCLI_E_LOCALREFCLASSLOADER = 0x9ABFE012;
inline constexpr XQStatus XQSJZCLI_E_FIFO_MAKE = 0x9ABFE047;
inline constexpr XQStatus XQSJZCLI_E_FIFO_OPEN = 0x9ABFE048;
inline constexpr XQStatus XQSJZCLI_E_START_PUBMOD_THREAD = 0x9ABFE049;
inline constexpr XQStatus XQSJZCLI_E_FIFO_WRITE = 0x9ABFE04A;
inline constexpr XQStatus XQSJZCLI_E_START_PUBMOD_WAIT = 0x9ABFE04B;
inline constexpr XQStatus XQSJZCLI_E_DROP_LIBRARY_ERROR = 0x9ABFE04C;
