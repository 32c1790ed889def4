// The universal model publisher "zovoqacli_publish": writes a model payload
// as rows of the universal model table through the kernel's table services
// and deletes such tables, and the functions it exports beside its record.
//
// The universal model table: "_index_" BIGINT (the payload's length before
// compression, in every row), "_blob_" VARCHAR(8000) (a slice of the
// payload compressed and base64-encoded), "_offset_" BIGINT (the slice's
// offset in that text), "_size_" BIGINT (the text's length, in every row).
// A reader orders the rows by "_offset_", joins the slices and decodes them
// with "_index_" as the capacity.
#pragma once

#include <cstddef>

#include "oqa_records.h"
#include "xq/ext.h"
#include "xqedcm.h"

extern "C" {

struct ZovJzCliHelperExt;
struct ZOVOQACliPublishExt;

// Both take the session's connection options (their connection text,
// server, database and user are read), the table name (NUL-terminated
// UTF-8, dot-qualified) and the journal that receives the call's messages.
typedef XQStatus (*PublishModelUniversalFn)(ZOVOQACliPublishExt* ext, DBConnOpts* options, const char* table,
                                            const void* payload, int64_t payloadLength, XQJnl* jnl);
typedef XQStatus (*DeleteModelUniversalFn)(ZOVOQACliPublishExt* ext, DBConnOpts* options, const char* table,
                                           XQJnl* jnl);

struct ZOVOQACliPublishExt {
  XQ_EXT_S hdr;
  PublishModelUniversalFn publishModelUniversal;
  DeleteModelUniversalFn deleteModelUniversal;
  ZovJzCliHelperExt* helper;
  XqedcmExt* xqedcm;
  XQPool* pool;     // "ZOVOQACliPublishPool"
  XQJnl* journal;   // the entry's, else the kernel's default
};
static_assert(offsetof(ZOVOQACliPublishExt, publishModelUniversal) == 72);
static_assert(offsetof(ZOVOQACliPublishExt, helper) == 88 && offsetof(ZOVOQACliPublishExt, journal) == 112);
static_assert(sizeof(ZOVOQACliPublishExt) == 120);

// One call's state, zero-filled from a pool of the same name made for the
// call.
struct ZOVOQACliPublishContext {
  XQPool* pool;
  XQJnl* journal;
  ZovJzCliHelperExt* helper;
  XqedcmExt* xqedcm;
  XqtsHandle* environment;
  XqtsHandle* connection;
  XqtsHandle* statement;
  XqtsParameterBinding* parameters;  // four
  int32_t* parameterStatuses;        // four
  int64_t* elementLengths;           // four: 8, 8000, 8, 8
  char* tableName;                   // UTF-8
};
static_assert(offsetof(ZOVOQACliPublishContext, environment) == 32);
static_assert(offsetof(ZOVOQACliPublishContext, statement) == 48 && sizeof(ZOVOQACliPublishContext) == 88);

// Exported beside the record.
// 0 for a missing or empty state (5 XQChar), 1 for class "00", 2 for "02",
// 3 for "01", 4 for any other.
typedef int32_t (*SqlStateSeverityFn)(const XQChar* state);
// Writes the handle's records 1, 2, ... until the record call fails, each
// at severity 3 when status is 0 or 0x80FFF801, else 4; operation code 41
// (connect) skips the records a connect leaves as information. 0x803FC003
// without a journal; else the last record call's status.
typedef XQStatus (*DumpMessagesToJnlFn)(int32_t operation, int32_t handleKind, XqtsHandle* handle, XQJnl* jnl,
                                        XQStatus status);
// 1 when the context's statement's last diagnostic record begins with
// "Base table or view not found", else 0.
typedef int32_t (*IsTableOrViewNotFoundErrorFn)(ZOVOQACliPublishContext* context);
// The connection text of the options followed by ";NCHAR_AS_CHAR=YES;", as
// NUL-terminated XQChar text in the context's pool; 0x803FC003 for an empty
// connection text.
typedef XQStatus (*BuildXQTSConnectionStringFn)(ZOVOQACliPublishContext* context, DBConnOpts* options,
                                                XQChar** text);

}  // extern "C"
