# The socket appender:
# - xq4asock_frame_fuzz: the frame reader on a fake socket whose reads hand
#   out input-chosen pieces;
# - xq4asock_config_fuzz: the logging facility's XML configuration of socket
#   and memory appenders: options, layouts and XML options applied, nothing
#   activated;
# - xq4asock_consumer_fuzz: one producer connection at a consumer socket
#   appender: the key check, the configuration exchange, the evaluated
#   constants and the re-logged event lines, over loopback TCP or a
#   socket-pair end;
# - xq4asock_producer_fuzz: the producer's side of the protocol: consumer
#   byte streams on an inherited socket-pair end reach activation, then one
#   event when the producer became active.
# The last three load the socket appender and the XML extension by name: in
# the libFuzzer build their copies built with coverage and the sanitizers
# into a folder of their own, which the targets search first; in the replays
# the modules of the build.
if(NOT TARGET xq4asock OR NOT TARGET xqexml)
  return()
endif()
xq_fuzz_target(xq4asock_frame_fuzz CODE xq4asockio LIBS xqruntime xq_platform_headers)

set(XQ4ASOCK_FUZZ_DEPENDS xq4asock xqexml xqitcp xqcls xqeeam)
xq_fuzz_target(xq4asock_config_fuzz LIBS xqruntime xqkernel xq_platform_headers DEPENDS ${XQ4ASOCK_FUZZ_DEPENDS})
xq_fuzz_target(xq4asock_consumer_fuzz CODE xq4asockio LIBS xqruntime xqkernel xq_platform_headers ${CMAKE_DL_LIBS}
               INCLUDES ${CMAKE_SOURCE_DIR}/xqcommon/src DEPENDS ${XQ4ASOCK_FUZZ_DEPENDS})
xq_fuzz_target(xq4asock_producer_fuzz LIBS xqruntime xqkernel xq_platform_headers
               INCLUDES ${CMAKE_SOURCE_DIR}/xqcommon/src DEPENDS ${XQ4ASOCK_FUZZ_DEPENDS})
foreach(target xq4asock_config_fuzz xq4asock_consumer_fuzz xq4asock_producer_fuzz)
  xq_build_paths(${target}_replay PRIVATE XQ4ASOCK_FUZZ_MODULES "${XQ_MODULE_DIR}" XQ4ASOCK_MODULES "${XQ_MODULE_DIR}")
endforeach()

if(NOT XQ_FUZZ_LIBFUZZER)
  return()
endif()
set(XQ4ASOCK_FUZZ_MODULES ${CMAKE_BINARY_DIR}/fuzz_modules)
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
  target_compile_options(${module}_fuzzmod PRIVATE ${XQ_FUZZ_FLAGS})
  # The sanitizers' runtime comes from the target that loads the module.
  target_link_libraries(${module}_fuzzmod PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,xqruntime>" xq_platform_headers)
  target_link_options(${module}_fuzzmod PRIVATE -Wl,-Bsymbolic)
endforeach()
# The consumer reads and sends frames: the sanitized module carries its own
# framed I/O and digest.
xq_fuzz_copy(xq4asockio xq4asockio_copy)
target_link_libraries(xq4asock_fuzzmod PRIVATE ${xq4asockio_copy} "$<LINK_LIBRARY:WHOLE_ARCHIVE,xqresult>")
target_include_directories(xq4asock_fuzzmod PRIVATE ${CMAKE_SOURCE_DIR}/xqcommon/src)
target_include_directories(xqexml_fuzzmod PRIVATE ${CMAKE_SOURCE_DIR}/platform/ext/objects)
target_link_libraries(xqexml_fuzzmod PRIVATE xq_standin_objects LibXml2::LibXml2)
foreach(target xq4asock_config_fuzz xq4asock_consumer_fuzz xq4asock_producer_fuzz)
  xq_build_paths(${target} PRIVATE XQ4ASOCK_FUZZ_MODULES "${XQ4ASOCK_FUZZ_MODULES}" XQ4ASOCK_MODULES "${XQ_MODULE_DIR}")
  add_dependencies(${target} xq4asock_fuzzmod xqexml_fuzzmod)
endforeach()
