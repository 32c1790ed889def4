// Named resource configurations, for any module that keeps them: a registry
// per loaded extension in a kernel tracker, keyed by a scope, a dot and the
// name, filled from JSON text or from a record, read back as deep copies.
// Each module describes its record, its statuses, its loggers and its
// rules in one RsrcModule; the code here is the same for every module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/nlsnum.h"
#include "xqejson.h"

namespace xqziv {

enum class RsrcKind : uint8_t { TEXT, INT32, INT8, BOOL };

// A configuration field read from JSON, in reading order.
struct RsrcField {
  const char32_t* path;  // "$.host"
  size_t offset;
  RsrcKind kind;
  bool keptOnlyAbove0;   // from a source record: a value of 0 or below stores 0
};

struct RsrcStatuses {
  XQStatus badArgument;     // a required argument is missing or empty
  XQStatus opFailed;        // (operation) precedes badArgument
  XQStatus stepFailed;      // (operation, step) a step of the key builder failed
  XQStatus stepStatus;      // (operation, call, code) a called operation failed
  XQStatus noRecord;        // an entry holds no record
  XQStatus shortKey;        // returned when the joined key came out shorter than 3 bytes
  XQStatus jsonNoParser;
  XQStatus jsonUnparsable;
  XQStatus notFound;        // what Get returns for a missing name
  XQStatus noneUnderKey;    // (key) logged when nothing is stored under the key
  XQStatus found;           // (key) Get found the configuration
  XQStatus added;           // (key) Put added a configuration
  XQStatus handedOut;       // (key, record) Get handed the configuration out
  XQStatus replaced;        // (key) Put replaced a configuration
};

// Operation names as the traces and inserts give them.
struct RsrcNames {
  const char* put;
  const char* get;
  const char* remove;
  const char* freeTrace;
  const char* keyBuilder;
  const char* copy;
  const char* toUtf8;
};

// What an instance gives the registry.
struct RsrcHost {
  void* ext;                 // the extension object; its address is the scope without a runtime
  XQHndlp kernel;
  XQPool* instPool;
  XQPool* extPool;           // stored records live here
  XQJnl* extJnl;             // the extension's journal, or null
  void* logFacility;
  XQLogger* extLogger;
  XQTrack* tracker;
  XQEJsonExt* json;
  XQNumberServices* numbers;
};

struct RsrcModule {
  size_t recordSize;
  size_t nameOffset, userctxOffset, jsonOffset, cfgKeyOffset;
  const RsrcField* fields;
  size_t fieldCount;
  // Two texts that go together (a certificate and its key), or 0 and 0.
  size_t pairedA, pairedB;
  XQStatus unpaired;
  RsrcStatuses st;
  RsrcNames names;
  const XQChar* resourceLogger;  // NUL-terminated
  const char* sourcePath;
  bool journalsEveryFailure;     // otherwise only the failures both modules journal
  bool scopeGetsCallerJournal;   // otherwise the extension's journal
  bool getNeedsPool;
  uint32_t findForGet;
  const char32_t* putKeyTrace;   // (operation, key)
  const char32_t* getFindTrace;  // (operation, key, record)
  RsrcHost (*host)(void* inst);
  XQStatus (*toUtf8)(XQPool* pool, const XQChar* text, int64_t length, char** out, int64_t* outBytes);
  // The summary of a record Put has read; `complete` is false when reading failed.
  void (*putSummary)(const RsrcModule& m, XQLogger* logger, const char* op, const void* rec, bool complete);
};

XQStatus rsrcCreateCfgKey(const RsrcModule& m, void* inst, XQJnl* jnl, const char* name, void* userctx,
                          XQPool* pool, char** key);
XQStatus rsrcPut(const RsrcModule& m, void* inst, XQJnl* jnl, const char* name, void* userctx, const char* json,
                 const void* source);
XQStatus rsrcGet(const RsrcModule& m, void* inst, XQJnl* jnl, const char* name, void* userctx, XQPool* pool,
                 char** json, void** cfg);
XQStatus rsrcRemove(const RsrcModule& m, void* inst, XQJnl* jnl, const char* name, void* userctx, const void* cfg);
void rsrcInstFree(const RsrcModule& m, void* inst, void* cfg);
XQStatus rsrcCopy(const RsrcModule& m, void* inst, XQPool* pool, const void* src, void** dest);
void rsrcFree(const RsrcModule& m, void* cfg);
XQStatus rsrcDeleteCB(const RsrcModule& m, XQTrackEntry* entry);

// Emits a line rendered from a format with the module's source path.
template <class... A>
void rsrcTrace(const RsrcModule& m, XQLogger* logger, int level, const char* line, const char32_t* fmt,
               A... args) {
  if (!xq::logEnabled(logger, level)) return;
  if (void* msg = LoggerRender(logger, xq::wide(fmt), 0, args...))
    xq::logEmit(logger, level, line, m.sourcePath, msg, nullptr);
}

}  // namespace xqziv
