# The Java output capture's flush of 1,000 to 100,000 captured lines into a
# journal, beside a plain loop that cuts the same bytes with memchr and
# transcodes each line with the same transcoder.
if(TARGET xqjsetout AND TARGET xqjni)
  xq_program_verdex(jsetout_bench jsetout_bench_verdex)
  add_executable(jsetout_bench ${CMAKE_CURRENT_LIST_DIR}/jsetout_bench.cpp ${jsetout_bench_verdex})
  target_link_libraries(jsetout_bench PRIVATE xqjsetout xqruntime xqkernel xq_platform_headers xq_jni
                        benchmark::benchmark)
  xq_build_paths(jsetout_bench PRIVATE XQ_JAR_ROOT "${XQ_JAR_ROOT}")
  add_dependencies(jsetout_bench xqjni xq_java_standins)
endif()
