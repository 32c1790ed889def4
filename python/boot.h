// Booting the XQ kernel inside the Python process: the boot loader's
// records, tables and functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plov_host.h"
#include "xq/kernel.h"

// Path state of one boot: allocated for the boot, kept by the kernel after a
// successful one. Every text starts as the empty string.
struct XQBootPathState {
  char* program;          // position 0 of the argument vector
  char* prePath;          // PRE_XQPATH
  char* installPath;
  char* cmdlinePath;      // CMDLINE_XQPATH
  char* kernelPath;       // XQPATH
  char* postPath;         // POST_XQPATH
  char* defaultOptions;
  char* reportedRoot;     // from the boot-definition library
  char* locatedRoot;      // from options or from the program path
  int32_t installHadZero;  // each text began with a "0", now stripped
  int32_t optionsHadZero;
  int32_t rootHadZero;
};
static_assert(sizeof(XQBootPathState) == 88);
static_assert(offsetof(XQBootPathState, program) == 0 && offsetof(XQBootPathState, prePath) == 8 &&
              offsetof(XQBootPathState, installPath) == 16 && offsetof(XQBootPathState, cmdlinePath) == 24 &&
              offsetof(XQBootPathState, kernelPath) == 32 && offsetof(XQBootPathState, postPath) == 40 &&
              offsetof(XQBootPathState, defaultOptions) == 48 && offsetof(XQBootPathState, reportedRoot) == 56 &&
              offsetof(XQBootPathState, locatedRoot) == 64);
static_assert(offsetof(XQBootPathState, installHadZero) == 72 && offsetof(XQBootPathState, optionsHadZero) == 76 &&
              offsetof(XQBootPathState, rootHadZero) == 80);

typedef XQHndlp (*XQBoot6Fn)(int argc, char** argv, char* error, int64_t* errorLen, void* bootInfo,
                             xq::BootHandleManagerFn manager, char** flags, int flagCount);

// The boot information handed to the image's boot entry.
struct XQBootInfo {
  XQBoot6Fn entry;
  void* image;             // loader handle of the kernel image
  uint8_t reserved16[16];
  char* errorText;
  int64_t errorLen;        // in: capacity when the caller wants text; after a failure: its length
  XQBootPathState* paths;
  uint8_t kind;            // 0 standard image, 1 debug image, 2 named by XQMKNAME
  char imageName[255];
  uint8_t reserved312[2052];
  int32_t flagCount;
  char** flags;
};
static_assert(sizeof(XQBootInfo) == 2376);
static_assert(offsetof(XQBootInfo, entry) == 0);
static_assert(offsetof(XQBootInfo, image) == 8);
static_assert(offsetof(XQBootInfo, errorText) == 32);
static_assert(offsetof(XQBootInfo, errorLen) == 40);
static_assert(offsetof(XQBootInfo, paths) == 48);
static_assert(offsetof(XQBootInfo, kind) == 56);
static_assert(offsetof(XQBootInfo, imageName) == 57);
static_assert(offsetof(XQBootInfo, flagCount) == 2364);
static_assert(offsetof(XQBootInfo, flags) == 2368);

// A row of an option-to-environment table; an empty row ends the table.
struct XQStartupEnv {
  const char* option;
  const char* variable;
};

// "nopath" letters.
enum : int {
  NOPATH_KERNEL = 1,   // t
  NOPATH_INSTALL = 2,  // i
  NOPATH_CMDLINE = 4,  // c
  NOPATH_PRE = 8,      // p
  NOPATH_POST = 16,    // e
};

// What the boot information service's request record holds.
struct XQBootServiceRequest {
  char* reply;
  char* reply2;
  int64_t capacity;
  char* repl;    // copy of XQREPL
  char* pp;      // copy of XQPP
  char* mount;   // value of XQMOUNT
  char* root;    // copy of XQROOT
  char* sandbox; // copy of SDSBOX
};

extern "C" {
XQ_EXPORT extern const XQStartupEnv xq_startup_env_table[];
XQ_EXPORT extern const XQStartupEnv xq_startup_clear_env_table[];
XQ_EXPORT extern void* xqInstall;

XQ_EXPORT XQHndlp xqBootOpt(int argc, char** argv, int flagCount, char** flags, char* error, int64_t* errorLen);
XQ_EXPORT XQHndlp xqBoot(int argc, char** argv, char* error, int64_t* errorLen);
XQ_EXPORT int xqDestroy(XQHndlp h);
XQ_EXPORT int xqboot_handle_manager(XQHndlp h);

XQ_EXPORT int bk_find_xq(int argc, char** argv, XQBootInfo* info);
XQ_EXPORT int bk_initial_pathstate(int flagCount, char** flags);
XQ_EXPORT void bk_initialize_option_environment(int argc, char** argv, const XQStartupEnv* table);
XQ_EXPORT void bk_clear_option_environment(const XQStartupEnv* table);
XQ_EXPORT void bk_initialize_default_options(XQBootPathState* paths);
XQ_EXPORT int bkset_env(const char* name, const char* value);
XQ_EXPORT int bkunset_env(const char* name);
XQ_EXPORT void bk_unload_xq(void* image);
XQ_EXPORT void* bkis_connect(int argc, char** argv);
XQ_EXPORT void* kvix_create_handle(void);
XQ_EXPORT const char* xq_get_install_xqpath(void);
XQ_EXPORT const char* xq_get_default_options(void);
XQ_EXPORT void** setinstallpath(void* path);
}

// Readers of outside text, visible to tests and fuzz targets.
namespace plov::boot {
// The install root that ZOVV9_OPTIONS names, or the empty text.
void rootFromOptions(const char* options, char* root, size_t cap);
// Joins the non-empty parts with colons.
char* joinPaths(const char* const* parts, int n);
// Calls fn for each directory of a colon-separated list; runs of colons
// count as one. Stops when fn returns false.
template <class F>
void eachDirectory(const char* list, F fn) {
  const char* p = list;
  while (p && *p) {
    while (*p == ':') ++p;
    const char* start = p;
    while (*p && *p != ':') ++p;
    if (p > start && !fn(start, static_cast<size_t>(p - start))) return;
  }
}
// True when a boot library may be opened from the folder: owned by root or
// the current user and writable by no group or other user.
bool trustedDirectory(const char* dir);
}  // namespace plov::boot
