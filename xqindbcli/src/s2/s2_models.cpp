// Publishing and deleting model tables.
#include "oqa_module.h"
#include "s2backend.h"
#include "util_pool.h"
#include "xq/status.h"

namespace s2backend {

namespace {

// The start of a publish or a delete: the password stored encoded, the name
// split into database and table, the connection opened.
XQStatus openForTable(ZovOqaCliS2Ext* ext, OQASession* session, const char* modelTable, std::string* db,
                      std::string* table, s2::Connection& c) {
  s2::armFaultFromOption();
  DBConnOpts* conn = session->dbConnection;
  XQStatus status = ensureEncoded(conn, ext->journal);
  if (status == 0) status = splitName(ext->pool, ext->journal, modelTable, conn->database, db, table);
  if (status == 0) status = c.open(ext->pool, ext->journal, settingsOf(*conn));
  oqa::flush(ext->journal);
  return status;
}

}  // namespace

XQStatus publishModel(XQ_EXT_S* base, OQASession* session, const char* modelTable, const void* content,
                      int64_t contentLength) {
  auto* ext = reinterpret_cast<ZovOqaCliS2Ext*>(base);
  if (!ext || !session || !session->dbConnection || (!content && contentLength > 0) || contentLength < 0)
    return XQS_INVALID;
  XQJnl* jnl = ext->journal;
  std::string db, table;
  s2::Connection c;
  XQStatus status = openForTable(ext, session, modelTable, &db, &table, c);
  if (status != 0) return status;
  void* compressed = nullptr;
  int64_t compressedLength = 0;
  status = ext->helper->compressData(ext->pool, content, contentLength, &compressed, &compressedLength);
  if (status != 0) {
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, status);
  } else if ((status = s2::createMultipartTable(c, db, table)) == 0) {
    // Every row carries the model's uncompressed length as its index.
    status = s2::writeMultipart(c, db, table, compressed, compressedLength, contentLength);
  }
  zovutil::poolFree(ext->pool, compressed);
  oqa::flush(jnl);
  return status;
}

XQStatus deleteModel(XQ_EXT_S* base, OQASession* session, const char* modelTable) {
  auto* ext = reinterpret_cast<ZovOqaCliS2Ext*>(base);
  if (!ext || !session || !session->dbConnection) return XQS_INVALID;
  XQJnl* jnl = ext->journal;
  std::string db, table;
  s2::Connection c;
  XQStatus status = openForTable(ext, session, modelTable, &db, &table, c);
  if (status != 0) return status;
  // Only the four-column layout is this back end's model table.
  status = s2::checkModelTable(c, db, table, false);
  if (status == 0) status = s2::dropTable(c, db, table, false);
  oqa::flush(jnl);
  return status;
}

}  // namespace s2backend
