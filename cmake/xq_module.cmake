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

# xq_add_test(<name> SOURCES ... LABEL <label> [LIBS ...] [MODULE_DEPS ...] [JNI])
#
# A GoogleTest program that links the runtime library and the stand-in
# kernel, with a version record of its own (the runtime's handshake reads one).
# JNI: the program runs a Java VM (see xq_jni_test_properties).
function(xq_add_test name)
  cmake_parse_arguments(T "JNI" "LABEL;TIMEOUT" "SOURCES;LIBS;MODULE_DEPS" ${ARGN})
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
  gtest_discover_tests(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} DISCOVERY_TIMEOUT 60)
  if(T_JNI)
    xq_jni_test_properties(${name} ${T_LABEL})
  endif()
endfunction()

# The cases of a program that runs a Java VM: labelled jni besides their
# area; -Xcheck:jni's complaints, which the VM prints on standard output
# while the process exits 0, fail them; the VM's file names are UTF-8; under
# the address checker the VM keeps its own signal handling and its blocks go
# unchecked for leaks. ThreadSanitizer reports races inside the VM itself:
# a ThreadSanitizer build runs none of them. The properties are set once the
# cases are discovered (a list does not survive gtest_discover_tests).
function(xq_jni_test_properties name label)
  set(env "LC_ALL=C.UTF-8")
  if(XQ_SANITIZE)
    list(APPEND env "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:abort_on_error=1")
  endif()
  set(disabled FALSE)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
    set(disabled TRUE)
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_jni.cmake)
  file(WRITE ${file} "if(${name}_TESTS)
  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${label};jni\" ENVIRONMENT \"${env}\"
    FAIL_REGULAR_EXPRESSION \"WARNING in native method;JNI local refs;FATAL ERROR in native method\"
    DISABLED ${disabled})
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# xq_build_paths(<target> <PRIVATE|PUBLIC> NAME value [NAME value ...])
#
# Paths of the build and source trees that a program needs at run time. Each
# NAME becomes a constant char array holding its value, defined in a small
# generated source of the target's own; the target's other sources see NAME
# as that array (declared through a generated header that every source
# includes first). No path reaches a compile command of the other sources, so
# a checkout in another folder compiles them to the same objects and the
# compiler cache serves them. Values may hold generator expressions.
function(xq_build_paths target scope)
  set(args ${ARGN})
  set(decls "")
  set(defs "")
  set(names "")
  while(args)
    list(POP_FRONT args name value)
    string(APPEND decls "extern const char xq_path_${name}[];\n")
    string(APPEND defs "__attribute__((weak, visibility(\"hidden\"))) extern const char xq_path_${name}[] = \"${value}\";\n")
    list(APPEND names "${name}=xq_path_${name}")
  endwhile()
  # A target may be given paths more than once: each call writes a pair of
  # its own.
  get_target_property(calls ${target} XQ_BUILD_PATH_CALLS)
  if(NOT calls)
    set(calls 0)
  endif()
  math(EXPR calls "${calls} + 1")
  set_target_properties(${target} PROPERTIES XQ_BUILD_PATH_CALLS ${calls})
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths${calls})
  set(open "#ifdef __cplusplus\nextern \"C\" {\n#endif\n")
  set(close "#ifdef __cplusplus\n}\n#endif\n")
  file(GENERATE OUTPUT ${base}.h CONTENT "// Generated by the build.\n#pragma once\n${open}${decls}${close}")
  file(GENERATE OUTPUT ${base}.cpp CONTENT "// Generated by the build.\n#include \"${target}_paths${calls}.h\"\n${open}${defs}${close}")
  target_sources(${target} PRIVATE ${base}.cpp)
  target_compile_definitions(${target} ${scope} ${names})
  target_compile_options(${target} ${scope} "SHELL:-include ${base}.h")
endfunction()
