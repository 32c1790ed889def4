# The engine clients' class-path scan at 10,000 and 100,000 folder entries:
# whole call contexts, the scan alone, and a plain opendir/readdir loop.
if(TARGET zovjzcli_hd AND TARGET xqjsetout)
  xq_engine_jni_bench(class_path_bench)
endif()
