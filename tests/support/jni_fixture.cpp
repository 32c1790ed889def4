/*
 * Boots a kernel for each case, loads xqjni into it and reaches the Java VM through that module.
 * The steering helpers pass through one template that looks up a static Java method, calls it and
 * turns a Java exception into a test failure. A test attaches its thread first, to get the JNIEnv
 * they need. TearDown undoes the set-up in reverse: the thread, the module, the environment, then
 * the kernel. The file also redirects standard error so that a test can read what was written to
 * it.
 */
#include "jni_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "utf16.h"
#include "xq/kernel.h"

namespace xqtest {

namespace {

constexpr char kControl[] = "com/zov/xq/test/TestControl";
// Marks a variable that did not exist, which an empty string could not tell from one that was set
// but empty.
constexpr char kUnset[] = "\1";

// Fails the test on a pending Java exception, which it describes and clears.
void expectNoException(JNIEnv* env, const char* what) {
  if (!env->ExceptionCheck()) return;
  env->ExceptionDescribe();
  ADD_FAILURE() << "Java exception from " << what;
}

// Calls a static void method of the test control.
template <class... Args>
void control(JNIEnv* env, const char* name, const char* signature, Args... args) {
  jclass cls = env->FindClass(kControl);
  // Checked after each step because most JNI functions must not be called while an exception is
  // pending. A failed lookup is reported here and the call is skipped.
  expectNoException(env, kControl);
  if (!cls) return;
  jmethodID id = env->GetStaticMethodID(cls, name, signature);
  expectNoException(env, name);
  if (id) {
    env->CallStaticVoidMethod(cls, id, args...);
    expectNoException(env, name);
  }
  env->DeleteLocalRef(cls);
}

// Calls a static void (String, ...) method of the test control with the
// method's name first.
template <class... Args>
void controlMethod(JNIEnv* env, const char* name, const char* signature, const char* method, Args... args) {
  jstring m = env->NewStringUTF(method);
  control(env, name, signature, m, args...);
  env->DeleteLocalRef(m);
}

}  // namespace

std::string defaultJarRoot() { return XQ_JAR_ROOT; }

void JniTest::SetUp() {
  KernelTest::SetUp();
  // A fatal failure in the base SetUp returns from that function alone, so it has to be asked for
  // before going on.
  if (HasFatalFailure()) return;
  // The VM keeps the signal handlers it finds and hands on what is not its
  // own: the kernel's must be there before it starts.
  xqk::armFaultSignals();
  setEnv("ZOV_JAR_ROOT", jarRoot().c_str());
  prepareKernel();
}

// Shared by SetUp and reboot. The option is set before the module is loaded, and the captures are
// cleared last so that a case does not see what the loading left behind.
void JniTest::prepareKernel() {
  xqk::setOptionText("XQJNI.EXTRAOPTIONS", "-Xcheck:jni -Xmx64m");
  jni_ = reinterpret_cast<XQJniExt*>(load("xqjni"));
  ASSERT_NE(jni_, nullptr);
  xqk::clearCaptures();
}

void JniTest::reboot() {
  // The module's object belongs to the running kernel, so it is released before the shutdown. The
  // new handle must be in h before prepareKernel loads the module again.
  xq::destroyObject(jni_);
  jni_ = nullptr;
  xqk::shutdown();
  h = xqk::boot(bootOptions());
  xqextent(h);
  prepareKernel();
}

void JniTest::presetStartOptions() {
  size_t size = 0;
  auto get = xq::service<xq::NameValueGetFn>(h, xq::K_NAME_VALUE_GET);
  const auto* name = reinterpret_cast<const XQChar*>(U"XQJNI.JREOPTIONS");
  // With a null buffer this only asks whether the option is there. Any status but this one,
  // success included, leaves the options as they are. The 16 is the name's length in characters.
  if (get(h, name, 16, xq::NV_POINTER, nullptr, &size) != 0x803FC26A) return;
  const std::string text = "(-Dfile.encoding=UTF-8 -Djava.class.path=" + jarRoot() + "/lib/base/xqjava.jar)";
  xq::service<xq::NameValueSetFn>(h, xq::K_NAME_VALUE_SET)(h, name, 16, 1, xq::NV_POINTER, text.data(), text.size(),
                                                           0, 0);
}

XQJnl* JniTest::journal(const std::string& name) {
  return xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, name.c_str());
}

void JniTest::TearDown() {
  // Must come first: vm() goes through jni_, which the next lines destroy and clear.
  if (attached_) vm()->functions->DetachCurrentThread(vm());
  xq::destroyObject(jni_);
  jni_ = nullptr;
  // Goes backwards so that the oldest value wins. If a case sets a variable from "x" to "1" and
  // then "2", the saved values are "x" and "1"; restoring "1" and then "x" ends where it began.
  for (auto it = savedEnv_.rbegin(); it != savedEnv_.rend(); ++it) {
    if (it->second == kUnset) unsetenv(it->first.c_str());
    else setenv(it->first.c_str(), it->second.c_str(), 1);
  }
  savedEnv_.clear();
  KernelTest::TearDown();
}

void JniTest::setEnv(const char* name, const char* value) {
  const char* old = std::getenv(name);
  // The old value is copied before the change, since setenv may invalidate the pointer getenv
  // returned.
  savedEnv_.emplace_back(name, old ? old : kUnset);
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

XQ_EXT_S* JniTest::load(const std::string& name, XQJnl* jnl) {
  // Widens byte by byte, which is right for ASCII module names.
  const std::u32string wide(name.begin(), name.end());
  return xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(wide.data()), static_cast<int64_t>(wide.size()), jnl);
}

// Null while no xqjni is loaded, which includes the time after TearDown.
JavaVM* JniTest::vm() { return jni_ ? jni_->javaVM(jni_, nullptr, nullptr, 1) : nullptr; }

JNIEnv* JniTest::attachTestThread() {
  JavaVM* javaVM = vm();
  if (!javaVM) {
    ADD_FAILURE() << "no Java VM";
    return nullptr;
  }
  JNIEnv* env = nullptr;
  if (javaVM->functions->AttachCurrentThread(javaVM, reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
    ADD_FAILURE() << "the test's thread did not attach";
    return nullptr;
  }
  // Attaching an attached thread again just returns its JNIEnv. The reset is limited to the first
  // call, so a later one keeps the steering a test has set.
  if (!attached_) control(env, "reset", "()V");
  attached_ = true;
  return env;
}

std::vector<std::string> javaCalls(JNIEnv* env) {
  std::vector<std::string> out;
  jclass cls = env->FindClass(kControl);
  // A failed lookup is carried on as null to a count of 0, so the result is empty and the
  // exception check below reports the cause.
  jmethodID id = cls ? env->GetStaticMethodID(cls, "drainCalls", "()[Ljava/lang/String;") : nullptr;
  auto calls = id ? static_cast<jobjectArray>(env->CallStaticObjectMethod(cls, id)) : nullptr;
  expectNoException(env, "drainCalls");
  const jsize n = calls ? env->GetArrayLength(calls) : 0;
  for (jsize i = 0; i < n; ++i) {
    auto s = static_cast<jstring>(env->GetObjectArrayElement(calls, i));
    out.push_back(utf8Of(env, s));
    // Frees the reference inside the loop, so that a long log does not pile up local references.
    env->DeleteLocalRef(s);
  }
  env->DeleteLocalRef(calls);
  env->DeleteLocalRef(cls);
  return out;
}

void javaReset(JNIEnv* env) { control(env, "reset", "()V"); }

void javaRecording(JNIEnv* env, bool on) { control(env, "setRecording", "(Z)V", jboolean(on)); }

// A (method, text, count of causes) steering call.
void throwWithCauses(JNIEnv* env, const char* name, const char* method, const std::string& text, int causes) {
  jstring t = javaString(env, text);
  controlMethod(env, name, "(Ljava/lang/String;Ljava/lang/String;I)V", method, t, jint(causes));
  env->DeleteLocalRef(t);
}

void javaThrowText(JNIEnv* env, const char* method, const std::string& text, int causes) {
  throwWithCauses(env, "throwText", method, text, causes);
}

void javaThrowNullText(JNIEnv* env, const char* method) {
  controlMethod(env, "throwNullText", "(Ljava/lang/String;)V", method);
}

void javaThrowBadText(JNIEnv* env, const char* method) {
  controlMethod(env, "throwBadText", "(Ljava/lang/String;)V", method);
}

void javaThrowLoop(JNIEnv* env, const char* method, const std::string& text, int causes) {
  throwWithCauses(env, "throwLoop", method, text, causes);
}

void javaReturnNull(JNIEnv* env, const char* method) {
  controlMethod(env, "returnNull", "(Ljava/lang/String;)V", method);
}

void javaReturnEmpty(JNIEnv* env, const char* method) {
  controlMethod(env, "returnEmpty", "(Ljava/lang/String;)V", method);
}

void javaReturnText(JNIEnv* env, const char* method, jstring value) {
  controlMethod(env, "returnText", "(Ljava/lang/String;Ljava/lang/String;)V", method, value);
}

void javaReturnNumber(JNIEnv* env, const char* method, double value) {
  controlMethod(env, "returnNumber", "(Ljava/lang/String;D)V", method, jdouble(value));
}

void javaPrintFirst(JNIEnv* env, const char* method, const std::string& bytes) {
  // The text goes over as a byte array, so bytes that are not valid UTF-8 arrive unchanged.
  jbyteArray array = env->NewByteArray(jsize(bytes.size()));
  env->SetByteArrayRegion(array, 0, jsize(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
  controlMethod(env, "printFirst", "(Ljava/lang/String;[B)V", method, array);
  env->DeleteLocalRef(array);
}

void javaFailSnapLog(JNIEnv* env, bool fails) { control(env, "failSnapLog", "(Z)V", jboolean(fails)); }

std::vector<std::string> vectorStrings(JNIEnv* env, jobject vector) {
  std::vector<std::string> out;
  jclass cls = env->FindClass("java/util/Vector");
  jmethodID size = env->GetMethodID(cls, "size", "()I");
  jmethodID get = env->GetMethodID(cls, "get", "(I)Ljava/lang/Object;");
  const jint n = env->CallIntMethod(vector, size);
  expectNoException(env, "Vector.size");
  for (jint i = 0; i < n; ++i) {
    auto s = static_cast<jstring>(env->CallObjectMethod(vector, get, i));
    // A null element is told apart here, because utf8Of would turn it into an empty string. The
    // elements are cast unchecked and must be Java strings.
    out.push_back(s ? utf8Of(env, s) : "(null)");
    env->DeleteLocalRef(s);
  }
  expectNoException(env, "Vector");
  env->DeleteLocalRef(cls);
  return out;
}

jstring javaString(JNIEnv* env, const std::string& utf8) {
  // NewStringUTF expects Java's modified UTF-8, which differs for NUL and for characters above
  // U+FFFF. UTF-16 avoids that: U+1F600 becomes the two units D83D and DE00.
  const std::u16string units = xqstandin::utf16Of(xqk::widenUtf8(utf8));
  return env->NewString(reinterpret_cast<const jchar*>(units.data()), jsize(units.size()));
}

std::string utf8Of(JNIEnv* env, jstring s) {
  // Catches an exception left by the call that produced the string, before any further JNI
  // function is used.
  expectNoException(env, "the call that gave the string");
  if (!s) return "";
  const jsize n = env->GetStringLength(s);
  std::u16string units(size_t(n), u'\0');
  env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(units.data()));
  return xqk::narrowUtf32(xqstandin::codePointsOf(units));
}

StderrCapture::StderrCapture() {
  // Text still buffered belongs to the old target and must leave before the switch.
  std::fflush(stderr);
  char name[] = "/tmp/xqtest-stderr-XXXXXX";
  file_ = mkstemp(name);
  if (file_ < 0) return;
  // The name goes at once, but the file lives until its last descriptor is closed, so nothing is
  // left behind even after a crash.
  unlink(name);
  saved_ = dup(2);
  // Replaces the descriptor itself, so output from the VM and from native libraries is caught as
  // well as stdio's.
  dup2(file_, 2);
}

StderrCapture::~StderrCapture() {
  // saved_ stays -1 when no file could be made; nothing was redirected then, and nothing is put
  // back.
  if (saved_ >= 0) {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }
  if (file_ >= 0) close(file_);
}

std::string StderrCapture::text() {
  std::string out;
  if (file_ < 0) return out;
  char buf[4096];
  for (off_t at = 0;;) {
    // file_ and descriptor 2 share one file offset. pread takes its own position and leaves that
    // offset alone, so later output still lands at the end, and each call returns everything from
    // the start.
    const ssize_t n = pread(file_, buf, sizeof buf, at);
    if (n <= 0) break;
    out.append(buf, size_t(n));
    at += n;
  }
  return out;
}

}  // namespace xqtest
