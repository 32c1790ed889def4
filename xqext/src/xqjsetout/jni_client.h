// What the engine clients' call contexts share in the JNI common layer: the
// test for an encoded password, class references, the class loaders found
// or made through a module's class-loader tracker with their class paths,
// and the builders of the option vectors handed to Java.
#pragma once

#include "xq/kernel.h"
#include "xqjsetout.h"

// ---------------------------------------------------------------------------
// Encoded values.

// 1 when the UTF-8 text begins with one of the sixteen tags of an encoded
// value ("{ZOV005}", "{ZOV002}", "{ZOV001}", "{ZOV003}", "{ZOV004}",
// "{ZOV}", "{BASE64}", "{ZOVCFG}", "{ZOVENC}", "{ZOV011}" to "{ZOV017}"),
// compared in that order without regard to case over each tag's length;
// else 0 (null included).
int isPasswordEncoded(const char* text);

// ---------------------------------------------------------------------------
// Classes and references.

// A global reference to the named class: null after the report of a pending
// exception and classNotFound (name) to jnl when it is not found, or after
// noRef (name) to noRefJnl when no reference can be made.
jclass jniGlobalClass(const JniModule& m, JNIEnv* env, XQJnl* jnl, const char* name, XQStatus noRef, XQJnl* noRefJnl);
// Deletes the global reference when there is one and forgets it; an
// exception pending then is reported to jnl and followed by status (name).
void jniDeleteGlobal(const JniModule& m, JNIEnv* env, XQJnl* jnl, jobject& ref, XQStatus status, const char* name);
template <class T>
void jniDeleteGlobal(const JniModule& m, JNIEnv* env, XQJnl* jnl, T& ref, XQStatus status, const char* name) {
  jobject r = ref;
  jniDeleteGlobal(m, env, jnl, r, status, name);
  ref = nullptr;
}

// ---------------------------------------------------------------------------
// Class loaders. A module's tracker keeps one loader a name for the process;
// the module's tracker lock is held from the look-up until a new loader is
// registered or its making has failed.

struct JniLoaderCodes {
  XQStatus noJarList;          // no memory for a folder's jar list (then 0x803FC002)
  XQStatus noLoader;           // xqjni made no loader
  XQStatus noLoaderRef;        // no global reference for it
  XQStatus loaderSetupFailed;  // follows each failure of the making
};

// What one context asks of the class-path scan and the loader.
struct JniLoaderRequest {
  XQHndlp kernel;
  XQ_EXT_S* ioe;                // xqioe
  XQTranscoder* fromXQChar;     // the module's, to UTF-8
  XQTrack* tracker;
  const JniLoaderCodes* codes;
  XQJnl* journal;               // the context's: the scan's and the loader's statuses
  XQJnl* rootJournal;           // where no memory for the jar root is reported
  const char* key;              // the loader's name in the tracker, and its length
  size_t keyLength;
  const char* folderList;       // may be null
  // The scan list begins with the folder list and ":" even when there is
  // none (its first candidate is then the empty text); else it begins at
  // the jar root.
  bool folderListAlwaysFirst;
  size_t segmentSlack;          // bytes added to a folder's first segment block
};

// Elements of a class path longer than this, or longer than kElementChars
// characters, are skipped like elements that cannot be opened: they are
// never cut, since a cut path can name another folder.
inline constexpr size_t kElementBytes = 1024;
inline constexpr size_t kElementChars = 256;

// The loader stored under the key, or null.
jobject jniTrackedLoader(XQTrack* tracker, const char* key, size_t keyLength);
// The class path of the context, in a block of the module pool that the
// caller frees: the scan list's elements in order, each folder with its
// ".jar" entries, each plain file as it is; null when there is no jar root
// or the scan was abandoned (its statuses journaled).
char* jniBuildClassPath(const JniModule& m, const JniLoaderRequest& r);
// Makes the loader on a thread attached through the VM itself (attachFailed
// to the context's journal when it cannot be), hands it the class path,
// makes its global reference and registers it under the key: the reference,
// or null after the statuses of the failure to the context's journal.
jobject jniMakeLoader(const JniModule& m, const JniLoaderRequest& r);

// ---------------------------------------------------------------------------
// Option vectors for Java: a java.util.Vector of strings, an option followed
// by its value or a switch alone, built in one frame.

struct ArgumentVectorMetadata {
  void* module;      // the module's extension object
  JNIEnv* env;       // of the frame that made the record
  jclass vectorClass;
  jobject vector;    // a local reference, as the class
  jmethodID add;     // "add" "(Ljava/lang/Object;)Z"
  XQJnl* journal;    // the call context's
};
static_assert(sizeof(ArgumentVectorMetadata) == 48 && offsetof(ArgumentVectorMetadata, journal) == 40);

// A record of a new, empty vector, allocated from the pool: null after
// classNotFound, methodNotFound or the exception report to jnl (nothing for
// a failed allocation); the local references made are deleted then.
ArgumentVectorMetadata* jniCreateArgumentVector(const JniModule& m, void* module, JNIEnv* env, XQJnl* jnl,
                                               XQPool* pool);
// The builders answer 0, or 1 when an element could not be appended (Java
// raised, reported to jnl, or add answered false): callers stop there.
// Appends one element, its exceptions reported to jnl.
int jniAppendArgument(const JniModule& m, ArgumentVectorMetadata* rec, XQJnl* jnl, const char* text);
// The option and its value; nothing (0) for a null or empty value; the value
// only after the option went in. Exceptions go to the record's journal.
int jniAddStringArgument(const JniModule& m, ArgumentVectorMetadata* rec, const char* option, const char* value);
// The option alone; its exceptions go to the module journal.
int jniAddBooleanArgument(const JniModule& m, ArgumentVectorMetadata* rec, const char* option);
// The option and the value's decimal text from the "en_US" locale object
// (10 bytes at most); nothing (0) outside [lowest, highest] or when it
// cannot be formatted.
int jniAddIntegerArgument(const JniModule& m, XQLocale* enUS, ArgumentVectorMetadata* rec, const char* option,
                          int32_t value, int32_t lowest, int32_t highest);
// The same for a 64-bit value, 20 bytes at most, with no range.
int jniAddIntegerMaxArgument(const JniModule& m, XQLocale* enUS, ArgumentVectorMetadata* rec, const char* option,
                             int64_t value);
