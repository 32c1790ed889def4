// The table-services back end reached through the front end's dispatch: a
// TERADATA session's publish, delete and scoring load the real back end,
// which sends its statements to the table-services stand-in; a SYNAPSE
// session publishes universal rows to its SQLite backing.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "frontend_fixture.h"
#include "xqedcm.h"

namespace xqtest {
namespace {

// Drives publish, score and delete through the front end's ext, with the session's platform code
// choosing the back end, and reads the outcome from the table services' record. SetUp loads the
// xqedcm module first and then opens the same library again to reach its test control, so the
// control sees the calls the back end makes. The number of live handles is noted after the reset
// and compared in TearDown, so each test also checks that the operations released their handles.
class XqtsDispatch : public FrontEndTest {
 protected:
  // The build's modules only: the real back end, not its recording.
  xqk::BootOptions bootOptions() const override { return AdapterTest::bootOptions(); }
  void SetUp() override {
    FrontEndTest::SetUp();
    edcm = xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(h, chars(U"xqedcm"), 6, jnl);
    ASSERT_NE(edcm, nullptr);
    // RTLD_NOLOAD gives a handle only if the library is already loaded, so this has to follow the
    // extension load above. The handle is a reference of its own, which TearDown closes.
    lib = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/xqedcm.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    control = reinterpret_cast<XqedcmTestControl* (*)()>(dlsym(lib, "xqedcmTestControl"))();
    control->reset();
    live = control->liveHandles();
    // The process id keeps test processes running side by side from sharing a database file.
    file = (std::filesystem::temp_directory_path() / ("xqts_dispatch_" + std::to_string(getpid()) + ".db")).string();
  }
  // The handle count is read before the reset, and control is not used after dlclose. Removing the
  // file is no error when a test never created it.
  void TearDown() override {
    EXPECT_EQ(control->liveHandles(), live);
    control->reset();
    std::filesystem::remove(file);
    dlclose(lib);
    xq::destroyObject(edcm);
    FrontEndTest::TearDown();
  }
  // The text is kept in a member because the session parameters only point at it.
  OQASession* session(int32_t platform, const std::string& connection) {
    OQARunParms* p = sessionParms("tables", platform);
    connectionText = connection;
    p->session.connectionString = OQAText{connectionText.data(), int64_t(connectionText.size())};
    return keep(ext->createSession(ext, p));
  }
  std::string record() { return control->record(); }

  XQ_EXT_S* edcm = nullptr;
  void* lib = nullptr;
  XqedcmTestControl* control = nullptr;
  int64_t live = 0;
  std::string file, connectionText;
};

TEST_F(XqtsDispatch, TeradataOperationsReachTheTableServices) {
  OQASession* s = session(kPlatformTeradata, "XQEDCM_BACKING=RECORD;UID=ada;PWD=hidden");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(ext->publishModel(ext, s, "db.model", "payload", 7), 0u);
  EXPECT_THAT(record(), ::testing::HasSubstr("exec CREATE SET TABLE \"db\".\"model\" ("));
  // The second data token carries all 7 bytes in one piece, directly followed by the commit.
  EXPECT_THAT(record(), ::testing::HasSubstr("put 2 7 payload\ncommit\n"));
  OQARunParms* p = ext->createRunParms(ext);
  ASSERT_NE(p, nullptr);
  ActionInfo& a = p->job.metadata.actionInfo;
  a.modelDatabase = text("db");
  a.modelTableName = text("model");
  a.inputQuery = text("SELECT 1");
  a.outputTableName = text("scored");
  EXPECT_EQ(ext->runModel(ext, s, p), 0u);
  EXPECT_THAT(record(), ::testing::HasSubstr("value MODELTABLE=db.model"));
  ext->destroyRunParms(p);
  EXPECT_EQ(ext->deleteModel(ext, s, "db.model"), 0u);
  EXPECT_THAT(record(), ::testing::HasSubstr("exec DROP TABLE \"db\".\"model\""));
  // The record has not been reset since the session was made, so this covers publish, score and
  // delete together.
  EXPECT_EQ(record().find("hidden"), std::string::npos);
}

TEST_F(XqtsDispatch, SynapsePublishesUniversalRows) {
  OQASession* s = session(kPlatformSynapse, "XQEDCM_BACKING=SQLITE;XQEDCM_FILE=" + file);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(ext->publishModel(ext, s, "main.model", "payload", 7), 0u);
  EXPECT_THAT(record(), ::testing::HasSubstr("exec CREATE TABLE [main].[model] ([_index_] BIGINT"));
  EXPECT_THAT(record(), ::testing::HasSubstr("bulk 4"));
  EXPECT_EQ(ext->deleteModel(ext, s, "main.model"), 0u);
}

}  // namespace
}  // namespace xqtest
