# The client's file upload against a bare protobuf-c client answering the
# same stand-in ZEL server's data requests.
if(TARGET xqzel AND TARGET xq_zel_fixture AND TARGET zellink)
  include(${CMAKE_SOURCE_DIR}/cmake/xq_python.cmake)
  xq_program_verdex(xqzel_upload_bench xqzel_upload_bench_verdex)
  add_executable(xqzel_upload_bench ${CMAKE_CURRENT_LIST_DIR}/xqzel_upload_bench.cpp ${xqzel_upload_bench_verdex})
  target_include_directories(xqzel_upload_bench PRIVATE ${CMAKE_SOURCE_DIR}/xqzel/src ${CMAKE_SOURCE_DIR}/python
                             ${CMAKE_SOURCE_DIR}/platform/include)
  target_link_libraries(xqzel_upload_bench PRIVATE xqzel plovboot xqzelz xqruntime xqkernel xq_zel_fixture zellink
                        Python3::Python benchmark::benchmark ${CMAKE_DL_LIBS})
  xq_build_paths(xqzel_upload_bench PRIVATE XQ_DEFAULT_MODULE_DIR "${XQ_MODULE_DIR}")
  add_dependencies(xqzel_upload_bench xqcal xqidring xqstring xqctb xqeavl xqezx xqedynmsg xqeeam xqioe)
endif()
