// The regular-expression extension's records: the request block callers
// pass to the operations, the extension record, instances, interpreter
// holders and compiled-pattern records. No Perl header is needed here: the
// Perl side lives in interp.cpp behind interp.h.
#pragma once

#include <locale.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "xq/ext.h"
#include "xq/kernel.h"
#include "xq/status.h"

// ---------------------------------------------------------------------------
// Status codes of the extension.
inline constexpr XQStatus PRX_NO_PATTERN = 0x9A3FF001;         // no pattern text
inline constexpr XQStatus PRX_NO_SUBJECT = 0x9A3FF002;         // no subject
inline constexpr XQStatus PRX_BAD_DELIMITER = 0x9A3FF003;      // letter, digit or white space as delimiter
inline constexpr XQStatus PRX_UNTERMINATED = 0x9A3FF004;       // pattern not closed by its delimiter
inline constexpr XQStatus PRX_MODIFIER_REFUSED = 0x9A3FF005;   // modifier c, e or g
inline constexpr XQStatus PRX_UNKNOWN_MODIFIER = 0x9A3FF006;   // one unknown modifier character
inline constexpr XQStatus PRX_REPL_UNTERMINATED = 0x9A3FF008;  // replacement not closed
inline constexpr XQStatus PRX_DOLLAR = 0x9A3FF009;             // interpolating dollar sign in the body
inline constexpr XQStatus PRX_AT = 0x9A3FF00A;                 // interpolating at sign in the body
inline constexpr XQStatus PRX_REPL_DOLLAR = 0x9A3FF00B;        // replacement: $ not followed by a group
inline constexpr XQStatus PRX_REPL_AT = 0x9A3FF00C;            // replacement: @ followed by anything
inline constexpr XQStatus PRX_REPL_BRACE = 0x9A3FF00D;         // replacement: ${ not followed by a digit
inline constexpr XQStatus PRX_CODE = 0x9A3FF00E;               // a code construct
inline constexpr XQStatus PRX_NAMED_CHAR = 0x9A3FF00F;         // backslash-N
inline constexpr XQStatus PRX_TRAILING_TEXT = 0x9A3FF010;      // unknown text after the closing delimiter
inline constexpr XQStatus PRX_OUTPUT_SMALL = 0x9A3FF013;       // substitution output does not fit
inline constexpr XQStatus PRX_BAD_ID = 0x9A3FF014;             // no pattern for the id
inline constexpr XQStatus PRX_BAD_GROUP = 0x9A3FF015;          // group number out of range
inline constexpr XQStatus PRX_PERL_ERROR = 0x9A3FF016;         // Perl raised an error
inline constexpr XQStatus PRX_LOOKBEHIND_LONG = 0x9A3FF018;    // look-behind longer than 255 bytes
inline constexpr XQStatus PRX_LOOKBEHIND_VARIABLE = 0x9A3FF019;  // variable-length look-behind
inline constexpr XQStatus PRX_NESTING_DEEP = 0x9A3FF01A;       // groups nested deeper than the limit
// The deepest group nesting a pattern may have. Perl's compiler recurses
// once per level, close to 1 KB of stack each: 128 levels take about half of
// a 256 KB thread stack.
inline constexpr int64_t PRX_MAX_GROUP_DEPTH = 128;
inline constexpr XQStatus PRX_SUBST_FAILED = 0x803FE806;       // the replacement could not be compiled

// Modifier flags kept in a compiled pattern and returned in the request.
enum : uint32_t {
  PRX_MOD_I = 0x1,
  PRX_MOD_M = 0x2,
  PRX_MOD_S = 0x4,
  PRX_MOD_X = 0x8,
  PRX_MOD_O = 0x10,
  PRX_MOD_C = 0x20 | 0x40 | 0x80,  // a refused c also marks e and g
  PRX_MOD_E = 0x40 | 0x80,
  PRX_MOD_G = 0x80,
};
// Flags of Perl's regular-expression compiler.
enum : uint32_t { PRX_PERL_MULTILINE = 1, PRX_PERL_SINGLELINE = 2, PRX_PERL_FOLD = 4, PRX_PERL_EXTENDED = 8 };

// ---------------------------------------------------------------------------
// The request block of operations 0 to 4: owned by the caller.
enum : size_t { PRX_INSERT_AREA = 512 };

struct XQEPrxRequest {
  int32_t patternId;        // 0: use the pattern text; above 0: an id from parse
  int32_t pad4;
  const char* subject;      // UTF-8
  int64_t subjectBytes;
  const char* pattern;      // pattern text
  int64_t patternBytes;     // trailing spaces are removed from this count in place
  int64_t matchPosChars;    // 1-based; 0 when there is none
  int64_t matchPosBytes;
  int64_t matchLenChars;
  int64_t matchLenBytes;
  int32_t debug;            // non-zero: debug interpreter or bit, no caching
  int32_t pad76;
  char* output;             // substitution result
  int32_t outputCap;
  int32_t pad92;
  int64_t outputBytes;
  int32_t replacements;     // in: the most to make, -1 for all; out: made
  int32_t groupNumber;      // asked by info (0 is the whole match)
  int32_t lastGroup;        // highest group set by the match
  int32_t pad116;
  char* trace;              // debugging trace area or null
  int64_t traceCap;
  int64_t traceUsed;        // advanced by each trace appended
  XQStatus status;          // set on failure, and by a compile
  char inserts[PRX_INSERT_AREA];  // insert texts, each followed by a NUL
  int32_t insertBytes;      // terminators included
  uint32_t modifierFlags;   // of the pattern used
  int32_t pad668;
  const char* patternInsert;  // into the insert area, or null
  const char* detailInsert1;
  const char* detailInsert2;
  uint8_t unused[24];
  const char* resumePoint;  // where matching starts; null: the subject start
};
static_assert(offsetof(XQEPrxRequest, patternId) == 0);
static_assert(offsetof(XQEPrxRequest, subject) == 8);
static_assert(offsetof(XQEPrxRequest, subjectBytes) == 16);
static_assert(offsetof(XQEPrxRequest, pattern) == 24);
static_assert(offsetof(XQEPrxRequest, patternBytes) == 32);
static_assert(offsetof(XQEPrxRequest, matchPosChars) == 40);
static_assert(offsetof(XQEPrxRequest, matchPosBytes) == 48);
static_assert(offsetof(XQEPrxRequest, matchLenChars) == 56);
static_assert(offsetof(XQEPrxRequest, matchLenBytes) == 64);
static_assert(offsetof(XQEPrxRequest, debug) == 72);
static_assert(offsetof(XQEPrxRequest, output) == 80);
static_assert(offsetof(XQEPrxRequest, outputCap) == 88);
static_assert(offsetof(XQEPrxRequest, outputBytes) == 96);
static_assert(offsetof(XQEPrxRequest, replacements) == 104);
static_assert(offsetof(XQEPrxRequest, groupNumber) == 108);
static_assert(offsetof(XQEPrxRequest, lastGroup) == 112);
static_assert(offsetof(XQEPrxRequest, trace) == 120);
static_assert(offsetof(XQEPrxRequest, traceCap) == 128);
static_assert(offsetof(XQEPrxRequest, traceUsed) == 136);
static_assert(offsetof(XQEPrxRequest, status) == 144);
static_assert(offsetof(XQEPrxRequest, inserts) == 148);
static_assert(offsetof(XQEPrxRequest, insertBytes) == 660);
static_assert(offsetof(XQEPrxRequest, modifierFlags) == 664);
static_assert(offsetof(XQEPrxRequest, patternInsert) == 672);
static_assert(offsetof(XQEPrxRequest, detailInsert1) == 680);
static_assert(offsetof(XQEPrxRequest, detailInsert2) == 688);
static_assert(offsetof(XQEPrxRequest, resumePoint) == 720);
static_assert(sizeof(XQEPrxRequest) == 728);

// ---------------------------------------------------------------------------
struct XQEPrxExt;
struct XQEPrxInstance;
struct XQEPrxInfo;
struct SubstNode;

// The operation table, in slot order.
typedef int32_t (*PrxParseFn)(XQEPrxExt*, XQEPrxInstance*, XQEPrxRequest*);
typedef int32_t (*PrxFreeFn)(XQEPrxExt*, int32_t id);
typedef int32_t (*PrxMatchFn)(XQEPrxExt*, XQEPrxInstance*, XQEPrxRequest*);
typedef XQStatus (*PrxSubstituteFn)(XQEPrxExt*, XQEPrxInstance*, XQEPrxRequest*);
typedef XQStatus (*PrxInfoFn)(XQEPrxExt*, void* unused, XQEPrxRequest*);
typedef int64_t (*PrxEvalMatchFn)(XQEPrxInstance*, const char* subject, int64_t subjectBytes, const char* pattern,
                                  int64_t patternBytes);
typedef int64_t (*PrxEvalSubstituteFn)(XQEPrxInstance*, char** subject, int64_t subjectBytes, const char* pattern,
                                       int64_t patternBytes);

struct XQEPrxOps {
  PrxParseFn parse;
  PrxFreeFn free;
  PrxMatchFn match;
  PrxSubstituteFn substitute;
  PrxInfoFn info;
  PrxEvalMatchFn evalMatch;
  PrxEvalSubstituteFn evalSubstitute;
};
static_assert(sizeof(XQEPrxOps) == 7 * 8);

typedef XQEPrxInstance* (*PrxCreateInstanceFn)(XQEPrxExt*, void* unused, XQJnl*);

// An embedded Perl interpreter with its standard error captured. The
// process-wide ones live in the extension record, an instance's in its pool.
struct PrxInterp {
  XQPool* pool;         // the instance pool; null for the record's own interpreters
  void* perl;           // PerlInterpreter*, null when absent
  void* errStream;      // PerlIO* temporary stream that receives standard error
  void* savedErrLayer;  // the standard-error handle's own top layer
  void* subject;        // SV* that lends the engine each run's subject
  locale_t locale;      // the interpreter's locale object, or LC_GLOBAL_LOCALE
  XQEPrxInfo* records;  // compiled patterns of this interpreter (a list through XQEPrxInfo::next);
                        // changed only by calls that hold the interpreter
  // Records evicted by a call on another interpreter, waiting to be freed
  // here: changed under the extension's record mutex, read without it by a
  // call that takes its record straight from lastRecord.
  std::atomic<int64_t> pendingFrees;
  // The record a call on this interpreter last took by id, or null: set and
  // cleared only by calls that hold the interpreter (freeing a record clears
  // it), so while the interpreter is held the record it names is alive.
  XQEPrxInfo* lastRecord;
};

// The cache queue of most recently used records: fixed, never allocates.
enum : int { PRX_QUEUE_SLOTS = 100 };
struct PrxQueueSlot {
  XQEPrxInfo* record;  // null: free
  int64_t prev;        // slot indices, -1 for none
  int64_t next;
};
struct PrxQueue {
  PrxQueueSlot slots[PRX_QUEUE_SLOTS];
  int64_t head;  // least recently used, -1 when empty
  int64_t tail;  // most recently used, -1 when empty
  int64_t count;
};

// The extension record: the common header with the eye-catcher, display
// name and parent left zero, then the pool, the tracker, createInstance and
// a pointer to the operation table; private fields follow.
struct XQEPrxExt {
  XQ_EXT_S hdr;
  XQPool* pool;
  XQTrack* track;  // "XQEPrxInfo Track": compiled patterns, keyed by pattern text
  PrxCreateInstanceFn createInstance;
  XQEPrxOps* ops;
  // Private. Each record keeps its own interpreters, lock and queue, so two
  // records made by two entry calls never share or destroy each other's.
  XQHndlp handle;
  XQLock* lock;  // "XQEPrxRes Lock": tried before the recency order changes
  PrxInterp normal;
  PrxInterp debug;
  PrxQueue queue;
  // Guards what decides a record's life: taking references, tracker
  // membership, queue slots and pending frees. Always waited for (a record
  // must never be freed while another thread takes a reference), always
  // taken after "XQEPrxRes Lock", never held across a Perl call.
  std::mutex recMutex;
  // The id of the queue's most recently used record (0: none), written
  // under the record mutex (after any untracking in the same change) and
  // read without it: a call by that id on the interpreter whose lastRecord
  // it names takes that record as it is, since the recency order needs no
  // change, with no lock, the tracker or the queue.
  std::atomic<int32_t> recentId;
};
static_assert(offsetof(XQEPrxExt, hdr) == 0);
static_assert(offsetof(XQEPrxExt, pool) == 72);
static_assert(offsetof(XQEPrxExt, track) == 80);
static_assert(offsetof(XQEPrxExt, createInstance) == 88);
static_assert(offsetof(XQEPrxExt, ops) == 96);

// An instance: a caller's own interpreter, in a pool of its own.
struct XQEPrxInstance {
  XQJnl* jnl;  // the caller's journal (or the kernel's default journal); not owned
  XQEPrxExt* ext;
  XQStatus (*destroy)(void* obj);  // accepts the instance or a pointer to the caller's instance pointer
  PrxInterp* interp;               // from the instance pool
};
static_assert(offsetof(XQEPrxInstance, destroy) == 16);

// A compiled pattern, from the extension pool.
struct XQEPrxInfo {
  XQEPrxExt* ext;
  PrxInterp* interp;     // the interpreter that compiled it; it is run and freed there only
  void* rx;              // Perl's REGEXP*
  SubstNode* program;    // replacement program, null for a match pattern
  int32_t lastGroup;
  int32_t patternId;     // tracker index + 1; 0 when not tracked (written under the record
                         // mutex; untracking writes it atomically, as calls on its
                         // interpreter read it without the mutex)
  int64_t* byteOffsets;  // (groups + 1) x {start, end, spare}; entry 0 the whole match
  int64_t* charOffsets;  // the same shape, in characters
  // Changed by the calls and holders that use the record, which share it
  // one thread at a time; read under the record mutex by evictions from any
  // thread. Given back as a holder's last touch of the record.
  std::atomic<int64_t> refCount;
  uint32_t flags;        // modifier flags
  int32_t groups;        // number of capture groups
  XQEPrxInfo* next;      // the interpreter's list of records
  XQEPrxInfo* prev;
  int32_t queueSlot;     // cache queue slot + 1; 0 when not queued
  int32_t pendingFree;   // evicted and untracked; its own interpreter's next call frees it
};

// ---------------------------------------------------------------------------
// Pool blocks (zero-filled).
void* prxAlloc(XQPool* pool, size_t size);
void* prxRealloc(XQPool* pool, void* block, size_t size);
void prxFree(XQPool* pool, void* block);

// Insert area of the request.
enum PrxInsertSlot { PRX_INSERT_DETAIL1, PRX_INSERT_DETAIL2, PRX_INSERT_PATTERN };
inline void prxClearInserts(XQEPrxRequest* req) {
  req->insertBytes = 0;
  req->inserts[0] = '\0';
  req->patternInsert = nullptr;
  req->detailInsert1 = nullptr;
  req->detailInsert2 = nullptr;
}
// Appends text and its NUL; left out (pointer null) when it does not fit.
void prxAddInsert(XQEPrxRequest* req, PrxInsertSlot slot, const char* text, size_t len);

// Operations of the other files.
//
// Records in use: a call takes a record by id, by text or by compiling it,
// holds a reference while it runs, and gives it back.
struct PrxHold {
  XQEPrxInfo* rec;
  bool byId;       // the request named an id: the record's positions are refreshed
  bool freeAtEnd;  // compiled for this call only (a debug request by text, or not trackable)
};
// The record of a request (id above 0, else the pattern text looked up or
// compiled and stored): 0 with a reference held, or a status (0x9A3FF014 or
// the compile status). The caller has trimmed the pattern length.
inline XQStatus prxAcquire(XQEPrxExt* ext, XQEPrxInstance* inst, XQEPrxRequest* req, PrxHold* hold);
// prxAcquire when the record is not the interpreter's last one: through the
// tracker and the queue, under the locks.
XQStatus prxAcquireLocked(XQEPrxExt* ext, XQEPrxInstance* inst, XQEPrxRequest* req, PrxHold* hold);
// Gives the reference back; frees a record compiled for the call only.
inline void prxRelease(XQEPrxExt* ext, PrxHold* hold);
// Drops trailing spaces from the request's pattern length.
inline void prxTrimPattern(XQEPrxRequest* req) {
  if (req->pattern)
    while (req->patternBytes > 0 && req->pattern[req->patternBytes - 1] == ' ') --req->patternBytes;
}

XQEPrxInfo* fetchXQEPrxInfo(XQEPrxExt* ext, XQEPrxInstance* inst, XQEPrxRequest* req);
XQEPrxInfo* insertXQEPrxInfoQueue(XQEPrxExt* ext, XQEPrxInfo* rec);
int inXQEPrxInfoQueue(XQEPrxExt* ext, XQEPrxInfo* rec);
void* xqeprxCompPerl(PrxInterp* interp, XQEPrxExt* ext, char* body, int64_t len, uint32_t perlFlags,
                     XQEPrxRequest* req);
XQStatus xqeprxComp(XQEPrxExt* ext, XQEPrxInstance* inst, XQEPrxInfo** out, XQEPrxRequest* req);
void free_xqeprxinfo(XQEPrxExt* ext, XQEPrxInfo* rec);
void freeXQEPrxInfo(XQEPrxExt* ext, XQEPrxInfo* rec);
XQStatus cbPrxInfoResT(XQTrackEntry* entry);
void storeXQEPrxInfo(XQEPrxExt* ext, XQEPrxInstance* inst, XQEPrxInfo* rec, XQEPrxRequest* req);
int32_t xqeprxParse(XQEPrxExt* ext, XQEPrxInstance* inst, XQEPrxRequest* req);
int32_t xqeprxFree(XQEPrxExt* ext, int32_t id);
// Frees every record compiled on an interpreter (before it is destroyed).
void prxFreeInterpRecords(XQEPrxExt* ext, PrxInterp* interp);
// Frees the records of the interpreter that calls on other interpreters
// evicted; the caller holds the interpreter.
void prxFreePending(XQEPrxExt* ext, PrxInterp* interp);

// Which interpreter serves a call: the instance's; without one the debug
// interpreter for a debug request, else the normal one.
inline PrxInterp* prxChooseInterp(XQEPrxExt* ext, XQEPrxInstance* inst, bool debug) {
  if (inst) return inst->interp;
  return debug ? &ext->debug : &ext->normal;
}

// A call by id on an interpreter whose last record that id still names,
// while it is the most recently used record, takes it with nothing to
// change in the queue, and no lock. The record is alive because only calls
// that hold its interpreter free it (another interpreter's eviction leaves
// it to this one), and this call holds it; a record untracked by such an
// eviction has lost its id, so the id no longer names it. Any other call
// takes the locked way.
inline XQStatus prxAcquire(XQEPrxExt* ext, XQEPrxInstance* inst, XQEPrxRequest* req, PrxHold* hold) {
  const int32_t id = req->patternId;
  if (id > 0) {
    PrxInterp* own = prxChooseInterp(ext, inst, req->debug != 0);
    XQEPrxInfo* rec = own->lastRecord;
    if (rec && ext->recentId.load(std::memory_order_acquire) == id &&
        std::atomic_ref<int32_t>(rec->patternId).load(std::memory_order_relaxed) == id) {
      // Users of a record share it one thread at a time, and this thread
      // is its user now.
      rec->refCount.store(rec->refCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      if (own->pendingFrees.load(std::memory_order_relaxed) > 0) prxFreePending(ext, own);
      *hold = PrxHold{rec, true, false};
      return 0;
    }
  }
  return prxAcquireLocked(ext, inst, req, hold);
}

inline void prxRelease(XQEPrxExt* ext, PrxHold* hold) {
  XQEPrxInfo* rec = hold->rec;
  if (!rec) return;
  hold->rec = nullptr;
  const bool freeAtEnd = hold->freeAtEnd;
  // Without the record mutex, and with no other user changing the count at
  // the same time (users share a record one thread at a time): once the
  // count is down, the record may be freed at any time, so it is not
  // touched again (one compiled for this call only is this call's to free).
  const int64_t count = rec->refCount.load(std::memory_order_relaxed);
  if (count > 0) rec->refCount.store(count - 1, std::memory_order_release);
  if (freeAtEnd) freeXQEPrxInfo(ext, rec);
}

// The extension record that serves the evaluating operations called without
// an instance (the most recently loaded one still alive), or null.
XQEPrxExt* prxDefaultExt();

// Matching, group positions and substitution.
int32_t xqeprxMatch(XQEPrxExt* ext, XQEPrxInstance* inst, XQEPrxRequest* req);
XQStatus xqeprxInfo(XQEPrxExt* ext, void* unused, XQEPrxRequest* req);
XQStatus xqeprxSubstitute(XQEPrxExt* ext, XQEPrxInstance* inst, XQEPrxRequest* req);
int64_t prxEvalMatch(XQEPrxInstance* inst, const char* subject, int64_t subjectBytes, const char* pattern,
                     int64_t patternBytes);
int64_t prxEvalSubstitute(XQEPrxInstance* inst, char** subject, int64_t subjectBytes, const char* pattern,
                          int64_t patternBytes);
