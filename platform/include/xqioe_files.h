// The file extension's operations on files named by XQChar text: exists,
// open, delete, and the file object's read, write and close (the XQIoeFile
// of xqioe.h). They follow the file record's other operations in XQIoeExt.
//
// Opening never follows a symbolic link in the last part of the name (unless
// a test has it follow them, below). A file opened for writing is truncated,
// or made with mode 0600; with the create-new flag the name must not exist
// yet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xq/status.h"

inline constexpr XQStatus XQIOE_FILE_NOT_FOUND = 0x80BFE801;  // no such file
inline constexpr XQStatus XQIOE_FILE_NO_ACCESS = 0x80BFE803;  // the folder is missing or refuses access
inline constexpr XQStatus XQIOE_FILE_FAILED = 0x80BFE804;     // the system refused the operation
inline constexpr XQStatus XQIOE_FILE_END = 0x80BFE80A;        // a read at the end of the file
inline constexpr XQStatus XQIOE_FILE_EXISTS = 0x80BFE81E;     // create-new found the name taken

enum : int32_t { XQIOE_NAMED_READ = 1, XQIOE_NAMED_WRITE = 2 };
enum : int32_t { XQIOE_CREATE_NEW = 8 };

// Zero-filled but for these; the record length, the 4 and the two
// encodings are accepted as given.
struct XQIoeNamedOpenParms {
  int32_t mode;   // XQIOE_NAMED_READ or XQIOE_NAMED_WRITE
  int32_t flags;  // XQIOE_CREATE_NEW
  int64_t recordLength;
  int32_t four;
  int32_t encoding1;
  int32_t encoding2;
  int32_t reserved0;
  uint64_t reserved[4];
};
static_assert(sizeof(XQIoeNamedOpenParms) == 64);

struct XQIoeFile;
// (ext, name, length in characters, 0) -> 0 or XQIOE_FILE_NOT_FOUND.
typedef XQStatus (*XQIoeFileExistsFn)(void* ext, const XQChar* name, int64_t length, uint64_t zero);
// (ext, name, length, open parameters, 0, 0, 0, out status, file parameters) -> the file or null.
typedef XQIoeFile* (*XQIoeFileOpenFn)(void* ext, const XQChar* name, int64_t length, const XQIoeNamedOpenParms* parms,
                                      void*, void*, void*, XQStatus* status, void* fileParms);
// (ext, name, length, 0, file parameters or null) -> status; a symbolic link is removed, never followed.
typedef XQStatus (*XQIoeFileDeleteFn)(void* ext, const XQChar* name, int64_t length, uint64_t zero, void* fileParms);

// The operations, and the tests' steering: failNext makes the n-th call
// from now of one operation ("exists", "open", "delete", "read", "write")
// answer the status; followLinks(1) makes exists and open follow symbolic
// links, as a file service that does not refuse them would, until
// followLinks(0) or clearFailures.
struct XQIoeNamedFiles {
  XQIoeFileExistsFn exists;
  XQIoeFileOpenFn open;
  XQIoeFileDeleteFn remove;
  void (*failNext)(const char* operation, int nth, XQStatus status);
  void (*clearFailures)();
  void (*followLinks)(int follow);
};
