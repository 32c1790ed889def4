// Walkthrough of the Databricks client as a host loads it (xqdbrix), on the
// Java stand-ins with a local DBFS root: a call context, a folder made, a
// blob written through a stream and sized, a property set and read, a job
// dispatched with a staged program, waited for and summarised, and its
// temporary file gone.
#include <jni.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dbrix_extension.h"
#include "walkthrough.h"
#include "xq/kernel.h"
#include "xqdbrix_parms.h"

namespace {

namespace fs = std::filesystem;

// A null prints without quotes, so it cannot be mistaken for a text; other values are cut at the
// given length.
std::string text(const char* s, uint64_t n) { return s ? "\"" + std::string(s, n) + "\"" : "(null)"; }

// The job client's stand-in answers this text for the method.
void javaAnswers(const char* method, const char* value) {
  JavaVM* vm = nullptr;
  jsize n = 0;
  JNIEnv* env = nullptr;
  if (JNI_GetCreatedJavaVMs(&vm, 1, &n) != JNI_OK || n != 1 ||
      vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK)
    return;
  // The frame collects the class and the two new strings, so one pop releases all three
  // references.
  env->PushLocalFrame(8);
  if (jclass cls = env->FindClass("com/zov/xq/test/TestControl")) {
    jmethodID id = env->GetStaticMethodID(cls, "returnText", "(Ljava/lang/String;Ljava/lang/String;)V");
    if (id) env->CallStaticVoidMethod(cls, id, env->NewStringUTF(method), env->NewStringUTF(value));
  }
  // A class or method that is not found leaves a Java exception pending, and most JNI calls are
  // not allowed until it is cleared.
  env->ExceptionClear();
  env->PopLocalFrame(nullptr);
  vm->DetachCurrentThread();
}

int runDbrix(XQHndlp h) {
  int failures = 0;
  auto show = [&](const char* step, const std::string& got, const std::string& expected) {
    if (!showStep(step, got, expected)) ++failures;
  };
  // The stand-in DbfsClient works under the folder XQ_DBFS_ROOT names (set
  // by the host program before the VM started).
  const char* rootVariable = std::getenv("XQ_DBFS_ROOT");
  // Leaves before anything is created, because a path cannot be made from a null pointer; the
  // missing root counts as one failure.
  if (!rootVariable) return 1;
  const fs::path root = rootVariable;
  fs::create_directories(root);
  XQJnl* jnl = xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL);
  auto* ext = loadExtension<DbrixExtension>(h, U"xqdbrix", jnl);
  show("load xqdbrix", ext ? "loaded" : "(null)", "loaded");
  if (!ext) return failures + 1;
  // A reference into the extension, so it must not be used once ext is destroyed at the end.
  DbrixOps& ops = ext->ops;
  DbrixCallContext* ctx = ops.createCallContext(ext, nullptr, "https://adb.example", "dapi-token", jnl);
  show("1: a call context", ctx ? "made" : "(null)", "made");
  if (!ctx) {
    xq::destroyObject(ext);
    return failures + 1;
  }

  show("7: make /walkthrough/jobs", statusHex(ops.makeDirectory(ext, ctx, "/walkthrough/jobs")), "0x00000000");
  show("8: it is a folder", std::to_string(ops.isDirectory(ext, ctx, "/walkthrough")), "1");
  const std::string blob(20000, 'z');
  int64_t handle = 0;
  // Each step runs only if the one before it gave 0, so the status shown is that of the first step
  // to fail.
  XQStatus rc = ops.openFile(ext, ctx, "/walkthrough/blob.bin", 1, &handle);
  if (rc == 0) rc = ops.writeBlobToFile(ext, ctx, handle, blob.data(), blob.size());
  if (rc == 0) rc = ops.closeStream(ext, ctx, handle);
  show("9-11: a 20,000-byte blob through a stream", statusHex(rc), "0x00000000");
  // Asked by path after the stream is closed, so 20000 shows that the whole blob arrived in the
  // file.
  show("12: its size", std::to_string(ops.getFileSize(ext, ctx, "/walkthrough/blob.bin")), "20000");

  char* value = nullptr;
  uint64_t length = 0;
  ops.setConfigProperty(ext, ctx, "spark.app.name", "walkthrough");
  rc = ops.getConfigProperty(ext, ctx, "spark.app.name", &value, &length);
  show("15, 16: a property set and read", statusHex(rc) + " " + text(value, length), "0x00000000 \"walkthrough\"");

  DbrixRunParameters* rp = ops.createRunParameters(ext);
  show("2: run parameters", rp ? "made" : "(null)", "made");
  if (rp) {
    const std::string program = "print('hello from the job')";
    // The record is given a pointer to the characters of program, which therefore has to stay
    // alive and unchanged through the dispatch.
    rp->mainProgram->programBlob = program.data();
    rp->mainProgram->programBlobLength = program.size();
    rp->tempFolder = "/walkthrough/jobs";
    show("4: the job dispatched", statusHex(ops.dispatchJob(ext, ctx, rp)), "0x00000000");
    // Copied into a string of its own, because programFile is null after the wait and the path is
    // still needed to check that the file is gone.
    const std::string staged = rp->mainProgram->programFile ? rp->mainProgram->programFile : "";
    // The first 26 characters are the folder (17), a slash and "dbfscli_" (8). The rest of the
    // name is left out of the comparison.
    show("   its program staged under the folder", staged.substr(0, 26), "/walkthrough/jobs/dbfscli_");
    show("   the staged file", std::to_string(ops.isFileExist(ext, ctx, staged.c_str())), "1");

    // The answers are set before the calls that ask for them: the URL for getTrackingURL, the
    // status and id for the summary.
    javaAnswers("getTrackingURL", "https://adb.example/#job/7/run/1");
    javaAnswers("JobSummary.getJobStatus", "SUCCEEDED");
    javaAnswers("JobSummary.getJobId", "run-1");
    char* url = nullptr;
    uint64_t urlLength = 0;
    rc = ops.getTrackingURL(ext, ctx, &url, &urlLength);
    show("18: its tracking URL", statusHex(rc) + " " + text(url, urlLength),
         "0x00000000 \"https://adb.example/#job/7/run/1\"");
    show("19: waited for", statusHex(ops.waitForCompletion(ext, ctx, rp)), "0x00000000");
    // Zeroed first, so a field that getJobSummary does not fill prints as "(null)" instead of
    // reading a stray pointer.
    JobSummary summary{};
    ops.getJobSummary(ext, ctx, &summary);
    show("20: its summary", text(summary.jobStatus, summary.jobStatusLength) + " " +
                                text(summary.jobId, summary.jobIdLength),
         "\"SUCCEEDED\" \"run-1\"");
    // Asks with the saved path whether waitForCompletion removed the staged program; the next step
    // checks that it also cleared the pointer in the record.
    show("   the temporary file is gone", std::to_string(ops.isFileExist(ext, ctx, staged.c_str())), "0");
    show("   and its path cleared", rp->mainProgram->programFile ? "set" : "(null)", "(null)");
    // The run parameters are released through their own pool, so rp must not be used after this.
    xq::destroyObject(rp->pool);
  }
  // The folder still holds blob.bin and the jobs folder, so this delete has to take the contents
  // along.
  show("5: /walkthrough deleted", statusHex(ops.deleteFile(ext, ctx, "/walkthrough")), "0x00000000");
  // The context goes before the extension, whose operation table is needed to destroy it.
  ops.destroyCallContext(ext, ctx);
  xq::destroyObject(ext);
  std::error_code ec;
  // Removes the whole folder XQ_DBFS_ROOT names, including anything that was there before, so it
  // must be one kept for this purpose. With the error code a failed removal neither throws nor
  // counts as a failure.
  fs::remove_all(root, ec);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Databricks client: DBFS files and a job", runDbrix, 74);
