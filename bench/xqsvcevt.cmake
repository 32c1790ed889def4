# Service events over the test fixture's RabbitMQ: a "rabbit" listener's
# receiving and a Brel sender forwarding to RabbitMQ, each against the same
# librabbitmq calls made directly.
if(TARGET xqsvcevt AND TARGET xq_rabbitmq_fixture)
  xq_program_verdex(xqsvcevt_bench xqsvcevt_bench_verdex)
  add_executable(xqsvcevt_bench ${CMAKE_CURRENT_LIST_DIR}/xqsvcevt_bench.cpp ${xqsvcevt_bench_verdex})
  target_include_directories(xqsvcevt_bench PRIVATE ${CMAKE_SOURCE_DIR}/xqsvcevt/src)
  target_link_libraries(xqsvcevt_bench PRIVATE xqruntime xqkernel xq_rabbitmq_fixture xq_platform_headers
                        benchmark::benchmark)
  add_dependencies(xqsvcevt_bench xqsvcevt xqstring xqdictionary xqinstjson xqjwt xqequ xqeeam xqebrel htclient)
  # The tests' copy of the module, which reads tenant keys below the build
  # tree, for the encrypted send.
  add_dependencies(xqsvcevt_bench xqsvcevt_testcopy)
  xq_build_paths(xqsvcevt_bench PRIVATE XQSVCEVT_BENCH_MODULE_DIR "${CMAKE_BINARY_DIR}/svcevt-testmodules"
                                      XQSVCEVT_BENCH_SECRETS "${CMAKE_BINARY_DIR}/svcevt-secrets/tenants"
                                      XQ_BENCH_MODULE_DIR "${XQ_MODULE_DIR}")
endif()
