// The JNI test bed: a booted kernel whose Java VM (the stand-in xqjni's) is
// started from a jar root of stand-in Java classes, with the fault handlers
// armed before it, and the helpers that steer and read the Java stand-ins.
//
// The VM starts when a test first asks for it (loading a JNI module, or
// vm()), never at static initialisation: the build runs each test program to
// list its cases. One VM serves a process; each case runs in a process of its
// own under ctest, so a case that needs other start options or another jar
// root sets them (jarRoot()) and gets them.
#pragma once

#include <jni.h>

#include <string>
#include <utility>
#include <vector>

#include "kernel_fixture.h"
#include "xqjni.h"

namespace xqtest {

// The jar root of the default Java stand-ins in the build.
std::string defaultJarRoot();

class JniTest : public KernelTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The folder "ZOV_JAR_ROOT" names for the case; the default stand-ins'.
  virtual std::string jarRoot() const { return defaultJarRoot(); }

  // Boots the kernel afresh for the next row of a table: options, faults,
  // captures and loaded modules go; the VM and the environment stay.
  void reboot();
  // Sets the start options of the default stand-ins when none are set, so
  // that the VM can start without a JNI module's entry.
  void presetStartOptions();
  // A journal of the kernel's, by name; the kernel keeps what is written to it.
  XQJnl* journal(const std::string& name);

  // Sets (or, with null, unsets) an environment variable until the case ends.
  void setEnv(const char* name, const char* value);
  // A module loaded by name through the kernel, as the kernel loads one.
  XQ_EXT_S* load(const std::string& name, XQJnl* jnl = nullptr);

  // The stand-in xqjni (loaded for the case) and the process's VM; the VM
  // starts from "XQJNI.JREOPTIONS" if none runs yet (the module entries set
  // the option from the jar root).
  XQJniExt* jni() const { return jni_; }
  JavaVM* vm();
  // The test's own thread attached to the VM (once per case; it stays
  // attached), with the Java stand-ins' steering reset.
  JNIEnv* attachTestThread();

  XQJniExt* jni_ = nullptr;

 private:
  std::vector<std::pair<std::string, std::string>> savedEnv_;  // name, value or "\1" for unset
  bool attached_ = false;
  void prepareKernel();
};

// ---------------------------------------------------------------------------
// The Java stand-ins' steering (com/zov/xq/test/TestControl). Each fails the
// test on a Java exception and leaves none pending.

// Forgets every setting of the stand-ins and their call log.
void javaReset(JNIEnv* env);
// The call log since it was last read ("name(arguments)"), which is cleared.
std::vector<std::string> javaCalls(JNIEnv* env);
void javaRecording(JNIEnv* env, bool on);
// The method throws: text with `causes` nested causes ("cause 1", ...); a
// throwable whose text is null; one whose toString raises; or a chain of
// `causes` causes whose last leads back to the first.
void javaThrowText(JNIEnv* env, const char* method, const std::string& text, int causes = 0);
void javaThrowNullText(JNIEnv* env, const char* method);
void javaThrowBadText(JNIEnv* env, const char* method);
void javaThrowLoop(JNIEnv* env, const char* method, const std::string& text, int causes);
void javaReturnNull(JNIEnv* env, const char* method);
void javaReturnEmpty(JNIEnv* env, const char* method);
void javaReturnText(JNIEnv* env, const char* method, jstring value);
void javaReturnNumber(JNIEnv* env, const char* method, double value);
// The method prints these bytes to System.out first.
void javaPrintFirst(JNIEnv* env, const char* method, const std::string& bytes);
// Whether the collecting class's snapLog raises.
void javaFailSnapLog(JNIEnv* env, bool fails);

// The elements of a java.util.Vector as text.
std::vector<std::string> vectorStrings(JNIEnv* env, jobject vector);
// A Java string from UTF-8 through UTF-16, whatever the characters.
jstring javaString(JNIEnv* env, const std::string& utf8);
// A Java string's text as UTF-8 through UTF-16.
std::string utf8Of(JNIEnv* env, jstring s);

// What a piece of code writes to the process's standard error.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  std::string text();  // what was written so far

 private:
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace xqtest
