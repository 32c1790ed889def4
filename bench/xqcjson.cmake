# The JSON document writer, whole and streamed, against nlohmann-json's dump
# of the same content.
if(TARGET xqcjson)
  find_package(nlohmann_json 3 REQUIRED)
  xq_program_verdex(xqcjson_bench xqcjson_bench_verdex)
  add_executable(xqcjson_bench ${CMAKE_CURRENT_LIST_DIR}/xqcjson_bench.cpp ${xqcjson_bench_verdex})
  target_include_directories(xqcjson_bench PRIVATE ${CMAKE_SOURCE_DIR}/xqcjson/src ${CMAKE_SOURCE_DIR}/cpr/include)
  target_link_libraries(xqcjson_bench PRIVATE xqruntime xqkernel xq_platform_headers nlohmann_json::nlohmann_json
                        benchmark::benchmark)
  add_dependencies(xqcjson_bench xqcjson xqdictionary xqstring xqinstance)
endif()
