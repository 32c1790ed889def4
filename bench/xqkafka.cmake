# The Kafka extension's single-message writes and reads against the same
# librdkafka calls made directly, on one in-process mock cluster.
if(TARGET xqkafka AND TARGET xq_kafka_mock)
  xq_program_verdex(xqkafka_bench xqkafka_bench_verdex)
  add_executable(xqkafka_bench ${CMAKE_CURRENT_LIST_DIR}/xqkafka_bench.cpp ${xqkafka_bench_verdex})
  target_include_directories(xqkafka_bench PRIVATE ${CMAKE_SOURCE_DIR}/xqziv/src)
  target_link_libraries(xqkafka_bench PRIVATE xqruntime xqkernel xq_kafka_mock xq_platform_headers
                        benchmark::benchmark)
  add_dependencies(xqkafka_bench xqkafka xqejson)
endif()
