# Subset schemas: parseSubsetSchema of generated schemas of 1,000 and 10,000
# declarations, and the time per declaration at the two sizes.
if(TARGET xqnested)
  xq_program_verdex(xqschema_bench xqschema_bench_verdex)
  add_executable(xqschema_bench ${CMAKE_CURRENT_LIST_DIR}/xqschema_bench.cpp ${xqschema_bench_verdex})
  target_include_directories(xqschema_bench PRIVATE ${CMAKE_SOURCE_DIR}/xqnested/src)
  target_link_libraries(xqschema_bench PRIVATE xqruntime xqkernel xq_platform_headers xq::ion benchmark::benchmark
                        ${CMAKE_DL_LIBS})
  xq_build_paths(xqschema_bench PRIVATE XQ_DEFAULT_MODULE_DIR "${CMAKE_BINARY_DIR}/modules")
  add_dependencies(xqschema_bench xqnested xqdictionary xqioe)
endif()
