# The Python client against a bare protobuf-c client of the same stand-in ZEL
# server: receiving and data buffers (xqzel_bench), result tables
# (xqzel_table_bench).
if(TARGET xqzel AND TARGET xq_zel_fixture AND TARGET zellink)
  include(${CMAKE_SOURCE_DIR}/cmake/xq_python.cmake)
  foreach(bench xqzel_bench xqzel_table_bench)
    xq_program_verdex(${bench} ${bench}_verdex)
    add_executable(${bench} ${CMAKE_CURRENT_LIST_DIR}/${bench}.cpp ${${bench}_verdex})
    target_include_directories(${bench} PRIVATE ${CMAKE_SOURCE_DIR}/xqzel/src ${CMAKE_SOURCE_DIR}/python
                               ${CMAKE_SOURCE_DIR}/platform/include)
    target_link_libraries(${bench} PRIVATE xqzel plovboot xqzelz xqruntime xqkernel xq_zel_fixture zellink
                          Python3::Python benchmark::benchmark ${CMAKE_DL_LIBS})
    xq_build_paths(${bench} PRIVATE XQ_DEFAULT_MODULE_DIR "${XQ_MODULE_DIR}")
    add_dependencies(${bench} xqcal xqidring xqstring xqctb xqeavl xqezx xqedynmsg xqeeam zelserver)
  endforeach()
endif()
