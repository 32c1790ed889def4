# The engine clients' class-path scan at 10,000 and 100,000 folder entries:
# whole call contexts, the scan alone, and a plain opendir/readdir loop.
if(TARGET zovjzcli_hd AND TARGET xqjsetout)
  xq_program_verdex(class_path_bench class_path_bench_verdex)
  add_executable(class_path_bench ${CMAKE_CURRENT_LIST_DIR}/class_path_bench.cpp ${class_path_bench_verdex})
  target_link_libraries(class_path_bench PRIVATE xqjsetout xqruntime xqkernel xq_platform_headers xq_jni
                        benchmark::benchmark)
  target_include_directories(class_path_bench PRIVATE ${CMAKE_SOURCE_DIR}/engine/hadoop
                             ${CMAKE_SOURCE_DIR}/engine/include ${CMAKE_SOURCE_DIR}/engine/dbrix)
  target_compile_definitions(class_path_bench PRIVATE XQ_JAR_ROOT="${XQ_JAR_ROOT}"
                             XQ_DEFAULT_MODULE_DIR="${XQ_MODULE_DIR}")
  add_dependencies(class_path_bench zovjzcli_hd zovjzcli_dbrix xqjni xqioe xqsecure xqehdmd xqoozie xqwebhdfs
                   xq_java_standins)
endif()
