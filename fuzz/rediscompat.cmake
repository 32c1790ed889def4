# The Redis client substitute's reply reader.
if(TARGET xqrediscompat)
  xq_fuzz_target(redis_reader_fuzz CODE xqrediscompat
                 INCLUDES ${CMAKE_SOURCE_DIR}/compat/redis/src ${CMAKE_SOURCE_DIR}/compat/tests)
endif()
