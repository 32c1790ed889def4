// Stand-in for the kernel's JNI extension: one real Java VM per process,
// handed out behind an invocation table that counts attaches and detaches,
// can make them fail, and records DestroyJavaVM without ending the VM.
#include "xqjni.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "objects.h"
#include "utf16.h"
#include "xq/kernel.h"
#include "xq/status.h"

namespace {

using namespace xq;

// Used for the VM's start, the attach arguments and this code's own GetEnv calls; getEnv in the
// table passes on the version its caller names.
constexpr jint kVersion = JNI_VERSION_10;

std::mutex g_mu;                // guards the VM's start and the kept texts
// Null until javaVM() has found or started a VM, and never replaced after that, so later calls
// keep to the same VM.
JavaVM* g_real = nullptr;       // the VM itself
std::string g_startOptions;
std::deque<std::string> g_classPaths;  // a deque keeps each text in place
// Only its address counts: attachWithLoader refuses a handle that is not &g_handle.
char g_handle;                  // what operation 5 hands out

// Zero means no fault. The first two hold how many coming calls fail; g_failJavaVM counts down to
// the one call that fails.
std::atomic<int> g_failAttaches{0}, g_failDetaches{0}, g_failJavaVM{0};
std::atomic<int64_t> g_destroyCalls{0}, g_loaderCalls{0};
// Sums over the whole process, while t_counts holds the same four numbers for the calling thread
// alone.
std::atomic<int64_t> g_total[4];
thread_local XQJniCounts t_counts{};
// Belongs to the thread that set it: newClassLoader on another thread does not see it and builds a
// loader with no URLs.
thread_local std::string t_classPath;
thread_local bool t_hasClassPath = false;

// The order must match the fields array in count() and the order in which the steering table fills
// XQJniCounts from g_total.
enum Count { ATTACH_CALLS, ATTACHES, DETACH_CALLS, DETACHES };

void count(Count c) {
  int64_t* fields[] = {&t_counts.attachCalls, &t_counts.attaches, &t_counts.detachCalls, &t_counts.detaches};
  ++*fields[c];
  ++g_total[c];
}

// True on a call a fault was armed for.
bool takeFault(std::atomic<int>& n) {
  // A failed exchange loads the current value into left and tries again, so two threads cannot
  // take the same fault. With 2 armed, two calls return true and the counter rests at 0.
  int left = n.load();
  while (left > 0)
    if (n.compare_exchange_weak(left, left - 1)) return true;
  return false;
}

// True on the call an n-th-call fault was armed for.
bool takeNth(std::atomic<int>& n) {
  // Each call takes one off, and only the step from 1 to 0 reports a fault. Armed with 3, the
  // first two calls see 3 and 2 and go through; the third sees 1 and fails.
  int left = n.load();
  while (left > 0)
    if (n.compare_exchange_weak(left, left - 1)) return left == 1;
  return false;
}

bool attached() {
  void* env = nullptr;
  return g_real->GetEnv(&env, kVersion) == JNI_OK;
}

// ------------------------------------------------------- the invocation table

jint attach(void** env, void* args, bool daemon) {
  // Counted before the fault check, so a call made to fail shows in attachCalls but not in
  // attaches.
  count(ATTACH_CALLS);
  if (takeFault(g_failAttaches)) return JNI_ERR;
  // JNI answers JNI_OK for a thread that is attached already, so the state beforehand decides
  // whether this call counts as an attach.
  const bool was = attached();
  const jint rc = daemon ? g_real->AttachCurrentThreadAsDaemon(env, args) : g_real->AttachCurrentThread(env, args);
  if (rc == JNI_OK && !was) count(ATTACHES);
  return rc;
}

// The real VM is left alone because JNI cannot create another in the same process once one has
// been destroyed.
jint JNICALL destroyVM(JavaVM*) {
  ++g_destroyCalls;
  return JNI_OK;
}
jint JNICALL attachThread(JavaVM*, void** env, void* args) { return attach(env, args, false); }
jint JNICALL attachDaemon(JavaVM*, void** env, void* args) { return attach(env, args, true); }
jint JNICALL detachThread(JavaVM*) {
  count(DETACH_CALLS);
  // Returns before the real detach, so the thread stays attached and can try again.
  if (takeFault(g_failDetaches)) return JNI_ERR;
  const bool was = attached();
  const jint rc = g_real->DetachCurrentThread();
  if (rc == JNI_OK && was) count(DETACHES);
  return rc;
}
// Neither counted nor open to faults, so it shows the thread's real state even while faults are
// armed.
jint JNICALL getEnv(JavaVM*, void** env, jint version) { return g_real->GetEnv(env, version); }

// The slots follow the order of jni.h: three reserved ones, then destroy, attach, detach, GetEnv
// and daemon attach. destroyVM and detachThread share a signature, so swapping them would still
// compile.
const JNIInvokeInterface_ kInvoke = {nullptr,    nullptr,      nullptr, destroyVM, attachThread,
                                     detachThread, getEnv, attachDaemon};
JavaVM g_proxy{&kInvoke};

// ------------------------------------------------------------ starting it

XQStatus readOption(XQHndlp h, const char32_t* name, int32_t type, std::string& out) {
  auto get = service<NameValueGetFn>(h, K_NAME_VALUE_GET);
  const auto len = int64_t(std::char_traits<char32_t>::length(name));
  const auto* n = reinterpret_cast<const XQChar*>(name);
  // The value is read in two calls: one without a buffer to learn the size, then one that fills a
  // buffer of that size.
  size_t size = 0;
  XQStatus rc = get(h, n, len, type, nullptr, &size);
  // Success without a buffer yields no value to read, so it becomes XQS_INVALID and does not pass
  // for an option that was read.
  if (rc != XQS_BUFFER_SMALL) return rc == 0 ? XQS_INVALID : rc;
  std::string value(size, '\0');
  if ((rc = get(h, n, len, type, value.data(), &size)) != 0) return rc;
  value.resize(size);
  // Text arrives in four-byte characters, so 40 bytes are 10 characters; a pointer value is kept
  // as its raw bytes.
  out = type == NV_TEXT ? xqso::toUtf8(reinterpret_cast<const XQChar*>(value.data()), int64_t(size / 4)) : value;
  return 0;
}

// Runs of blanks give no empty pieces: "-a  -b " yields "-a" and "-b". There is no quoting, so an
// option that holds a blank is cut in two.
void splitAtBlanks(const std::string& text, std::vector<std::string>& out) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t end = text.find(' ', i);
    const size_t stop = end == std::string::npos ? text.size() : end;
    if (stop > i) out.push_back(text.substr(i, stop - i));
    i = stop + 1;
  }
}

// Starts the VM from the start options; under g_mu.
JavaVM* startVM(XQHndlp h) {
  std::string text;
  if (readOption(h, U"XQJNI.JREOPTIONS", NV_POINTER, text) != 0) return nullptr;
  // "(-Xmx64m)" gives -Xmx64m, while "-Xmx64m" gives no VM. The size test comes first because
  // front() and back() need a text that is not empty.
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return nullptr;
  std::vector<std::string> options;
  splitAtBlanks(text.substr(1, text.size() - 2), options);
  std::string extra;
  // These are optional: when they cannot be read, the VM starts with the main options alone.
  if (readOption(h, U"XQJNI.EXTRAOPTIONS", NV_TEXT, extra) == 0) splitAtBlanks(extra, options);

  std::vector<JavaVMOption> vmOptions(options.size());
  // The VM options point into the strings of options, which must stay unchanged until
  // JNI_CreateJavaVM returns.
  for (size_t i = 0; i < options.size(); ++i) vmOptions[i].optionString = options[i].data();
  JavaVMInitArgs args{};
  args.version = kVersion;
  args.nOptions = jint(vmOptions.size());
  args.options = vmOptions.data();
  // An option the VM does not know makes the start fail instead of being skipped.
  args.ignoreUnrecognized = JNI_FALSE;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) return nullptr;
  // The starting thread is attached by the start; it is the caller's to
  // attach when it wants to.
  vm->DetachCurrentThread();
  // Reached only after a successful start, so the text stays empty when the VM was refused.
  for (const std::string& o : options) g_startOptions += (g_startOptions.empty() ? "" : " ") + o;
  return vm;
}

JavaVM* javaVM(XQJniExt* ext, void*, void*, int64_t) {
  // Comes before the lookup and the start, so an armed failure leaves g_real as it was.
  if (takeNth(g_failJavaVM)) return nullptr;
  std::lock_guard<std::mutex> g(g_mu);
  if (!g_real) {
    JavaVM* found[1];
    jsize n = 0;
    // A VM that already exists in the process is taken over, and the start options are then not
    // read. If a start fails, g_real stays null and the next call tries again.
    if (JNI_GetCreatedJavaVMs(found, 1, &n) == JNI_OK && n > 0) g_real = found[0];
    else g_real = startVM(static_cast<XQHndlp>(ext->hdr.parent));
  }
  return g_real ? &g_proxy : nullptr;
}

// ----------------------------------------------------- threads and loaders

// Clears a pending exception: true when there was one.
bool failed(JNIEnv* env) {
  // Few JNI calls are allowed while an exception is pending, so it has to be cleared before the
  // callers go on.
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

XQStatus attachWithLoader(void* handle, JNIEnv** out, void*, jobject loader) {
  if (!out) return XQS_INVALID;
  *out = nullptr;
  // g_real is set only by javaVM(), so that call must come first.
  if (handle != &g_handle || !g_real) return XQS_UNAVAILABLE;
  JNIEnv* env = nullptr;
  // A thread that is already attached skips attach(), so it counts nothing and uses up no fault,
  // but it still gets the new context loader.
  if (g_real->GetEnv(reinterpret_cast<void**>(&env), kVersion) != JNI_OK) {
    char name[] = "xqjni thread";
    JavaVMAttachArgs args{kVersion, name, nullptr};
    if (attach(reinterpret_cast<void**>(&env), &args, false) != JNI_OK) return XQS_UNAVAILABLE;
  }
  jclass thread = env->FindClass("java/lang/Thread");
  if (failed(env) || !thread) return XQS_UNAVAILABLE;
  jmethodID current = env->GetStaticMethodID(thread, "currentThread", "()Ljava/lang/Thread;");
  // Each lookup runs only if the one before it succeeded; a failure ends in a null self, which the
  // check below catches.
  jmethodID setLoader = current ? env->GetMethodID(thread, "setContextClassLoader", "(Ljava/lang/ClassLoader;)V")
                                : nullptr;
  jobject self = setLoader ? env->CallStaticObjectMethod(thread, current) : nullptr;
  if (!failed(env) && self) env->CallVoidMethod(self, setLoader, loader);
  const bool ok = !failed(env) && self;
  // A native thread that stays attached has no return to Java that would free its local
  // references, so they are dropped by hand.
  env->DeleteLocalRef(self);
  env->DeleteLocalRef(thread);
  if (!ok) return XQS_UNAVAILABLE;
  *out = env;
  return 0;
}

XQStatus setClassPath(XQJniExt*, JNIEnv*, const char* classPath) {
  // Null leaves the thread without a class path and is listed as "(null)". The path itself is not
  // checked until newClassLoader uses it.
  t_hasClassPath = classPath != nullptr;
  t_classPath = classPath ? classPath : "";
  std::lock_guard<std::mutex> g(g_mu);
  g_classPaths.push_back(classPath ? classPath : "(null)");
  return 0;
}

// A Java string of UTF-8 text (through UTF-16, so that any character
// crosses as itself).
jstring javaString(JNIEnv* env, const std::string& utf8) {
  // NewStringUTF expects modified UTF-8, which encodes characters above U+FFFF differently from
  // plain UTF-8.
  const std::u16string units = xqstandin::utf16Of(xqso::fromUtf8(utf8.data(), int64_t(utf8.size())));
  return env->NewString(reinterpret_cast<const jchar*>(units.data()), jsize(units.size()));
}

// The class path's elements as an array of file URLs; null on a failure.
jobjectArray urlsOf(JNIEnv* env, const std::vector<std::string>& elements) {
  // References left by an early return end with the local frame that newClassLoader has pushed.
  jclass fileClass = env->FindClass("java/io/File");
  jclass uriClass = env->FindClass("java/net/URI");
  jclass urlClass = env->FindClass("java/net/URL");
  if (failed(env)) return nullptr;
  jmethodID makeFile = env->GetMethodID(fileClass, "<init>", "(Ljava/lang/String;)V");
  jmethodID absolute = env->GetMethodID(fileClass, "getAbsoluteFile", "()Ljava/io/File;");
  jmethodID toUri = env->GetMethodID(fileClass, "toURI", "()Ljava/net/URI;");
  jmethodID toUrl = env->GetMethodID(uriClass, "toURL", "()Ljava/net/URL;");
  if (failed(env)) return nullptr;
  jobjectArray urls = env->NewObjectArray(jsize(elements.size()), urlClass, nullptr);
  if (failed(env)) return nullptr;
  // Each step checks for an exception before the next call.
  auto call = [&](jobject on, jmethodID method) -> jobject {
    // A null receiver gives null, so after one failed step the rest of the chain does nothing and
    // url ends up null.
    jobject r = on ? env->CallObjectMethod(on, method) : nullptr;
    return failed(env) ? nullptr : r;
  };
  for (size_t i = 0; i < elements.size(); ++i) {
    jstring path = javaString(env, elements[i]);
    jobject file = path && !failed(env) ? env->NewObject(fileClass, makeFile, path) : nullptr;
    if (failed(env)) file = nullptr;
    jobject whole = call(file, absolute);
    jobject uri = call(whole, toUri);
    jobject url = call(uri, toUrl);
    if (url) env->SetObjectArrayElement(urls, jsize(i), url);
    const bool ok = url && !failed(env);
    // Freed on each round because the frame is asked to hold 32 references: at five per element,
    // seven elements would already need 35.
    for (jobject o : {jobject(path), file, whole, uri, url}) env->DeleteLocalRef(o);
    if (!ok) return nullptr;
  }
  return urls;
}

jobject newClassLoader(XQJniExt*, JNIEnv* env) {
  ++g_loaderCalls;
  std::vector<std::string> elements;
  if (t_hasClassPath) {
    size_t i = 0;
    // Empty elements are dropped: in ":a:" the stops are 0, 2 and 3, and only the second lies
    // beyond its start, which gives "a".
    while (i <= t_classPath.size()) {
      const size_t end = t_classPath.find(':', i);
      const size_t stop = end == std::string::npos ? t_classPath.size() : end;
      if (stop > i) elements.push_back(t_classPath.substr(i, stop - i));
      i = stop + 1;
    }
  }
  if (!env || env->PushLocalFrame(32) != JNI_OK) return nullptr;
  jobject loader = nullptr;
  jobjectArray urls = urlsOf(env, elements);
  jclass loaderClass = urls ? env->FindClass("java/lang/ClassLoader") : nullptr;
  jclass urlLoaderClass = loaderClass ? env->FindClass("java/net/URLClassLoader") : nullptr;
  if (!failed(env) && urlLoaderClass) {
    jmethodID system = env->GetStaticMethodID(loaderClass, "getSystemClassLoader", "()Ljava/lang/ClassLoader;");
    jmethodID make = env->GetMethodID(urlLoaderClass, "<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V");
    // The system loader is the parent and is asked first, so a class on the VM's class path wins
    // over one of the same name in these jars.
    jobject parent = !failed(env) && system && make ? env->CallStaticObjectMethod(loaderClass, system) : nullptr;
    if (!failed(env) && parent) loader = env->NewObject(urlLoaderClass, make, urls, parent);
    if (failed(env)) loader = nullptr;
  }
  // Frees every reference made in the frame and hands loader back as a local reference in the
  // caller's frame; null stays null.
  return env->PopLocalFrame(loader);
}

// ------------------------------------------------------------ steering

XQJniSteering g_steering = {
    [](int n) { g_failAttaches = n; },
    [](int n) { g_failDetaches = n; },
    [](int n) { g_failJavaVM = n; },
    []() { return t_counts; },
    []() { return XQJniCounts{g_total[0].load(), g_total[1].load(), g_total[2].load(), g_total[3].load()}; },
    []() { return g_destroyCalls.load(); },
    []() { return g_loaderCalls.load(); },
    [](const char** out, int64_t max) {
      std::lock_guard<std::mutex> g(g_mu);
      // Writes at most max pointers, but the full number is returned, so a caller can tell that
      // there are more. Adding to a deque does not move its elements, so the pointers stay good.
      for (int64_t i = 0; i < max && i < int64_t(g_classPaths.size()); ++i) out[i] = g_classPaths[size_t(i)].c_str();
      return int64_t(g_classPaths.size());
    },
    []() {
      std::lock_guard<std::mutex> g(g_mu);
      return g_startOptions.c_str();
    },
};

}  // namespace

// Each call makes its own extension object, but the VM, counters and faults behind it are shared
// by the process.
extern "C" XQ_EXPORT XQ_EXT_S* xqjni(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQJniExt>(h, "xqjni");
  if (!ext) return nullptr;
  ext->handle = &g_handle;
  ext->javaVM = javaVM;
  ext->attachThread = attachWithLoader;
  ext->newClassLoader = newClassLoader;
  ext->setClassPath = setClassPath;
  ext->steering = &g_steering;
  return &ext->hdr;
}
