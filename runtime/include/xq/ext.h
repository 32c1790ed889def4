// The handshake, the version record and the extension record.
#pragma once

#include <cstddef>

#include "xq/kernel.h"

enum : uint32_t { XQ_EYECATCHER = 0x6F76656E };  // the bytes "nevo"

typedef XQStatus (*XQVersionFn)(void* rec, uint64_t* major, uint64_t* minor, uint64_t* patch);

// Common header of every extension record and handed-out object: nine words.
struct XQ_EXT_S {
  uint64_t eyecatcher;  // XQ_EYECATCHER in the low half
  const char* name;     // display name or null
  XQStatus (*destroy)(void* obj);
  XQVersionFn getReqVersion;
  XQVersionFn getVersion;
  void* parent;
  XQStatus (*realDestroy)(void* rec);
  void* reserved[2];
};
static_assert(sizeof(XQ_EXT_S) == 72);
static_assert(offsetof(XQ_EXT_S, name) == 8);
static_assert(offsetof(XQ_EXT_S, destroy) == 16);
static_assert(offsetof(XQ_EXT_S, getReqVersion) == 24);
static_assert(offsetof(XQ_EXT_S, getVersion) == 32);
static_assert(offsetof(XQ_EXT_S, parent) == 40);
static_assert(offsetof(XQ_EXT_S, realDestroy) == 48);

// The module's private 208-byte version record.
struct XQVersionRecord {
  const char* release;        // "V.", release, maintenance code, build date MMDDYYYY
  const char* buildArea;
  const char* empty10;
  int64_t buildTime;          // seconds since 1970 UTC
  const char* productGroup;   // "xq", "xqcore", "xqnls", "zelpythnclnt", "xql4zov"
  const char* opaque28;
  const char* sourceProject;  // top directory of the module's sources
  const char* opaque38;
  const char* empty40;
  const char* versionWord;    // "version"
  const char* separator;      // "::"
  const char* empty58;
  const char* hotfix;         // "ZOV_VERSION_HOTFIX_NUMBER=" and 39 blanks
  const char* opaque68;
  const char* imageDescription;  // "VERDEX_IMAGE_DESCRIPTION=" and 40 blanks
  const char* platform;
  const char* buildDate;      // as the date command prints it
  uint64_t tail[9];
};
static_assert(sizeof(XQVersionRecord) == 208);
static_assert(offsetof(XQVersionRecord, buildTime) == 0x18);
static_assert(offsetof(XQVersionRecord, productGroup) == 0x20);
static_assert(offsetof(XQVersionRecord, sourceProject) == 0x30);
static_assert(offsetof(XQVersionRecord, empty40) == 0x40);
static_assert(offsetof(XQVersionRecord, empty58) == 0x58);
static_assert(offsetof(XQVersionRecord, hotfix) == 0x60);
static_assert(offsetof(XQVersionRecord, imageDescription) == 0x70);
static_assert(offsetof(XQVersionRecord, platform) == 0x78);
static_assert(offsetof(XQVersionRecord, buildDate) == 0x80);
static_assert(offsetof(XQVersionRecord, tail) == 0x88);

extern "C" {
XQ_EXPORT extern XQHndlp Exported_XQHandle;
XQ_EXPORT XQStatus xqextver(XQHndlp handle, uint64_t* version, uint64_t* release);
XQ_EXPORT XQStatus xqextent(XQHndlp handle);
XQ_EXPORT XQStatus xqverdx1(void* buffer);

// Build settings of the module, generated per module by the build.
__attribute__((visibility("hidden"))) extern const XQVersionRecord info;
__attribute__((visibility("hidden"))) extern const XQStatus xqExtentResult;
__attribute__((visibility("hidden"))) extern const uint64_t xqModuleVersion[3];

// Version functions for the header: 9.1.1, and the module's own version.
XQStatus xqGetReqVersion(void* rec, uint64_t* major, uint64_t* minor, uint64_t* patch);
XQStatus xqGetModuleVersion(void* rec, uint64_t* major, uint64_t* minor, uint64_t* patch);
}

// Signature of every module's entry function as the loader calls it; module
// entries that read further arguments find them zero.
typedef XQ_EXT_S* (*XQEntryFn)(XQHndlp handle, XQJnl* jnl, void* a3, void* a4, void* a5, void* a6);
