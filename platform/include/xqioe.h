// The kernel's file-system extension "xqioe" as modules call it. Paths are
// XQChar text with a length in characters; the place for temporary things is
// the process's temporary directory (TMPDIR, else "/tmp").
//
// The record also opens kernel files by UTF-8 path for the nested data
// store's readers and writers (open, then the file object's read, write and
// close). Of the file-open parameters the stand-in reads the mode (1 read,
// 2 write: created or truncated); the device, buffer size and the further
// values are accepted as given. Of the read and write parameters it reads
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xq/status.h"

inline constexpr XQStatus XQIOE_NOT_FOUND = 0x80BFD101;  // no such path
inline constexpr XQStatus XQIOE_EXISTS = 0x80BFD102;     // the path exists already
inline constexpr XQStatus XQIOE_FAILED = 0x80BFD103;     // the system refused the operation
inline constexpr XQStatus XQIOE_BAD_PATH = 0x80BFD104;   // a path that is empty or cannot be converted

// How a file stream is opened: XQIOE_OPEN_WRITE makes a new file (mode
// 0600), failing when the name exists or is a symbolic link.
// XQIOE_OPEN_READ is the attribute block of openRead: an existing regular
// file, read from its start.
enum : int32_t { XQIOE_OPEN_WRITE = 1, XQIOE_OPEN_READ = 2 };
struct XQIoeOpenParms {
  int32_t mode;
  int32_t reserved0;
  uint64_t reserved[3];
};
static_assert(sizeof(XQIoeOpenParms) == 32);

// A file stream: word 2 closes it (and frees it), word 3 writes bytes.
struct XQIoeStream {
  uint64_t eyecatcher;
  const char* name;
  XQStatus (*close)(void* stream);
  XQStatus (*write)(XQIoeStream*, const void* data, int64_t length, XQJnl*);
};
static_assert(offsetof(XQIoeStream, close) == 16 && offsetof(XQIoeStream, write) == 24);

// A unique name: the prefix, then an unpredictable part of twelve letters
// and digits. The kind is informative: a directory is made by makeDirectory.
enum : int32_t { XQIOE_KIND_FILE = 0, XQIOE_KIND_DIRECTORY = 1 };
struct XQIoeNameRecord {
  const XQChar* prefix;
  int64_t prefixLength;
  int32_t kind;
  int32_t reserved;
};
static_assert(sizeof(XQIoeNameRecord) == 24);

// Opens a stream (path, length, parameters, journal, stream name, out
// stream, out bytes already in the file).
typedef XQStatus (*XQIoeOpenFn)(void* ext, const XQChar* path, int64_t length, const XQIoeOpenParms* parms, XQJnl*,
                                const char* streamName, XQIoeStream** out, int64_t* existing);
// 0 when the path exists (a dangling link counts), XQIOE_NOT_FOUND when not.
typedef XQStatus (*XQIoeExistsFn)(void* ext, const XQChar* path, int64_t length, XQJnl*);
// Makes the directory with mode 0700; XQIOE_EXISTS when the name is taken.
typedef XQStatus (*XQIoeMakeDirectoryFn)(void* ext, const XQChar* path, int64_t length, XQJnl*);
// Removes a directory and everything in it; symbolic links inside are
// removed, never followed. The third value 1 asks for the whole tree.
typedef XQStatus (*XQIoeRemoveTreeFn)(void* ext, const XQChar* path, int64_t length, int32_t recursive, uint64_t zero);
// A unique path in the directory (null: the temporary directory). The path
// is NUL-terminated and freed by freePath.
typedef XQStatus (*XQIoeUniquePathFn)(void* ext, const XQChar* directory, int64_t length, const XQIoeNameRecord* name,
                                      XQChar** outPath, int64_t* outLength, uint64_t zero);
typedef XQStatus (*XQIoeFreePathFn)(void* ext, XQChar* path);

extern "C" {
struct XQIoeFile;

// The file-open parameters.
struct XQIoeFileParms {
  XQChar device[8];    // "DISK" padded with blanks
  int32_t mode;        // XQIOE_READ or XQIOE_WRITE
  int32_t one;
  int64_t bufferSize;  // 1024
  int32_t v4a, v0, v4b;
  int32_t v20a, v20b;
  int32_t v1;
  XQJnl* jnl;
  uint64_t reserved[4];
};

// The read and write parameters.
struct XQIoeParms {
  XQJnl* jnl;
  int32_t w2;
  int32_t w3;  // 20
  uint64_t reserved[2];
};

// Opens a kernel file: (ext, UTF-8 path, path length, file parameters, 0, 0,
// 0, out status, 0) -> the file or null.
typedef XQIoeFile* (*XQIoeOpenFileFn)(void* ext, const char* path, int64_t length, const XQIoeFileParms* parms, void*,
                                      void*, void*, XQStatus* status, void*);

enum : int { XQIOE_MISSING_SLOTS = 4, XQIOE_MAPPED_FOLDERS = 4 };

// ---------------------------------------------------------------------------
// Paths and folder listings (operations 13 and 17), as class paths use them.

// What an opened path is: word 2 releases it; word 5 asks for an attribute
// by name (object, 0, 0, XQChar name, the name's length in bytes). The
// stand-in knows one attribute, "ISDIR"; any other name gives null.
struct XQIoePathAttribute;
struct XQIoePath {
  void* w0;
  void* w1;
  XQStatus (*release)(void* path);
  void* w3;
  void* w4;
  XQIoePathAttribute* (*attribute)(XQIoePath* path, uint64_t zero1, uint64_t zero2, const XQChar* name,
                                   int64_t bytes);
};
// An attribute: word 2 releases it; its value is null when there is none.
// The value of "ISDIR" is eight 32-bit words whose seventh
// (XQIOE_ISDIR_WORD) is 1 for a folder, 0 for a plain file and 2 for
// anything else (a device, a socket, a pipe).
struct XQIoePathAttribute {
  void* w0;
  void* w1;
  XQStatus (*release)(void* attribute);
  const uint32_t* value;
};
enum : int { XQIOE_ISDIR_WORD = 6 };
enum : uint32_t { XQIOE_ISDIR_FOLDER = 1, XQIOE_ISDIR_FILE = 0, XQIOE_ISDIR_OTHER = 2 };
static_assert(offsetof(XQIoePath, release) == 16 && offsetof(XQIoePath, attribute) == 40);

// Operation 13: (extension, pool, XQChar path, length in characters, out
// status, zeroed attribute block) -> the opened path, or null with
// XQIOE_NOT_FOUND (nothing there), XQIOE_BAD_PATH (the empty path, or one
// that does not convert) or 0x803FC002. Symbolic links are followed. The
// object comes from the pool and goes back to it when released.
typedef XQIoePath* (*XQIoeOpenPathFn)(void* ext, XQPool* pool, const XQChar* path, int64_t length, XQStatus* status,
                                      const void* attributes);

// A folder's entry: the full path of the entry (the folder, "/", its name)
// as XQChar text with its length in characters, and its type: 1 for a
// folder (a link to one included), 0 for anything else.
struct XQIoeListEntry {
  const XQChar* name;
  int64_t length;
  int32_t type;
  int32_t reserved;
};
enum : int32_t { XQIOE_ENTRY_FOLDER = 1 };
// A listing: word 2 releases it; word 8 gives the next entry (listing,
// 0x1000000, 0, 0) or null after the last; word 10 releases an entry
// (listing, 0, entry). Entries come in the byte order of their names.
struct XQIoeListing {
  void* w0;
  void* w1;
  XQStatus (*release)(void* listing);
  void* w3[5];
  XQIoeListEntry* (*next)(XQIoeListing* listing, uint32_t flags, uint64_t zero1, uint64_t zero2);
  void* w9;
  XQStatus (*releaseEntry)(XQIoeListing* listing, uint64_t zero, XQIoeListEntry* entry);
};
static_assert(offsetof(XQIoeListing, next) == 64 && offsetof(XQIoeListing, releaseEntry) == 80);
enum : uint32_t { XQIOE_LIST_NEXT = 0x1000000 };
// The block a listing is asked with: the journal first, the rest zero.
struct XQIoeListBlock {
  XQJnl* jnl;
  uint64_t reserved[7];
};
// Operation 17: (extension, XQChar path, length in characters, 0, 11, out
// count of entries, block) -> the listing, or null for a path that is no
// folder that can be read.
typedef XQIoeListing* (*XQIoeListFn)(void* ext, const XQChar* path, int64_t length, uint64_t zero, int32_t eleven,
                                     int64_t* count, const XQIoeListBlock* block);
typedef XQStatus (*XQIoeNotOfferedFn)(void* ext);

// Opens a file for reading (the extension's first operation): (ext, XQChar
// path, length in characters, attribute block with mode XQIOE_OPEN_READ, 0,
// 0, label, out status, 0) -> the file or null. The status is
// XQIOE_NOT_FOUND for a missing path, XQIOE_FAILED for one that cannot be
// read or is a directory, XQIOE_BAD_PATH for a path that does not convert.
typedef XQIoeFile* (*XQIoeOpenReadFn)(void* ext, const XQChar* path, int64_t length, const XQIoeOpenParms* attrs,
                                      void*, void*, const char* label, XQStatus* status, void*);

struct XQIoeExt {
  XQ_EXT_S hdr;
  XQIoeOpenReadFn openRead;
  XQIoeOpenFn openStream;
  XQIoeExistsFn pathExists;
  XQIoeMakeDirectoryFn makeDirectory;
  XQIoeRemoveTreeFn removeTree;
  XQIoeUniquePathFn uniquePath;
  XQIoeFreePathFn freePath;
  // Steered by tests: pathExists reports these UTF-8 paths as missing.
  const char* reportMissing[XQIOE_MISSING_SLOTS];
  XQIoeOpenFileFn openFile;
  XQIoeOpenPathFn openPath;           // 13
  XQIoeNotOfferedFn notOffered[3];    // 14 to 16: each answers 0x803FC004
  XQIoeListFn listFolder;             // 17
  // Files named by XQChar text (xqioe_files.h); the place of this word is
  // the stand-in's own.
  const struct XQIoeNamedFiles* namedFiles;
};

// The file object: word 2 closes and frees it.
struct XQIoeFile {
  void* w0;
  void* w1;
  XQStatus (*close)(void* file);
  // (file, in/out buffer, in/out byte count, out word, 0, parms): at most
  // *count bytes; *count receives the bytes read. XQIOE_EOF at end of file.
  XQStatus (*read)(XQIoeFile* f, char** buffer, int64_t* count, uint64_t* out, void*, const XQIoeParms* parms);
  // (file, buffer, byte count, 0, 0, parms)
  XQStatus (*write)(XQIoeFile* f, const char* buffer, int64_t count, void*, void*, const XQIoeParms* parms);
  void* unused[11];
  // Word 16: the same read, where callers that number the file's operations
  // by word (the upload reads through it) find it.
  XQStatus (*readAt16)(XQIoeFile* f, char** buffer, int64_t* count, uint64_t* out, void*, const XQIoeParms* parms);
};

// Steering for tests, reached through dlsym on the loaded module.
struct XQIoeTestHooks {
  int failReads;        // the next n reads fail with XQIOE_FAILED
  int failWrites;       // the next n writes fail with XQIOE_FAILED
  int warnReadsWrites;  // the next n reads and writes answer XQIOE_WARNING
  int64_t shortRead;    // when above 0: no read gives more bytes than this
  int failOpens;        // the next n opens fail with XQIOE_FAILED
  int openFiles;        // files open now
  int64_t largestAsk;   // the largest count a read was asked for
  // When 0 or above: a file gives at most this many bytes, then its next
  // read fails with XQIOE_FAILED.
  int64_t failReadAfter = -1;
  int failListings;     // the next n listings (operation 17) give null
  int64_t pathOpens;    // calls of operation 13
  int64_t listings;     // calls of operation 17
  // Folders laid onto real ones, for installation folders tests cannot
  // write to: operations 13 and 17 open a path that is virtualFolders[i] or
  // lies under it in realFolders[i] instead, while a listing's entries keep
  // their paths under the virtual folder. Nothing is written under a
  // virtual folder. The texts are the test's (UTF-8, no trailing "/").
  const char* virtualFolders[XQIOE_MAPPED_FOLDERS];
  const char* realFolders[XQIOE_MAPPED_FOLDERS];
};
// The paths operations 13 and 17 were asked for, as "open <path>" and
// "list <path>" lines in UTF-8, oldest first; clear empties the log.
// Reached through dlsym like the hooks.
typedef const char* (*XQIoePathLogFn)(int clear);
}

static_assert(offsetof(XQIoeExt, openRead) == 72 && offsetof(XQIoeExt, openStream) == 80);
static_assert(offsetof(XQIoeExt, freePath) == 120 && offsetof(XQIoeExt, openFile) == 160);
static_assert(offsetof(XQIoeFile, close) == 16 && offsetof(XQIoeFile, readAt16) == 16 * 8);
static_assert(offsetof(XQIoeExt, openPath) == sizeof(XQ_EXT_S) + 12 * sizeof(void*));
static_assert(offsetof(XQIoeExt, listFolder) == sizeof(XQ_EXT_S) + 16 * sizeof(void*));
static_assert(offsetof(XQIoeExt, openPath) == 168 && offsetof(XQIoeExt, listFolder) == 200);
static_assert(offsetof(XQIoeExt, namedFiles) == 208);

namespace xq {
enum : int32_t { XQIOE_READ = 1, XQIOE_WRITE = 2 };
// End of file, and a warning that counts as success.
enum : XQStatus { XQIOE_EOF = 0x80BFE80A, XQIOE_WARNING = 0x80BFE80F };
}  // namespace xq
