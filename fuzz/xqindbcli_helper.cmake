# The in-database adapter helper's readers of caller text: the one-statement
# check of user Scala code and the case-insensitive search on texts handed
# over with their exact lengths, and base64 text decoded and decompressed
# through the compression stand-in, with their code built into the target
# under AddressSanitizer and UndefinedBehaviorSanitizer. Run with
# -max_len=1048576.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET zovjzclihelper)
  xq_program_verdex(xqindbcli_helper_fuzz xqindbcli_helper_fuzz_verdex)
  set(XQ_INDBCLI_SRC ${CMAKE_SOURCE_DIR}/xqindbcli/src)
  add_executable(xqindbcli_helper_fuzz ${CMAKE_CURRENT_LIST_DIR}/xqindbcli_helper_fuzz.cpp
                 ${XQ_INDBCLI_SRC}/helper/text.cpp ${XQ_INDBCLI_SRC}/helper/compress.cpp
                 ${XQ_INDBCLI_SRC}/util_transcode.cpp ${xqindbcli_helper_fuzz_verdex})
  target_include_directories(xqindbcli_helper_fuzz PRIVATE ${XQ_INDBCLI_SRC} ${XQ_INDBCLI_SRC}/helper
                             ${CMAKE_SOURCE_DIR}/xqindbcli/include)
  target_compile_options(xqindbcli_helper_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(xqindbcli_helper_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(xqindbcli_helper_fuzz PRIVATE xqruntime xqkernel xq_platform_headers)
  add_dependencies(xqindbcli_helper_fuzz xqezlib)
endif()
