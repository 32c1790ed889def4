# libFuzzer target of the program runner's quoting and splitting.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  return()
endif()
add_executable(xqels_quote_fuzz ${CMAKE_CURRENT_LIST_DIR}/xqels_quote_fuzz.cpp)
target_compile_options(xqels_quote_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
target_link_options(xqels_quote_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(xqels_quote_fuzz PRIVATE xq_platform_headers)
