// Walkthrough of model publishing through the table services, on the
// stand-in's SQLite backing: a model published as universal rows by
// zovoqacli_publish, its rows listed and read back in offset order to the
// original bytes, the same model published by zovoqacli_xqts on a SYNAPSE
// session under a three-part name, and both deleted.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../xqindbcli/include/oqa_interfaces.h"
#include "../xqindbcli/include/zovjzclihelper.h"
#include "../xqindbcli/include/zovoqacli_publish.h"
#include "walkthrough.h"
#include "xq/kernel.h"

namespace {

// Publishes one payload by two routes and checks each by reading the SQLite file directly, not
// through the publisher. rowsOf fetches a table's rows as text, and decoded joins their slices and
// turns them back into bytes to compare with the payload. Both routes share the same connection
// options, whose fields point into local strings of runTableServices, so these must outlive the
// calls. Each model is read back before it is deleted, and the files are removed at the end.
struct Row {
  std::string index, blob, offset, size;
};

std::vector<Row> rowsOf(const std::string& file, const std::string& table) {
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return rows;
  sqlite3_stmt* q = nullptr;
  // decoded joins the slices in the order they arrive, so the sorting belongs to the result and is
  // not just for display.
  const std::string sql = "SELECT \"_index_\", \"_blob_\", \"_offset_\", \"_size_\" FROM \"" + table + "\" ORDER BY \"_offset_\"";
  // If the table does not exist, the prepare fails and the result is empty. "rows left" is
  // therefore 0 whether a delete empties the table or drops it.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK) {
    while (sqlite3_step(q) == SQLITE_ROW) {
      // The text SQLite returns is valid just until the next step or finalize, so it is copied at
      // once. Numeric columns are converted to text by the same call.
      auto col = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(q, i))); };
      rows.push_back(Row{col(0), col(1), col(2), col(3)});
    }
  }
  // After a failed prepare q is still null, which sqlite3_finalize accepts as nothing to do.
  sqlite3_finalize(q);
  sqlite3_close(db);
  return rows;
}

// The rows' slices joined in offset order and decoded with the index as
// the capacity.
std::string decoded(ZovJzCliHelperExt* helper, XQPool* pool, const std::vector<Row>& rows) {
  // The capacity is read from rows[0] below, so an empty result has to leave here.
  if (rows.empty()) return "(no rows)";
  std::string text;
  // The slices are joined without a separator, as they are consecutive parts of one encoded text.
  for (const Row& r : rows) text += r.blob;
  void* out = nullptr;
  int64_t length = 0;
  if (helper->decodeAndDecompressString(pool, text.c_str(), int64_t(text.size()), std::stoll(rows[0].index), &out,
                                        &length) != 0)
    return "(undecodable)";
  // The payload may hold zero bytes, so the text is built from the stated length.
  return std::string(static_cast<const char*>(out), size_t(length));
}

int runTableServices(XQHndlp h) {
  int failures = 0;
  auto show = [&](const char* step, const std::string& got, const std::string& expected) {
    if (!showStep(step, got, expected)) ++failures;
  };
  XQJnl* jnl = xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL);
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, jnl, "table services walkthrough");
  // The process id in the name keeps walkthroughs that run at the same time out of each other's
  // file.
  const std::string file =
      (std::filesystem::temp_directory_path() / ("xqhost_tablesvc_" + std::to_string(getpid()) + ".db")).string();
  // The publisher's file and the one rowsOf opens must be the same, so both come from file.
  std::string connection = "XQEDCM_BACKING=SQLITE;XQEDCM_FILE=" + file + ";UID=walker;PWD=not-shown";
  std::string server = "sqlite.local", user = "walker", database = "main";
  DBConnOpts options{};
  options.connectionString = {connection.data(), int64_t(connection.size())};
  options.server = {server.data(), int64_t(server.size())};
  options.user = {user.data(), int64_t(user.size())};
  options.database = {database.data(), int64_t(database.size())};
  std::printf("  connection text: XQEDCM_BACKING=SQLITE;XQEDCM_FILE=<a temporary file>;UID=walker;PWD=...\n");

  // A model payload of 20,000 bytes that does not compress.
  std::string payload;
  // A fixed start gives the same payload on each run. The unsigned product wraps at 2^32: the
  // first step gives 2338904795, and shifted right by 16 that is 35688, whose low byte 104 is
  // stored. Bits 16 to 23 are used because the lowest bits of such a generator repeat quickly.
  uint32_t seed = 2026;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1103515245u + 12345u;
    payload.push_back(char(seed >> 16));
  }

  auto* helper = loadExtension<ZovJzCliHelperExt>(h, U"zovjzclihelper", jnl);
  auto* publisher = loadExtension<ZOVOQACliPublishExt>(h, U"zovoqacli_publish", jnl);
  show("load zovoqacli_publish", publisher && helper ? "loaded" : "(null)", "loaded");
  // Both extensions are needed: the publisher writes the rows, the helper decodes them.
  if (publisher && helper) {
    XQStatus rc = publisher->publishModelUniversal(publisher, &options, "main.walk_model", payload.data(),
                                                   int64_t(payload.size()), jnl);
    show("publishModelUniversal main.walk_model", statusHex(rc), statusHex(0));
    const std::vector<Row> rows = rowsOf(file, "walk_model");
    show("  rows", std::to_string(rows.size()), "4");
    for (const Row& r : rows)
      std::printf("  row: _index_ %s, _offset_ %s, slice %zu characters, _size_ %s\n", r.index.c_str(),
                  r.offset.c_str(), r.blob.size(), r.size.c_str());
    show("  read back in offset order", decoded(helper, pool, rows) == payload ? "the same 20000 bytes" : "different",
         "the same 20000 bytes");

    // The fields not set below stay zero.
    OQASession session{};
    session.pool = pool;
    session.journal = jnl;
    session.platform = 3;  // SYNAPSE
    session.dbConnection = &options;
    auto* xqts = loadExtension<OqaXqtsExt>(h, U"zovoqacli_xqts", jnl);
    show("load zovoqacli_xqts", xqts ? "loaded" : "(null)", "loaded");
    if (xqts) {
      rc = xqts->publishModel(&xqts->hdr, &session, "dw.dbo.walk_model", payload.data(), int64_t(payload.size()));
      show("publishModel SYNAPSE dw.dbo.walk_model", statusHex(rc), statusHex(0));
      // The parts before the table name select a separate database file with the suffix .dw_dbo,
      // so these rows do not mix with those published first, which are still in the main file.
      const std::vector<Row> rows3 = rowsOf(file + ".dw_dbo", "walk_model");
      show("  rows in the database attached as dw.dbo", std::to_string(rows3.size()), "4");
      show("  read back", decoded(helper, pool, rows3) == payload ? "the same 20000 bytes" : "different",
           "the same 20000 bytes");
      rc = xqts->deleteModel(&xqts->hdr, &session, "dw.dbo.walk_model");
      show("deleteModel SYNAPSE dw.dbo.walk_model", statusHex(rc), statusHex(0));
      xq::destroyObject(xqts);
    }
    // The first model is deleted last, after the other route is done, and the row count then
    // confirms it in the file itself.
    rc = publisher->deleteModelUniversal(publisher, &options, "main.walk_model", jnl);
    show("deleteModelUniversal main.walk_model", statusHex(rc), statusHex(0));
    show("  rows left", std::to_string(rowsOf(file, "walk_model").size()), "0");
  }
  xq::destroyObject(publisher);
  xq::destroyObject(helper);
  xq::destroyObject(pool);
  // With an error_code remove does not throw, and a file that does not exist is no error, as with
  // the second one when zovoqacli_xqts did not load.
  std::error_code ec;
  std::filesystem::remove(file, ec);
  std::filesystem::remove(file + ".dw_dbo", ec);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Model publishing through the table services", runTableServices, 76);
