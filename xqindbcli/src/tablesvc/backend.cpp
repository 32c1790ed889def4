// The table-services back ends' connection, statements, Teradata model row
// and scoring call.
#include "backend.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "diagnostics.h"
#include "util_pool.h"
#include "xq/log.h"
#include "xq/status.h"
#include "xqts_calls.h"
#include "zovutil.h"

namespace xqts {

namespace {

// Largest piece of the payload given to one putData call. A payload of 150000 bytes goes out as
// 64000, 64000 and 22000.
constexpr int64_t kPieceBytes = 64000;
constexpr int64_t kMaxCallChars = 4096;
// The one model name the Teradata row is stored under. callScoring spells the same name in its
// MODELNAME argument, so the two must change together.
constexpr char kModelName[] = "ZOVOQA";
constexpr char kModelVersion[] = "0001";
// The tokens are small numbers carried in the pointer field of a binding. paramData hands them
// back to tell which parameter wants its data, and nothing here dereferences them.
constexpr intptr_t kVersionToken = 1;
constexpr intptr_t kPayloadToken = 2;

// Passes the status through, so a caller can journal and return in one statement. Without a
// journal it only returns the status.
XQStatus journal(XQJnl* jnl, XQStatus status) {
  if (jnl) {
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, status);
    xq::slotFn<xq::JnlFlushFn>(jnl, xq::JNL_FLUSH)(jnl);
  }
  return status;
}

// Copies by length, so the text needs no NUL of its own. A null text gives an empty string, which
// callers take as "not given".
std::string textOf(const OQAText& t) { return t.text ? std::string(t.text, size_t(t.length)) : std::string(); }

// NUL-terminated XQChar text of UTF-8 in the connection's pool.
XQStatus toXQChar(Connection& c, const std::string& utf8, XQChar** out, int64_t* chars) {
  return utilTranscodeCharToXQCharNTS(c.pool, utf8.data(), int64_t(utf8.size()), out, chars);
}

}  // namespace

// The mode matters on Teradata only: kScore adds MODE 'T' and kPublish MODE 'A'. The result holds
// the password, so it must not be journalled.
std::string connectionText(const DBConnOpts* options, int32_t platform, ConnectMode mode, XQPool* pool) {
  const std::string text = textOf(options->connectionString);
  if (text.empty()) return text;
  if (platform == kPlatformTeradata)
    return text + ";MODE='" + (mode == ConnectMode::kScore ? "T" : "A") + "';CLIENT_ENCODING=UTF8;";
  if (platform == kPlatformSynapse) return text + ";NCHAR_AS_CHAR=YES;";
  // Any other platform gets DBMAX_TEXT set to 8192. A failed replacement gives an empty text,
  // which openConnection then refuses with XQS_INVALID.
  char* replaced = utilReplaceProperty(text.data(), int64_t(text.size()), "DBMAX_TEXT", "8192", pool);
  if (!replaced) return std::string();
  std::string out = replaced;
  std::memset(replaced, 0, out.size());  // it holds the password
  zovutil::poolFree(pool, replaced);
  return out;
}

// On failure the handles made so far stay in c, so the caller still has to run closeConnection to
// release them.
XQStatus openConnection(Connection& c, const DBConnOpts* options, const std::string& text, bool withStatement) {
  if (text.empty()) return journal(c.jnl, XQS_INVALID);
  XQStatus rc = allocEnvironment(c.xqedcm, &c.env);
  if (!xqtsSucceeded(rc)) return journal(c.jnl, rc);
  rc = allocConnection(c.env, &c.dbc);
  if (!xqtsSucceeded(rc)) {
    // The connection handle was not made, so the records of this failure are read from its parent,
    // the environment. newStatement reads the connection's records for the same reason.
    writeDiagnostics(c, c.env);
    return journal(c.jnl, rc);
  }
  XQChar* wide = nullptr;
  int64_t chars = 0;
  rc = toXQChar(c, text, &wide, &chars);
  if (rc) return journal(c.jnl, rc);
  rc = connect(c.dbc, wide, nullptr, 0, nullptr);
  std::memset(wide, 0, size_t(chars) * sizeof(XQChar));  // it holds the password
  zovutil::poolFree(c.pool, wide);
  if (!xqtsSucceeded(rc)) {
    writeDiagnostics(c, c.dbc);
    if (c.jnl) {
      // The message takes a length and a pointer for each name. A null name becomes length 0 with
      // an empty string, so the formatter never gets a null pointer.
      auto len = [](const OQAText& t) { return t.text ? int(t.length) : 0; };
      auto txt = [](const OQAText& t) { return t.text ? t.text : ""; };
      xqlStatusToJnl(c.jnl, XQ_SEV_ERROR, kConnectFailed, len(options->server), txt(options->server),
                     len(options->user), txt(options->user), len(options->database), txt(options->database));
      xq::slotFn<xq::JnlFlushFn>(c.jnl, xq::JNL_FLUSH)(c.jnl);
    }
    // The caller gets this one code for every failed connect. The detail is only in the journal.
    return kDbConnError;
  }
  if (withStatement) {
    c.stmt = newStatement(c, &rc);
    if (!c.stmt) return rc;
  }
  return 0;
}

// Children go before their parents: statement, connection, then environment. Clearing the handles
// at the end makes a second call do nothing. A statement that a caller got from newStatement and
// did not store in c.stmt is not freed here.
void closeConnection(Connection& c) {
  if (c.stmt) xqts::freeStatement(c.stmt);
  if (c.dbc) {
    disconnect(c.dbc);
    freeConnection(c.dbc);
  }
  if (c.env) freeEnvironment(c.env);
  c.stmt = c.dbc = c.env = nullptr;
}

XqtsHandle* newStatement(Connection& c, XQStatus* status) {
  XqtsHandle* stmt = nullptr;
  const XQStatus rc = allocStatement(c.dbc, &stmt);
  if (!xqtsSucceeded(rc)) {
    writeDiagnostics(c, c.dbc);
    *status = journal(c.jnl, rc);
    return nullptr;
  }
  *status = 0;
  return stmt;
}

void writeDiagnostics(Connection& c, XqtsHandle* handle) { checkMessages(handle, c.jnl, backendSeverity, true); }

// The result may be a success other than 0, so callers test it with xqtsSucceeded. The converted
// text is freed before the result is looked at, so no path after the conversion leaks it.
XQStatus execText(Connection& c, XqtsHandle* stmt, const std::string& sql) {
  XQChar* text = nullptr;
  int64_t chars = 0;
  if (XQStatus rc = toXQChar(c, sql, &text, &chars); rc) return journal(c.jnl, rc);
  const XQStatus rc = execDirect(stmt, text);
  zovutil::poolFree(c.pool, text);
  if (!xqtsSucceeded(rc)) writeDiagnostics(c, stmt);
  return rc;
}

XQStatus prepareText(Connection& c, XqtsHandle* stmt, const std::string& sql) {
  XQChar* text = nullptr;
  int64_t chars = 0;
  if (XQStatus rc = toXQChar(c, sql, &text, &chars); rc) return journal(c.jnl, rc);
  const XQStatus rc = prepare(stmt, text);
  zovutil::poolFree(c.pool, text);
  if (!xqtsSucceeded(rc)) writeDiagnostics(c, stmt);
  return rc;
}

// ---------------------------------------------------------------- Teradata
std::string teradataCreate(const std::string& quotedTable) {
  // The unique primary index on ModelName allows one row per name. As insertTeradataRow writes a
  // fixed name, a second insert into the same table fails.
  return "CREATE SET TABLE " + quotedTable +
         " (ModelName VARCHAR(128) CHARACTER SET UNICODE NOT CASESPECIFIC, ModelKL2 BLOB(2097088000), "
         "ModelFormats BLOB(2097088000), ModelUUID VARCHAR(36) CHARACTER SET UNICODE NOT CASESPECIFIC, "
         "Notes VARCHAR(512) CHARACTER SET UNICODE NOT CASESPECIFIC) UNIQUE PRIMARY INDEX (ModelName)";
}

namespace {

// The one row's steps up to the commit; the caller rolls back on failure.
XQStatus writeTeradataRow(Connection& c, XqtsHandle* stmt, const std::string& quotedTable, const void* payload,
                          int64_t payloadLength) {
  // The order of the columns fixes the order of the bindings below: b[1], the version, fills
  // ModelKL2 and b[2], the payload, fills ModelFormats.
  XQStatus rc = prepareText(c, stmt, "INSERT INTO " + quotedTable +
                                         " (ModelName, ModelKL2, ModelFormats, ModelUUID, Notes) VALUES (?, ?, ?, ?, ?)");
  if (!xqtsSucceeded(rc)) return rc;
  XQChar name[sizeof kModelName] = {};
  for (size_t i = 0; i + 1 < sizeof kModelName; ++i) name[i] = XQChar(kModelName[i]);
  int64_t nameLength = int64_t((sizeof kModelName - 1) * sizeof(XQChar));
  // The bindings keep the addresses of these locals, so they must stay in scope until the
  // execution has ended.
  int64_t atExecution[2] = {XQTS_DATA_AT_EXEC, XQTS_DATA_AT_EXEC};
  int64_t nulls[2] = {XQTS_NULL_DATA, XQTS_NULL_DATA};
  XqtsParameterBinding b[5] = {};
  for (int i = 0; i < 5; ++i) {
    b[i].number = i + 1;
    b[i].direction = XQTS_PARAM_INPUT;
  }
  b[0].kind = XQTS_KIND_XQCHAR;
  b[0].sqlType = XQTS_SQL_WVARCHAR;
  b[0].columnSize = nameLength;
  b[0].bufferLength = nameLength;
  b[0].value = name;
  b[0].lengths = &nameLength;
  for (int i = 1; i <= 2; ++i) {
    b[i].kind = XQTS_KIND_BINARY;
    b[i].sqlType = XQTS_SQL_LONGVARBINARY;
    b[i].bufferLength = kPieceBytes;
    // The value is a token, not a buffer. The length XQTS_DATA_AT_EXEC makes execute ask for the
    // bytes later.
    b[i].value = reinterpret_cast<void*>(i == 1 ? kVersionToken : kPayloadToken);
    b[i].lengths = &atExecution[i - 1];
  }
  for (int i = 3; i <= 4; ++i) {
    b[i].kind = XQTS_KIND_XQCHAR;
    b[i].sqlType = XQTS_SQL_WVARCHAR;
    // The sizes match the ModelUUID and Notes columns of teradataCreate. Both parameters are sent
    // as NULL, so their value stays null.
    b[i].columnSize = i == 3 ? 36 : 512;
    b[i].bufferLength = -1;
    b[i].lengths = &nulls[i - 3];
  }
  int32_t statuses[5] = {};
  rc = bindParameters(stmt, 5, b, statuses);
  if (!xqtsSucceeded(rc)) {
    writeDiagnostics(c, stmt);
    return rc;
  }
  // The bind reports a status for each parameter besides its own, so both are checked before the
  // insert runs.
  for (int32_t s : statuses) {
    if (!xqtsSucceeded(s)) {
      writeDiagnostics(c, stmt);
      return s;
    }
  }
  rc = execute(stmt);
  // XQTS_NEED_DATA is the expected answer here, as two parameters are supplied at execution. It is
  // not a failure.
  if (!xqtsSucceeded(rc) && rc != XQTS_NEED_DATA) {
    writeDiagnostics(c, stmt);
    return rc;
  }
  while (rc == XQTS_NEED_DATA) {
    void* token = nullptr;
    // Each call names the next parameter that waits for data. Once none is left, it returns the
    // result of the insert itself, which is checked after the loop.
    rc = paramData(stmt, &token);
    if (rc != XQTS_NEED_DATA) break;
    XQStatus put = 0;
    if (reinterpret_cast<intptr_t>(token) == kVersionToken) {
      put = putData(stmt, kModelVersion, int64_t(sizeof kModelVersion - 1));
    } else if (reinterpret_cast<intptr_t>(token) == kPayloadToken) {
      const auto* bytes = static_cast<const char*>(payload);
      for (int64_t at = 0; xqtsSucceeded(put) && at < payloadLength; at += kPieceBytes)
        put = putData(stmt, bytes + at, std::min(kPieceBytes, payloadLength - at));
    } else {
      return XQTS_ERROR;  // a parameter this insert did not offer
    }
    if (put == XQTS_ERROR) {
      writeDiagnostics(c, stmt);
      return put;
    }
  }
  if (!xqtsSucceeded(rc)) {
    writeDiagnostics(c, stmt);
    return rc;
  }
  rc = endTransaction(c.dbc, XQTS_COMMIT);
  if (!xqtsSucceeded(rc)) {
    writeDiagnostics(c, c.dbc);
    return rc;
  }
  return 0;
}

}  // namespace

XQStatus insertTeradataRow(Connection& c, XqtsHandle* stmt, const std::string& quotedTable, const void* payload,
                           int64_t payloadLength) {
  // Only a committed row gives 0. Any other result is rolled back and replaced by
  // kModelPublishError, with the cause left in the journal.
  if (writeTeradataRow(c, stmt, quotedTable, payload, payloadLength) == 0) return 0;
  endTransaction(c.dbc, XQTS_ROLLBACK);
  return journal(c.jnl, kModelPublishError);
}

// Database "sales" and table "scores" give "sales.scores"; without a database the result is
// "scores". The parts are joined as given, without quoting.
std::string qualified(const OQAText& database, const OQAText& table) {
  const std::string d = textOf(database), t = textOf(table);
  return d.empty() ? t : d + "." + t;
}

XQStatus callScoring(Connection& c, XqtsHandle* stmt, OQARunParms* parms, const std::string& quotedInputTable) {
  const ActionInfo& a = parms->job.metadata.actionInfo;
  // A caller's own query replaces the input table entirely; quotedInputTable is used only when the
  // query is empty.
  const std::string query = textOf(a.inputQuery);
  const std::string key = textOf(a.outputTableKeys);
  const std::string options = parms->job.scoringOptions ? parms->job.scoringOptions : "";
  const std::string call = "CALL ZOV_SYSFNLIB.ZOV_SCORE_JZ(?, ?, ?, ?, ?, ?)";
  const std::string args[6] = {
      "INQUERY=" + (query.empty() ? "SELECT * FROM " + quotedInputTable : query),
      "MODELTABLE=" + qualified(a.modelDatabase, a.modelTableName),
      "MODELNAME=ZOVOQA",
      "OUTTABLE=" + qualified(a.outputDatabaseName, a.outputTableName),
      key.empty() ? std::string("OUTKEY=NO PRIMARY INDEX") : "OUTKEY=" + key,
      "OPTIONS=" + options,
  };
  // The call and its arguments fit 4096 characters, else nothing is sent.
  XQChar* wide[6] = {};
  int64_t chars[6] = {};
  int64_t total = int64_t(call.size());
  XQStatus rc = 0;
  // Stops at the first failed conversion; the later entries stay null. The total starts with the
  // 48 characters of the call, which leaves 4048 for the six arguments together.
  for (int i = 0; i < 6 && !rc; ++i) {
    rc = toXQChar(c, args[i], &wide[i], &chars[i]);
    total += chars[i];
  }
  if (!rc && total > kMaxCallChars) rc = XQS_BUFFER_SMALL;
  if (!rc) rc = prepareText(c, stmt, call);
  int64_t lengths[6] = {};
  XqtsParameterBinding b[6] = {};
  int32_t statuses[6] = {};
  if (xqtsSucceeded(rc)) {
    for (int i = 0; i < 6; ++i) {
      // Lengths are in bytes, while columnSize counts characters.
      lengths[i] = chars[i] * int64_t(sizeof(XQChar));
      b[i].number = i + 1;
      b[i].kind = XQTS_KIND_XQCHAR;
      b[i].direction = XQTS_PARAM_INPUT;
      b[i].sqlType = XQTS_SQL_WVARCHAR;
      b[i].columnSize = chars[i];
      b[i].bufferLength = lengths[i];
      b[i].value = wide[i];
      b[i].lengths = &lengths[i];
    }
    rc = bindParameters(stmt, 6, b, statuses);
    for (int i = 0; i < 6 && xqtsSucceeded(rc); ++i)
      if (!xqtsSucceeded(statuses[i])) rc = statuses[i];
    if (xqtsSucceeded(rc)) rc = execute(stmt);
    if (!xqtsSucceeded(rc)) writeDiagnostics(c, stmt);
  }
  // The bindings point into these buffers, so they are freed only after execute. Every path,
  // failed or not, comes through here.
  for (XQChar* w : wide) zovutil::poolFree(c.pool, w);
  if (xqtsSucceeded(rc)) return 0;
  return journal(c.jnl, rc);
}

}  // namespace xqts
