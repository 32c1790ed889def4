// The stand-in xqjni: the VM from the start options, loaders over class
// paths, and the invocation table's counters and faults.
#include <string>

#include "jni_fixture.h"
#include "xq/status.h"

namespace {

using xqtest::defaultJarRoot;

// Start options that put the default stand-ins on the class path.
void setStartOptions(const std::string& text) {
  const std::string value = text;
  xq::service<xq::NameValueSetFn>(xqk::handle(), xq::K_NAME_VALUE_SET)(
      xqk::handle(), reinterpret_cast<const XQChar*>(U"XQJNI.JREOPTIONS"), 16, 1, xq::NV_POINTER, value.data(),
      value.size(), 0, 0);
}

std::string defaultOptions() {
  return "(-Dfile.encoding=UTF-8 -Djava.class.path=" + defaultJarRoot() + "/lib/base/xqjava.jar)";
}

class XqjniTest : public xqtest::JniTest {};

TEST_F(XqjniTest, StartsOneVmFromTheStartOptionsWithTheExtraOptions) {
  setStartOptions(defaultOptions());
  JavaVM* first = vm();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(vm(), first) << "a second call hands out the same VM";
  const std::string options = jni()->steering->startOptions();
  EXPECT_EQ(options, "-Dfile.encoding=UTF-8 -Djava.class.path=" + defaultJarRoot() +
                         "/lib/base/xqjava.jar -Xcheck:jni -Xmx64m");
  // The starting thread is not left attached.
  void* env = nullptr;
  EXPECT_EQ(first->functions->GetEnv(first, &env, JNI_VERSION_10), JNI_EDETACHED);
  // The stand-ins are on the VM's class path.
  JNIEnv* e = attachTestThread();
  jclass client = e->FindClass("com/zov/hadoop/jz/client/HdjzClient");
  EXPECT_NE(client, nullptr);
  e->DeleteLocalRef(client);
}

// Loaders over two folders each find the class Variant of their own folder,
// which the VM's class path does not hold.
TEST_F(XqjniTest, LoadersOverClassPathsAreUrlLoadersOverTheirOwnJars) {
  setStartOptions(defaultOptions());
  JNIEnv* env = attachTestThread();
  ASSERT_NE(env, nullptr);
  const std::string dir = XQ_JAVA_VARIANT_DIR;
  struct Case {
    std::string classPath;
    std::string url;
    std::string name;
  } cases[] = {
      {"::" + dir + "/a/variant.jar:", "file:" + dir + "/a/variant.jar", "a"},
      {dir + "/b/variant.jar", "file:" + dir + "/b/variant.jar", "b"},
  };
  jclass urlLoader = env->FindClass("java/net/URLClassLoader");
  jmethodID getUrls = env->GetMethodID(urlLoader, "getURLs", "()[Ljava/net/URL;");
  jmethodID loadClass = env->GetMethodID(urlLoader, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
  jclass objectClass = env->FindClass("java/lang/Object");
  jmethodID toString = env->GetMethodID(objectClass, "toString", "()Ljava/lang/String;");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.classPath);
    EXPECT_EQ(jni()->setClassPath(jni(), env, c.classPath.c_str()), 0u);
    jobject loader = jni()->newClassLoader(jni(), env);
    ASSERT_NE(loader, nullptr);
    EXPECT_TRUE(env->IsInstanceOf(loader, urlLoader));
    auto urls = static_cast<jobjectArray>(env->CallObjectMethod(loader, getUrls));
    ASSERT_FALSE(env->ExceptionCheck());
    ASSERT_EQ(env->GetArrayLength(urls), 1) << "empty elements are dropped";
    jobject url = env->GetObjectArrayElement(urls, 0);
    EXPECT_EQ(xqtest::utf8Of(env, static_cast<jstring>(env->CallObjectMethod(url, toString))), c.url);
    jstring name = env->NewStringUTF("com.zov.xq.test.Variant");
    auto variant = static_cast<jclass>(env->CallObjectMethod(loader, loadClass, name));
    ASSERT_FALSE(env->ExceptionCheck());
    jmethodID which = env->GetStaticMethodID(variant, "name", "()Ljava/lang/String;");
    EXPECT_EQ(xqtest::utf8Of(env, static_cast<jstring>(env->CallStaticObjectMethod(variant, which))), c.name);
    for (jobject o : {jobject(urls), url, jobject(name), jobject(variant), loader}) env->DeleteLocalRef(o);
  }
  EXPECT_EQ(jni()->steering->loaderCalls(), 2);
  const char* paths[4] = {};
  ASSERT_EQ(jni()->steering->classPaths(paths, 4), 2);
  EXPECT_EQ(std::string(paths[0]), cases[0].classPath);
  // FindClass on this thread searches the system loader, which has no Variant.
  EXPECT_EQ(env->FindClass("com/zov/xq/test/Variant"), nullptr);
  EXPECT_TRUE(env->ExceptionCheck());
  env->ExceptionClear();
  env->DeleteLocalRef(urlLoader);
  env->DeleteLocalRef(objectClass);
}

// The Java stand-ins log each call with its arguments, a Vector's whole
// contents included, and the log reads back once.
TEST_F(XqjniTest, TheStandInsLogTheirCallsWithWholeVectors) {
  setStartOptions(defaultOptions());
  JNIEnv* env = attachTestThread();
  ASSERT_NE(env, nullptr);
  jclass vectorClass = env->FindClass("java/util/Vector");
  jobject vector = env->NewObject(vectorClass, env->GetMethodID(vectorClass, "<init>", "()V"));
  jmethodID add = env->GetMethodID(vectorClass, "add", "(Ljava/lang/Object;)Z");
  for (const char* item : {"-a", "b c", "d\xC3\xA9"}) {
    jstring s = xqtest::javaString(env, item);
    env->CallBooleanMethod(vector, add, s);
    ASSERT_FALSE(env->ExceptionCheck());
    env->DeleteLocalRef(s);
  }
  EXPECT_EQ(xqtest::vectorStrings(env, vector), (std::vector<std::string>{"-a", "b c", "d\xC3\xA9"}));
  jclass client = env->FindClass("com/zov/hadoop/jz/client/HdjzClient");
  jobject obj = env->CallStaticObjectMethod(
      client, env->GetStaticMethodID(client, "createHdjzClient", "()Lcom/zov/hadoop/jz/client/HdjzClient;"));
  ASSERT_FALSE(env->ExceptionCheck());
  env->CallVoidMethod(obj, env->GetMethodID(client, "dispatch", "(Ljava/util/Vector;)V"), vector);
  ASSERT_FALSE(env->ExceptionCheck());
  xqtest::javaRecording(env, false);
  env->CallVoidMethod(obj, env->GetMethodID(client, "stopSparkJZCS", "()V"));
  ASSERT_FALSE(env->ExceptionCheck());
  EXPECT_EQ(xqtest::javaCalls(env),
            (std::vector<std::string>{"createHdjzClient()", "dispatch([-a, b c, d\xC3\xA9])"}));
  EXPECT_TRUE(xqtest::javaCalls(env).empty()) << "read once";
  for (jobject o : {jobject(vectorClass), vector, jobject(client), obj}) env->DeleteLocalRef(o);
}

TEST_F(XqjniTest, DestroyIsRecordedAndTheVmGoesOn) {
  setStartOptions(defaultOptions());
  JavaVM* javaVM = vm();
  ASSERT_NE(javaVM, nullptr);
  EXPECT_EQ(javaVM->functions->DestroyJavaVM(javaVM), JNI_OK);
  EXPECT_EQ(javaVM->functions->DestroyJavaVM(javaVM), JNI_OK);
  EXPECT_EQ(jni()->steering->destroyCalls(), 2);
  JNIEnv* env = attachTestThread();
  ASSERT_NE(env, nullptr);
  jclass cls = env->FindClass("java/lang/String");
  EXPECT_NE(cls, nullptr);
  env->DeleteLocalRef(cls);
}

TEST_F(XqjniTest, AttachAndDetachFailWhenTold) {
  setStartOptions(defaultOptions());
  JavaVM* javaVM = vm();
  ASSERT_NE(javaVM, nullptr);
  XQJniSteering* s = jni()->steering;
  void* env = nullptr;

  s->failAttaches(1);
  JNIEnv* attached = nullptr;
  EXPECT_EQ(jni()->attachThread(jni()->handle, &attached, nullptr, nullptr), XQS_UNAVAILABLE);
  EXPECT_EQ(attached, nullptr);
  EXPECT_EQ(javaVM->functions->GetEnv(javaVM, &env, JNI_VERSION_10), JNI_EDETACHED);
  // The next attach goes through, with the loader as the thread's context loader.
  ASSERT_EQ(jni()->attachThread(jni()->handle, &attached, nullptr, nullptr), 0u);
  ASSERT_NE(attached, nullptr);
  EXPECT_EQ(s->threadCounts().attachCalls, 2);
  EXPECT_EQ(s->threadCounts().attaches, 1);
  // A second attach finds the thread attached and counts nothing.
  JNIEnv* again = nullptr;
  EXPECT_EQ(jni()->attachThread(jni()->handle, &again, nullptr, nullptr), 0u);
  EXPECT_EQ(again, attached);
  EXPECT_EQ(s->threadCounts().attaches, 1);

  s->failDetaches(1);
  EXPECT_NE(javaVM->functions->DetachCurrentThread(javaVM), JNI_OK);
  EXPECT_EQ(javaVM->functions->GetEnv(javaVM, &env, JNI_VERSION_10), JNI_OK) << "a failed detach leaves it attached";
  EXPECT_EQ(javaVM->functions->DetachCurrentThread(javaVM), JNI_OK);
  EXPECT_EQ(javaVM->functions->GetEnv(javaVM, &env, JNI_VERSION_10), JNI_EDETACHED);
  const XQJniCounts c = s->threadCounts();
  EXPECT_EQ(c.detachCalls, 2);
  EXPECT_EQ(c.detaches, 1);
  // The raw attach of the table fails on demand too.
  s->failAttaches(1);
  EXPECT_NE(javaVM->functions->AttachCurrentThread(javaVM, &env, nullptr), JNI_OK);
}

// In a process of its own: a VM that did not start cannot be started again.
TEST_F(XqjniTest, StartOptionsTheVmCannotUseGiveNoVm) {
  setStartOptions("-Xmx64m");
  EXPECT_EQ(vm(), nullptr) << "no parentheses";
  setStartOptions("(-Xno-such-option)");
  EXPECT_EQ(vm(), nullptr) << "an option the VM refuses";
  EXPECT_STREQ(jni()->steering->startOptions(), "");
}

}  // namespace
