# xq_add_module(<name> SOURCES ... [GROUP xq] [PROJECT xqext] [RELEASE 01.00]
#               [MAINT M0] [VERSION 1 0 0] [EXTENT_RESULT 0] [TAIL0 0]
#               [LIBS ...] [INCLUDES ...] [OUTPUT_DIR dir])
#
# Builds <name>.so: hidden visibility, the runtime library linked whole so the
# module exports the handshake and the runtime's functions itself, bound to
# its own copy of them (-Bsymbolic), with a version record of its own.
# The build date: SOURCE_DATE_EPOCH when it is set (scripts/build.sh sets it
# to the last commit's date), so that configuring again writes the same
# version records and rebuilds nothing; else the time of configuring.
string(TIMESTAMP XQ_BUILD_TIME "%s" UTC)
string(TIMESTAMP XQ_BUILD_MDY "%m%d%Y" UTC)
string(TIMESTAMP XQ_BUILD_DATE_TEXT "%a %b %d %H:%M:%S UTC %Y" UTC)
set(XQ_PLATFORM_CODE "linux")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  set(XQ_PLATFORM_CODE "laxno")
endif()

function(xq_add_module name)
  cmake_parse_arguments(M "" "GROUP;PROJECT;RELEASE;MAINT;EXTENT_RESULT;TAIL0;OUTPUT_DIR;AREA"
                        "SOURCES;LIBS;INCLUDES;VERSION" ${ARGN})
  if(NOT M_GROUP)
    set(M_GROUP "xq")
  endif()
  if(NOT M_PROJECT)
    set(M_PROJECT "xqext")
  endif()
  if(NOT M_RELEASE)
    set(M_RELEASE "01.00")
  endif()
  if(NOT M_MAINT)
    set(M_MAINT "M0")
  endif()
  if(NOT M_VERSION)
    set(M_VERSION 1 0 0)
  endif()
  if(NOT M_EXTENT_RESULT)
    set(M_EXTENT_RESULT 0)
  endif()
  if(NOT M_TAIL0)
    set(M_TAIL0 0)
  endif()
  if(NOT M_OUTPUT_DIR)
    set(M_OUTPUT_DIR ${XQ_MODULE_DIR})
    set_property(GLOBAL APPEND PROPERTY XQ_DELIVERABLES ${name})
  endif()
  if(NOT M_AREA)
    file(RELATIVE_PATH M_AREA ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  list(GET M_VERSION 0 XQV_MAJOR)
  list(GET M_VERSION 1 XQV_MINOR)
  list(GET M_VERSION 2 XQV_PATCH)
  set(XQV_NAME ${name})
  set(XQV_RELEASE "V.${M_RELEASE}${M_MAINT}P${XQ_BUILD_MDY}")
  set(XQV_AREA "/${M_PROJECT}/${M_AREA}")
  set(XQV_GROUP ${M_GROUP})
  set(XQV_PROJECT ${M_PROJECT})
  set(XQV_EXTENT ${M_EXTENT_RESULT})
  set(XQV_TAIL0 ${M_TAIL0})
  set(verdex ${CMAKE_CURRENT_BINARY_DIR}/${name}_verdex.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/verdex.cpp.in ${verdex} @ONLY)

  add_library(${name} SHARED ${M_SOURCES} ${verdex})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${M_OUTPUT_DIR})
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,xqruntime>" ${M_LIBS})
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined
                      -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/hidden_std.map)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/hidden_std.map)
  if(M_INCLUDES)
    target_include_directories(${name} PRIVATE ${M_INCLUDES})
  endif()
endfunction()

# xq_program_verdex(<name> <out-var>): a version record for a program that
# links the runtime library itself (tests, the host program).
function(xq_program_verdex name outvar)
  set(XQV_NAME ${name})
  set(XQV_RELEASE "V.01.00M0P${XQ_BUILD_MDY}")
  set(XQV_AREA "/programs/${name}")
  set(XQV_GROUP "xq")
  set(XQV_PROJECT "programs")
  set(XQV_EXTENT 0)
  set(XQV_TAIL0 0)
  set(XQV_MAJOR 1)
  set(XQV_MINOR 0)
  set(XQV_PATCH 0)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_verdex.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/verdex.cpp.in ${file} @ONLY)
  set(${outvar} ${file} PARENT_SCOPE)
endfunction()

# xq_discover_tests(<target> LABEL <label> TIMEOUT <seconds> [THREADS <pattern>...])
#
# Makes each GoogleTest case of <target> a ctest test with the area's label.
# THREADS names the cases that run several threads at once, as GoogleTest
# filter patterns ("Suite.Case", "Suite.*", "*" for all); they carry the label
# "threads" as well, which the thread-checker run selects.
function(xq_discover_tests target)
  cmake_parse_arguments(D "" "LABEL;TIMEOUT" "THREADS" ${ARGN})
  set(props PROPERTIES LABELS ${D_LABEL} TIMEOUT ${D_TIMEOUT} DISCOVERY_TIMEOUT 60)
  if(NOT D_THREADS)
    gtest_discover_tests(${target} ${props})
    return()
  endif()
  list(JOIN D_THREADS ":" threaded)
  gtest_discover_tests(${target} TEST_FILTER "${threaded}" TEST_LIST ${target}_THREADED_TESTS ${props})
  # Discovered tests exist only when ctest reads the folder's test files, so
  # the second label is set by a file it reads after the discovered ones.
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_threads.cmake)
  file(WRITE ${file} "if(${target}_THREADED_TESTS)\n"
                     "  set_tests_properties(\${${target}_THREADED_TESTS} PROPERTIES LABELS \"${D_LABEL};threads\")\n"
                     "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  if(NOT threaded STREQUAL "*")
    gtest_discover_tests(${target} TEST_FILTER "-${threaded}" ${props})
  endif()
endfunction()

# xq_add_test(<name> SOURCES ... LABEL <label> [THREADS <pattern>...] [LIBS ...] [MODULE_DEPS ...]
#             [TIMEOUT <seconds>])
#
# A GoogleTest program that links the runtime library and the stand-in
# kernel, with a version record of its own (the runtime's handshake reads one).
# THREADS as for xq_discover_tests.
function(xq_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;MODULE_DEPS;THREADS" ${ARGN})
  xq_program_verdex(${name} verdex)
  add_executable(${name} ${T_SOURCES} ${verdex})
  target_link_libraries(${name} PRIVATE xq_test_support xqruntime xqkernel GTest::gtest GTest::gmock
                        GTest::gtest_main ${T_LIBS})
  if(T_MODULE_DEPS)
    add_dependencies(${name} ${T_MODULE_DEPS})
  endif()
  if(TARGET xqtestmod)
    add_dependencies(${name} xqtestmod xqtestalt)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  xq_discover_tests(${name} LABEL ${T_LABEL} TIMEOUT ${T_TIMEOUT} THREADS ${T_THREADS})
endfunction()
