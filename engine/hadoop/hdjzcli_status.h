// The statuses of the Hadoop client (0x91FFD8xx). Their texts are the
// kernel's message table's.
#pragma once

#include "xq/types.h"

namespace hdjzcli {

inline constexpr XQStatus TOSTRING_NULL = 0x91FFD801;          // a reported throwable's text is null
inline constexpr XQStatus CLASS_NOT_FOUND = 0x91FFD802;        // insert: class name
inline constexpr XQStatus METHOD_NOT_FOUND = 0x91FFD803;       // inserts: method name, class name
inline constexpr XQStatus CLIENT_REF_DELETE = 0x91FFD804;      // deleting the client object's reference raised
inline constexpr XQStatus CLASS_REF_DELETE = 0x91FFD805;       // deleting a class's reference raised; class name
inline constexpr XQStatus TRACKER_LOCK_BUSY = 0x91FFD807;      // "ClassLoader Tracker Lock" not taken
inline constexpr XQStatus NO_EXTENSION_OBJECT = 0x91FFD808;
inline constexpr XQStatus NO_LOCK = 0x91FFD809;
inline constexpr XQStatus NO_JAR_ROOT = 0x91FFD80B;
inline constexpr XQStatus NO_JAVA_VM = 0x91FFD80C;
inline constexpr XQStatus JRE_OPTIONS_NOT_STORED = 0x91FFD80D;
inline constexpr XQStatus NO_CLASS_REF = 0x91FFD80E;           // class name
inline constexpr XQStatus NO_CLIENT_REF = 0x91FFD80F;          // class name
inline constexpr XQStatus DETACH_FAILED = 0x91FFD810;          // to the module journal
inline constexpr XQStatus ATTACH_FAILED = 0x91FFD811;
inline constexpr XQStatus NO_CLASS_LOADER = 0x91FFD812;
inline constexpr XQStatus NO_LOADER_REF = 0x91FFD813;
inline constexpr XQStatus LOADER_SETUP_FAILED = 0x91FFD814;
inline constexpr XQStatus NO_POOL = 0x91FFD815;
inline constexpr XQStatus NO_JAR_LIST = 0x91FFD817;
inline constexpr XQStatus NO_MEMORY_FOR_OPTIONS = 0x91FFD818;
inline constexpr XQStatus JAVA_SETUP_FAILED = 0x91FFD819;
inline constexpr XQStatus JNI_NOT_LOADED = 0x91FFD81A;
inline constexpr XQStatus METADATA_NOT_IMPORTED = 0x91FFD825;
inline constexpr XQStatus CONFIGURATION_NOT_LOADED = 0x91FFD827;
inline constexpr XQStatus TRACKER_FAILED = 0x91FFD828;
inline constexpr XQStatus NO_PROPERTY_ARRAY = 0x91FFD82B;
inline constexpr XQStatus OOZIE_RUN_FAILED = 0x91FFD82C;
inline constexpr XQStatus ARGUMENTS_NOT_SERIALIZED = 0x91FFD82D;
inline constexpr XQStatus CONFIG_PROPERTY_FAILED = 0x91FFD82E;
inline constexpr XQStatus CONFIG_FILE_NOT_COPIED = 0x91FFD82F;  // local path, working folder
inline constexpr XQStatus PASSWORD_NOT_ENCODED = 0x91FFD830;
inline constexpr XQStatus SUMMARY_NOT_READ = 0x91FFD832;
inline constexpr XQStatus DISPATCH_METHOD_UNREADABLE = 0x91FFD833;
inline constexpr XQStatus HIVE_TOKENS_UNREADABLE = 0x91FFD835;
inline constexpr XQStatus NO_HIVE_TOKEN = 0x91FFD836;
inline constexpr XQStatus NO_METASTORE_TOKEN = 0x91FFD837;
inline constexpr XQStatus EMPTY_DATASET_METADATA = 0x91FFD839;
inline constexpr XQStatus DATASET_METADATA_RAISED = 0x91FFD83A;
inline constexpr XQStatus NO_HDMD_OBJECT = 0x91FFD83B;
inline constexpr XQStatus FORCE_JZCS_UNREADABLE = 0x91FFD83C;
inline constexpr XQStatus JOB_MANAGEMENT_URL_UNREADABLE = 0x91FFD83D;

}  // namespace hdjzcli
