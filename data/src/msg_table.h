// The message-table modules: one code over each module's own tables.
//
// Texts are XQChar text (XQMessages) and UTF-8 (XQMessages_u8); the symbolic
// names and the argument-type texts are 8-bit text. An argument-type text
// holds one code per conversion of its message's format: "i" for %d and %u
// (a 32-bit integer), "d" for %f (a double), "s" for %s (XQChar text), "h"
// for %hs (NUL-terminated UTF-8), and "fh*" for %U.*s, which callers pass as
// a byte length (int) and a UTF-8 text; empty when the format takes none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"

// {first id, last id, base}: id n of the triple is entry n + base - first;
// the list ends with a triple whose base is negative.
struct XQMsgRange {
  int32_t first;
  int32_t last;
  int32_t base;
};
static_assert(sizeof(XQMsgRange) == 12);

struct XQMsgHandle;

// The message types of the alternate sets.
enum : int32_t { XQMSG_ALT_MLA = 2, XQMSG_ALT_PYTHON = 4, XQMSG_ALT_JULIA = 8, XQMSG_ALT_R = 16 };

typedef XQStatus (*GetXQMessageFn)(XQMsgHandle*, int32_t id, const XQChar** text, const char** argTypes);
typedef int32_t (*GetNextFn)(XQMsgHandle*, int32_t id);
typedef XQStatus (*GetXQMessageU8Fn)(XQMsgHandle*, int32_t id, const char** text, const char** argTypes);
typedef XQStatus (*GetXQMsgNameFn)(XQMsgHandle*, int32_t id, const char** name);
typedef XQStatus (*GetXQMessageAltFn)(XQMsgHandle*, int32_t id, const XQChar** text, const char** argTypes,
                                      int32_t type);
typedef XQStatus (*GetXQMessageAltU8Fn)(XQMsgHandle*, int32_t id, const char** text, const char** argTypes,
                                        int32_t type);

// One set of tables, all indexed by the same entry index.
struct XQMsgTables {
  const XQMsgRange* ranges;
  const XQChar* const* texts;       // XQMessages, or null
  const char* const* textsU8;       // XQMessages_u8, or null
  const char* const* argTypes;      // VarArgTypes
  const char* const* names;         // XQMsgNames, or null
};

// What a module holds: its main set and the alternate sets of the types
// 2, 4, 8 and 16 (all null when it has none).
struct XQMsgModuleTables {
  XQMsgTables main;
  const XQMsgTables* alternates[4];
  int32_t groupNumber;
  const XQChar* groupName;
};

struct XQMsgHandle {
  XQ_EXT_S hdr;  // ExtGetRVer 9.1.1, ExtGetVer 2.1.1, ExtDestroy
  XQPool* pool;
  GetXQMessageFn getXQMessage;
  GetNextFn getNext;
  GetXQMessageU8Fn getXQMessageU8;
  GetXQMsgNameFn getXQMsgName;
  int32_t groupNumber;
  const XQChar* groupName;
  const XQChar* language;  // "en"
  GetXQMessageAltFn getXQMessageAlt;
  GetXQMessageAltU8Fn getXQMessageAltU8;
  const XQMsgModuleTables* tables;  // the module's own, not part of the shared layout
};
static_assert(offsetof(XQMsgHandle, pool) == 72);
static_assert(offsetof(XQMsgHandle, getXQMessage) == 80);
static_assert(offsetof(XQMsgHandle, getNext) == 88);
static_assert(offsetof(XQMsgHandle, getXQMessageU8) == 96);
static_assert(offsetof(XQMsgHandle, getXQMsgName) == 104);
static_assert(offsetof(XQMsgHandle, groupNumber) == 112);
static_assert(offsetof(XQMsgHandle, groupName) == 120);
static_assert(offsetof(XQMsgHandle, language) == 128);
static_assert(offsetof(XQMsgHandle, getXQMessageAlt) == 136);
static_assert(offsetof(XQMsgHandle, getXQMessageAltU8) == 144);

namespace xqdata {
// The entry function of a message-table module over its tables.
XQ_EXT_S* openMessageTable(XQHndlp parent, XQJnl* jnl, const XQMsgModuleTables* tables);
}  // namespace xqdata

// One message row of a table source: X(name, text, argument types).
#define XQMSG_XQTEXT(name, text, types) reinterpret_cast<const XQChar*>(U"" text),
#define XQMSG_U8TEXT(name, text, types) text,
#define XQMSG_TYPES(name, text, types) types,
#define XQMSG_NAME(name, text, types) #name,
