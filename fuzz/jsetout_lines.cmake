# The Java output capture's cutting of bytes into lines with their levels,
# with the separator mode on and off, under AddressSanitizer and
# UndefinedBehaviorSanitizer. It needs no VM and no kernel.
#   build/fuzz/jsetout_lines_fuzz -max_len=1048576 -max_total_time=60
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(jsetout_lines_fuzz ${CMAKE_CURRENT_LIST_DIR}/jsetout_lines_fuzz.cpp
                 ${CMAKE_SOURCE_DIR}/xqext/src/xqjsetout/capture_lines.cpp)
  target_include_directories(jsetout_lines_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/xqext/src/xqjsetout)
  target_compile_options(jsetout_lines_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(jsetout_lines_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
