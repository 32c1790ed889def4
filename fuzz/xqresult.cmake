# Option look-ups of the appenders' helpers with names and values from the
# input, under AddressSanitizer and UndefinedBehaviorSanitizer.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET xqresult)
  xq_program_verdex(xqresult_option_fuzz xqresult_option_fuzz_verdex)
  add_executable(xqresult_option_fuzz ${CMAKE_CURRENT_LIST_DIR}/xqresult_option_fuzz.cpp
                 ${CMAKE_SOURCE_DIR}/xqcommon/src/xqresult.cpp ${CMAKE_SOURCE_DIR}/xqcommon/src/xq4arbt_table.cpp
                 ${xqresult_option_fuzz_verdex})
  target_include_directories(xqresult_option_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/xqcommon/src)
  target_compile_options(xqresult_option_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(xqresult_option_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(xqresult_option_fuzz PRIVATE xqruntime xqkernel xq_platform_headers)
endif()
