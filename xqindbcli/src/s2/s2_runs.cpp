// Model runs, data steps and actions through the engine's external
// function: the shared preparation (job key, job row, format library), the
// command, the response rows and the clean-up.
#include <strings.h>

#include <cstring>

#include <string>
#include <vector>

#include "oqa_module.h"
#include "s2backend.h"
#include "util_pool.h"
#include "xq/nls.h"
#include "xq/status.h"
#include "zovjzmetaobject.h"
#include "zovutil.h"

namespace s2backend {

namespace {

// These values go into the record's serviceType, and verbOf picks the command's verb by them.
enum JobKind : int32_t { kModelRun = 0, kDataStep = 4, kAction = 5 };
enum Variant : int32_t { kDataStepVariant = 0, kActionVariant = 3 };

constexpr char32_t kMetaObjectModule[] = U"zovjzmetaobject";
constexpr char32_t kPropertiesOption[] = U"OSENV.ZOV_INDB_PROPERTIES";
constexpr char kFormatTablePrefix[] = "format_";

bool isSet(const OQAText& t) { return t.text && t.length > 0; }
std::string str(const OQAText& t) { return isSet(t) ? std::string(t.text, size_t(t.length)) : std::string(); }

// The work of one run and what it made, for the clean-up.
struct Run {
  // The run functions fill these first four members by position, so their order must match those
  // initializers; begin supplies the journal afterwards.
  ZovOqaCliS2Ext* ext;
  OQASession* session;
  OQARunParms* parms;
  XQJnl* jnl;
  s2::Connection c;
  std::string engineDb;
  // The UUID text that identifies the job row and the response row of a run. It stays empty for
  // model runs, which write no job row.
  std::string key;
  // True only once the row has been inserted, so that cleanUp deletes nothing that was not made.
  bool jobRow = false;
  std::string formatTable;
  // Set when the engine call is about to be made, whatever its outcome; runAction then knows that
  // a response may need reading or deleting.
  bool called = false;

  // This is the caller's own record, so names and fields filled in during the run remain visible
  // there afterwards.
  MetadataObject& metadata() { return parms->job.metadata; }
  XQPool* pool() { return parms->pool; }
};

// An empty engine database takes the engine connection's database, in both
// connection references.
XQStatus takeEngineDatabase(Run& run) {
  DBConnOpts* engine = run.session->engineConnection ? run.session->engineConnection : run.session->dbConnection;
  if (!isSet(engine->engineDatabase)) {
    engine->engineDatabase = engine->database;
    // The database connection gets the engine connection's database, not its own: with "eng" on
    // the engine connection and "sales" here, both references become "eng". A value already set on
    // either connection is kept.
    if (run.session->dbConnection && !isSet(run.session->dbConnection->engineDatabase))
      run.session->dbConnection->engineDatabase = engine->database;
  }
  run.engineDb = str(engine->engineDatabase);
  if (run.engineDb.empty()) return xqlStatusToJnl(run.jnl, XQ_SEV_ERROR, XQS_INVALID), XQS_INVALID;
  return 0;
}

OQAText poolText(XQPool* pool, const std::string& s) {
  char* copy = zovutil::poolCopy(pool, s.data(), s.size());
  // A failed copy gives null with length 0, so the length never claims bytes that are not there.
  return {copy, copy ? int64_t(s.size()) : 0};
}

// The model, input and output names that are set, split into database and
// table; the results replace the record's fields.
XQStatus splitRunNames(Run& run) {
  ActionInfo& a = run.metadata().actionInfo;
  struct Pair {
    OQAText* database;
    OQAText* table;
  } pairs[] = {{&a.modelDatabase, &a.modelTableName},
               {&a.inputDatabaseName, &a.inputTableName},
               {&a.outputDatabaseName, &a.outputTableName}};
  for (const Pair& p : pairs) {
    // A table name that is not set leaves its database field alone too.
    if (!isSet(*p.table)) continue;
    std::string db, table;
    const std::string name = str(*p.table);
    // One-part names fall back to the database of the data connection, not to the engine database.
    XQStatus status = splitName(run.pool(), run.jnl, name.c_str(), run.session->dbConnection->database, &db, &table);
    if (status != 0) return status;
    *p.database = poolText(run.pool(), db);
    *p.table = poolText(run.pool(), table);
    if (!p.database->text || !p.table->text) return XQS_NOMEM;
  }
  return 0;
}

const char* verbOf(int32_t kind) {
  switch (kind) {
    case kAction: return "RUNACTION";
    case kDataStep: return "RUNDATASTEP";
    default: return "RUNMODEL";
  }
}

// A text flag is set unless it is absent or says no.
bool flagSet(const OQAText& t) {
  // "FALSE", "0" and "No" count as unset, whatever their case; other text, even "off", counts as
  // set.
  if (!isSet(t)) return false;
  const std::string v = str(t);
  return strcasecmp(v.c_str(), "false") != 0 && strcasecmp(v.c_str(), "0") != 0 && strcasecmp(v.c_str(), "no") != 0;
}

// Builds the command of the job kind and calls the engine with it.
XQStatus executeCallToDatabaseExternalFunction(Run& run, int32_t kind) {
  const DBConnOpts& db = *run.session->dbConnection;
  // The login in the command comes from the data connection, while the submitter is the engine
  // connection's user. Without an engine connection both are the same.
  const DBConnOpts& engine = run.session->engineConnection ? *run.session->engineConnection : db;
  const MetadataObject& m = run.metadata();
  const ActionInfo& a = m.actionInfo;
  auto key = [](const char* name, const OQAText& t) { return s2::CommandKey{name, t.text, isSet(t) ? t.length : 0}; };
  // The key borrows the string's characters, so the argument has to be a named string that lives
  // until the command is built, not a temporary. An empty string becomes a null text of length 0.
  auto plain = [](const char* name, const std::string& s) {
    return s2::CommandKey{name, s.empty() ? nullptr : s.c_str(), int64_t(s.size())};
  };
  // Zero or a negative limit leaves the text empty.
  const std::string maxUnbounded =
      run.session->maxUnboundedLength > 0 ? std::to_string(run.session->maxUnboundedLength) : std::string();
  char* properties = nullptr;
  int64_t propertiesLength = 0;
  utilGetEnvironmentVariable2(run.pool(), reinterpret_cast<const XQChar*>(kPropertiesOption),
                              int64_t(std::char_traits<char32_t>::length(kPropertiesOption)), &properties,
                              &propertiesLength);
  // An option that yields no text is not an error; the properties are then empty.
  const std::string propertiesText = properties ? std::string(properties, size_t(propertiesLength)) : std::string();
  zovutil::poolFree(run.pool(), properties);
  const std::string force = flagSet(a.forceOverwrite) ? "true" : "";
  // The keys point into the texts above, which outlive the command.
  const std::vector<s2::CommandKey> keys = {
      plain("jzdatabase", run.engineDb),
      key("databaseUser", db.user),
      key("databasePassword", db.encodedPassword),
      plain("maxUnboundedLength", maxUnbounded),
      key("submitter", engine.user),
      key("locale", m.localeName),
      key("modelName", a.modelName),
      key("modelDatabase", a.modelDatabase),
      key("modelTable", a.modelTableName),
      key("inputDatabase", a.inputDatabaseName),
      key("inputTable", a.inputTableName),
      key("inputQuery", a.inputQuery),
      key("outputDatabase", a.outputDatabaseName),
      key("outputTable", a.outputTableName),
      key("outputKey", a.outputTableKeys),
      key("keepListColumns", a.keepListColumns),
      plain("properties", propertiesText),
      key("actionName", a.actionName),
      key("actionSet", a.actionSetName),
      key("externalFunction", m.functionName),
      plain("forceOverwrite", force),
  };
  std::string command;
  const XQStatus status = s2::buildCommand(verbOf(kind), keys, &command);
  if (status != 0) return xqlStatusToJnl(run.jnl, XQ_SEV_ERROR, status), status;
  // Set before the call rather than after it, so that runAction also deletes the response of a
  // call that failed. A command that could not be built leaves it false.
  run.called = true;
  return s2::callFunction(run.c, run.engineDb, command);
}

XQLocale* currentLocale() {
  XQNLS* nls = xq::nlsObject(Exported_XQHandle);
  // A missing language object or an empty slot gives a null locale, which the record then carries.
  auto current = nls ? xq::slotFn<xq::NlsCurrentLocaleFn>(nls, xq::NLS_CURRENT_LOCALE) : nullptr;
  return current ? current(nls) : nullptr;
}

// The format library: a multipart table "format_" + a fresh UUID in the
// engine database, and the record's one format-library entry naming it.
XQStatus writeFormatLibrary(Run& run) {
  ActionInfo& a = run.metadata().actionInfo;
  char* uuid = nullptr;
  int64_t uuidLength = 0;
  XQStatus status = utilGetUUID(run.pool(), &uuid, &uuidLength, 1);
  if (status != 0) return xqlStatusToJnl(run.jnl, XQ_SEV_ERROR, status), status;
  const std::string table = kFormatTablePrefix + std::string(uuid, size_t(uuidLength));
  zovutil::poolFree(run.pool(), uuid);
  if ((status = s2::createMultipartTable(run.c, run.engineDb, table)) != 0) return status;
  // Recorded as soon as the table exists and before its rows are written, so that cleanUp also
  // drops a table whose writing failed.
  run.formatTable = table;
  // The blob goes in as it stands, with 0 where publishModel passes the uncompressed length.
  if ((status = s2::writeMultipart(run.c, run.engineDb, table, a.formatLibraryBlob, a.formatLibraryBlobLength, 0)) !=
      0)
    return status;
  auto* library = static_cast<MetadataLibrary*>(zovutil::poolAlloc(run.pool(), sizeof(MetadataLibrary), true));
  if (!library) return XQS_NOMEM;
  library->databaseName = poolText(run.pool(), run.engineDb);
  library->tableName = poolText(run.pool(), table);
  // Replaces whatever library list the record held. It has to happen before writeJobRow, which
  // turns the record into JSON.
  run.metadata().formatLibrary = library;
  run.metadata().formatLibraryCount = 1;
  return 0;
}

// The job's JSON in the job table.
XQStatus writeJobRow(Run& run, ZovJzMetaObjectExt* meta) {
  char* json = nullptr;
  int64_t length = 0;
  // The JSON is a snapshot of the record: fields set after this point do not reach the job row.
  XQStatus status = meta->getJSONFromMetadataObject(meta, run.pool(), &run.metadata(), &json, &length);
  if (status != 0) return xqlStatusToJnl(run.jnl, XQ_SEV_ERROR, status), status;
  // The row is attempted only when the table step succeeded, and jobRow is set only when both did.
  if ((status = s2::createJobTable(run.c, run.engineDb)) == 0 &&
      (status = s2::insertJobRow(run.c, run.engineDb, std::string_view(json, size_t(length)), run.key)) == 0)
    run.jobRow = true;
  zovutil::poolFree(run.pool(), json);
  return status;
}

// The shared preparation of data steps and actions, up to and with the
// engine call. The connection stays open when it was made.
XQStatus prepareAndCall(Run& run, int32_t kind, int32_t variant) {
  // Loaded before anything else, so that a missing module ends the run with the record and the
  // database still unchanged.
  oqa::Loaded<ZovJzMetaObjectExt> meta(static_cast<XQHndlp>(run.ext->hdr.parent), kMetaObjectModule, nullptr);
  if (!meta) return xqlStatusToJnl(run.jnl, XQ_SEV_ERROR, s2::kMetaObjectNotLoaded), s2::kMetaObjectNotLoaded;
  XQStatus status = takeEngineDatabase(run);
  if (status == 0) status = ensureEncoded(run.session->dbConnection, run.jnl);
  if (status == 0 && run.session->engineConnection) status = ensureEncoded(run.session->engineConnection, run.jnl);
  if (status == 0) status = splitRunNames(run);
  if (status != 0) return status;
  MetadataObject& m = run.metadata();
  char *name = nullptr, *uuid = nullptr;
  int64_t nameLength = 0, uuidLength = 0;
  if ((status = utilCreateFunctionName(run.pool(), run.engineDb.c_str(), &name, &nameLength, &uuid, &uuidLength)) != 0)
    return xqlStatusToJnl(run.jnl, XQ_SEV_ERROR, status), status;
  m.functionName = {name, nameLength};
  m.hashCode = {uuid, uuidLength};
  // One UUID serves as both the record's hash code and the run's key, which ties the stored JSON
  // to the rows that are later read and deleted by key.
  run.key.assign(uuid, size_t(uuidLength));
  // Everything above works without a connection, so a bad name or a missing engine database fails
  // before one is opened.
  if ((status = run.c.open(run.pool(), run.jnl, settingsOf(*run.session->dbConnection))) != 0) return status;
  const DBConnOpts& engine =
      run.session->engineConnection ? *run.session->engineConnection : *run.session->dbConnection;
  m.serviceImplementation = variant;
  m.serviceType = kind;
  m.databaseName = poolText(run.pool(), run.engineDb);
  m.userName = engine.user;
  m.locale = currentLocale();
  // Only data steps with a non-empty blob get a format table.
  if (kind == kDataStep && m.actionInfo.formatLibraryBlob && m.actionInfo.formatLibraryBlobLength > 0 &&
      (status = writeFormatLibrary(run)) != 0)
    return status;
  // The order is fixed: the record is complete by now, the job row is stored from it, and the
  // function is created before the command calls it.
  if ((status = writeJobRow(run, meta.get())) != 0) return status;
  if ((status = s2::createFunction(run.c, run.engineDb)) != 0) return status;
  return executeCallToDatabaseExternalFunction(run, kind);
}

// Removes the job row and the format table whenever they were made; their
// failures are journalled by the layer and leave the run's status alone.
void cleanUp(Run& run) {
  // Tables and rows are made only over an open connection, so without one there is nothing to
  // remove.
  if (!run.c.isOpen()) return;
  if (run.jobRow) s2::deleteJobRow(run.c, run.engineDb, run.key);
  if (!run.formatTable.empty()) s2::dropTable(run.c, run.engineDb, run.formatTable, true);
  // Closed last, because both removals above need the connection.
  run.c.close();
}

Run* begin(Run& run) {
  // Checked before the journal is fetched through ext; the run functions answer null with
  // XQS_INVALID and touch nothing else.
  if (!run.ext || !run.session || !run.session->dbConnection || !run.parms) return nullptr;
  s2::armFaultFromOption();
  run.jnl = run.ext->journal;
  return &run;
}

}  // namespace

XQStatus runModel(XQ_EXT_S* ext, OQASession* session, OQARunParms* parms) {
  Run run{reinterpret_cast<ZovOqaCliS2Ext*>(ext), session, parms, nullptr};
  if (!begin(run)) return XQS_INVALID;
  // A model run needs neither job row, key nor format library, so it skips prepareAndCall, and
  // closing the connection is its whole clean-up.
  XQStatus status = takeEngineDatabase(run);
  if (status == 0) status = ensureEncoded(session->dbConnection, run.jnl);
  if (status == 0) status = splitRunNames(run);
  if (status == 0) status = run.c.open(parms->pool, run.jnl, settingsOf(*session->dbConnection));
  if (status == 0) status = s2::createFunction(run.c, run.engineDb);
  if (status == 0) status = executeCallToDatabaseExternalFunction(run, kModelRun);
  run.c.close();
  oqa::flush(run.jnl);
  return status;
}

XQStatus runDataStep(XQ_EXT_S* ext, OQASession* session, OQARunParms* parms) {
  Run run{reinterpret_cast<ZovOqaCliS2Ext*>(ext), session, parms, nullptr};
  if (!begin(run)) return XQS_INVALID;
  const XQStatus status = prepareAndCall(run, kDataStep, kDataStepVariant);
  // Runs after success and failure alike, since a preparation that stopped halfway may already
  // have left a table or a row.
  cleanUp(run);
  oqa::flush(run.jnl);
  return status;
}

XQStatus runAction(XQ_EXT_S* ext, OQASession* session, OQARunParms* parms) {
  Run run{reinterpret_cast<ZovOqaCliS2Ext*>(ext), session, parms, nullptr};
  if (!begin(run)) return XQS_INVALID;
  XQStatus status = prepareAndCall(run, kAction, kActionVariant);
  if (run.called && run.c.isOpen()) {
    // The response is read only after a successful call, and a failed read becomes the status of
    // the run.
    if (status == 0) {
      OQAJob& job = parms->job;
      status = s2::readResponse(run.c, run.engineDb, run.key, [&](const char* bytes, int64_t length) -> XQStatus {
        // The extra byte holds the terminator: a response of 5 bytes takes 6, with the zero at
        // index 5 and a stored length of 5.
        void* copy = zovutil::poolAlloc(parms->pool, size_t(length) + 1);
        if (!copy) return xqlStatusToJnl(run.jnl, XQ_SEV_ERROR, XQS_NOMEM), XQS_NOMEM;
        if (length > 0) std::memcpy(copy, bytes, size_t(length));
        static_cast<char*>(copy)[length] = '\0';
        // The old response is released only after the new copy exists, so a failed allocation
        // leaves it in place. If several rows arrive, the last one remains.
        zovutil::poolFree(parms->pool, job.actionResponse);
        job.actionResponse = copy;
        job.actionResponseLength = length;
        return 0;
      });
    }
    // Deleted even when the call or the read failed, and without changing the status. It must
    // precede cleanUp, which closes the connection.
    s2::deleteResponse(run.c, run.engineDb, run.key);
  }
  cleanUp(run);
  oqa::flush(run.jnl);
  return status;
}

}  // namespace s2backend
