# Replies of the secrets service through the scripted HTTP client: the code
# and the body from the input, for every operation that reads a reply; the
# client's code built into the target under AddressSanitizer and
# UndefinedBehaviorSanitizer. Inputs up to 1 MiB, so that replies nested past
# the object conversion's depth limit and long replies are reached:
#   build/fuzz/xqvault_reply_fuzz -max_len=1048576 -max_total_time=60
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET xqvault)
  xq_program_verdex(xqvault_reply_fuzz xqvault_reply_fuzz_verdex)
  add_executable(xqvault_reply_fuzz ${CMAKE_CURRENT_LIST_DIR}/xqvault_reply_fuzz.cpp
                 ${CMAKE_SOURCE_DIR}/xqvault/src/xqvault.cpp ${CMAKE_SOURCE_DIR}/xqvault/src/requests.cpp
                 ${xqvault_reply_fuzz_verdex})
  target_include_directories(xqvault_reply_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/xqvault/src)
  target_compile_options(xqvault_reply_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(xqvault_reply_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(xqvault_reply_fuzz PRIVATE cpr xqruntime xqkernel xq_platform_headers)
  add_dependencies(xqvault_reply_fuzz xqhttpc xqinstjson xqdictionary)
endif()
