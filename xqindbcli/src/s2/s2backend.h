// The adapter's SingleStore back end: its record and what its files share.
#pragma once

#include <string>

#include "oqa_interfaces.h"
#include "s2_layer.h"
#include "zovjzclihelper.h"

struct ZovOqaCliS2Ext {
  XQ_EXT_S hdr;
  OqaRunFn runModel;
  OqaRunFn runDataStep;
  OqaRunFn runAction;
  OqaPublishFn publishModel;
  OqaDeleteFn deleteModel;
  ZovJzCliHelperExt* helper;  // loaded with the entry's journal
  XQPool* pool;               // "ZOVOQACLIS2Pool"
  XQJnl* journal;             // the entry's, else the kernel's default
};
static_assert(offsetof(ZovOqaCliS2Ext, runModel) == offsetof(OqaBackendExt, runModel));
static_assert(offsetof(ZovOqaCliS2Ext, deleteModel) == offsetof(OqaBackendExt, deleteModel));
static_assert(offsetof(ZovOqaCliS2Ext, helper) == 112 && offsetof(ZovOqaCliS2Ext, journal) == 128);

namespace s2backend {

// The connection's settings as the layer takes them.
s2::ConnectSettings settingsOf(const DBConnOpts& options);

// Makes sure the connection's password is stored encoded too (in the
// connection's pool); a failure is journalled and returned.
XQStatus ensureEncoded(DBConnOpts* options, XQJnl* jnl);

// A name split into database and table: "db.table", or "table" in the
// given database. A name that leaves an empty part, or more than two
// parts, is refused with 0x803FC003 (journalled).
XQStatus splitName(XQPool* pool, XQJnl* jnl, const char* name, const OQAText& database, std::string* db,
                   std::string* table);

XQStatus runModel(XQ_EXT_S* ext, OQASession* session, OQARunParms* parms);
XQStatus runDataStep(XQ_EXT_S* ext, OQASession* session, OQARunParms* parms);
XQStatus runAction(XQ_EXT_S* ext, OQASession* session, OQARunParms* parms);
XQStatus publishModel(XQ_EXT_S* ext, OQASession* session, const char* modelTable, const void* content,
                      int64_t contentLength);
XQStatus deleteModel(XQ_EXT_S* ext, OQASession* session, const char* modelTable);

}  // namespace s2backend
