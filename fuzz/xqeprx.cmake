# The regular-expression extension's parsers (pattern translation, the
# pre-pass, substitution programs), under AddressSanitizer and
# UndefinedBehaviorSanitizer.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET xqruntime AND DEFINED XQEPRX_PARSER_SOURCES)
  # The runtime's handshake reads a version record of the program's own.
  set(XQV_NAME xqeprx_fuzz)
  set(XQV_RELEASE "V.01.00M0P${XQ_BUILD_MDY}")
  set(XQV_AREA "/fuzz/xqeprx_fuzz")
  set(XQV_GROUP "xq")
  set(XQV_PROJECT "fuzz")
  set(XQV_EXTENT 0)
  set(XQV_TAIL0 0)
  set(XQV_MAJOR 1)
  set(XQV_MINOR 0)
  set(XQV_PATCH 0)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/verdex.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/xqeprx_fuzz_verdex.cpp @ONLY)
  add_executable(xqeprx_fuzz ${CMAKE_CURRENT_LIST_DIR}/xqeprx_fuzz.cpp ${XQEPRX_PARSER_SOURCES}
                 ${CMAKE_CURRENT_BINARY_DIR}/xqeprx_fuzz_verdex.cpp)
  target_include_directories(xqeprx_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/xqext/src)
  target_compile_options(xqeprx_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(xqeprx_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(xqeprx_fuzz PRIVATE xqruntime)
endif()
