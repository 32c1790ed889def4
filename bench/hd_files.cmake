# The Hadoop client's per-call JNI overhead: hdjzcliIsFileExist on an attached
# thread, an unattached one and a Databricks context, each against the bare
# JNI call of the same Java method.
if(TARGET zovjzcli_hd AND TARGET xqjsetout)
  xq_engine_jni_bench(hd_files_bench)
endif()
