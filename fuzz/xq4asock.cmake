# The socket appender's frame reader on a fake socket whose reads hand out
# input-chosen pieces, under AddressSanitizer and UndefinedBehaviorSanitizer.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET xq4asockio)
  xq_program_verdex(xq4asock_frame_fuzz xq4asock_frame_fuzz_verdex)
  add_executable(xq4asock_frame_fuzz ${CMAKE_CURRENT_LIST_DIR}/xq4asock_frame_fuzz.cpp
                 ${CMAKE_SOURCE_DIR}/xqcommon/src/xq4asock_io.cpp ${xq4asock_frame_fuzz_verdex})
  target_include_directories(xq4asock_frame_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/xqcommon/src)
  target_compile_options(xq4asock_frame_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(xq4asock_frame_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(xq4asock_frame_fuzz PRIVATE xqruntime xq_platform_headers)
endif()
