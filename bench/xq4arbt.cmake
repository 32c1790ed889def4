# Log events through the RabbitMQ appender against bare librabbitmq publishes
# to the same exchange, on one broker on loopback.
if(TARGET xq4arbt AND TARGET xq_rabbitmq_fixture)
  xq_program_verdex(xq4arbt_bench xq4arbt_bench_verdex)
  add_executable(xq4arbt_bench ${CMAKE_CURRENT_LIST_DIR}/xq4arbt_bench.cpp ${xq4arbt_bench_verdex})
  target_link_libraries(xq4arbt_bench PRIVATE xqruntime xqkernel xq_rabbitmq_fixture xq_platform_headers
                        benchmark::benchmark)
  add_dependencies(xq4arbt_bench xq4arbt xqerbtmq)
endif()
