# The Hadoop client's per-call JNI overhead: hdjzcliIsFileExist on an attached
# thread, an unattached one and a Databricks context, each against the bare
# JNI call of the same Java method.
if(TARGET zovjzcli_hd AND TARGET xqjsetout)
  xq_program_verdex(hd_files_bench hd_files_bench_verdex)
  add_executable(hd_files_bench ${CMAKE_CURRENT_LIST_DIR}/hd_files_bench.cpp ${hd_files_bench_verdex})
  target_link_libraries(hd_files_bench PRIVATE xqjsetout xqruntime xqkernel xq_platform_headers xq_jni
                        benchmark::benchmark)
  target_include_directories(hd_files_bench PRIVATE ${CMAKE_SOURCE_DIR}/engine/hadoop
                             ${CMAKE_SOURCE_DIR}/engine/include ${CMAKE_SOURCE_DIR}/engine/dbrix)
  xq_build_paths(hd_files_bench PRIVATE XQ_JAR_ROOT "${XQ_JAR_ROOT}" XQ_DEFAULT_MODULE_DIR "${XQ_MODULE_DIR}")
  add_dependencies(hd_files_bench zovjzcli_hd zovjzcli_dbrix xqjni xqioe xqsecure xqehdmd xqoozie xqwebhdfs
                   xq_java_standins)
endif()
