// Walkthrough of the Spark client on the Java stand-ins: a call context with
// an encoded password, the continuous session started with two values and a
// property, asked whether it runs, a program run and a failing one (its
// message lines in the journal), the client's version and a dataset's
// metadata, an engine job submitted, followed and waited for, a library of
// three pieces published through a named pipe (the digest the Java reader
// saw beside the digest of what was handed over) and dropped, the session
// stopped and everything destroyed.
#include <jni.h>
#include <openssl/evp.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "jzclient.h"
#include "walkthrough.h"
#include "xq/kernel.h"
#include "xqk/host.h"
#include "zovjzcli_spk.h"

namespace {

// Steers the stand-ins' test control from this thread, attached for the call.
class Control {
 public:
  // The virtual machine is looked up once, here, so a Control made before one exists stays without
  // effect. In that case vm_ is null, the steering calls do nothing and calls() returns an empty
  // text.
  Control() {
    jsize n = 0;
    if (JNI_GetCreatedJavaVMs(&vm_, 1, &n) != JNI_OK || n != 1) vm_ = nullptr;
  }
  // (method, value) steering calls.
  void text(const char* name, const char* method, const char* value) {
    // name picks the static method of the test control, while method and value are its two
    // arguments. For example text("returnText", "getVersion", "9.4.0") sets what getVersion will
    // answer.
    run([&](JNIEnv* env, jclass cls) {
      jmethodID id = env->GetStaticMethodID(cls, name, "(Ljava/lang/String;Ljava/lang/String;)V");
      env->CallStaticVoidMethod(cls, id, env->NewStringUTF(method), env->NewStringUTF(value));
    });
  }
  // Numbers travel as a Java double (the D in the signature), including whole ones such as the
  // return code 3.
  void number(const char* method, double value) {
    run([&](JNIEnv* env, jclass cls) {
      jmethodID id = env->GetStaticMethodID(cls, "returnNumber", "(Ljava/lang/String;D)V");
      env->CallStaticVoidMethod(cls, id, env->NewStringUTF(method), value);
    });
  }
  void bytes(const char* method, const std::string& value) {
    run([&](JNIEnv* env, jclass cls) {
      // The region call copies the bytes into the Java array unchanged, with no conversion to Java
      // text, and value need not live beyond the call.
      jbyteArray a = env->NewByteArray(jsize(value.size()));
      env->SetByteArrayRegion(a, 0, jsize(value.size()), reinterpret_cast<const jbyte*>(value.data()));
      jmethodID id = env->GetStaticMethodID(cls, "returnBytes", "(Ljava/lang/String;[B)V");
      env->CallStaticVoidMethod(cls, id, env->NewStringUTF(method), a);
    });
  }
  // The stand-ins' calls since the last look, joined by blanks.
  std::string calls() {
    std::string out;
    run([&](JNIEnv* env, jclass cls) {
      jmethodID id = env->GetStaticMethodID(cls, "drainCalls", "()[Ljava/lang/String;");
      auto all = static_cast<jobjectArray>(env->CallStaticObjectMethod(cls, id));
      // A null array gives a count of 0, so the loop is skipped and the text stays empty.
      for (jsize i = 0, n = all ? env->GetArrayLength(all) : 0; i < n; ++i) {
        auto s = static_cast<jstring>(env->GetObjectArrayElement(all, i));
        // The characters are borrowed from the virtual machine, so they are copied into out first
        // and then released.
        const char* c = env->GetStringUTFChars(s, nullptr);
        out += (i ? " " : "") + std::string(c);
        env->ReleaseStringUTFChars(s, c);
      }
    });
    return out;
  }

 private:
  template <class F>
  void run(F f) {
    JNIEnv* env = nullptr;
    // A JNIEnv belongs to one thread and is valid just while that thread is attached. Each call
    // therefore gets a fresh one, and f must not keep it.
    if (!vm_ || vm_->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return;
    // The references made by FindClass and by f all belong to this frame and end with
    // PopLocalFrame, which is why the steering functions delete none themselves.
    env->PushLocalFrame(16);
    // If the class is not found, the result is null with an exception pending, and f is not
    // called.
    if (jclass cls = env->FindClass("com/zov/xq/test/TestControl")) f(env, cls);
    // Clears what FindClass or f may have raised, so that the thread is not detached with an
    // exception pending. A failed steering call thus shows up just through the step that relied on
    // it.
    env->ExceptionClear();
    env->PopLocalFrame(nullptr);
    vm_->DetachCurrentThread();
  }
  JavaVM* vm_ = nullptr;
};

std::string sha256(const std::string& bytes) {
  // EVP_MAX_MD_SIZE has room for the largest digest the library makes. SHA-256 fills 32 bytes of
  // it, reported in n, which gives 64 hex characters.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  std::string hex;
  // Two hex digits and the closing zero. The width in %02x keeps leading zeros, so a byte of value
  // 10 gives "0a" and not "a".
  char two[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// The texts of the default journal's message lines since the captures were
// cleared, joined by " | ".
std::string messageLines() {
  std::string out;
  for (const xqk::JournalLine& l : xqk::journalLines())
    if (l.status == 0) out += (out.empty() ? "" : " | ") + l.text;
  return out;
}

int runSpark(XQHndlp h) {
  int failures = 0;
  auto show = [&](const char* step, const std::string& got, const std::string& expected) {
    if (!showStep(step, got, expected)) ++failures;
  };
  XQJnl* jnl = xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL);
  auto* client = loadExtension<XQ_EXT_S>(h, U"zovjzcli_spk", jnl);
  show("load zovjzcli_spk", client ? "loaded" : "(null)", "loaded");
  if (!client) return failures + 1;
  spk::SparkClientOps* ops = spk::sparkClientOps(client);
  Control java;
  // Empties the record, so the look after createCallContext holds just the calls made from here
  // on.
  java.calls();

  // "{ZOV005}" and base64 of "s3cret": the client gets the password decoded.
  spk::CallContextParms p{};
  p.client = client;
  p.platform = 4;
  p.journal = jnl;
  p.userName = "analyst";
  p.password = "{ZOV005}czNjcmV0";
  p.jobManagementUrl = "https://adb.example/api/2.0";
  SparkCallContext* ctx = ops->createCallContext(&p);
  show("15: a call context", ctx ? "made" : "(null)", "made");
  if (!ctx) {
    xq::destroyObject(client);
    return failures + 1;
  }
  // The whole record is compared, so the order of the setters counts as well as their values.
  show("the SparkClient's settings", java.calls(),
       "create() setJobManagementURL(https://adb.example/api/2.0) setUsername(analyst) setPassword(s3cret) "
       "setTargetPlatform(4)");

  spk::JZCSParameters* block = ops->createJZCSParameters(ctx);
  show("11: session parameters", block ? "made" : "(null)", "made");
  // The parameter block gets a pointer to this array and a separate count, so the array is
  // declared outside the if and the count must match its entries.
  const char* properties[] = {"spark.sql.shuffle.partitions=8"};
  char* text = nullptr;
  uint64_t length = 0;
  if (block) {
    block->driverCores = 2;
    block->executorInstances = 4;
    block->customProperties = properties;
    block->customPropertyCount = 1;
    // The answer has to be set before the call that fetches it.
    java.text("returnText", "startSparkJZ", "session 17 started");
    show("8: start the session", statusHex(ops->startJZ(block, &text, &length)), statusHex(0));
    show("its text", text ? text : "(null)", "session 17 started");
    // Just the two numbers and the property set above are expected here; a field left as
    // createJZCSParameters made it should cause no setter call.
    show("what the client was told", java.calls(),
         "setSparkDriverCores(2) setSparkExecutorInstances(4) setCustomProperty(spark.sql.shuffle.partitions=8) "
         "startSparkJZ()");
  }
  show("6: is it started", std::to_string(ops->isJZStarted(ctx)), "1");
  show("9: run a program", statusHex(ops->executeProgram(ctx, "println(1 + 1)", nullptr, 0)), statusHex(0));
  // A nonzero result from the Java side should come back as the client's own error status, not as
  // the plain number 3.
  java.number("executeProgram", 3);
  // Two lines with a closing newline should become two journal messages, with no empty third one.
  java.text("returnText", "getLastExecutionMessage", "error: not found: value y\nprintln(y)\n");
  // Must stand directly before the failing run, so messageLines() returns its messages and no
  // earlier ones.
  xqk::clearCaptures();
  show("9: run a failing program", statusHex(ops->executeProgram(ctx, "println(y)", "SCALA", 0)),
       statusHex(XQSJZCLI_E_EXECUTEPROGRAMERROR));
  show("its message lines", messageLines(), "error: not found: value y | println(y)");
  java.text("returnText", "getVersion", "9.4.0");
  show("17: the client's version", statusHex(ops->getJZVersion(ctx, &text, &length)), statusHex(0));
  show("its text", text ? text : "(null)", "9.4.0");
  const std::string xml = "<table name=\"sales\"><column name=\"amount\"/></table>";
  java.bytes("getDatasetMetadata", xml);
  XQHdmdObject* metadata = nullptr;
  show("1: a dataset's metadata", statusHex(ops->getDatasetMetadata(ctx, "/data/sales", 0, &metadata)),
       statusHex(0));
  // The XML is taken by its stated length, without relying on a closing zero.
  show("its XML", metadata ? std::string(metadata->xml, size_t(metadata->xmlLength)) : "(null)", xml);
  if (metadata) xq::destroyObject(metadata);

  // An engine job with a few settings, its tracking URL and its end.
  java.calls();
  // The calls for the program runs, the version and the metadata were dropped just above, so the
  // record of the job starts with createJob().
  spk::RunParameters* job = ops->createRunParameters(ctx);
  show("13: run parameters", job ? "made" : "(null)", "made");
  if (job) {
    job->actionCode = 9;
    job->inputTableName = "sales";
    job->outputTableName = "sales_scored";
    job->dbMaxText = 32767;
    // programFiles is used without being made here, so createRunParameters must have supplied it.
    job->programFiles->kl2File = "/programs/score.kl2";
    show("10: submit a job", statusHex(ops->submitJob(job)), statusHex(0));
    // The expected order is the client's and not that of the assignments above: actionCode is set
    // first here but arrives as setJobType(9) after the file and table names.
    show("what the job was told", java.calls(),
         "createJob() setKl2File(/programs/score.kl2) setInputTableName(sales) setOutputTableName(sales_scored) "
         "setJobType(9) setDbMaxText(32767) dispatch(Job)");
    java.text("returnText", "getTrackingURL", "https://adb.example/jobs/17");
    char* url = nullptr;
    uint64_t urlLength = 0;
    // The URL and the wait below are asked of the context, not of the job block.
    show("4: its tracking URL", statusHex(ops->getTrackingURL(ctx, &url, &urlLength)), statusHex(0));
    show("the URL", url ? url : "(null)", "https://adb.example/jobs/17");
    java.number("waitForCompletion", 1);
    show("5: wait for it", std::to_string(ops->waitForCompletion(ctx)), "1");
    ops->destroyRunParameters(job);
  }
  java.calls();

  // A library of three pieces through a named pipe, then dropped.
  const std::string pieces[3] = {"header:fmt", std::string(100000, 'f'), "trailer"};
  // The nodes are chained through the array and point into pieces, so both must stay in place
  // until publishBlobLibrary returns. The sizes are 10, 100000 and 7 bytes. The middle piece
  // exceeds the 65536 bytes a Linux pipe holds by default, so writing it can't finish until a
  // reader takes bytes out.
  spk::BlobListNode nodes[3] = {{1, int64_t(pieces[0].size()), pieces[0].data(), &nodes[1]},
                                {2, int64_t(pieces[1].size()), pieces[1].data(), &nodes[2]},
                                {3, int64_t(pieces[2].size()), pieces[2].data(), nullptr}};
  show("19: publish a library of three pieces", statusHex(ops->publishBlobLibrary(ctx, nullptr, "fmtlib", nodes, 1)),
       statusHex(0));
  // The match refers to positions inside the searched text, so the record is kept in a named
  // string and not searched as a temporary.
  std::smatch read;
  const std::string published = java.calls();
  const std::string seen = std::regex_search(published, read, std::regex("read\\(([0-9]+), ([0-9a-f]+)\\)"))
                               ? read[1].str() + " bytes, " + read[2].str()
                               : "(not read)";
  // The reader should have seen 10 + 100000 + 7 = 100017 bytes. The digest covers the pieces
  // joined in list order, so a lost, repeated or swapped piece changes it.
  show("the digest the Java reader saw", seen,
       std::to_string(pieces[0].size() + pieces[1].size() + pieces[2].size()) + " bytes, " +
           sha256(pieces[0] + pieces[1] + pieces[2]));
  show("18: drop it", statusHex(ops->dropBlobLibrary(ctx, nullptr, "fmtlib")), statusHex(0));
  // The caller passes just the library's name here; the user and the decoded password come from
  // the context.
  show("the drop's arguments", java.calls(), "dropBlobLibrary(null, analyst, s3cret, default, fmtlib)");

  show("7: stop the session", statusHex(ops->stopJZ(ctx)), statusHex(0));
  show("6: is it started", std::to_string(ops->isJZStarted(ctx)), "0");

  // The parameter block was made from the context and the context from the client, so they are
  // destroyed in that order.
  ops->destroyJZCSParameters(block);
  ops->destroyCallContext(ctx);
  // The record also holds the calls for stopping and asking the session, so it is searched for the
  // one call that matters and not compared whole.
  show("12, 16: parameters and context destroyed", java.calls().find("destroyCiphers()") != std::string::npos
                                                        ? "destroyed"
                                                        : "(ciphers left)",
       "destroyed");
  xq::destroyObject(client);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Spark client: call context and continuous session", runSpark, 74);
