# The Redis client substitute against redis-benchmark on the same server,
# over TCP and TLS.
add_executable(redis_client_bench ${CMAKE_CURRENT_LIST_DIR}/redis_client_bench.cpp)
target_link_libraries(redis_client_bench PRIVATE xqrediscompat xq_redis_fixture benchmark::benchmark)
