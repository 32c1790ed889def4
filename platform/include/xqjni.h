// The kernel's JNI extension "xqjni" as modules call it: the process's Java
// VM, attaching a thread with a class loader, and class loaders built from a
// class path. Operations are counted from the first word after the XQ_EXT_S
// header.
//
// This is a stand-in, on the JDK's VM library:
//
// - Operation 21 hands out the process's VM. When none exists it reads the
//   option "XQJNI.JREOPTIONS" as bytes (type 5), takes the text between its
//   opening and closing parentheses, splits it at blanks into VM options,
//   adds the blank-separated options of the option "XQJNI.EXTRAOPTIONS"
//   (text, type 4; the stand-in's own setting, which the JNI test fixture
//   sets to "-Xcheck:jni -Xmx64m"), and starts the VM. A text it cannot parse,
//   or a VM that does not start, gives null. The thread that started the VM
//   is detached again: threads are attached only when a caller asks.
// - What it hands out is a JavaVM of its own whose invocation table forwards
//   to the real VM, except that DestroyJavaVM only records the call (the VM
//   cannot be started a second time in a process, and one VM serves every
//   module of the process), and that AttachCurrentThread and
//   DetachCurrentThread are counted per thread and can be told to fail.
// - FindClass on a thread attached from native code searches the system
//   class loader, whatever the thread's context class loader: a class only in
//   a context loader's jar is not found, and a delegating system class loader
//   would record each class under the first context's variant. So the client
//   classes come from the jars the start options put on the VM's class path
//   (the jar root of the modules' start options); the loaders of operation 23
//   are real loaders for code that asks them by name (loadClass); and a test
//   that needs a variant of a class starts a VM of its own, in a process of
//   its own, from a jar root of its own.
#pragma once

#include <jni.h>

#include "xq/ext.h"

// Counts of the calls the stand-in's VM saw: attach and detach calls (through
// operation 22 or the invocation table) and how many of them changed the
// thread's state; a call on a thread already attached, or a detach of one not
// attached, changes nothing. Failed calls count as calls.
struct XQJniCounts {
  int64_t attachCalls;
  int64_t attaches;
  int64_t detachCalls;
  int64_t detaches;
};

// Steering of the stand-in, for tests (operation 25; the kernel's extension
// has no such word).
struct XQJniSteering {
  // The next n attach calls fail (operation 22 and AttachCurrentThread),
  // and the next n detach calls (DetachCurrentThread): they return an
  // error and leave the thread as it was.
  void (*failAttaches)(int n);
  void (*failDetaches)(int n);
  // The n-th call of operation 21 from now gives no VM.
  void (*failJavaVM)(int nth);
  XQJniCounts (*threadCounts)();  // the calling thread's
  XQJniCounts (*totalCounts)();
  int64_t (*destroyCalls)();      // DestroyJavaVM calls recorded
  int64_t (*loaderCalls)();       // operation 23 calls
  // The class paths operation 24 was given, oldest first ("(null)" for
  // null): writes up to max pointers to texts kept for the process's life
  // and returns how many there are.
  int64_t (*classPaths)(const char** out, int64_t max);
  // The options the VM was started with, joined by blanks; empty before.
  const char* (*startOptions)();
};

struct XQJniExt {
  XQ_EXT_S hdr;
  void* reserved1[4];  // operations 1 to 4
  // Operation 5 is a data word: the private handle that callers pass as the
  // first argument of operation 22.
  void* handle;
  void* reserved6[15];  // operations 6 to 20
  // 21: the process's VM (extension, 0, 0, 1), or null.
  JavaVM* (*javaVM)(XQJniExt* ext, void* zero1, void* zero2, int64_t one);
  // 22: attaches the calling thread, or finds it attached, and makes the
  // loader (may be null) its context class loader: 0 with the environment,
  // or 0x803FC009. Reads no fifth argument.
  XQStatus (*attachThread)(void* handle, JNIEnv** env, void* zero, jobject loader);
  // 23: a new java.net.URLClassLoader over the class path the calling thread
  // gave operation 24 last, with the system class loader as its parent, as a
  // local reference; null on failure. The path's ":"-separated elements,
  // empty ones dropped, become absolute file URLs.
  jobject (*newClassLoader)(XQJniExt* ext, JNIEnv* env);
  // 24: keeps the class path (UTF-8, or null for none) for the calling
  // thread: 0.
  XQStatus (*setClassPath)(XQJniExt* ext, JNIEnv* env, const char* classPath);
  XQJniSteering* steering;  // 25
};
static_assert(offsetof(XQJniExt, handle) == sizeof(XQ_EXT_S) + 4 * sizeof(void*));
static_assert(offsetof(XQJniExt, javaVM) == sizeof(XQ_EXT_S) + 20 * sizeof(void*));
static_assert(offsetof(XQJniExt, attachThread) == sizeof(XQ_EXT_S) + 21 * sizeof(void*));
static_assert(offsetof(XQJniExt, newClassLoader) == sizeof(XQ_EXT_S) + 22 * sizeof(void*));
static_assert(offsetof(XQJniExt, setClassPath) == sizeof(XQ_EXT_S) + 23 * sizeof(void*));
static_assert(offsetof(XQJniExt, steering) == sizeof(XQ_EXT_S) + 24 * sizeof(void*));
