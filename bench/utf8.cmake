# UTF conversions, UTF-8 counting and validation against ICU and simdjson.
xq_program_verdex(utf8_bench utf8_bench_verdex)
add_executable(utf8_bench ${CMAKE_CURRENT_LIST_DIR}/utf8_bench.cpp ${utf8_bench_verdex})
# simdjson's AVX2 validation is the reference for validation and counting.
find_package(simdjson REQUIRED)
target_link_libraries(utf8_bench PRIVATE xqruntime xqkernel benchmark::benchmark simdjson::simdjson)
# The vector variants by name.
target_include_directories(utf8_bench PRIVATE ${CMAKE_SOURCE_DIR}/runtime/src/utf8)
