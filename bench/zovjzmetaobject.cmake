# The metadata-object module's JSON round trip against nlohmann-json's build,
# dump, parse and read of the same documents.
if(TARGET zovjzmetaobject)
  find_package(nlohmann_json 3 REQUIRED)
  xq_program_verdex(zovjzmetaobject_bench zovjzmetaobject_bench_verdex)
  add_executable(zovjzmetaobject_bench ${CMAKE_CURRENT_LIST_DIR}/zovjzmetaobject_bench.cpp
                 ${zovjzmetaobject_bench_verdex})
  target_link_libraries(zovjzmetaobject_bench PRIVATE xqruntime xqkernel xqindbs2_headers xq_platform_headers
                        nlohmann_json::nlohmann_json benchmark::benchmark)
  add_dependencies(zovjzmetaobject_bench zovjzmetaobject xqejson)
endif()
