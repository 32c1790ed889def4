# libFuzzer target of base64 decoding and UUID parsing, with the sources it
# tests built into it under coverage, ASan and UBSan.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  return()
endif()
set(XQ_TEXT_SRC ${CMAKE_SOURCE_DIR}/runtime/src/text)
add_executable(base64_uuid_fuzz ${CMAKE_CURRENT_LIST_DIR}/base64_uuid_fuzz.cpp
  ${XQ_TEXT_SRC}/base64.cpp ${XQ_TEXT_SRC}/base64_avx2.cpp ${XQ_TEXT_SRC}/vector_avx2.cpp ${XQ_TEXT_SRC}/uuid.cpp)
target_include_directories(base64_uuid_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/runtime/include ${XQ_TEXT_SRC})
target_compile_options(base64_uuid_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
                       -fno-omit-frame-pointer)
target_link_options(base64_uuid_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
