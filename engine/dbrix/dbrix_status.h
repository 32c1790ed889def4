// The statuses of the Databricks client (0x98FFD8xx). Their texts are the
// kernel's message table's.
#pragma once

#include "xq/types.h"

namespace dbrix {

inline constexpr XQStatus TOSTRING_NULL = 0x98FFD801;       // a reported throwable's text is null
inline constexpr XQStatus CLASS_NOT_FOUND = 0x98FFD802;     // insert: class name
inline constexpr XQStatus METHOD_NOT_FOUND = 0x98FFD803;    // inserts: method name, class name
inline constexpr XQStatus CLIENT_REF_DELETE = 0x98FFD804;   // class name
inline constexpr XQStatus CLASS_REF_DELETE = 0x98FFD805;    // class name
inline constexpr XQStatus TRACKER_LOCK_BUSY = 0x98FFD807;
inline constexpr XQStatus NO_EXTENSION_OBJECT = 0x98FFD808;
inline constexpr XQStatus NO_LOCK = 0x98FFD809;
inline constexpr XQStatus NO_JAR_ROOT = 0x98FFD80B;
inline constexpr XQStatus NO_JAVA_VM = 0x98FFD80C;
inline constexpr XQStatus JRE_OPTIONS_NOT_STORED = 0x98FFD80D;
inline constexpr XQStatus NO_CLASS_REF = 0x98FFD80E;        // class name
inline constexpr XQStatus NO_CLIENT_REF = 0x98FFD80F;       // class name
inline constexpr XQStatus DETACH_FAILED = 0x98FFD810;       // to the module journal
inline constexpr XQStatus ATTACH_FAILED = 0x98FFD811;
inline constexpr XQStatus NO_CLASS_LOADER = 0x98FFD812;
inline constexpr XQStatus NO_LOADER_REF = 0x98FFD813;
inline constexpr XQStatus LOADER_SETUP_FAILED = 0x98FFD814;
inline constexpr XQStatus NO_POOL = 0x98FFD815;
inline constexpr XQStatus NO_JAR_LIST = 0x98FFD817;
inline constexpr XQStatus NO_MEMORY_FOR_OPTIONS = 0x98FFD818;
inline constexpr XQStatus JAVA_SETUP_FAILED = 0x98FFD819;
inline constexpr XQStatus JNI_NOT_LOADED = 0x98FFD81A;
inline constexpr XQStatus TRACKER_FAILED = 0x98FFD826;

}  // namespace dbrix
