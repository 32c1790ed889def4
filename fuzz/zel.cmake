# libFuzzer targets of the analytics-server client: the option-string
# reader, the boot's readers of outside text, base64 decoding, and the
# renumbering of parameter indices in server messages.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  return()
endif()
set(XQ_TEXT_SRC ${CMAKE_SOURCE_DIR}/runtime/src/text)
add_executable(zel_options_fuzz ${CMAKE_CURRENT_LIST_DIR}/zel_options_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/xqzel/src/options.cpp)
add_executable(boot_readers_fuzz ${CMAKE_CURRENT_LIST_DIR}/boot_readers_fuzz.cpp ${CMAKE_SOURCE_DIR}/python/boot.cpp)
target_link_libraries(boot_readers_fuzz PRIVATE ${CMAKE_DL_LIBS})
add_executable(zelz_base64_fuzz ${CMAKE_CURRENT_LIST_DIR}/zelz_base64_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/xqzel/src/zelz_base64.cpp
  ${XQ_TEXT_SRC}/base64.cpp ${XQ_TEXT_SRC}/base64_avx2.cpp ${XQ_TEXT_SRC}/vector_avx2.cpp)
add_executable(zel_renumber_fuzz ${CMAKE_CURRENT_LIST_DIR}/zel_renumber_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/xqzel/src/renumber.cpp ${CMAKE_SOURCE_DIR}/runtime/src/utf8field/numtext.cpp)
foreach(target zel_options_fuzz boot_readers_fuzz zelz_base64_fuzz zel_renumber_fuzz)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/runtime/include ${CMAKE_SOURCE_DIR}/xqzel/src
                             ${CMAKE_SOURCE_DIR}/python ${CMAKE_SOURCE_DIR}/platform/include ${XQ_TEXT_SRC})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
                         -fno-omit-frame-pointer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()
