// Three JNI modules in one process each capture Java output into their own
// journal, with their own cached transcoder, through their own layer.
#include "dbrix_extension.h"
#include "engine_fixture.h"
#include "hdjzcli_extension.h"

namespace {

// Loads the Hadoop client, the Databricks client it carries and the separately built Databricks
// client into one process, then captures the same Java call through each in turn. One table drives
// the rounds, and each round must leave its single line in that module's journal and fill that
// module's transcoder cache. The closing comparisons of caches and symbol addresses show that the
// modules share neither.
class CaptureModulesTest : public enginetest::EngineTest {};

TEST_F(CaptureModulesTest, EachModuleCapturesIntoItsOwnJournal) {
  auto* hd = reinterpret_cast<HdjzcliExtension*>(load("zovjzcli_hd"));
  auto* xqdbrix = reinterpret_cast<DbrixExtension*>(load("xqdbrix"));
  ASSERT_NE(hd, nullptr);
  ASSERT_NE(xqdbrix, nullptr);
  // The Hadoop client loaded this one, so the test only borrows the pointer and does not destroy
  // it at the end.
  auto* dbrix = reinterpret_cast<DbrixExtension*>(hd->dbrix);
  JNIEnv* env = attachTestThread();
  ASSERT_NE(env, nullptr);

  using SetOut = int32_t (*)(void* ext, JNIEnv* env, XQJnl* jnl, int32_t type);
  struct Module {
    const char* name;
    void* ext;
    // Points at the extension's field rather than holding its value, because the check after the
    // capture must see what the field contains by then.
    XQTranscoder* const* cache;
  } modules[] = {{"zovjzcli_hd", hd, &hd->outputTranscoder},
                 {"zovjzcli_dbrix", dbrix, &dbrix->outputTranscoder},
                 {"xqdbrix", xqdbrix, &xqdbrix->outputTranscoder}};
  jclass cls = env->FindClass("com/zov/hadoop/jz/client/HdjzClient");
  jmethodID create = env->GetStaticMethodID(cls, "createHdjzClient", "()Lcom/zov/hadoop/jz/client/HdjzClient;");
  for (const Module& mod : modules) {
    SCOPED_TRACE(mod.name);
    auto setOut = reinterpret_cast<SetOut>(enginetest::moduleSymbol(mod.name, "setjstdout"));
    ASSERT_NE(setOut, nullptr);
    XQJnl* jnl = journal(mod.name);
    // Only part of the printed text is expected in the journal: for xqdbrix the line reads "from
    // xqdbrix" with severity 2, without the leading marker or the newline.
    xqtest::javaPrintFirst(env, "createHdjzClient", std::string("%1zfrom ") + mod.name + "\n");
    EXPECT_EQ(setOut(mod.ext, env, jnl, 1), 0);
    env->DeleteLocalRef(env->CallStaticObjectMethod(cls, create));
    ASSERT_FALSE(env->ExceptionCheck());
    EXPECT_EQ(setOut(mod.ext, env, jnl, 2), 0);
    EXPECT_EQ(setOut(mod.ext, env, jnl, 3), 1);
    const auto lines = xqtest::linesOf(mod.name);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].severity, 2);
    EXPECT_EQ(lines[0].text, std::string("from ") + mod.name);
    EXPECT_NE(*mod.cache, nullptr);
  }
  EXPECT_NE(hd->outputTranscoder, dbrix->outputTranscoder);
  EXPECT_NE(dbrix->outputTranscoder, xqdbrix->outputTranscoder);
  EXPECT_NE(enginetest::moduleSymbol("zovjzcli_hd", "setjstdout"),
            enginetest::moduleSymbol("zovjzcli_dbrix", "setjstdout"));
  EXPECT_NE(enginetest::moduleSymbol("zovjzcli_dbrix", "jsetout"), enginetest::moduleSymbol("xqdbrix", "jsetout"));
  for (const char* data : {"hadoopJNIStdCBFP", "jflush"}) EXPECT_NE(enginetest::moduleSymbol("zovjzcli_hd", data), nullptr);
  EXPECT_NE(enginetest::moduleSymbol("xqdbrix", "databricksJNIStdCBFP"), nullptr);
  env->DeleteLocalRef(cls);
  xq::destroyObject(xqdbrix);
  xq::destroyObject(hd);
}

}  // namespace
