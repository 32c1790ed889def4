# libFuzzer targets of the client's result tables and formatters: table
# blobs through the table extension's checks and every getter, and the
# splitting of format texts; the client with the stand-in kernel.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET xqzel)
  include(${CMAKE_SOURCE_DIR}/cmake/xq_python.cmake)
  set(ZEL_SRC ${CMAKE_SOURCE_DIR}/xqzel/src)
  xq_program_verdex(zel_table_fuzz zel_table_fuzz_verdex)
  add_executable(zel_table_fuzz ${CMAKE_CURRENT_LIST_DIR}/zel_table_fuzz.cpp ${ZEL_SRC}/table.cpp
                 ${CMAKE_SOURCE_DIR}/platform/ext/xqctb/tables.cpp ${zel_table_fuzz_verdex})
  target_include_directories(zel_table_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/platform/ext/xqctb)
  add_dependencies(zel_table_fuzz xqctb xqedynmsg xqeeam)
  xq_program_verdex(zel_format_text_fuzz zel_format_text_fuzz_verdex)
  add_executable(zel_format_text_fuzz ${CMAKE_CURRENT_LIST_DIR}/zel_format_text_fuzz.cpp ${ZEL_SRC}/format_text.cpp
                 ${zel_format_text_fuzz_verdex})
  foreach(target zel_table_fuzz zel_format_text_fuzz)
    target_include_directories(${target} PRIVATE ${ZEL_SRC} ${CMAKE_SOURCE_DIR}/python ${CMAKE_SOURCE_DIR}/platform/include)
    xq_build_paths(${target} PRIVATE XQ_DEFAULT_MODULE_DIR "${XQ_MODULE_DIR}")
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
                           -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined LINKER:--no-as-needed)
    target_link_libraries(${target} PRIVATE xqzel plovboot xqzelz xqruntime xqkernel Python3::Python ${CMAKE_DL_LIBS})
  endforeach()
endif()
