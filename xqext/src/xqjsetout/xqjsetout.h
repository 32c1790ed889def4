// The JNI common layer that every JNI module links: the Java output capture
// (JNIStdCBContext, jsetout, jflush), the JNI call frame, the report of a
// pending Java exception, text to and from Java, and the Java set-up every
// JNI module's entry does (start options, the VM, the class-loader tracker).
//
// Each module links its own copy: what the layer reaches of the kernel goes
// through that module's Exported_XQHandle, and the module describes itself to
// the layer with a JniModule and its status family.
#pragma once

#include <jni.h>

#include "xq/ext.h"
#include "xq/transcoder.h"
#include "xqjni.h"

// ---------------------------------------------------------------------------
// Output capture.

struct JNIStdCBContext;
// Gives the transcoder of captured lines (null when none is needed): 0, or
// a status that ends the flush.
typedef XQStatus (*JNIStdCBGetPipelineFn)(JNIStdCBContext* ctx, int32_t encoding, XQTranscoder** out);
// One captured line at its level (6, 5 or 0): the transcoded text ended by a
// zero XQChar and its length in bytes, or without a transcoder the raw bytes
// ended by a zero byte and their length.
typedef void (*JNIStdCBProcessLineFn)(JNIStdCBContext* ctx, int32_t level, const void* text, int64_t length);
struct JNIStdCBFP {
  JNIStdCBGetPipelineFn getPipeline;
  JNIStdCBProcessLineFn processLine;
};

// Built by the caller for one call.
struct JNIStdCBContext {
  const JNIStdCBFP* callbacks;
  uint8_t separatorSwitch;  // non-zero: records end at the separator bytes, not at line feeds
  int32_t encoding;         // of the captured bytes: 20
  XQPool* pool;             // for the line buffer
  void* reserved;
  XQJnl* journal;           // where the lines go; may be null
  XQTranscoder** transcoderCache;  // where the transcoder is kept between calls
};
static_assert(sizeof(JNIStdCBContext) == 48);
static_assert(offsetof(JNIStdCBContext, separatorSwitch) == 8);
static_assert(offsetof(JNIStdCBContext, encoding) == 12);
static_assert(offsetof(JNIStdCBContext, pool) == 16);
static_assert(offsetof(JNIStdCBContext, reserved) == 24);
static_assert(offsetof(JNIStdCBContext, journal) == 32);
static_assert(offsetof(JNIStdCBContext, transcoderCache) == 40);

enum : int32_t { JSETOUT_BEGIN = 1, JSETOUT_FLUSH = 2 };

extern "C" {
// Type 1 discards what Java printed so far (0; 1 when the collecting class
// is missing); type 2 flushes what it printed since to the callbacks (0);
// any other type does nothing (1).
XQ_EXPORT int32_t jsetout(JNIEnv* env, JNIStdCBContext* ctx, int32_t type);
// The flush alone.
XQ_EXPORT void jflush(JNIEnv* env, JNIStdCBContext* ctx);
}

// ---------------------------------------------------------------------------
// The module as the layer sees it.

// The statuses a module reports for what the layer finds, in its own family.
struct JniStatusFamily {
  XQStatus toStringNull;        // the text of a reported throwable is null
  XQStatus classNotFound;       // insert: class name
  XQStatus methodNotFound;      // inserts: method name, class name
  XQStatus detachFailed;        // to the module journal
  XQStatus attachFailed;
  XQStatus noJarRoot;
  XQStatus noMemoryForOptions;  // the start options text
  XQStatus optionsNotStored;
  XQStatus jniNotLoaded;
  XQStatus noJavaVM;
  XQStatus javaSetupFailed;     // follows each of the six above
  XQStatus trackerFailed;
};

struct JniModule {
  XQJniExt* jni;
  JavaVM* vm;
  XQPool* pool;
  XQJnl* journal;            // the module journal
  XQTranscoder* toXQChar;    // from UTF-8
  const JniStatusFamily* codes;
  XQJniExt* attachRecord = nullptr;  // the fifth argument of xqjni's attach
};

// ---------------------------------------------------------------------------
// The call frame, around every operation that calls Java.
//
// A thread that is not attached is attached through xqjni's operation 22
// with the loader, and detached when the frame closes; a thread attached
// already (by an outer frame, or by the host) keeps its environment and stays
// attached. Every frame frees its own local references: it opens a local
// frame of kFrameLocals references and pops it when it closes.
inline constexpr jint kFrameLocals = 64;
struct JniFrame {
  JNIEnv* env = nullptr;
  bool attachedHere = false;
};
// False when no environment could be had: attachFailed is journaled to jnl.
bool jniFrameOpen(const JniModule& m, XQJnl* jnl, jobject loader, JniFrame& frame);
// The same frame attached through the VM's own AttachCurrentThread, with no
// class loader, where a module attaches a thread itself.
bool jniRawFrameOpen(const JniModule& m, XQJnl* jnl, JniFrame& frame);
// Clears an exception left pending, pops the local frame, and detaches a
// thread the frame attached (detachFailed to the module journal): false
// when that detach failed.
bool jniFrameClose(const JniModule& m, JniFrame& frame);

// Runs body(env) in a frame: its result, or failure when no frame opened.
template <class R, class Body>
R jniCall(const JniModule& m, XQJnl* jnl, jobject loader, R failure, Body body) {
  JniFrame frame;
  if (!jniFrameOpen(m, jnl, loader, frame)) return failure;
  R result = body(frame.env);
  jniFrameClose(m, frame);
  return result;
}

// ---------------------------------------------------------------------------
// Java exceptions.

// Writes the report of the throwable and of its cause chain to jnl, each
// text line a journal line at severity 4; a cause already written ends the
// chain. Neither clears the exception state nor deletes the throwable.
void jniPrintJavaExceptions(const JniModule& m, JNIEnv* env, jthrowable throwable, XQJnl* jnl);
// Writes a Java string's text to jnl at severity 4, one journal line per
// line: each piece before a line feed (an empty one too), then what follows
// the last line feed when it is not empty. A buffer that cannot be had
// writes 0x803FC002 instead; a null or empty string writes nothing.
void jniJournalText(const JniModule& m, JNIEnv* env, jstring text, XQJnl* jnl);
// When an exception is pending: takes it, reports it to jnl, deletes it and
// clears the state; true when there was one.
bool jniReportPending(const JniModule& m, JNIEnv* env, XQJnl* jnl);
// A method of the class; null after the report of a pending exception and
// methodNotFound (name, className) to jnl.
jmethodID jniMethod(const JniModule& m, JNIEnv* env, XQJnl* jnl, jclass cls, const char* className, const char* name,
                    const char* signature, bool isStatic);

// ---------------------------------------------------------------------------
// Text to and from Java. Java's own form of UTF-8 writes a character above
// U+FFFF as two three-byte surrogates; the layer converts both ways, so that
// such a character crosses as itself: a four-byte sequence becomes a
// surrogate pair going in, a pair becomes a four-byte sequence coming out,
// and an unpaired surrogate becomes U+FFFD. Everything else crosses byte for
// byte.

// A Java string of UTF-8 text ended by a zero byte; null with an exception
// pending (or none for a null text). The pool lends room for a conversion.
jstring jniNewString(JNIEnv* env, XQPool* pool, const char* utf8);
// The string's text as UTF-8 in a zero-filled block of the pool, one byte
// longer than its length: 0 with null and 0 for a null or empty string;
// XQS_NOMEM when the block cannot be had; XQS_UNAVAILABLE (an exception
// pending) when Java cannot give the characters.
XQStatus jniCopyString(JNIEnv* env, jstring s, XQPool* pool, char** out, uint64_t* outLength);
// The conversion from Java's form, in place: the new length.
size_t jniFromJavaUtf8(char* text, size_t length);

// Calls the object's method "()Ljava/lang/String;" and copies its text into
// the pool: 0 (with no text when the string is null or empty, or its copy
// cannot be had) or -1: the method missing (after the report and
// methodNotFound with the method and className), or a null result; an
// exception the method raised is left pending.
int32_t jniStringMethod(const JniModule& m, JNIEnv* env, XQJnl* jnl, XQPool* pool, jclass cls, jobject obj,
                        const char* method, const char* className, char** out, uint64_t* outLength);

// ---------------------------------------------------------------------------
// The Java set-up of a JNI module's entry.

// The kernel option that holds the VM's start options.
inline constexpr char32_t kJreOptionsName[] = U"XQJNI.JREOPTIONS";

// Makes sure "XQJNI.JREOPTIONS" holds the start options: a value set by
// anyone is left; otherwise it is built from the jar root ("OSENV.ZOV_JAR_ROOT",
// else "OSENV.ZOVROOT") and stored. False after the failure's statuses,
// javaSetupFailed last, to jnl. The pool lends the working buffers.
bool jniEnsureStartOptions(XQHndlp h, XQJnl* jnl, XQPool* pool, XQTranscoder* fromXQChar,
                           const JniStatusFamily& codes);
// The jar root: "OSENV.ZOV_JAR_ROOT", else "OSENV.ZOVROOT", as UTF-8 in a
// zero-filled block of the pool of one byte a character and one more, with
// its length; null when neither is there, can be read or fits (a block that
// cannot be had journals 0x803FC002 to jnl).
char* jniJarRoot(XQHndlp h, XQJnl* jnl, XQPool* pool, XQTranscoder* fromXQChar, int64_t* length);
// Loads xqjni through the process's kernel handle and obtains the VM. False
// after jniNotLoaded or noJavaVM, then javaSetupFailed, to jnl; *jni holds
// the loaded extension either way (null when it did not load).
bool jniObtainVM(XQJnl* jnl, const JniStatusFamily& codes, XQJniExt** jni, JavaVM** vm);
// The class-loader tracker that the option of that name holds (an 8-byte
// pointer), or one made under trackerName and stored there: null after
// trackerFailed (and the status that failed, if any) to jnl.
XQTrack* jniClassLoaderTracker(XQHndlp h, XQJnl* jnl, const char32_t* optionName, const char* trackerName,
                               XQStatus trackerFailed);

// ---------------------------------------------------------------------------
// The callbacks every JNI module's capture table holds.

// The transcoder cached in the context's cache, else, when text of the
// encoding needs transcoding to XQChar, one made by the kernel's XQNLS and
// cached: 0, or XQS_NOMEM when none could be made.
XQStatus jniStdCBGetPipeline(JNIStdCBContext* ctx, int32_t encoding, XQTranscoder** out);
// Writes the line (XQChar text, its length in bytes) to the context's
// journal at severity 2, whatever its level; nothing without a journal.
void jniStdCBProcessLine(JNIStdCBContext* ctx, int32_t level, const void* text, int64_t length);
