# libFuzzer target of the stand-in server-client extension: envelopes and zel
# messages from the server, decoded in the client's process.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(XQ_FUZZ_PROTOBUFC REQUIRED IMPORTED_TARGET libprotobuf-c)
find_package(OpenSSL REQUIRED)
include(${CMAKE_SOURCE_DIR}/cmake/xq_zel_schema.cmake)
xq_zel_schema(${CMAKE_CURRENT_BINARY_DIR}/zelwire_gen XQ_FUZZ_ZEL_GEN)
add_executable(zelwire_fuzz ${CMAKE_CURRENT_LIST_DIR}/zelwire_fuzz.cpp ${XQ_FUZZ_ZEL_GEN}
  ${CMAKE_SOURCE_DIR}/platform/servers/zel/link.cpp ${CMAKE_SOURCE_DIR}/platform/ext/xqcal/records.cpp)
target_include_directories(zelwire_fuzz PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/zelwire_gen ${CMAKE_SOURCE_DIR}/runtime/include
                           ${CMAKE_SOURCE_DIR}/platform/include ${CMAKE_SOURCE_DIR}/platform/servers/zel
                           ${CMAKE_SOURCE_DIR}/platform/ext/xqcal)
target_link_libraries(zelwire_fuzz PRIVATE PkgConfig::XQ_FUZZ_PROTOBUFC OpenSSL::SSL)
target_compile_options(zelwire_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
                       -fno-omit-frame-pointer)
target_link_options(zelwire_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
