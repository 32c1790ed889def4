// Tests of the Spark client: the module loaded on the JNI test bed, call
// contexts made with a known password and token that no journal line or log
// event may show, the Java stand-ins steered from the test's thread between
// operations, and kernel threads of their own.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "spark.h"

namespace sparktest {

inline constexpr char kPassword[] = "pw-Secr3t-7781";
inline constexpr char kToken[] = "tok-Secr3t-9402";
// As the stand-in xqsecure encodes them: a tag and the base64 of the text.
inline constexpr char kPasswordBase64[] = "cHctU2VjcjN0LTc3ODE=";
inline constexpr char kTokenBase64[] = "dG9rLVNlY3IzdC05NDAy";
inline constexpr char kContextJournal[] = "spark context";

// The texts of the lines written to the journal, in order.
inline std::vector<std::string> textsOf(const std::string& journal) {
  std::vector<std::string> out;
  for (const xqk::JournalLine& l : xqtest::linesOf(journal)) out.push_back(l.text);
  return out;
}

// Runs f on a kernel thread of its own and waits for it.
inline void onKernelThread(const std::string& name, const std::function<void()>& f) {
  std::thread t([&] {
    xqk::adoptThread(name);
    f();
    xqk::releaseThread();
  });
  t.join();
}

class SparkTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!HasFatalFailure()) prepare();
  }
  void TearDown() override {
    release();
    expectNoSecrets();
    EngineTest::TearDown();
  }
  // A row of a table starts from a fresh kernel, with what the case made
  // released and checked.
  void nextRow() {
    release();
    expectNoSecrets();
    EngineTest::nextRow();
    prepare();
  }

  // Whether the case presets the stand-in jar root's start options, so that
  // the VM starts before the module loads; cases that check the module's
  // own start options leave them unset.
  virtual bool presetOptions() const { return true; }

  // The module, loaded for the case (released at its end).
  SparkExtension* spark() {
    if (!spark_) spark_ = reinterpret_cast<SparkExtension*>(load("zovjzcli_spk"));
    return spark_;
  }
  // Settings with every text given, the known password and token, and the
  // context's own journal.
  CallContextParms parms() {
    CallContextParms p{};
    p.client = &spark()->hdr;
    p.platform = 4;
    p.journal = journal(kContextJournal);
    p.userName = "analyst";
    p.password = kPassword;
    p.jobManagementUrl = "https://jobs.example:8443/manage";
    p.authToken = kToken;
    p.clusterId = "cluster-17";
    p.tenantId = "tenant-3";
    p.dbConnString = "jdbc:spark://db.example:10000";
    p.database = "sales";
    p.userPrincipal = "analyst@EXAMPLE";
    p.authenticationType = "oauth";
    p.authenticationScope = "scope-a";
    return p;
  }
  // A context of the settings (destroyed at the case's end unless the case
  // destroys it), or null.
  SparkCallContext* context(CallContextParms p) {
    SparkCallContext* ctx = spark()->ops.createCallContext(&p);
    if (ctx) contexts_.push_back(ctx);
    return ctx;
  }
  SparkCallContext* context() { return context(parms()); }
  void destroy(SparkCallContext* ctx) {
    std::erase(contexts_, ctx);
    spark()->ops.destroyCallContext(ctx);
  }

  // Steers the Java stand-ins from the test's thread, attached for the
  // steps and detached after them, so that operations find it unattached.
  void java(const std::function<void(JNIEnv*)>& steps) {
    JavaVM* javaVM = vm();
    ASSERT_NE(javaVM, nullptr);
    JNIEnv* env = nullptr;
    ASSERT_EQ(javaVM->functions->AttachCurrentThread(javaVM, reinterpret_cast<void**>(&env), nullptr), JNI_OK);
    steps(env);
    javaVM->functions->DetachCurrentThread(javaVM);
  }
  // The stand-ins' call log since it was last read.
  std::vector<std::string> javaCalls() {
    std::vector<std::string> calls;
    java([&](JNIEnv* env) { calls = xqtest::javaCalls(env); });
    return calls;
  }
  // A method's answer: text, number or bytes.
  void answerText(const char* method, const std::string& text) {
    java([&](JNIEnv* env) {
      jstring s = xqtest::javaString(env, text);
      xqtest::javaReturnText(env, method, s);
      env->DeleteLocalRef(s);
    });
  }
  void answerNumber(const char* method, double value) {
    java([&](JNIEnv* env) { xqtest::javaReturnNumber(env, method, value); });
  }
  void answerNull(const char* method) {
    java([&](JNIEnv* env) { xqtest::javaReturnNull(env, method); });
  }
  void throwFrom(const char* method, const std::string& text, int causes = 0) {
    java([&](JNIEnv* env) { xqtest::javaThrowText(env, method, text, causes); });
  }

  XQJniSteering* steering() { return jni()->steering; }

 private:
  void prepare() {
    if (presetOptions()) {
      presetStartOptions();
      ASSERT_NE(vm(), nullptr);
      java(xqtest::javaReset);
    }
    ASSERT_TRUE(xqk::useMessageTable("clientmsgs_en", kJzClientStatusBase));
  }
  void release() {
    for (SparkCallContext* ctx : contexts_) spark_->ops.destroyCallContext(ctx);
    contexts_.clear();
    if (spark_) xq::destroyObject(spark_);
    spark_ = nullptr;
  }
  // Neither credential, plain or encoded, is in a journal line or a log event.
  static void expectNoSecrets() {
    const char* secrets[] = {kPassword, kToken, kPasswordBase64, kTokenBase64};
    for (const xqk::JournalLine& l : xqk::journalLines())
      for (const char* s : secrets) EXPECT_EQ(l.text.find(s), std::string::npos) << l.journal << ": " << l.text;
    for (const xqk::LogEvent& e : xqk::logEvents())
      for (const char* s : secrets) EXPECT_EQ(e.text.find(s), std::string::npos) << e.logger << ": " << e.text;
  }

  SparkExtension* spark_ = nullptr;
  std::vector<SparkCallContext*> contexts_;
};

}  // namespace sparktest
