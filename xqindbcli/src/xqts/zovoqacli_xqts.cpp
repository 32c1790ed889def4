// The table-services back end: its entry, record and destroy, and the
// publish, delete and scoring operations on SYNAPSE, TERADATA and other
// platforms.
#include <cstring>

#include "jzclient.h"
#include "oqa_module.h"
#include "sql_names.h"
#include "util_pool.h"
#include "xq/status.h"
#include "xqts.h"
#include "xqts_calls.h"

using namespace xq;

namespace {

// Builds the back end's record with its three operations and the two extensions they depend on.
// Each operation checks its arguments, quotes the table name, opens its own connection and closes
// it again before returning, so operations share no connection. Publishing creates a table and
// fills it, with a single row on Teradata and with encoded slices elsewhere. Deleting and scoring
// first check that the table has a model layout, and scoring is limited to Teradata. Messages go
// to the session's journal, or to the record's when the session has none.
constexpr char kDisplayName[] = "ZOV Omni Query Client XQTS Interface";
constexpr char kPoolName[] = "ZOVOQACLIXqtsPubPool";

// Also called by the entry on a record whose extensions did not both load, so it must cope with a
// partly filled one.
XQStatus zovoqacliXqtsDestroy(void* rec) {
  auto* ext = static_cast<ZovOqaCliXqtsExt*>(rec);
  if (!ext) return 0;
  destroyObject(ext->xqedcm);
  destroyObject(ext->helper);
  if (ext->pool) destroyObject(ext->pool);
  return 0;
}

// Accepts a null session, which lets the operations pick a journal before they have checked their
// arguments.
XQJnl* journalOf(ZovOqaCliXqtsExt* ext, OQASession* session) {
  return session && session->journal ? session->journal : ext->journal;
}

// The name as the platform's statements take it; empty, journaled, when
// refused.
std::string quoted(XQJnl* jnl, const char* table, int32_t platform) {
  const std::string_view name = table ? std::string_view(table) : std::string_view();
  std::string q = xqts::quoteName(
      name, xqts::xqtsNameRules(platform == xqts::kPlatformSynapse, platform == xqts::kPlatformTeradata));
  // An empty result is the only sign of refusal, so callers must test for it before building a
  // statement with the name.
  if (q.empty()) {
    oqa::journal(jnl, XQ_SEV_ERROR, XQSJZCLI_E_INVALID_TABLE_NAME, int(name.size()), name.data());
    oqa::journal(jnl, XQ_SEV_ERROR, XQS_INVALID);
  }
  return q;
}

// A connection of the session in the mode; 0 or the connection's failure.
XQStatus getDatabaseConnection(ZovOqaCliXqtsExt* ext, OQASession* session, xqts::ConnectMode mode,
                               xqts::Connection& c) {
  // These fields are filled before openConnection, so the connection already has its journal and
  // pool if opening fails.
  c.xqedcm = ext->xqedcm;
  c.pool = session->pool;
  c.jnl = journalOf(ext, session);
  const std::string text = xqts::connectionText(session->dbConnection, session->platform, mode, session->pool);
  return xqts::openConnection(c, session->dbConnection, text, false);
}

XQStatus dropModelTable(xqts::Connection& c, const std::string& quotedTable) {
  XQStatus rc = 0;
  XqtsHandle* stmt = xqts::newStatement(c, &rc);
  if (!stmt) return rc;
  rc = xqts::execText(c, stmt, "DROP TABLE " + quotedTable);
  xqts::freeStatement(stmt);
  // Folds success codes other than 0 into 0, since deleteModel returns this value as its own
  // status.
  return xqtsSucceeded(rc) ? XQStatus(0) : rc;
}

std::string universalCreate(const std::string& quotedTable, bool synapse) {
  // The order index, blob, offset, size is what columnWiseBulkInsert binds as columns 1 to 4 and
  // what the four-column layouts expect. VARCHAR(8000) is one full slice, so a change to the slice
  // size has to be made here too.
  if (synapse)
    return "CREATE TABLE " + quotedTable + " ([_index_] BIGINT, [_blob_] VARCHAR(8000), [_offset_] BIGINT, [_size_] BIGINT)";
  return "CREATE TABLE " + quotedTable + " (`_index_` BIGINT, `_blob_` STRING, `_offset_` BIGINT, `_size_` BIGINT)";
}

// All three are read without further checks later on, so each operation asks this first.
bool usable(OQASession* session) { return session && session->pool && session->dbConnection; }

// Creates the table, fills it, and drops it again if filling fails, so that no half-written model
// remains where the drop succeeds.
XQStatus publishModel(XQ_EXT_S* self, OQASession* session, const char* table, const void* payload,
                      int64_t payloadLength) {
  auto* ext = reinterpret_cast<ZovOqaCliXqtsExt*>(self);
  XQJnl* jnl = journalOf(ext, session);
  // A null payload passes only together with length 0; a negative length is refused.
  if (!usable(session) || (!payload && payloadLength > 0) || payloadLength < 0)
    return oqa::journal(jnl, XQ_SEV_ERROR, XQS_INVALID);
  const bool teradata = session->platform == xqts::kPlatformTeradata;
  const std::string q = quoted(jnl, table, session->platform);
  if (q.empty()) return XQS_INVALID;
  xqts::Connection c;
  XQStatus rc = getDatabaseConnection(ext, session, xqts::ConnectMode::kPublish, c);
  if (rc) {
    // closeConnection runs even when opening failed, as in the other operations.
    xqts::closeConnection(c);
    return rc;
  }
  XqtsHandle* stmt = xqts::newStatement(c, &rc);
  if (stmt) {
    rc = xqts::execText(c, stmt, teradata ? xqts::teradataCreate(q)
                                          : universalCreate(q, session->platform == xqts::kPlatformSynapse));
    xqts::freeStatement(stmt);
  }
  // Returns without a drop: the create may have failed because the table already exists, and that
  // table must be kept.
  if (!xqtsSucceeded(rc)) {
    xqts::closeConnection(c);
    return rc;
  }
  if (teradata) {
    // newStatement sets rc when it gives no statement, so a failure here also reaches the drop
    // below.
    stmt = xqts::newStatement(c, &rc);
    if (stmt) {
      rc = xqts::insertTeradataRow(c, stmt, q, payload, payloadLength);
      xqts::freeStatement(stmt);
    }
  } else {
    char* text = nullptr;
    int64_t textLength = 0;
    rc = ext->helper->compressAndEncodeString(session->pool, payload, payloadLength, &text, &textLength);
    if (rc) oqa::journal(jnl, XQ_SEV_ERROR, rc);
    else rc = xqtsbackend::columnWiseBulkInsert(session, c, q, text, textLength, payloadLength);
    // The insert works from its own copy of the text and has finished with it, so the encoded text
    // can go on both paths.
    zovutil::poolFree(session->pool, text);
  }
  // The drop's status is ignored on purpose of the result: the caller gets the failure that
  // stopped the filling.
  if (rc) dropModelTable(c, q);
  xqts::closeConnection(c);
  return rc;
}

XQStatus deleteModel(XQ_EXT_S* self, OQASession* session, const char* table) {
  auto* ext = reinterpret_cast<ZovOqaCliXqtsExt*>(self);
  XQJnl* jnl = journalOf(ext, session);
  if (!usable(session)) return oqa::journal(jnl, XQ_SEV_ERROR, XQS_INVALID);
  const std::string q = quoted(jnl, table, session->platform);
  if (q.empty()) return XQS_INVALID;
  xqts::Connection c;
  XQStatus rc = getDatabaseConnection(ext, session, xqts::ConnectMode::kPublish, c);
  // The schema check comes before the drop so that a table which is not a model is refused instead
  // of deleted.
  if (!rc) rc = xqtsbackend::validateModelTableSchema(c, q, table, session->platform == xqts::kPlatformTeradata);
  if (!rc) rc = dropModelTable(c, q);
  xqts::closeConnection(c);
  return rc;
}

XQStatus runModel(XQ_EXT_S* self, OQASession* session, OQARunParms* parms) {
  auto* ext = reinterpret_cast<ZovOqaCliXqtsExt*>(self);
  XQJnl* jnl = journalOf(ext, session);
  if (!usable(session) || !parms) return oqa::journal(jnl, XQ_SEV_ERROR, XQS_INVALID);
  // The later steps rely on this test: the schema check is passed true for Teradata without
  // looking at the platform again.
  if (session->platform != xqts::kPlatformTeradata)
    return oqa::journal(jnl, XQ_SEV_ERROR, XQSJZCLI_E_UNSUPPORTED_PLATFORM);
  const ActionInfo& a = parms->job.metadata.actionInfo;
  const std::string modelTable = xqts::qualified(a.modelDatabase, a.modelTableName);
  const std::string inputTable = xqts::qualified(a.inputDatabaseName, a.inputTableName);
  const std::string qModel = quoted(jnl, modelTable.c_str(), session->platform);
  if (qModel.empty()) return XQS_INVALID;
  // The input table enters a statement only when no query is given.
  std::string qInput;
  // With a query present qInput stays empty, and callScoring receives it that way.
  if (!a.inputQuery.text || a.inputQuery.length == 0) {
    qInput = quoted(jnl, inputTable.c_str(), session->platform);
    if (qInput.empty()) return XQS_INVALID;
  }
  xqts::Connection c;
  XQStatus rc = getDatabaseConnection(ext, session, xqts::ConnectMode::kScore, c);
  // Takes the quoted name for the statement and the plain one for the mismatch message.
  if (!rc) rc = xqtsbackend::validateModelTableSchema(c, qModel, modelTable, true);
  if (!rc) {
    XqtsHandle* stmt = xqts::newStatement(c, &rc);
    if (stmt) {
      rc = xqts::callScoring(c, stmt, parms, qInput);
      xqts::freeStatement(stmt);
    }
  }
  xqts::closeConnection(c);
  return rc;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* zovoqacli_xqts(XQHndlp h, XQJnl* jnl) {
  if (!h) return nullptr;
  auto* ext = oqa::newModuleRecord<ZovOqaCliXqtsExt>(h, jnl, kPoolName, kDisplayName, zovoqacliXqtsDestroy);
  if (!ext) return nullptr;
  // The caller's journal wins; the service's default one is used only when none was given.
  ext->journal = jnl ? jnl : serviceData<XQJnl>(h, K_DEFAULT_JNL);
  ext->publishModel = publishModel;
  ext->deleteModel = deleteModel;
  ext->runModel = runModel;
  ext->xqedcm = reinterpret_cast<XqedcmExt*>(oqa::loadExtension(h, U"xqedcm", jnl));
  // Skipped when the first load failed. The destroy below still reads helper, so the record has to
  // start out with null extensions.
  if (ext->xqedcm) ext->helper = reinterpret_cast<ZovJzCliHelperExt*>(oqa::loadExtension(h, U"zovjzclihelper", jnl));
  if (!ext->xqedcm || !ext->helper) {
    // A record is handed out only with both extensions in place, which is why the operations use
    // them without a null test.
    zovoqacliXqtsDestroy(ext);
    return nullptr;
  }
  return &ext->hdr;
}
