// The Hadoop client's capture of Java output into a journal.
#include "hdjzcli.h"

extern "C" {

const JNIStdCBFP hadoopJNIStdCBFP = {jniStdCBGetPipeline, jniStdCBProcessLine};

int32_t setjstdout(HdjzcliExtension* ext, JNIEnv* env, XQJnl* jnl, int32_t type) {
  JNIStdCBContext ctx{&hadoopJNIStdCBFP, 0, XQ_ENC_UTF8, ext->pool, nullptr, jnl, &ext->outputTranscoder};
  return jsetout(env, &ctx, type);
}

}  // extern "C"
