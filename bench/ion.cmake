# The Ion library substitute's reader (text and binary) and writer against
# ion-js on the same 10 MB document, ion-js timed inside one node process the benchmark
# starts.
if(NOT TARGET xqion)
  return()
endif()
find_program(XQ_BENCH_NODE NAMES node nodejs)
add_executable(ion_text_bench ${CMAKE_CURRENT_LIST_DIR}/ion_text_bench.cpp)
target_link_libraries(ion_text_bench PRIVATE xqion benchmark::benchmark)
target_compile_definitions(ion_text_bench PRIVATE XQ_NODE="${XQ_BENCH_NODE}")
xq_build_paths(ion_text_bench PRIVATE XQ_ION_JS_DIR "${CMAKE_BINARY_DIR}/compat/ion/tests/js"
                                      XQ_ION_BENCH_CACHE "${CMAKE_CURRENT_BINARY_DIR}/ion_bench_document")
if(TARGET xqion_js)
  add_dependencies(ion_text_bench xqion_js)
endif()
