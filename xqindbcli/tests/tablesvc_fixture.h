// The table-services stand-in loaded for a test and steered through its
// controls, a SQLite database file of the test's own, connection options
// that name it (with a password that no captured line may hold), and the
// helper module for reading payloads back. At the end the kernel's blocks
// and the stand-in's live handles are back where they were.
#pragma once

#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "adapter_fixture.h"
#include "oqa_records.h"
#include "xqedcm.h"
#include "zovjzclihelper.h"

namespace xqtest {

class TableServicesTest : public AdapterTest {
 protected:
  static constexpr char kJournal[] = "table services test";
  static constexpr char kPassword[] = "Pw-s3cr3t-77";

  void SetUp() override {
    AdapterTest::SetUp();
    jnl = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, kJournal);
    ASSERT_NE(jnl, nullptr);
    ASSERT_TRUE(xqk::useMessageTable("clientmsgs_en", 0x9ABFE000));
    edcm = reinterpret_cast<XqedcmExt*>(loadByName(U"xqedcm"));
    ASSERT_NE(edcm, nullptr);
    edcmLib = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/xqedcm.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(edcmLib, nullptr);
    control = reinterpret_cast<XqedcmTestControl* (*)()>(dlsym(edcmLib, "xqedcmTestControl"))();
    control->reset();
    liveBefore = control->liveHandles();
    helper = reinterpret_cast<ZovJzCliHelperExt*>(loadByName(U"zovjzclihelper"));
    ASSERT_NE(helper, nullptr);
    std::string testName = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : testName)
      if (c == '/') c = '_';
    dbFile = (std::filesystem::temp_directory_path() / ("xqedcm_" + std::to_string(getpid()) + "_" + testName + ".db"))
                 .string();
    removeDatabases();
    useSqlite();
    secret(kPassword);
    markBlocks();
  }

  void TearDown() override {
    expectNoBlockLeft();
    if (control) {
      EXPECT_EQ(control->liveHandles(), liveBefore) << "table-services handles left";
      control->reset();
    }
    xq::destroyObject(helper);
    xq::destroyObject(edcm);
    if (edcmLib) dlclose(edcmLib);
    removeDatabases();
    xq::destroyObject(jnl);
    xqk::clearMessageTables();
    AdapterTest::TearDown();
  }

  XQ_EXT_S* loadByName(const std::u32string& name) {
    return xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(h, chars(name), int64_t(name.size()), jnl);
  }

  // Connection options naming the SQLite backing on the test's file, or
  // the recording backing.
  void useSqlite() { setConnection("XQEDCM_BACKING=SQLITE;XQEDCM_FILE=" + dbFile + ";UID=ada;PWD=" + kPassword); }
  void useRecording() { setConnection(std::string("XQEDCM_BACKING=RECORD;UID=ada;PWD=") + kPassword); }
  void setConnection(const std::string& text) {
    texts_[0] = text;
    bind();
  }
  DBConnOpts* options() {
    bind();
    return &options_;
  }
  std::string& server() { return texts_[1]; }
  std::string& user() { return texts_[2]; }
  std::string& database() { return texts_[3]; }

  // Statements run on the test's database file directly.
  std::vector<std::vector<std::string>> query(const std::string& sql) { return queryFile(dbFile, sql); }
  // The same on another file (an attached database's: the test's file name,
  // a dot and the database's name with "_" for every other character).
  std::vector<std::vector<std::string>> queryFile(const std::string& file, const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        row.emplace_back(t ? std::string(t, size_t(sqlite3_column_bytes(stmt, i))) : "NULL");
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
  }
  void run(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbFile.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }
  // The tables of the test's file.
  std::vector<std::string> tables() {
    std::vector<std::string> out;
    for (auto& row : query("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) out.push_back(row[0]);
    return out;
  }

  // The payload of a model table read back: its rows ordered by offset, the
  // slices joined and decoded with the index as the capacity.
  std::string readBack(const std::string& from, const std::string& file = "") {
    auto rows = queryFile(file.empty() ? dbFile : file, "SELECT \"_index_\", \"_blob_\", \"_offset_\", \"_size_\" FROM " + from + " ORDER BY \"_offset_\"");
    if (rows.empty()) return "<no rows>";
    std::string text;
    for (auto& r : rows) text += r[1];
    void* out = nullptr;
    int64_t outLength = 0;
    const int64_t capacity = std::stoll(rows[0][0]);
    if (helper->decodeAndDecompressString(pool, text.c_str(), int64_t(text.size()), capacity, &out, &outLength) != 0)
      return "<undecodable>";
    std::string payload(static_cast<const char*>(out), size_t(outLength));
    release(out);
    return payload;
  }

  // The length of the payload's compressed and encoded text.
  int64_t encodedLength(const std::string& payload) {
    char* text = nullptr;
    int64_t length = 0;
    EXPECT_EQ(helper->compressAndEncodeString(pool, payload.data(), int64_t(payload.size()), &text, &length), 0);
    release(text);
    return length;
  }
  // Bytes that zlib cannot shrink, of a length whose encoded text is
  // exactly the given number of characters (empty when none is).
  std::string payloadForText(int64_t textChars) {
    uint32_t seed = 77;
    std::string bytes;
    const int64_t guess = textChars * 3 / 4;
    for (int64_t n = std::max<int64_t>(0, guess - 80); n <= guess; ++n) {
      bytes.clear();
      seed = 77;
      for (int64_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes.push_back(char(seed >> 16));
      }
      if (encodedLength(bytes) == textChars) return bytes;
    }
    return std::string();
  }

  std::vector<std::string> journalTexts() {
    std::vector<std::string> out;
    for (const auto& l : linesOf(kJournal)) out.push_back(l.text);
    return out;
  }

  XQJnl* jnl = nullptr;
  XqedcmExt* edcm = nullptr;
  void* edcmLib = nullptr;
  XqedcmTestControl* control = nullptr;
  ZovJzCliHelperExt* helper = nullptr;
  int64_t liveBefore = 0;
  std::string dbFile;

 private:
  void bind() {
    OQAText* fields[] = {&options_.connectionString, &options_.server, &options_.user, &options_.database};
    for (int i = 0; i < 4; ++i) {
      fields[i]->text = texts_[i].empty() ? nullptr : texts_[i].data();
      fields[i]->length = int64_t(texts_[i].size());
    }
  }
  void removeDatabases() {
    const auto folder = std::filesystem::path(dbFile).parent_path();
    const std::string stem = std::filesystem::path(dbFile).filename().string();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
      if (entry.path().filename().string().rfind(stem, 0) == 0) std::filesystem::remove(entry.path(), ec);
  }

  DBConnOpts options_{};
  std::string texts_[4] = {"", "db.example", "ada", "sales"};
};

}  // namespace xqtest
