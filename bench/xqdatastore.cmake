# Datastores: reading and serializing a 5 MB document against ion-js's
# loadAll and dumpPrettyText in the same run, where the reading time goes,
# and inserting, looking up and serializing at 10^5 and 10^6 nodes.
if(TARGET xqnested)
  find_program(XQ_DATASTORE_BENCH_NODE NAMES node nodejs)
  if(NOT XQ_DATASTORE_BENCH_NODE)
    set(XQ_DATASTORE_BENCH_NODE "")
  endif()
  xq_program_verdex(xqdatastore_bench xqdatastore_bench_verdex)
  add_executable(xqdatastore_bench ${CMAKE_CURRENT_LIST_DIR}/xqdatastore_bench.cpp ${xqdatastore_bench_verdex})
  target_include_directories(xqdatastore_bench PRIVATE ${CMAKE_SOURCE_DIR}/xqnested/src)
  target_link_libraries(xqdatastore_bench PRIVATE xqruntime xqkernel xq_platform_headers xq::ion
                        benchmark::benchmark ${CMAKE_DL_LIBS})
  target_compile_definitions(xqdatastore_bench PRIVATE XQ_NODE="${XQ_DATASTORE_BENCH_NODE}")
  xq_build_paths(xqdatastore_bench PRIVATE
                 XQ_DEFAULT_MODULE_DIR "${CMAKE_BINARY_DIR}/modules"
                 XQ_ION_JS_DIR "${CMAKE_BINARY_DIR}/compat/ion/tests/js"
                 XQ_NESTED_JS_DIR "${CMAKE_SOURCE_DIR}/xqnested/tests/js"
                 XQ_DATASTORE_BENCH_CACHE "${CMAKE_CURRENT_BINARY_DIR}/datastore_bench_document")
  add_dependencies(xqdatastore_bench xqnested xqdictionary xqioe)
  if(TARGET xqion_js)
    add_dependencies(xqdatastore_bench xqion_js)
  endif()
endif()
