// The JNI call frame, the report of Java exceptions and text to and from
// Java.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "jsetout_fixture.h"
#include "xq/status.h"

namespace {

using jsetouttest::kClient;
using xqtest::linesOf;

class FrameTest : public jsetouttest::LayerTest {
 protected:
  // An rc of -99 is a result no test expects, so it shows that the frame's body never ran.
  struct Result {
    int32_t rc = -99;
    bool textNull = true;
    std::string text;
  };
  // Calls the stand-in client's String method in a frame, as an operation
  // does, and reports what it raised to the context's journal.
  Result stringMethod(const char* method) {
    // Result{} is what comes back if the frame cannot open, just as -5 does for the failed attach
    // in a later test.
    return jniCall(m, context, nullptr, Result{}, [&](JNIEnv* env) {
      jclass cls = nullptr;
      jobject obj = client(env, &cls);
      Result r;
      char* out = nullptr;
      uint64_t length = 0;
      r.rc = jniStringMethod(m, env, context, pool, cls, obj, method, kClient, &out, &length);
      // Reports while the frame is still open, since env is used here and must belong to an
      // attached thread. The tests rely on this to leave no exception pending.
      jniReportPending(m, env, context);
      r.textNull = out == nullptr;
      // Copies by length, not up to a zero byte; the next check then shows that a terminator
      // follows the text as well.
      if (out) r.text.assign(out, length);
      if (out) EXPECT_EQ(out[length], '\0');
      return r;
    });
  }
  // The context journal's lines as (status, text).
  static std::vector<std::pair<XQStatus, std::string>> reported() {
    std::vector<std::pair<XQStatus, std::string>> out;
    for (const auto& l : linesOf("context")) {
      EXPECT_EQ(l.severity, 4);
      // A line with a status keeps only that status, so the tests do not depend on message
      // wording. Status 0 marks a plain text line, which is kept.
      out.emplace_back(l.status, l.status ? "" : l.text);
    }
    return out;
  }
};

using Lines = std::vector<std::pair<XQStatus, std::string>>;

TEST_F(FrameTest, ReportsWhatJavaRaisesLineByLineWithItsCauses) {
  JNIEnv* env = attachTestThread();
  ASSERT_NE(env, nullptr);
  // The literal is split before b, because b is a hex digit and would be read as part of the
  // escape before it.
  jstring astral = xqtest::javaString(env, "a\xF0\x9F\x98\x80" "b");
  // A high surrogate with no low one after it has no UTF-8 form, so the row expects U+FFFD, the
  // bytes EF BF BD, in its place.
  const jchar lone[] = {'a', 0xD800, 'b'};
  jstring unpaired = env->NewString(lone, 3);
  struct Row {
    const char* what;
    std::function<void()> steer;
    // An empty and a null string both leave the text pointer null; rc alone tells them apart, 0
    // for empty and -1 for null.
    int32_t rc;
    bool textNull;
    std::string text;
    // One entry per line of text: an empty line in the middle counts, but a line feed at the very
    // end adds no entry.
    Lines lines;
  } rows[] = {
      {"a, two line feeds, b", [&] { xqtest::javaThrowText(env, "getOsName", "a\n\nb"); }, -1, true, "",
       {{0, "a"}, {0, ""}, {0, "b"}}},
      {"a last line feed", [&] { xqtest::javaThrowText(env, "getOsName", "x\n"); }, -1, true, "", {{0, "x"}}},
      {"two nested causes", [&] { xqtest::javaThrowText(env, "getOsName", "top", 2); }, -1, true, "",
       {{0, "top"}, {0, "cause 1"}, {0, "cause 2"}}},
      {"a null text", [&] { xqtest::javaThrowNullText(env, "getOsName"); }, -1, true, "",
       {{hdjzcli::TOSTRING_NULL, ""}}},
      {"an empty string", [&] { xqtest::javaReturnEmpty(env, "getOsName"); }, 0, true, "", {}},
      {"a null string", [&] { xqtest::javaReturnNull(env, "getOsName"); }, -1, true, "", {}},
      {"a character above U+FFFF", [&] { xqtest::javaReturnText(env, "getOsName", astral); }, 0, false,
       "a\xF0\x9F\x98\x80" "b", {}},
      {"an unpaired surrogate", [&] { xqtest::javaReturnText(env, "getOsName", unpaired); }, 0, false,
       "a\xEF\xBF\xBD" "b", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Comes before steer so that it drops the previous row's behaviour and not the one about to be
    // set.
    xqtest::javaReset(env);
    xqk::clearCaptures();
    r.steer();
    const Result got = stringMethod("getOsName");
    EXPECT_FALSE(env->ExceptionCheck());
    EXPECT_EQ(got.rc, r.rc);
    EXPECT_EQ(got.textNull, r.textNull);
    EXPECT_EQ(got.text, r.text);
    EXPECT_EQ(reported(), r.lines);
    EXPECT_TRUE(linesOf("module").empty());
  }
  // These references were made outside the frames, so no frame frees them.
  env->DeleteLocalRef(astral);
  env->DeleteLocalRef(unpaired);
}

TEST_F(FrameTest, AMissingMethodIsReportedThenNamed) {
  ASSERT_NE(attachTestThread(), nullptr);
  // The failed lookup itself raises a Java error, so two lines are due: the error's own text, then
  // a status line naming both method and class.
  const Result got = stringMethod("noSuchMethod");
  EXPECT_EQ(got.rc, -1);
  const auto lines = linesOf("context");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].status, 0u);
  EXPECT_EQ(lines[0].text, "java.lang.NoSuchMethodError: noSuchMethod");
  EXPECT_EQ(lines[1].status, hdjzcli::METHOD_NOT_FOUND);
  EXPECT_NE(lines[1].text.find("noSuchMethod"), std::string::npos);
  EXPECT_NE(lines[1].text.find(kClient), std::string::npos);
}

// A throwable whose toString raises: the report says its text is null, and
// the VM describes what toString raised.
TEST_F(FrameTest, TheVmDescribesWhatATextThatCannotBeHadRaised) {
  JNIEnv* env = attachTestThread();
  ASSERT_NE(env, nullptr);
  xqtest::javaThrowBadText(env, "getOsName");
  // Has to be in place before the call, because the VM writes its description to stderr.
  xqtest::StderrCapture err;
  stringMethod("getOsName");
  EXPECT_EQ(reported(), (Lines{{hdjzcli::TOSTRING_NULL, ""}}));
  EXPECT_NE(err.text().find("the text of this failure cannot be had"), std::string::npos) << err.text();
  EXPECT_FALSE(env->ExceptionCheck());
}

TEST_F(FrameTest, ACauseChainThatLoopsIsWrittenOnceAndALongOneInFull) {
  JNIEnv* env = attachTestThread();
  ASSERT_NE(env, nullptr);
  // Four throwables whose causes lead back into the chain: each is written once and the walk still
  // ends.
  xqtest::javaThrowLoop(env, "getOsName", "top", 3);
  stringMethod("getOsName");
  EXPECT_EQ(reported(), (Lines{{0, "top"}, {0, "cause 1"}, {0, "cause 2"}, {0, "cause 3"}}));

  xqk::clearCaptures();
  xqtest::javaThrowText(env, "getOsName", "top", 1000);
  stringMethod("getOsName");
  const Lines lines = reported();
  // The top text and its 1000 causes. It is an ASSERT because the checks below index into the
  // lines.
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(lines[1], (std::pair<XQStatus, std::string>{0, "cause 1"}));
  EXPECT_EQ(lines.back(), (std::pair<XQStatus, std::string>{0, "cause 1000"}));
}

// Frames on a thread of their own, which nothing attached before.
TEST_F(FrameTest, AFrameAttachesOnlyForItsOwnLength) {
  XQJniSteering* s = jni()->steering;
  struct Row {
    const char* what;
    int attachFaults;
    int detachFaults;
    // -5 is the fallback of a frame that did not open and -6 a class not found. A failed detach
    // leaves the body's result, 0, as it is.
    int32_t result;
    std::vector<XQStatus> context;
    std::vector<XQStatus> module;
    // A failed attach is one call with no attach and no detach tried; a failed detach is a call
    // that does not count as a detach.
    XQJniCounts counts;
  } rows[] = {
      {"a frame", 0, 0, 0, {}, {}, {1, 1, 1, 1}},
      {"attach fails", 1, 0, -5, {hdjzcli::ATTACH_FAILED}, {}, {1, 0, 0, 0}},
      {"detach fails", 0, 1, 0, {}, {hdjzcli::DETACH_FAILED}, {1, 1, 1, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    xqk::clearCaptures();
    s->failAttaches(r.attachFaults);
    s->failDetaches(r.detachFaults);
    int32_t result = 0;
    XQJniCounts counts{};
    bool attachedAfter = true;
    // A new thread per row starts unattached. Joining it before the checks makes the captured
    // locals readable without a race.
    std::thread([&] {
      result = jniCall(m, context, nullptr, -5, [&](JNIEnv* env) {
        jclass cls = env->FindClass(kClient);
        return cls ? 0 : -6;
      });
      // Read on the thread itself, after the frame has closed but before the clean-up detach
      // below, which must not be counted.
      counts = s->threadCounts();
      void* env = nullptr;
      // GetEnv only asks and never attaches, so JNI_OK means that the frame left the thread
      // attached.
      attachedAfter = vm()->functions->GetEnv(vm(), &env, JNI_VERSION_10) == JNI_OK;
      // After the injected fault the thread is still attached, and a native thread must detach
      // before it ends.
      if (attachedAfter) vm()->functions->DetachCurrentThread(vm());
    }).join();
    EXPECT_EQ(result, r.result);
    EXPECT_EQ(xqtest::statusesOf("context"), r.context);
    EXPECT_EQ(xqtest::statusesOf("module"), r.module);
    EXPECT_EQ(counts.attachCalls, r.counts.attachCalls);
    EXPECT_EQ(counts.attaches, r.counts.attaches);
    EXPECT_EQ(counts.detachCalls, r.counts.detachCalls);
    EXPECT_EQ(counts.detaches, r.counts.detaches);
    EXPECT_EQ(attachedAfter, r.detachFaults > 0);
  }
}

// A frame inside a frame keeps the outer one's environment: one real attach
// and one real detach for the outer frame alone.
TEST_F(FrameTest, FramesNestOnOneCaller) {
  XQJniCounts inside{}, after{};
  bool innerWorked = false, outerStillWorks = false;
  std::thread([&] {
    jniCall(m, context, nullptr, 0, [&](JNIEnv* outer) {
      innerWorked = jniCall(m, context, nullptr, false, [&](JNIEnv* inner) {
        jclass cls = inner->FindClass(kClient);
        return inner == outer && cls != nullptr;
      });
      // Taken after the inner frame has closed and while the outer is open: no detach call yet
      // shows that the inner one left the thread alone.
      inside = jni()->steering->threadCounts();
      jclass cls = outer->FindClass(kClient);
      outerStillWorks = cls != nullptr && !outer->ExceptionCheck();
      return 0;
    });
    after = jni()->steering->threadCounts();
  }).join();
  EXPECT_TRUE(innerWorked);
  EXPECT_TRUE(outerStillWorks);
  EXPECT_EQ(inside.attaches, 1);
  EXPECT_EQ(inside.detachCalls, 0);
  EXPECT_EQ(after.attaches, 1);
  EXPECT_EQ(after.detaches, 1);
  EXPECT_TRUE(linesOf("module").empty());
}

// A thread the host attached stays attached, and frames in a long loop on
// it free their own references.
TEST_F(FrameTest, ACallerAttachedBeforeStaysAttachedAndKeepsNoReferences) {
  JNIEnv* env = attachTestThread();
  ASSERT_NE(env, nullptr);
  const XQJniCounts before = jni()->steering->threadCounts();
  // No detach comes between rounds to free local references, so 200000 strings would pile up if
  // the frames kept them.
  for (int i = 0; i < 100000; ++i) {
    const int rc = jniCall(m, context, nullptr, -1, [&](JNIEnv* e) {
      jstring a = e->NewStringUTF("a");
      jstring b = e->NewStringUTF("b");
      return a && b && e == env ? 0 : 1;
    });
    if (rc != 0) {
      ADD_FAILURE() << "call " << i;
      break;
    }
  }
  const XQJniCounts c = jni()->steering->threadCounts();
  // Compared with the earlier counts, not with zero, since attaching the test thread may have been
  // counted already.
  EXPECT_EQ(c.attachCalls, before.attachCalls);
  EXPECT_EQ(c.detachCalls, before.detachCalls);
  void* still = nullptr;
  EXPECT_EQ(vm()->functions->GetEnv(vm(), &still, JNI_VERSION_10), JNI_OK);
}

// A path with a character above U+FFFF names the same file on the Java side.
TEST_F(FrameTest, TextAboveTheBasicPlaneCrossesAsItself) {
  JNIEnv* env = attachTestThread();
  ASSERT_NE(env, nullptr);
  char dir[] = "/tmp/xqjni-text-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/file-\xF0\x9F\x98\x80";
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  // JNI's own NewStringUTF expects modified UTF-8, which has no four-byte sequences, so this
  // character needs a different conversion.
  jstring s = jniNewString(env, pool, path.c_str());
  ASSERT_NE(s, nullptr);
  jclass fileClass = env->FindClass("java/io/File");
  // Java asks the file system by its own encoding of the name, so a damaged character would make
  // exists() false.
  jobject file = env->NewObject(fileClass, env->GetMethodID(fileClass, "<init>", "(Ljava/lang/String;)V"), s);
  const jboolean exists = env->CallBooleanMethod(file, env->GetMethodID(fileClass, "exists", "()Z"));
  ASSERT_FALSE(env->ExceptionCheck());
  EXPECT_TRUE(exists);
  EXPECT_EQ(xqtest::utf8Of(env, s), path);
  // And back.
  char* out = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(jniCopyString(env, s, pool, &out, &length), 0u);
  EXPECT_EQ(std::string(out, length), path);
  for (jobject o : {jobject(s), jobject(fileClass), file}) env->DeleteLocalRef(o);
  // The file goes first, because rmdir removes only an empty directory.
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
