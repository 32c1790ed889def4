# The Redis client substitute against the distribution's libhiredis 0.14 on the
# same server, and its TLS cost against plain TCP.
add_executable(redis_client_bench ${CMAKE_CURRENT_LIST_DIR}/redis_client_bench.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/redis_hiredis014_reference.cpp)
target_link_libraries(redis_client_bench PRIVATE xqrediscompat xq_redis_fixture benchmark::benchmark PkgConfig::XQ_HIREDIS014)
