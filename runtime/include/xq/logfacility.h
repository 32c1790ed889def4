// The kernel's logging facility as its plug-in appenders see it: the
// facility's slots, the appender record, events, layouts, diagnostic contexts,
// the per-thread list of appenders being worked on and the routing-key table.
// The stand-in kernel and every appender module share this header; every
// record that crosses the boundary is a plain struct with its layout pinned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/kernel.h"

struct XQ_EXT_S;
struct XQAppender;
struct XQLayout;
struct XQDiagContext;

namespace xq {

// ---------------------------------------------------------------------------
// Facility slots (words of the object at service slot 31; slot 18 is the
// logger look-up, slots 9 and 28 its configuration).
enum LogFacilitySlot : int {
  LOGF_CREATE_APPENDER = 10,    // XQLogCreateAppenderFn
  LOGF_THREAD_CONTEXT = 11,     // XQLogThreadContextFn, called with LOGF_CONTEXT_CURRENT
  LOGF_THREAD_APPENDERS = 12,   // XQLogThreadAppendersFn
  LOGF_PARSE_ROUTING_KEY = 13,  // XQLogParseRoutingKeyFn
  LOGF_CREATE_LAYOUT = 14,      // XQLogCreateLayoutFn
  LOGF_APPENDER_BY_CLASS = 15,  // XQLogAppenderByClassFn
  LOGF_ENUMERATE_LOGGERS = 16,  // XQLogEnumerateFn
  LOGF_ROOT_LOGGER = 17,        // XQLogRootLoggerFn
  LOGF_ATTACH_APPENDER = 19,    // XQLogAttachFn: the logger takes a hold of the appender
  LOGF_DETACH_APPENDER = 20,    // XQLogAttachFn: the logger drops its hold
  LOGF_KERNEL_LOGGER = 21,      // XQLogKernelLoggerFn
  LOGF_ADD_LEVEL_FILTER = 8,    // XQLogAddLevelFilterFn
};
enum : int32_t { LOGF_CONTEXT_CURRENT = 1 };

// Logger operations beside capture (3), is-enabled (5), render (11) and emit
// (13). Word 0 of a logger is its name, NUL-terminated XQChar text; word 3
// holds the two level thresholds (the first in the low half).
//
// A message that render (11) or capture (3) made holds its 32-bit attribute
// word at byte LOG_MESSAGE_ATTRIBUTES; the facility keeps it with the event.
enum : int { LOG_MESSAGE_ATTRIBUTES = 4 };
//
// Emit: (logger, level, context, 0, 0, line, path, encoding, rendered,
// captured). The third argument is the diagnostic context the event carries
// (an XQDiagContext*, or 0 for none); the two words after it are 0.
enum : int { LOGOP_SET_LEVEL = 6, LOGOP_PARENT = 7 };
typedef void (*LogSetLevelFn)(XQLogger*, uint8_t level);  // sets the first threshold
// The parent of "a.b.c" is "a.b", of "a" the root logger; the root has none.
typedef XQLogger* (*LogParentFn)(XQLogger*);

// Level numbers and their names (as the pattern "%p" and the routing-key
// level write them): 0 NULL, 1 ALL, 2 TRACE, 3 DEBUG, 4 INFO, 5 WARN,
// 6 ERROR, 7 FATAL, 8 and 9 OFF.
enum : int { LOG_LEVELS = 10 };

// ---------------------------------------------------------------------------
// Events handed to an append.
//
// A rendered message is lines of XQChar text with their lengths in
// characters. With LOG_RENDERED_UTF8 in the attribute word, which a JSON
// layout sets, the one line holds UTF-8 bytes instead and its length counts
// bytes: that is how a JSON layout's text reaches the append.
enum : uint32_t { LOG_RENDERED_UTF8 = 0x1 };
struct XQRenderedLine {
  const XQChar* text;
  int64_t length;
};
struct XQRenderedMessage {
  uint32_t attributes;
  int32_t lineCount;
  XQRenderedLine* lines;
};
static_assert(sizeof(XQRenderedLine) == 16);
static_assert(sizeof(XQRenderedMessage) == 16);
static_assert(offsetof(XQRenderedMessage, lines) == 8);

struct XQLogEvent {
  XQLogger* logger;
  const char* path;   // source path, NUL-terminated
  const char* line;   // source line as text, NUL-terminated
  int32_t level;
  int32_t encoding;   // the constant the emit passed (27)
  XQRenderedMessage* message;  // the appender layout's rendering
  XQDiagContext* context;      // the context handed to emit, or null
};
static_assert(sizeof(XQLogEvent) == 48);
static_assert(offsetof(XQLogEvent, level) == 24);
static_assert(offsetof(XQLogEvent, message) == 32);
static_assert(offsetof(XQLogEvent, context) == 40);

// ---------------------------------------------------------------------------
// Plug-in appenders.
//
// The appender module's skeleton, which the facility calls.
struct XQAppenderSkeleton {
  XQStatus (*destroy)(XQAppender*);
  XQStatus (*activate)(XQAppender*);
  void (*append)(XQAppender*, const XQLogEvent*);
  XQStatus (*setOption)(XQAppender*, const XQChar* name, int64_t nameLen, const XQChar* value, int64_t valueLen);
  XQStatus (*setXmlOption)(XQAppender*, void* element);  // may be null
};
static_assert(sizeof(XQAppenderSkeleton) == 40);

// The facility's operations on one appender, which modules and hosts call.
struct XQAppenderOps {
  // Options the facility takes itself (below); every other goes to the
  // skeleton's set option.
  XQStatus (*setOption)(XQAppender*, const XQChar* name, int64_t nameLen, const XQChar* value, int64_t valueLen);
  XQStatus (*activate)(XQAppender*);  // the skeleton's activate; success sets the activation field to 1
  XQStatus (*destroy)(XQAppender*);   // drops one hold; the last calls the skeleton's destroy
  XQStatus (*setLayout)(XQAppender*, XQLayout*);  // the appender takes the layout over
  void (*reportFailure)(XQAppender*, XQStatus);
};
static_assert(sizeof(XQAppenderOps) == 40);

// Options the facility's set option takes itself (names compared ignoring
// letter case): the threshold level (a level name or number) and the three
// TLS file locations.
#define XQ_APPENDER_OPT_THRESHOLD U"threshold"
#define XQ_APPENDER_OPT_SSL_CA U"SslCaList"
#define XQ_APPENDER_OPT_SSL_CERT U"SslCertificate"
#define XQ_APPENDER_OPT_SSL_KEY U"SslPrivateKey"

// Appender flags. With LOG_APPENDER_SHARED_POOL set the pool handed over at
// creation is shared by the module's appenders: the facility frees only the
// record from it. Clear, the pool is the appender's own and the facility
// destroys it with the appender.
enum : uint32_t { LOG_APPENDER_SHARED_POOL = 0x10000000u };

// A filter of the appender's chain: kind 1 passes levels min..max.
enum : uint32_t { LOG_FILTER_LEVEL_RANGE = 1 };
struct XQLogFilter {
  XQLogFilter* next;
  uint32_t kind;
  int32_t min;
  int32_t max;
  uint32_t pad;
};
static_assert(sizeof(XQLogFilter) == 24);

// The common part of an appender record; the module's private part follows
// it, zero-filled, of the size the creation block asked for.
struct XQAppenderCommon {
  const XQChar* name;       // NUL-terminated
  const XQChar* className;  // the insert of a refused-event report; NUL-terminated
  XQPool* pool;
  uint32_t flags;
  int32_t activation;       // above 0 once activated
  int32_t threshold;        // events below this level are not appended
  uint32_t pad;
  XQLayout* layout;         // or null: the message alone, one line per line feed
  XQLocale* locale;
  XQLogFilter* filters;
  const XQAppenderOps* ops;
  XQ_EXT_S* extension;
  const XQChar* sslCaList;
  int64_t sslCaListLen;
  const XQChar* sslCert;
  int64_t sslCertLen;
  const XQChar* sslKey;
  int64_t sslKeyLen;
  void* facilityPrivate;
};
static_assert(sizeof(XQAppenderCommon) == 136);
static_assert(offsetof(XQAppenderCommon, className) == 8);
static_assert(offsetof(XQAppenderCommon, pool) == 16);
static_assert(offsetof(XQAppenderCommon, flags) == 24);
static_assert(offsetof(XQAppenderCommon, activation) == 28);
static_assert(offsetof(XQAppenderCommon, layout) == 40);
static_assert(offsetof(XQAppenderCommon, ops) == 64);
static_assert(offsetof(XQAppenderCommon, extension) == 72);
static_assert(offsetof(XQAppenderCommon, sslCaList) == 80);
static_assert(offsetof(XQAppenderCommon, sslKeyLen) == 120);

inline XQAppenderCommon* common(XQAppender* a) { return reinterpret_cast<XQAppenderCommon*>(a); }
template <class Private>
inline Private* appenderPrivate(XQAppender* a) {
  return reinterpret_cast<Private*>(reinterpret_cast<char*>(a) + sizeof(XQAppenderCommon));
}

struct XQAppenderCreation {
  XQPool* pool;
  uint64_t privateSize;
  XQLogger* logger;
  uint32_t flags;
  uint32_t pad;
  const XQAppenderSkeleton* skeleton;
};
static_assert(sizeof(XQAppenderCreation) == 40);

// An appender module's extension record: the header, two empty words, then
// the create-appender operation the facility calls for a class.
enum : int { APPENDER_EXT_CREATE = 11 };
typedef XQAppender* (*AppenderExtCreateFn)(XQ_EXT_S*, const XQChar* name, int64_t len);

// Appender classes by name, as the facility maps them to modules (a
// "MemoryAppender" is built in and records what it is handed).
#define XQ_APPENDER_CLASS_SOCKET U"SocketAppender"
#define XQ_APPENDER_CLASS_RABBITMQ U"RabbitmqAppender"
#define XQ_APPENDER_CLASS_MEMORY U"MemoryAppender"

// ---------------------------------------------------------------------------
// Layouts: a kernel object (word 2 destroys it).
//
// The pattern language: "%m" the message, "%c" the logger name, "%p" the
// level name, "%n" a line feed, "%%" a percent sign, "%S{pid}" the process
// id, "%S{OSENV.NAME|default}" the environment variable NAME (the default
// when it is unset; without "|default", empty), "%S{eventmodel.payload.level}"
// the level name, "%X{key}" the MDC value of key read through the event's
// diagnostic context (empty when none). Any other "%" sequence fails the
// activation with 0x803FC003. Formatting splits the result at line feeds;
// a trailing line feed ends the last line without adding an empty one.
enum LayoutSlot : int {
  LAYOUT_SET_OPTION = 3,  // ("ConversionPattern", case ignored)
  LAYOUT_ACTIVATE = 4,
  LAYOUT_FORMAT = 5,      // (layout, event, out message); release with LAYOUT_RELEASE_MESSAGE
  LAYOUT_KIND = 6,
  LAYOUT_CONFIGURE_XML = 7,  // not offered by the stand-in: 0x803FC004
  LAYOUT_RELEASE_MESSAGE = 8,
};
enum : int32_t { LAYOUT_KIND_PATTERN = 0, LAYOUT_KIND_JSON = 1 };
typedef XQStatus (*LayoutSetOptionFn)(XQLayout*, const XQChar* name, int64_t nameLen, const XQChar* value,
                                      int64_t valueLen);
typedef XQStatus (*LayoutActivateFn)(XQLayout*);
typedef XQStatus (*LayoutFormatFn)(XQLayout*, const XQLogEvent*, XQRenderedMessage** out);
typedef int32_t (*LayoutKindFn)(XQLayout*);
typedef void (*LayoutReleaseMessageFn)(XQLayout*, XQRenderedMessage*);

// ---------------------------------------------------------------------------
// Diagnostic contexts: a record whose fourth, fifth and sixth words are its
// MDC, NDC and NSDC operation tables, each operation called with the context
// first. Texts come back as the context's own, NUL-terminated, valid until
// the context changes. An operation that has nothing to give clears its
// outputs (null texts, zero lengths and counts).
struct XQMdcOps {
  void (*clear)(XQDiagContext*);
  void (*clone)(XQDiagContext*, XQDiagContext* into);  // every entry copied into the other context
  // The number of keys; the first `capacity` of them (in key order) written.
  int64_t (*getKeys)(XQDiagContext*, const XQChar** keys, int64_t* lengths, int64_t capacity);
  // The value's length in characters (0 with a null value when the key has none).
  int64_t (*getValue)(XQDiagContext*, const XQChar* key, int64_t keyLen, const XQChar** value, int64_t* valueLen);
  XQStatus (*putValue)(XQDiagContext*, XQJnl* jnl, const XQChar* key, int64_t keyLen, const XQChar* value,
                       int64_t valueLen);
  void (*removeKey)(XQDiagContext*, const XQChar* key, int64_t keyLen);
};
struct XQNdcOps {
  void (*clear)(XQDiagContext*);
  void (*clone)(XQDiagContext*, XQDiagContext* into);
  // The whole stack, oldest first, blank-separated; its length.
  int64_t (*get)(XQDiagContext*, const XQChar** text, int64_t* len);
  int64_t (*peek)(XQDiagContext*, const XQChar** text, int64_t* len);  // the newest entry; its length
  void (*pop)(XQDiagContext*, int64_t count, int64_t* depth);  // up to count entries; the depth left
  XQStatus (*push)(XQDiagContext*, XQJnl* jnl, const XQChar* text, int64_t len);
};
// The named stacks (one stack per key) and the correlation ids.
struct XQNsdcOps {
  void (*clear)(XQDiagContext*);
  void (*clone)(XQDiagContext*, XQDiagContext* into);
  // The key's whole stack, oldest first, blank-separated, and its depth.
  void (*get)(XQDiagContext*, const XQChar* key, int64_t keyLen, const XQChar** text, int32_t* depth);
  void (*peek)(XQDiagContext*, const XQChar* key, int64_t keyLen, const XQChar** top);
  void (*pop)(XQDiagContext*, const XQChar* key, int64_t keyLen, int64_t* depth);  // the depth left
  XQStatus (*push)(XQDiagContext*, XQJnl* jnl, uint32_t flags, const XQChar* key, int64_t keyLen,
                   const XQChar* value, int64_t valueLen);
  void (*removeStack)(XQDiagContext*, const XQChar* key, int64_t keyLen);
  XQStatus (*addCorr)(XQDiagContext*, const XQChar* id, int64_t len);
  XQStatus (*removeCorr)(XQDiagContext*, const XQChar* id, int64_t len);  // 0x803FC26A when absent
  // The number of correlation ids; the newest one written.
  int64_t (*getCorr)(XQDiagContext*, const XQChar** id, int64_t* len);
};
static_assert(sizeof(XQMdcOps) == 6 * 8 && sizeof(XQNdcOps) == 6 * 8 && sizeof(XQNsdcOps) == 10 * 8);
struct XQDiagContextHeader {
  void* word0;
  void* word1;
  XQStatus (*destroy)(void*);
  const XQMdcOps* mdc;
  const XQNdcOps* ndc;
  const XQNsdcOps* nsdc;
};
static_assert(sizeof(XQDiagContextHeader) == 48);
static_assert(offsetof(XQDiagContextHeader, mdc) == 24);
inline XQDiagContextHeader* contextHeader(XQDiagContext* c) { return reinterpret_cast<XQDiagContextHeader*>(c); }

// ---------------------------------------------------------------------------
// The calling thread's list of appenders being worked on. Grow answers
// nonzero when it cannot grow. The facility itself does not refuse to
// re-enter an appender: an appender that logs from inside its own append
// keeps itself off its own path with this list.
struct XQAppenderList {
  int64_t count;
  int64_t capacity;
  XQAppender** entries;
  int (*grow)(XQAppenderList*);
};
static_assert(sizeof(XQAppenderList) == 32);

// The routing-key table a pattern becomes: with levelDependent set, key[n] is
// the key of an event of level n; clear, only key[0] is set (the others are
// null). The table and each key are blocks of the pool the parser was given.
struct XQRoutingKeyTable {
  uint8_t levelDependent;
  uint8_t pad[7];
  XQChar* key[LOG_LEVELS];
  int64_t length[LOG_LEVELS];
};
static_assert(sizeof(XQRoutingKeyTable) == 168);

// ---------------------------------------------------------------------------
// Signatures of the facility slots.
typedef XQAppender* (*XQLogCreateAppenderFn)(void* facility, const XQAppenderCreation*, XQ_EXT_S* ext,
                                              const XQChar* name, int64_t len);
typedef XQDiagContext* (*XQLogThreadContextFn)(void* facility, int32_t which);
typedef XQAppenderList* (*XQLogThreadAppendersFn)(void* facility);
typedef XQStatus (*XQLogParseRoutingKeyFn)(void* facility, XQPool* pool, const XQChar* pattern, int64_t len,
                                           uint32_t flags, XQRoutingKeyTable** out);
typedef XQLayout* (*XQLogCreateLayoutFn)(void* facility, int32_t kind);
typedef XQStatus (*XQLogAppenderByClassFn)(void* facility, const XQChar* className, int64_t classLen,
                                           const XQChar* name, int64_t nameLen, XQAppender** out);
// The index-th logger the facility holds, in name order; null past the end.
typedef XQLogger* (*XQLogEnumerateFn)(void* facility, int64_t index);
typedef XQLogger* (*XQLogRootLoggerFn)(void* facility);
typedef XQStatus (*XQLogAttachFn)(void* facility, XQLogger*, XQAppender*);
typedef XQStatus (*XQLogAddLevelFilterFn)(void* facility, XQAppender*, int32_t min, int32_t max);
// The kernel's own logger, "App.xq.Kernel", to which components log that
// have no logger of their own.
typedef XQLogger* (*XQLogKernelLoggerFn)(void* facility);

}  // namespace xq

// ---------------------------------------------------------------------------
// Layouts from XML: a layout built from an element of an XML document read
// through the XML extension (an XQXmlNode of xqexml.h). The element's
// attributes outside any namespace and its "param" children (attributes
// "name" and "value") are the layout's options: "class" names the kind
// ("PatternLayout", the default, or "JsonLayout"), every other option goes
// to the layout's set option ("ConversionPattern"). Null when an option is
// refused, the element names no pattern for a pattern layout, or the layout
// does not activate. The caller destroys the layout.
namespace xq {
enum : int { LOGF_LAYOUT_FROM_XML = 22 };
typedef XQLayout* (*XQLogLayoutFromXmlFn)(void* facility, const void* element);
}  // namespace xq

// ---------------------------------------------------------------------------
// Facility slot 23 destroys one filter that the facility made for an
// appender, once the caller has unlinked it (a consumer socket appender
// drops the filters its configuration gave it).
namespace xq {
enum : int { LOGF_DESTROY_FILTER = 23 };
typedef void (*XQLogDestroyFilterFn)(void* facility, XQLogFilter* filter);
}  // namespace xq
