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

# The logging facility's XML configuration of socket and memory appenders:
# options, layouts and XML options applied, nothing activated. The socket
# appender and the XML extension that the facility loads are built for the
# target under AddressSanitizer and UndefinedBehaviorSanitizer into a folder
# of their own, which the target searches first.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET xq4asock AND TARGET xqexml)
  set(XQ4ASOCK_FUZZ_MODULES ${CMAKE_BINARY_DIR}/fuzz_modules)
  set(XQ4ASOCK_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined)
  find_package(LibXml2 REQUIRED)
  foreach(module xq4asock xqexml)
    get_target_property(sources ${module} SOURCES)
    get_target_property(dir ${module} SOURCE_DIR)
    set(absolute)
    foreach(s ${sources})
      if(IS_ABSOLUTE ${s})
        list(APPEND absolute ${s})
      else()
        list(APPEND absolute ${dir}/${s})
      endif()
    endforeach()
    add_library(${module}_fuzzmod SHARED ${absolute})
    set_target_properties(${module}_fuzzmod PROPERTIES PREFIX "" OUTPUT_NAME ${module}
                          LIBRARY_OUTPUT_DIRECTORY ${XQ4ASOCK_FUZZ_MODULES} CXX_VISIBILITY_PRESET hidden
                          VISIBILITY_INLINES_HIDDEN ON)
    target_compile_options(${module}_fuzzmod PRIVATE ${XQ4ASOCK_FUZZ_FLAGS})
    # The sanitizers' runtime comes from the target that loads the module.
    target_link_libraries(${module}_fuzzmod PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,xqruntime>" xq_platform_headers)
    target_link_options(${module}_fuzzmod PRIVATE -Wl,-Bsymbolic)
  endforeach()
  target_include_directories(xq4asock_fuzzmod PRIVATE ${CMAKE_SOURCE_DIR}/xqcommon/src)
  target_link_libraries(xq4asock_fuzzmod PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,xqresult>")
  target_include_directories(xqexml_fuzzmod PRIVATE ${CMAKE_SOURCE_DIR}/platform/ext/objects)
  target_link_libraries(xqexml_fuzzmod PRIVATE xq_standin_objects LibXml2::LibXml2)

  xq_program_verdex(xq4asock_config_fuzz xq4asock_config_fuzz_verdex)
  add_executable(xq4asock_config_fuzz ${CMAKE_CURRENT_LIST_DIR}/xq4asock_config_fuzz.cpp
                 ${xq4asock_config_fuzz_verdex})
  target_compile_options(xq4asock_config_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  xq_build_paths(xq4asock_config_fuzz PRIVATE XQ4ASOCK_FUZZ_MODULES "${XQ4ASOCK_FUZZ_MODULES}"
                                            XQ4ASOCK_MODULES "${XQ_MODULE_DIR}")
  target_link_options(xq4asock_config_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(xq4asock_config_fuzz PRIVATE xqruntime xqkernel xq_platform_headers)
  add_dependencies(xq4asock_config_fuzz xq4asock_fuzzmod xqexml_fuzzmod xq4asock xqexml xqitcp xqcls)
endif()

# One producer connection at a consumer socket appender whose module is the
# sanitized build above: the key check, the configuration exchange, the
# evaluated constants and the re-logged event lines, over loopback TCP or a
# socket-pair end.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET xq4asock_fuzzmod)
  # The consumer reads and sends frames: the sanitized module carries its
  # own framed I/O and digest.
  target_sources(xq4asock_fuzzmod PRIVATE ${CMAKE_SOURCE_DIR}/xqcommon/src/xq4asock_io.cpp
                 ${CMAKE_SOURCE_DIR}/xqcommon/src/xq4asock_msg.cpp ${CMAKE_SOURCE_DIR}/xqcommon/src/xq4asock_hash.cpp)
  xq_program_verdex(xq4asock_consumer_fuzz xq4asock_consumer_fuzz_verdex)
  add_executable(xq4asock_consumer_fuzz ${CMAKE_CURRENT_LIST_DIR}/xq4asock_consumer_fuzz.cpp
                 ${CMAKE_SOURCE_DIR}/xqcommon/src/xq4asock_io.cpp ${CMAKE_SOURCE_DIR}/xqcommon/src/xq4asock_msg.cpp
                 ${CMAKE_SOURCE_DIR}/xqcommon/src/xq4asock_hash.cpp ${xq4asock_consumer_fuzz_verdex})
  target_include_directories(xq4asock_consumer_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/xqcommon/src)
  target_compile_options(xq4asock_consumer_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  xq_build_paths(xq4asock_consumer_fuzz PRIVATE XQ4ASOCK_FUZZ_MODULES "${XQ4ASOCK_FUZZ_MODULES}"
                                              XQ4ASOCK_MODULES "${XQ_MODULE_DIR}")
  target_link_options(xq4asock_consumer_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(xq4asock_consumer_fuzz PRIVATE xqruntime xqkernel xq_platform_headers ${CMAKE_DL_LIBS})
  add_dependencies(xq4asock_consumer_fuzz xq4asock_fuzzmod xqexml_fuzzmod xq4asock xqexml xqitcp xqcls xqeeam)
endif()

# The producer's side of the protocol: arbitrary consumer byte streams on an
# inherited socket-pair end reach activation, then one event when the
# producer became active. The socket appender and the XML extension are the
# sanitized builds above.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET xq4asock_fuzzmod)
  xq_program_verdex(xq4asock_producer_fuzz xq4asock_producer_fuzz_verdex)
  add_executable(xq4asock_producer_fuzz ${CMAKE_CURRENT_LIST_DIR}/xq4asock_producer_fuzz.cpp
                 ${xq4asock_producer_fuzz_verdex})
  target_include_directories(xq4asock_producer_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/xqcommon/src)
  target_compile_options(xq4asock_producer_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  xq_build_paths(xq4asock_producer_fuzz PRIVATE XQ4ASOCK_FUZZ_MODULES "${XQ4ASOCK_FUZZ_MODULES}"
                                              XQ4ASOCK_MODULES "${XQ_MODULE_DIR}")
  target_link_options(xq4asock_producer_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(xq4asock_producer_fuzz PRIVATE xqruntime xqkernel xq_platform_headers)
  add_dependencies(xq4asock_producer_fuzz xq4asock_fuzzmod xqexml_fuzzmod xq4asock xqexml xqitcp xqcls xqeeam)
endif()
