// Tests of the JNI common layer, linked into the test program itself: the
// layer sees a module made of the test's pool, journals and transcoder, with
// the Hadoop client's statuses.
#pragma once

#include <string>
#include <vector>

#include "hdjzcli_status.h"
#include "jni_fixture.h"
#include "xq/nls.h"
#include "xqjsetout.h"

namespace jsetouttest {

inline constexpr JniStatusFamily kCodes = {
    hdjzcli::TOSTRING_NULL,         hdjzcli::CLASS_NOT_FOUND,        hdjzcli::METHOD_NOT_FOUND,
    hdjzcli::DETACH_FAILED,         hdjzcli::ATTACH_FAILED,          hdjzcli::NO_JAR_ROOT,
    hdjzcli::NO_MEMORY_FOR_OPTIONS, hdjzcli::JRE_OPTIONS_NOT_STORED, hdjzcli::JNI_NOT_LOADED,
    hdjzcli::NO_JAVA_VM,            hdjzcli::JAVA_SETUP_FAILED,      hdjzcli::TRACKER_FAILED,
};
inline constexpr char kClient[] = "com/zov/hadoop/jz/client/HdjzClient";

class LayerTest : public xqtest::JniTest {
 protected:
  void SetUp() override {
    JniTest::SetUp();
    if (HasFatalFailure()) return;
    presetStartOptions();
    ASSERT_NE(vm(), nullptr);
    pool = newPool("layer test pool");
    XQNLS* nls = xq::nlsObject(h);
    toXQChar = xq::slotFn<xq::NlsTPCreateToXQCharFn>(nls, xq::NLS_TP_CREATE_TO_XQCHAR)(nls, XQ_ENC_UTF8, 0, nullptr);
    context = journal("context");
    module = journal("module");
    m = {jni(), vm(), pool, module, toXQChar, &kCodes};
  }
  void TearDown() override {
    xq::destroyObject(toXQChar);
    xq::destroyObject(pool);
    JniTest::TearDown();
  }
  XQPool* newPool(const char* name) {
    return xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, name);
  }

  // A new stand-in client (a local reference), and its class.
  jobject client(JNIEnv* env, jclass* cls) {
    *cls = env->FindClass(kClient);
    jmethodID create = env->GetStaticMethodID(*cls, "createHdjzClient", "()Lcom/zov/hadoop/jz/client/HdjzClient;");
    jobject obj = env->CallStaticObjectMethod(*cls, create);
    EXPECT_FALSE(env->ExceptionCheck());
    return obj;
  }
  // Calls the client's getOsName and clears what it raises.
  void callGetOsName(JNIEnv* env) {
    jclass cls = nullptr;
    jobject obj = client(env, &cls);
    jmethodID id = env->GetMethodID(cls, "getOsName", "()Ljava/lang/String;");
    env->DeleteLocalRef(env->CallObjectMethod(obj, id));
    env->ExceptionClear();
    env->DeleteLocalRef(obj);
    env->DeleteLocalRef(cls);
  }

  XQPool* pool = nullptr;
  XQTranscoder* toXQChar = nullptr;
  XQJnl* context = nullptr;
  XQJnl* module = nullptr;
  JniModule m{};
};

}  // namespace jsetouttest
