// The older Teradata-only back end: one statement made at the connect serves
// every statement of an operation; a failed insert leaves the empty table;
// model tables are recognised by their five column names; scoring runs
// without a check of the model table.
#include <cstring>
#include <string>

#include "backend.h"
#include "diagnostics.h"
#include "jzclient.h"
#include "oqa_interfaces.h"
#include "oqa_module.h"
#include "sql_names.h"
#include "xq/chars.h"
#include "xq/status.h"
#include "xqts_calls.h"

using namespace xq;

namespace {

// Publishes, deletes and scores models held in Teradata tables, offered as three function pointers
// in a module record. zovoqacli_tera builds the record and loads xqedcm, which later connections
// use. Each operation checks the session, quotes the table name it needs, connects through
// connectTeradata, runs its SQL on the connection's single statement and closes the connection
// whether or not the SQL worked. A failed step skips the SQL after it, because each step tests the
// status left by the previous one.
constexpr char kDisplayName[] = "ZOV Omni Query Adapter for Teradata";
constexpr char kPoolName[] = "ZOVOQACLITeraPool";
// In bytes, as colAttribute expects; the array it sizes holds 256 / 4 = 64 characters.
constexpr int64_t kColumnNameBytes = 256;
constexpr const char32_t* kModelColumns[] = {U"ModelName", U"ModelKL2", U"ModelFormats", U"ModelUUID", U"Notes"};

struct ZovOqaCliTeraExt {
  XQ_EXT_S hdr;
  OqaRunFn runModel;
  OqaPublishFn publishModel;
  OqaDeleteFn deleteModel;
  XQPool* pool;
  XQJnl* journal;
  XqedcmExt* xqedcm;
};
// The header fills the first 72 bytes and six 8-byte pointers follow, 72 + 48 = 120. Adding or
// moving a field breaks the build here instead of silently shifting the function pointers.
static_assert(offsetof(ZovOqaCliTeraExt, runModel) == 72 && sizeof(ZovOqaCliTeraExt) == 120);

XQStatus zovoqacliTeraDestroy(void* rec) {
  auto* ext = static_cast<ZovOqaCliTeraExt*>(rec);
  if (!ext) return 0;
  // Also reached from zovoqacli_tera when xqedcm failed to load, so that pointer can be null here.
  // The pool goes last, and the record is not read after that.
  destroyObject(ext->xqedcm);
  if (ext->pool) destroyObject(ext->pool);
  return 0;
}

XQJnl* journalOf(ZovOqaCliTeraExt* ext, OQASession* session) {
  // The operations call this before they have checked the session, so a null session must be
  // accepted.
  return session && session->journal ? session->journal : ext->journal;
}

std::string quoted(XQJnl* jnl, const char* table) {
  // A null table becomes an empty name and takes the same path as a name that cannot be quoted. An
  // empty result is the failure sign; the errors are journalled here, so callers just return
  // XQS_INVALID.
  const std::string_view name = table ? std::string_view(table) : std::string_view();
  std::string q = xqts::quoteName(name, xqts::xqtsNameRules(false, true));
  if (q.empty()) {
    oqa::journal(jnl, XQ_SEV_ERROR, XQSJZCLI_E_INVALID_TABLE_NAME, int(name.size()), name.data());
    oqa::journal(jnl, XQ_SEV_ERROR, XQS_INVALID);
  }
  return q;
}

bool usable(OQASession* session) { return session && session->pool && session->dbConnection; }

// Environment, connection and the operation's one statement.
XQStatus connectTeradata(ZovOqaCliTeraExt* ext, OQASession* session, xqts::ConnectMode mode, xqts::Connection& c) {
  // These fields are set before openConnection receives c. Callers pass c to closeConnection even
  // when this fails, so a partly opened connection is cleaned up there.
  c.xqedcm = ext->xqedcm;
  c.pool = session->pool;
  c.jnl = journalOf(ext, session);
  const std::string text =
      xqts::connectionText(session->dbConnection, xqts::kPlatformTeradata, mode, session->pool);
  return xqts::openConnection(c, session->dbConnection, text, true);
}

XQStatus publishModel(XQ_EXT_S* self, OQASession* session, const char* table, const void* payload,
                      int64_t payloadLength) {
  auto* ext = reinterpret_cast<ZovOqaCliTeraExt*>(self);
  XQJnl* jnl = journalOf(ext, session);
  // An empty payload is allowed: null with length 0 passes, while null with length 5 or any
  // negative length is refused.
  if (!usable(session) || (!payload && payloadLength > 0) || payloadLength < 0)
    return oqa::journal(jnl, XQ_SEV_ERROR, XQS_INVALID);
  const std::string q = quoted(jnl, table);
  if (q.empty()) return XQS_INVALID;
  xqts::Connection c;
  XQStatus rc = connectTeradata(ext, session, xqts::ConnectMode::kPublish, c);
  if (!rc) {
    rc = xqts::execText(c, c.stmt, xqts::teradataCreate(q));
    if (xqtsSucceeded(rc)) rc = xqts::insertTeradataRow(c, c.stmt, q, payload, payloadLength);
  }
  xqts::closeConnection(c);
  // A success status other than 0 becomes 0, so the caller can simply test for zero. runModel
  // returns its status unchanged.
  return xqtsSucceeded(rc) ? XQStatus(0) : rc;
}

// Exactly the five model-table columns by name, in order; types are not
// looked at.
bool hasModelColumnNames(xqts::Connection& c) {
  int32_t count = 0;
  // Describes the result of the query last run on c.stmt, so the caller must have executed its
  // SELECT first.
  if (!xqtsSucceeded(xqts::numResultCols(c.stmt, &count)) || count != 5) return false;
  for (int32_t i = 0; i < 5; ++i) {
    XQChar name[kColumnNameBytes / sizeof(XQChar)] = {};
    int64_t bytes = 0;
    if (!xqtsSucceeded(xqts::colAttribute(c.stmt, i + 1, XQTS_DESC_NAME, name, kColumnNameBytes, &bytes)))
      return false;
    const int64_t length = int64_t(std::char_traits<char32_t>::length(kModelColumns[i]));
    // The reported length is in bytes: "ModelName" has 9 characters, so 36 bytes are expected.
    // Testing the length first rejects a longer name that merely starts the same way.
    if (bytes / int64_t(sizeof(XQChar)) != length ||
        xqzseqn(name, length, reinterpret_cast<const XQChar*>(kModelColumns[i]), length) != 1)
      return false;
  }
  return true;
}

XQStatus deleteModel(XQ_EXT_S* self, OQASession* session, const char* table) {
  auto* ext = reinterpret_cast<ZovOqaCliTeraExt*>(self);
  XQJnl* jnl = journalOf(ext, session);
  if (!usable(session)) return oqa::journal(jnl, XQ_SEV_ERROR, XQS_INVALID);
  const std::string q = quoted(jnl, table);
  if (q.empty()) return XQS_INVALID;
  xqts::Connection c;
  XQStatus rc = connectTeradata(ext, session, xqts::ConnectMode::kPublish, c);
  // The condition is never true, so no rows are fetched, yet the result still describes the
  // table's columns.
  if (!rc) rc = xqts::execText(c, c.stmt, "SELECT * FROM " + q + " WHERE 1=0");
  // A failure to read the columns also counts as a mismatch, so the table is dropped only after
  // all five names have been confirmed.
  if (xqtsSucceeded(rc) && !hasModelColumnNames(c)) {
    const OQAText& db = session->dbConnection->database;
    const std::string database = db.text ? std::string(db.text, size_t(db.length)) : std::string();
    oqa::journal(jnl, XQ_SEV_ERROR, xqts::kNotAModelTable, database.c_str(), table);
    rc = xqts::kNotAModelTable;
  }
  if (xqtsSucceeded(rc)) rc = xqts::execText(c, c.stmt, "DROP TABLE " + q);
  xqts::closeConnection(c);
  return xqtsSucceeded(rc) ? XQStatus(0) : rc;
}

XQStatus runModel(XQ_EXT_S* self, OQASession* session, OQARunParms* parms) {
  auto* ext = reinterpret_cast<ZovOqaCliTeraExt*>(self);
  XQJnl* jnl = journalOf(ext, session);
  if (!usable(session) || !parms) return oqa::journal(jnl, XQ_SEV_ERROR, XQS_INVALID);
  const ActionInfo& a = parms->job.metadata.actionInfo;
  std::string qInput;
  // With an input query present the table name is not examined and qInput stays empty.
  if (!a.inputQuery.text || a.inputQuery.length == 0) {
    qInput = quoted(jnl, xqts::qualified(a.inputDatabaseName, a.inputTableName).c_str());
    if (qInput.empty()) return XQS_INVALID;
  }
  xqts::Connection c;
  XQStatus rc = connectTeradata(ext, session, xqts::ConnectMode::kScore, c);
  if (!rc) rc = xqts::callScoring(c, c.stmt, parms, qInput);
  xqts::closeConnection(c);
  return rc;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* zovoqacli_tera(XQHndlp h, XQJnl* jnl) {
  if (!h) return nullptr;
  auto* ext = oqa::newModuleRecord<ZovOqaCliTeraExt>(h, jnl, kPoolName, kDisplayName, zovoqacliTeraDestroy);
  if (!ext) return nullptr;
  ext->journal = jnl ? jnl : serviceData<XQJnl>(h, K_DEFAULT_JNL);
  ext->runModel = runModel;
  ext->publishModel = publishModel;
  ext->deleteModel = deleteModel;
  ext->xqedcm = reinterpret_cast<XqedcmExt*>(oqa::loadExtension(h, U"xqedcm", jnl));
  if (!ext->xqedcm) {
    // Releases the pool made for the record as well, so a failed load leaves nothing behind for
    // the caller to free.
    zovoqacliTeraDestroy(ext);
    return nullptr;
  }
  return &ext->hdr;
}
