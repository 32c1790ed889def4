# Log events from the test producer's process through the socket appender to
# a consumer in the benchmark's process, against bare event-line frames
# written from a process of their own and read here, over TCP and TLS; and
# the logging-call latencies of a producer whose consumer stopped reading.
if(TARGET xq4asock AND TARGET xq4asock_test_producer)
  find_package(OpenSSL REQUIRED)
  xq_program_verdex(xq4asock_bench xq4asock_bench_verdex)
  add_executable(xq4asock_bench ${CMAKE_CURRENT_LIST_DIR}/xq4asock_bench.cpp ${xq4asock_bench_verdex})
  target_include_directories(xq4asock_bench PRIVATE ${CMAKE_SOURCE_DIR}/xqcommon/src)
  target_link_libraries(xq4asock_bench PRIVATE xqruntime xqkernel xq_platform_headers xq_test_certificates
                        OpenSSL::SSL benchmark::benchmark)
  xq_build_paths(xq4asock_bench PRIVATE XQ4ASOCK_TEST_PRODUCER "$<TARGET_FILE:xq4asock_test_producer>")
  add_dependencies(xq4asock_bench xq4asock xqitcp xqexml xqcls xqeeam xq4asock_test_producer)
endif()
