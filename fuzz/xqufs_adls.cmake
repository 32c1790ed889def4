# The ADLS token reply's tree over arbitrary reply text: the tree builder and
# the shared REST helpers built into the target with the stand-in kernel in
# process and the JSON extension's event parser loaded by name, under
# AddressSanitizer and UndefinedBehaviorSanitizer. Inputs up to 1 MiB, so
# that deeply nested and long replies are reached:
#   build/fuzz/xqufs_adls_reply_fuzz -max_len=1048576 -max_total_time=60
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET xqufs)
  xq_program_verdex(xqufs_adls_reply_fuzz xqufs_adls_reply_fuzz_verdex)
  add_executable(xqufs_adls_reply_fuzz ${CMAKE_CURRENT_LIST_DIR}/xqufs_adls_reply_fuzz.cpp
                 ${CMAKE_SOURCE_DIR}/xqufs/src/adls_json.cpp ${CMAKE_SOURCE_DIR}/xqindbcli/src/resthelpers.cpp
                 ${xqufs_adls_reply_fuzz_verdex})
  target_include_directories(xqufs_adls_reply_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/xqufs/src
                             ${CMAKE_SOURCE_DIR}/xqindbcli/src)
  target_compile_options(xqufs_adls_reply_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(xqufs_adls_reply_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(xqufs_adls_reply_fuzz PRIVATE xqruntime xqkernel xq_platform_headers)
  add_dependencies(xqufs_adls_reply_fuzz xqejson)
endif()

# The ADLS credential cache's parsers over arbitrary cache text and service
# replies, the base64 decoding included.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET xqufs)
  xq_program_verdex(xqufs_adls_cache_fuzz xqufs_adls_cache_fuzz_verdex)
  add_executable(xqufs_adls_cache_fuzz ${CMAKE_CURRENT_LIST_DIR}/xqufs_adls_cache_fuzz.cpp
                 ${CMAKE_SOURCE_DIR}/xqufs/src/adls_cache.cpp ${CMAKE_SOURCE_DIR}/xqzel/src/zelz_cvt.cpp
                 ${xqufs_adls_cache_fuzz_verdex})
  target_include_directories(xqufs_adls_cache_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/xqufs/src ${CMAKE_SOURCE_DIR}/xqzel/src
                             $<TARGET_PROPERTY:cpr,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(xqufs_adls_cache_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(xqufs_adls_cache_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(xqufs_adls_cache_fuzz PRIVATE $<TARGET_FILE:cpr> xqruntime xqkernel xq_platform_headers)
  add_dependencies(xqufs_adls_cache_fuzz cpr xqejson)
endif()
