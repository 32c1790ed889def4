# The Redis client substitute's reply reader, under coverage, ASan and UBSan.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT TARGET xqrediscompat)
  return()
endif()
set(XQ_RC_DIR ${CMAKE_SOURCE_DIR}/compat/redis)
add_executable(redis_reader_fuzz ${CMAKE_CURRENT_LIST_DIR}/redis_reader_fuzz.cpp ${XQ_RC_DIR}/src/reader.cpp)
target_include_directories(redis_reader_fuzz PRIVATE ${XQ_RC_DIR}/include ${XQ_RC_DIR}/src
                           ${CMAKE_SOURCE_DIR}/compat/tests)
target_compile_options(redis_reader_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
                       -fno-omit-frame-pointer)
target_link_options(redis_reader_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
