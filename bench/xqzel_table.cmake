# The Python client's result tables against a bare protobuf-c client of the
# same stand-in ZEL server.
if(TARGET xqzel AND TARGET xq_zel_fixture AND TARGET zellink)
  include(${CMAKE_SOURCE_DIR}/cmake/xq_python.cmake)
  xq_program_verdex(xqzel_table_bench xqzel_table_bench_verdex)
  add_executable(xqzel_table_bench ${CMAKE_CURRENT_LIST_DIR}/xqzel_table_bench.cpp ${xqzel_table_bench_verdex})
  target_include_directories(xqzel_table_bench PRIVATE ${CMAKE_SOURCE_DIR}/xqzel/src ${CMAKE_SOURCE_DIR}/python
                             ${CMAKE_SOURCE_DIR}/platform/include)
  target_link_libraries(xqzel_table_bench PRIVATE xqzel plovboot xqzelz xqruntime xqkernel xq_zel_fixture zellink
                        Python3::Python benchmark::benchmark ${CMAKE_DL_LIBS})
  target_compile_definitions(xqzel_table_bench PRIVATE XQ_DEFAULT_MODULE_DIR="${XQ_MODULE_DIR}")
  add_dependencies(xqzel_table_bench xqcal xqidring xqstring xqctb xqeavl xqezx xqedynmsg xqeeam zelserver)
endif()
