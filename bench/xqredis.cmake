# The Redis extension's key, generic and pipelined commands against
# redis-benchmark on the same local server.
if(TARGET xqredis AND TARGET xq_redis_fixture)
  xq_program_verdex(xqredis_bench xqredis_bench_verdex)
  add_executable(xqredis_bench ${CMAKE_CURRENT_LIST_DIR}/xqredis_bench.cpp ${xqredis_bench_verdex})
  target_include_directories(xqredis_bench PRIVATE ${CMAKE_SOURCE_DIR}/xqziv/src)
  target_link_libraries(xqredis_bench PRIVATE xqruntime xqkernel xq_redis_fixture xq_platform_headers
                        xq::rediscompat benchmark::benchmark ${CMAKE_DL_LIBS})
  xq_build_paths(xqredis_bench PRIVATE XQ_DEFAULT_MODULE_DIR "${CMAKE_BINARY_DIR}/modules")
  add_dependencies(xqredis_bench xqredis xqejson)
endif()
